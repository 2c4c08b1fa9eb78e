#pragma once
// A database of a test's own on the PostgreSQL test server, created at the
// start and dropped at the end, written as a destination through an engine
// connected to it.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "support/test_servers.hpp"
#include "tk/tk_utils.hpp"

namespace pgs_test {

class destination_database {
  public:
    destination_database() {
        static std::atomic<int> counter{0};
        name_ = "tw_pgdest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        pqxx::connection admin(tarnwell::test::pg_conninfo(login_));
        pqxx::nontransaction(admin).exec0("CREATE DATABASE " + admin.quote_name(name_));
    }
    ~destination_database() {
        try {
            pqxx::connection admin(tarnwell::test::pg_conninfo(login_));
            pqxx::nontransaction(admin).exec0("DROP DATABASE IF EXISTS " + admin.quote_name(name_) +
                                              " WITH (FORCE)");
        } catch (...) {
        }
    }
    destination_database(const destination_database&) = delete;
    destination_database& operator=(const destination_database&) = delete;

    // Runs SQL on a connection of its own and commits it.
    void run(const std::string& sql) {
        pqxx::connection c(tarnwell::test::pg_conninfo(login_, name_));
        pqxx::work w(c);
        w.exec0(sql);
        w.commit();
    }
    // The first column of each row ("NULL" for NULL), on a connection of
    // its own.
    std::vector<std::string> column(const std::string& sql) {
        pqxx::connection c(tarnwell::test::pg_conninfo(login_, name_));
        pqxx::work w(c);
        std::vector<std::string> out;
        for (const auto& row : w.exec(sql))
            out.push_back(row[0].is_null() ? "NULL" : row[0].c_str());
        return out;
    }
    const std::string& name() const { return name_; }
    const tarnwell::test::server_login& login() const { return login_; }

  private:
    tarnwell::test::server_login login_ = tarnwell::test::pg_login();
    std::string name_;
};

struct destination {
    explicit destination(bool case_sensitive = true) {
        engine.case_sensitive = case_sensitive;
        engine.connect(db.login().host, db.login().user, db.login().password, db.name(),
                       static_cast<int>(db.login().port));
    }
    // The database with its current table list.
    std::unique_ptr<pgs_database> open(std::uint32_t mode = 0) {
        return std::make_unique<pgs_database>(tk_utf8_to_unicode(db.name()), L"", mode);
    }
    std::vector<std::string> column(const std::string& sql) { return db.column(sql); }

    destination_database db;
    pgs_engine engine;
};

}  // namespace pgs_test
