#pragma once
// What the writing side needs of the client library on the engine's
// connection: transactions that may write and the server's notices.

#include <memory>
#include <string>
#include <vector>

#include <pqxx/connection>
#include <pqxx/errorhandler>
#include <pqxx/transaction>

// A READ COMMITTED transaction named `name` that may write: the engine's
// session is read-only by default, to keep a source unchanged. Raises the
// client library's error.
class pgs_write_work {
  public:
    pgs_write_work(pqxx::connection_base& conn, const std::string& name);
    void commit() { work.commit(); }

    pqxx::work work;
};

// Keeps the notices the server sends while it lives ("drop cascades to
// view v"), each without its "NOTICE:  " head and line end.
class pgs_notice_collector : public pqxx::errorhandler {
  public:
    explicit pgs_notice_collector(pqxx::connection_base& conn) : pqxx::errorhandler(conn) {}
    bool operator()(const char message[]) noexcept override;

    std::vector<std::string> notices;
};
