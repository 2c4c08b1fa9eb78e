#pragma once
// Logins of the throwaway PostgreSQL and MariaDB servers that scripts/test
// starts for a test run (scripts/test-servers writes them as TARNWELL_PG_* and
// TARNWELL_MY_* environment variables). Both servers listen on 127.0.0.1 and
// take the user and password over TCP; the user may create and drop databases.

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarnwell::test {

struct server_login {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
};

namespace detail {

inline std::string required_env(const std::string& name, const char* server) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(name + " is not set: this test needs the " + server +
                                 " test server; run the tests with scripts/test, which "
                                 "starts the servers and sets it");
    }
    return value;
}

// prefix is "TARNWELL_PG" or "TARNWELL_MY".
inline server_login login_from_env(const std::string& prefix, const char* server) {
    server_login login;
    login.host = required_env(prefix + "_HOST", server);
    const std::string port = required_env(prefix + "_PORT", server);
    const char* end = port.data() + port.size();
    auto [stop, error] = std::from_chars(port.data(), end, login.port);
    if (error != std::errc{} || stop != end || login.port == 0 || login.port > 65535) {
        throw std::runtime_error(prefix + "_PORT is not a port number: \"" + port + "\"");
    }
    login.user = required_env(prefix + "_USER", server);
    login.password = required_env(prefix + "_PASSWORD", server);
    return login;
}

// A libpq connection-string value in single quotes.
inline std::string conninfo_value(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

}  // namespace detail

// The PostgreSQL and MariaDB logins. A missing or malformed variable throws
// std::runtime_error naming it and scripts/test; GoogleTest reports that as a
// failure of the test that asked (a test needing a server never skips).
inline server_login pg_login() {
    return detail::login_from_env("TARNWELL_PG", "PostgreSQL");
}
inline server_login my_login() {
    return detail::login_from_env("TARNWELL_MY", "MariaDB");
}

// A libpq/libpqxx connection string for the PostgreSQL test server.
inline std::string pg_conninfo(const server_login& login, const std::string& dbname = "postgres") {
    return "host=" + detail::conninfo_value(login.host) + " port=" + std::to_string(login.port) +
           " user=" + detail::conninfo_value(login.user) +
           " password=" + detail::conninfo_value(login.password) +
           " dbname=" + detail::conninfo_value(dbname) + " connect_timeout=10";
}

}  // namespace tarnwell::test
