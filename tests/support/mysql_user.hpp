#pragma once
// A MariaDB login of a test's own, with the grants the test gives it,
// dropped again at the end.

#include <string>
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

}  // namespace tarnwell::test
