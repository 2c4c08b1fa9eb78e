#pragma once
// A forwarder on 127.0.0.1 in front of a PostgreSQL server, for what may
// stand between a client and its server (a proxy, a pooler, a firewall)
// once it stops answering: it passes the first `sessions` connections on to
// the server and holds every later one open, unanswered; a cancel request
// (a connection that opens with one) is never passed on: it is held for
// `cancel_hold` and then closed, or for as long as the proxy lives when
// there is no hold.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_servers.hpp"

namespace tarnwell::test {

class pg_proxy {
  public:
    pg_proxy(const server_login& server, int sessions,
             std::optional<std::chrono::milliseconds> cancel_hold)
        : server_(server), sessions_(sessions), cancel_hold_(cancel_hold) {
        if (::pipe(stop_) != 0)
            throw std::runtime_error("cannot make a pipe");
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close_all();
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~pg_proxy() {
        const char byte = 0;
        if (::write(stop_[1], &byte, 1) != 1) {
            // The threads poll the pipe: without it they would never end.
            std::terminate();
        }
        acceptor_.join();
        std::lock_guard hold(mutex_);
        for (auto& t : servers_)
            t.join();
        close_all();
    }
    pg_proxy(const pg_proxy&) = delete;
    pg_proxy& operator=(const pg_proxy&) = delete;

    // The login of the server through the proxy.
    server_login login() const {
        server_login l = server_;
        l.host = "127.0.0.1";
        l.port = static_cast<unsigned>(port_);
        return l;
    }
    // The cancel requests it took.
    int cancels() const { return cancels_.load(); }
    // The sessions it holds unanswered (those after the first `sessions`).
    int held() const { return held_.load(); }

  private:
    static constexpr std::uint32_t cancel_code = 80877102;

    void close_all() {
        if (listen_ >= 0)
            ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // Waits until `fd` can be read (true), or the proxy ends or `wait`
    // passes (false).
    bool readable(int fd, int wait_ms = -1) {
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = ::poll(p, fd >= 0 ? 2 : 1, wait_ms);
        return n > 0 && p[0].revents == 0 && p[1].revents != 0;
    }

    void accept_loop() {
        while (readable(listen_)) {
            const int client = ::accept(listen_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard hold(mutex_);
            servers_.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    void serve(int client) {
        // A length and a request code open every first message.
        unsigned char head[8];
        std::size_t got = 0;
        while (got < sizeof head) {
            if (!readable(client))
                return;
            const ssize_t n = ::recv(client, head + got, sizeof head - got, 0);
            if (n <= 0)
                return;
            got += static_cast<std::size_t>(n);
        }
        std::uint32_t code = 0;
        std::memcpy(&code, head + 4, sizeof code);
        if (ntohl(code) == cancel_code) {
            ++cancels_;
            readable(-1, cancel_hold_ ? static_cast<int>(cancel_hold_->count()) : -1);
            return;
        }
        if (sessions_.fetch_sub(1) <= 0) {
            ++held_;
            readable(-1);
            return;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server_.port));
        if (upstream < 0 || ::inet_pton(AF_INET, server_.host.c_str(), &address.sin_addr) != 1 ||
            ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !send_all(upstream, head, sizeof head)) {
            if (upstream >= 0)
                ::close(upstream);
            return;
        }
        char buffer[16384];
        for (;;) {
            pollfd p[3] = {{stop_[0], POLLIN, 0}, {client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(p, 3, -1) < 0 || p[0].revents != 0)
                break;
            const auto pass = [&](int from, int to) {
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                return n > 0 && send_all(to, buffer, static_cast<std::size_t>(n));
            };
            if ((p[1].revents != 0 && !pass(client, upstream)) ||
                (p[2].revents != 0 && !pass(upstream, client)))
                break;
        }
        ::close(upstream);
    }

    static bool send_all(int fd, const void* data, std::size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    server_login server_;
    std::atomic<int> sessions_;
    std::optional<std::chrono::milliseconds> cancel_hold_;
    std::atomic<int> cancels_{0};
    std::atomic<int> held_{0};
    int stop_[2] = {-1, -1};
    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> servers_;
};

}  // namespace tarnwell::test
