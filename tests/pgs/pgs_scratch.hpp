#pragma once
// A PostgreSQL database of a test's own on the test server, made empty at
// the start and dropped at the end.

#include <unistd.h>

#include <string>

#include <pqxx/pqxx>

#include "support/test_servers.hpp"

namespace pgs_test {

class scratch_database {
  public:
    explicit scratch_database(const std::string& stem)
        : name_("tw_pgs_" + stem + "_" + std::to_string(::getpid())) {
        pqxx::connection admin(tarnwell::test::pg_conninfo(tarnwell::test::pg_login()));
        pqxx::nontransaction(admin).exec0("DROP DATABASE IF EXISTS " + admin.quote_name(name_) +
                                          " WITH (FORCE)");
        pqxx::nontransaction(admin).exec0("CREATE DATABASE " + admin.quote_name(name_));
    }
    ~scratch_database() {
        try {
            pqxx::connection admin(tarnwell::test::pg_conninfo(tarnwell::test::pg_login()));
            pqxx::nontransaction(admin).exec0("DROP DATABASE IF EXISTS " + admin.quote_name(name_) +
                                              " WITH (FORCE)");
        } catch (...) {
        }
    }
    scratch_database(const scratch_database&) = delete;
    scratch_database& operator=(const scratch_database&) = delete;

    // Runs the statements in a new session, committed.
    void run(const std::string& sql) {
        pqxx::connection c = other();
        pqxx::work w(c);
        w.exec0(sql);
        w.commit();
    }
    // A new session of the test server's user in the database.
    pqxx::connection other() const {
        return pqxx::connection(
            tarnwell::test::pg_conninfo(tarnwell::test::pg_login(), name_));
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

}  // namespace pgs_test
