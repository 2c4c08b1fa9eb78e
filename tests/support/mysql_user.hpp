#pragma once
// A MariaDB login of a test's own, with the grants the test gives it,
// dropped again at the end; a role of its own; a grant to PUBLIC.

#include <string>
#include <utility>
#include <vector>

#include "support/mysql_client.hpp"

namespace tarnwell::test {

class mysql_user {
  public:
    // Creates the login `stem` made unique, with `grants` ("GRANT ... ON x
    // TO" is added to each); `extra` follows CREATE USER.
    mysql_user(mysql_client& my, const std::string& stem, const std::vector<std::string>& grants,
               const std::string& extra = "")
        : my_(my), name_(unique_name("u_", stem)) {
        my_.run("CREATE USER '" + name_ + "'@'%' IDENTIFIED BY 'pw-" + name_ + "'" + extra);
        for (const auto& grant : grants)
            my_.run("GRANT " + grant + " TO '" + name_ + "'@'%'");
    }
    ~mysql_user() {
        try {
            my_.run("DROP USER '" + name_ + "'@'%'");
        } catch (...) {
        }
    }
    mysql_user(const mysql_user&) = delete;
    mysql_user& operator=(const mysql_user&) = delete;

    // The login on the server of `server`.
    server_login login(const server_login& server) const {
        return {server.host, server.port, name_, "pw-" + name_};
    }
    const std::string& name() const { return name_; }

  private:
    mysql_client& my_;
    std::string name_;
};

// A MariaDB role of a test's own, with `grants` ("GRANT ... ON x TO" is
// added to each; a role's name alone grants that role), dropped at the end.
class mysql_role {
  public:
    mysql_role(mysql_client& my, const std::string& stem, const std::vector<std::string>& grants)
        : my_(my), name_(unique_name("r_", stem)) {
        my_.run("CREATE ROLE `" + name_ + "`");
        for (const auto& grant : grants)
            my_.run("GRANT " + grant + " TO `" + name_ + "`");
    }
    ~mysql_role() {
        try {
            my_.run("DROP ROLE `" + name_ + "`");
        } catch (...) {
        }
    }
    mysql_role(const mysql_role&) = delete;
    mysql_role& operator=(const mysql_role&) = delete;

    const std::string& name() const { return name_; }

  private:
    mysql_client& my_;
    std::string name_;
};

// Rights every login holds (MariaDB from 10.11): `grant` ("SELECT ON
// `db`.*") is granted to PUBLIC, and revoked again at the end.
class public_grant {
  public:
    public_grant(mysql_client& my, std::string grant) : my_(my), grant_(std::move(grant)) {
        my_.run("GRANT " + grant_ + " TO PUBLIC");
    }
    ~public_grant() {
        try {
            my_.run("REVOKE " + grant_ + " FROM PUBLIC");
        } catch (...) {
        }
    }
    public_grant(const public_grant&) = delete;
    public_grant& operator=(const public_grant&) = delete;

  private:
    mysql_client& my_;
    std::string grant_;
};

// A database name as a grant's pattern that matches that name only: its
// `_` and `%` made plain.
inline std::string plain_pattern(const std::string& name) {
    std::string pattern;
    for (const char c : name) {
        if (c == '_' || c == '%' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace tarnwell::test
