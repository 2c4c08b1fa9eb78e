#pragma once
// A TCP socket on 127.0.0.1 that takes connections and never answers: a
// peer that hangs, or a service that waits for the client to speak first;
// or, once it took a client, one that speaks another protocol or hangs up.
// On another loopback address (127.0.0.2, ::1) and a given port, it stands
// for one host of a host list, or one address of a host name, beside a
// server on 127.0.0.1 at the same port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class silent_listener {
  public:
    // On `ip` (an address of the loopback, IPv4 or IPv6) at `port` (0: a
    // free one).
    explicit silent_listener(const char* ip = "127.0.0.1", int port = 0) {
        sockaddr_storage address{};
        socklen_t length = 0;
        bool valid = false;
        if (std::string_view(ip).find(':') == std::string_view::npos) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(static_cast<std::uint16_t>(port));
            valid = ::inet_pton(AF_INET, ip, &v4.sin_addr) == 1;
            length = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(static_cast<std::uint16_t>(port));
            valid = ::inet_pton(AF_INET6, ip, &v6.sin6_addr) == 1;
            length = sizeof v6;
        }
        fd_ = ::socket(address.ss_family, SOCK_STREAM, 0);
        if (fd_ < 0 || !valid || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error(std::string("cannot listen on ") + ip);
        }
        port_ = ntohs(address.ss_family == AF_INET
                          ? reinterpret_cast<sockaddr_in&>(address).sin_port
                          : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    }
    ~silent_listener() {
        if (client_ >= 0)
            ::close(client_);
        ::close(fd_);
    }
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;

    int port() const { return port_; }
    // Waits for a client; false when none came within `seconds`.
    bool accept_one(int seconds) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, seconds * 1000) != 1)
            return false;
        client_ = ::accept(fd_, nullptr, nullptr);
        return client_ >= 0;
    }

    // The connections made to it since the last call that it never took
    // (those its queue held): each is taken now and closed.
    int take_waiting() {
        int taken = 0;
        for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, 0) == 1; p.revents = 0) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                break;
            ::close(client);
            ++taken;
        }
        return taken;
    }

    // Sends `text` to the client taken, as a service that speaks first.
    void say(std::string_view text) {
        if (client_ >= 0 && ::send(client_, text.data(), text.size(), MSG_NOSIGNAL) < 0)
            throw std::runtime_error("cannot send to the client");
    }
    // Closes the connection of the client taken, as a service that turns it away.
    void close_client() {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }

  private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};
