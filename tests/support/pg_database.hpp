/*
 * Gives each test a PostgreSQL database of its own on the test server. The constructor creates it
 * over an admin connection to the server, and the destructor drops it. Each call to run or rows
 * opens a fresh connection to that database, so nothing carries over between calls. rows returns
 * the same row type as the MariaDB client, with NULL as nullopt.
 */
#pragma once
// A PostgreSQL database of a test's own on the test server, made at the
// start and dropped at the end.

#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "support/mysql_client.hpp"
#include "support/test_servers.hpp"

namespace tarnwell::test {

class pg_database {
  public:
    // Named "tw_<prefix><stem>_<pid>_<n>"; `create_options` follow the name
    // in CREATE DATABASE (an encoding, its locale, a template).
    pg_database(const std::string& prefix, const std::string& stem,
                const std::string& create_options = "")
        : name_(unique_name(prefix, stem)) {
        pqxx::connection admin(pg_conninfo(login_));
        // A nontransaction is needed because PostgreSQL refuses CREATE DATABASE inside a
        // transaction block.
        pqxx::nontransaction(admin).exec0("CREATE DATABASE " + admin.quote_name(name_) + " " +
                                          create_options);
    }
    ~pg_database() {
        try {
            pqxx::connection admin(pg_conninfo(login_));
            // FORCE ends sessions still connected to the database so the drop is not refused; any
            // error is swallowed so the destructor never throws.
            pqxx::nontransaction(admin).exec0("DROP DATABASE IF EXISTS " + admin.quote_name(name_) +
                                              " WITH (FORCE)");
        } catch (...) {
        }
    }
    pg_database(const pg_database&) = delete;
    pg_database& operator=(const pg_database&) = delete;

    void run(const std::string& sql) {
        pqxx::connection c(pg_conninfo(login_, name_));
        pqxx::work w(c);
        // exec0 throws when the statement returns rows, so queries go through rows instead.
        w.exec0(sql);
        w.commit();
    }
    std::vector<row> rows(const std::string& sql) {
        pqxx::connection c(pg_conninfo(login_, name_));
        // This work is never committed, so it aborts when it goes out of scope and any writes in
        // `sql` are rolled back.
        pqxx::work w(c);
        std::vector<row> out;
        for (const auto& r : w.exec(sql)) {
            row values;
            for (const auto& f : r)
                values.push_back(f.is_null() ? std::nullopt
                                             : std::optional<std::string>(f.c_str()));
            out.push_back(std::move(values));
        }
        return out;
    }
    const std::string& name() const { return name_; }
    const server_login& login() const { return login_; }

  private:
    server_login login_ = pg_login();
    std::string name_;
};

}  // namespace tarnwell::test
