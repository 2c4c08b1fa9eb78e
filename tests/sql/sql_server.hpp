#pragma once
// The MariaDB test server as the sql tests use it: an engine connected to
// it, a second plain client connection to read results back, unique
// database names, and loading a dump file with the mariadb client.

#include <fcntl.h>
#include <mysql.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql/sql_engine.hpp"
#include "support/mysql_client.hpp"
#include "support/test_servers.hpp"

namespace sql_test {

using tarnwell::test::row;

inline void connect(sql_engine& engine) {
    const auto login = tarnwell::test::my_login();
    engine.connect(login.host, login.user, login.password, static_cast<int>(login.port));
}

// A database name no other test uses.
inline std::string unique_name(const std::string& stem) {
    return tarnwell::test::unique_name("", stem);
}

using client = tarnwell::test::mysql_client;

inline int load_with_client(const std::string& script, const std::string& database,
                            std::string& output) {
    return tarnwell::test::load_with_client(script, database, output);
}

}  // namespace sql_test
