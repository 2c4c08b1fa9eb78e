#pragma once
// A MariaDB server of a test's own (support/extra_server.hpp) made to keep
// only a few of its connections free: its max_connections lowered, and the
// rest taken by sessions of its superuser, until the object goes.

#include <algorithm>
#include <chrono>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/mysql_client.hpp"

namespace tarnwell::test {

class connections_free {
  public:
    // `admin`: a session of the server's superuser `login`, which stays
    // open while this object lives. Sessions still going away are waited
    // for (30 s at most), so that exactly `free` connections are left.
    connections_free(mysql_client& admin, const server_login& login, int free)
        : admin_(admin), most_(admin.value("SELECT @@GLOBAL.max_connections")) {
        // MariaDB takes no max_connections under 10.
        const int limit = std::max(10, open() + free);
        admin_.run("SET GLOBAL max_connections = " + std::to_string(limit));
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int now = open(); now != limit - free; now = open()) {
            if (now < limit - free)
                fillers_.emplace_back(login);
            else if (std::chrono::steady_clock::now() > bound)
                throw std::runtime_error("the server keeps " + std::to_string(now) +
                                         " connections open, more than " +
                                         std::to_string(limit - free));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~connections_free() {
        fillers_.clear();
        try {
            admin_.run("SET GLOBAL max_connections = " + most_);
        } catch (...) {
        }
    }
    connections_free(const connections_free&) = delete;
    connections_free& operator=(const connections_free&) = delete;

  private:
    int open() {
        return std::stoi(
            admin_.rows("SHOW GLOBAL STATUS LIKE 'Threads_connected'").at(0).at(1).value());
    }

    mysql_client& admin_;
    std::string most_;
    std::list<mysql_client> fillers_;
};

}  // namespace tarnwell::test
