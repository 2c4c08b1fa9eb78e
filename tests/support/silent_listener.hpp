#pragma once
// A TCP socket on 127.0.0.1 that takes connections and never answers: a
// peer that hangs, or a service that waits for the client to speak first;
// or, once it took a client, one that speaks another protocol or hangs up.
// On another loopback address and a given port, it stands for one host of
// a host list beside a server on 127.0.0.1 at the same port.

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
    // On `ip` (an IPv4 address of the loopback) at `port` (0: a free one).
    explicit silent_listener(const char* ip = "127.0.0.1", int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::inet_pton(AF_INET, ip, &address.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error(std::string("cannot listen on ") + ip);
        }
        port_ = ntohs(address.sin_port);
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
