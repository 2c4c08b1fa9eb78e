#pragma once
// A throwaway MariaDB (extra_mariadb) that stops answering: its process is
// stopped (SIGSTOP) while this lives and goes on again (SIGCONT) at its end.
// The kernel still takes connections and bytes for it, which no one reads:
// a client's statement sent meanwhile waits in a socket of the server,
// which `has_unread_bytes` sees.

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/extra_server.hpp"

namespace tarnwell::test {

class paused_server {
  public:
    explicit paused_server(const extra_server& server)
        : pid_(read_pid(server)), port_(server.login().port) {
        if (::kill(pid_, SIGSTOP) != 0)
            throw std::runtime_error("cannot stop the server's process");
    }
    ~paused_server() { ::kill(pid_, SIGCONT); }
    paused_server(const paused_server&) = delete;
    paused_server& operator=(const paused_server&) = delete;

    // A connection to the server holds bytes it has not read: a client
    // waits on it.
    bool has_unread_bytes() const {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);  // the header
        while (std::getline(tcp, line)) {
            // "sl local rem st tx_queue:rx_queue ...", addresses as hex
            // "0100007F:0CEA".
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = local.find(':');
            if (colon == std::string::npos || state != "01")
                continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) != port_)
                continue;
            const auto split = queues.find(':');
            if (split != std::string::npos && std::stoul(queues.substr(split + 1), nullptr, 16) > 0)
                return true;
        }
        return false;
    }

  private:
    static pid_t read_pid(const extra_server& server) {
        std::ifstream file(server.folder().file("my/mariadbd.pid"));
        long pid = 0;
        if (!(file >> pid) || pid <= 0)
            throw std::runtime_error("no pid file of the server");
        return static_cast<pid_t>(pid);
    }

    pid_t pid_;
    unsigned port_;
};

}  // namespace tarnwell::test
