/*
 * Checks the test database servers named by the support logins. PostgreSQL 15 must answer over TCP
 * to a superuser, MariaDB 10.11 must answer over TCP, and each must refuse a password with one
 * extra character. MariaDB handles and results sit in unique_ptr types with deleters, so every
 * ASSERT that returns early still closes them. mysql_connect hands back the handle even when the
 * connection fails, so the caller can read the client's error from it.
 */
#include "support/test_servers.hpp"

#include <gtest/gtest.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <memory>
#include <new>
#include <pqxx/pqxx>
#include <string>

namespace {

using tarnwell::test::server_login;

TEST(PostgresServer, AnswersAsVersion15OverTcpToASuperuser) {
    pqxx::connection conn{tarnwell::test::pg_conninfo(tarnwell::test::pg_login())};
    pqxx::nontransaction tx{conn};
    const pqxx::row row = tx.exec1(
        "SELECT version(), host(inet_server_addr()),"
        " (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)");
    // rfind starting at position 0 can only match at the start, so this is a prefix test on the
    // version string.
    EXPECT_EQ(row[0].as<std::string>().rfind("PostgreSQL 15.", 0), 0u) << row[0].c_str();
    // inet_server_addr() is NULL on a unix socket.
    ASSERT_FALSE(row[1].is_null());
    EXPECT_EQ(row[1].as<std::string>(), "127.0.0.1");
    EXPECT_TRUE(row[2].as<bool>());
}

TEST(PostgresServer, RefusesAWrongPassword) {
    server_login login = tarnwell::test::pg_login();
    // Appending a character makes the password differ from the right one, whatever that is.
    login.password += "x";
    EXPECT_THROW(pqxx::connection{tarnwell::test::pg_conninfo(login)}, pqxx::broken_connection);
}

struct mysql_closer {
    void operator()(MYSQL* mysql) const noexcept { mysql_close(mysql); }
};
using mysql_handle = std::unique_ptr<MYSQL, mysql_closer>;

struct mysql_result_freer {
    void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
using mysql_result = std::unique_ptr<MYSQL_RES, mysql_result_freer>;

// A handle after mysql_real_connect over TCP; on failure the handle still
// holds the client's error (mysql_errno) and connected is false.
struct mysql_attempt {
    mysql_handle mysql;
    bool connected = false;
};

mysql_attempt mysql_connect(const server_login& login) {
    // mysql_init returns null only when it cannot allocate a handle, and that case is raised as
    // bad_alloc.
    mysql_attempt attempt{mysql_handle{mysql_init(nullptr)}};
    if (!attempt.mysql)
        throw std::bad_alloc();
    // Without it the client library would take "localhost" to mean the socket.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    unsigned timeout = 10;
    mysql_options(attempt.mysql.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(attempt.mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    attempt.connected =
        mysql_real_connect(attempt.mysql.get(), login.host.c_str(), login.user.c_str(),
                           login.password.c_str(), nullptr, login.port, nullptr, 0) != nullptr;
    // The handle is returned even when the connection failed, so mysql_errno and mysql_error still
    // work on it.
    return attempt;
}

TEST(MariadbServer, AnswersAsVersion10_11OverTcp) {
    const mysql_attempt attempt = mysql_connect(tarnwell::test::my_login());
    MYSQL* mysql = attempt.mysql.get();
    ASSERT_TRUE(attempt.connected) << mysql_error(mysql);
    // The host info names the transport, so finding TCP/IP confirms that the protocol option took
    // effect.
    EXPECT_NE(std::string(mysql_get_host_info(mysql)).find("TCP/IP"), std::string::npos)
        << mysql_get_host_info(mysql);

    ASSERT_EQ(mysql_query(mysql, "SELECT VERSION()"), 0) << mysql_error(mysql);
    const mysql_result result{mysql_store_result(mysql)};
    ASSERT_TRUE(result) << mysql_error(mysql);
    MYSQL_ROW row = mysql_fetch_row(result.get());
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row[0], nullptr);
    const std::string version = row[0];
    // The same prefix test as on the PostgreSQL side, applied here to the MariaDB version text.
    EXPECT_EQ(version.rfind("10.11.", 0), 0u) << version;
    EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
}

TEST(MariadbServer, RefusesAWrongPassword) {
    server_login login = tarnwell::test::my_login();
    login.password += "x";
    const mysql_attempt attempt = mysql_connect(login);
    EXPECT_FALSE(attempt.connected);
    EXPECT_EQ(mysql_errno(attempt.mysql.get()), unsigned{ER_ACCESS_DENIED_ERROR})
        << mysql_error(attempt.mysql.get());
}

}  // namespace
