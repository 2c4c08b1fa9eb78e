#pragma once
// What the writing side needs of the client library on the engine's
// connection: transactions that may write, the server's notices, and the
// COPY table writer.

#include <memory>
#include <string>
#include <vector>

#include <pqxx/connection>
#include <pqxx/errorhandler>
#include <pqxx/transaction>

#include "pgs/pgs_engine.hpp"

namespace pqxx {
class tablewriter;
}

// A READ COMMITTED transaction named `name` that may write, also where the
// database or the role makes transactions read-only or serializable by
// default (see pgs_transaction). Raises the client library's error.
class pgs_write_work {
  public:
    pgs_write_work(pqxx::connection_base& conn, const std::string& name);
    void commit() { work.commit(); }

    pgs_transaction work;
};

// Keeps the notices the server sends while it lives ("drop cascades to
// view v"), each without its "NOTICE:  " head and line end.
class pgs_notice_collector : public pqxx::errorhandler {
  public:
    explicit pgs_notice_collector(pqxx::connection_base& conn) : pqxx::errorhandler(conn) {}
    bool operator()(const char message[]) noexcept override;

    std::vector<std::string> notices;
};

// The client library's COPY table writer, fed ready-made text lines.
// Opening it sends COPY ... FROM STDIN; while it is open the connection
// serves only it.
class pgs_copy_writer {
  public:
    // `quoted_table`: the table as the statement names it, quoted already.
    pgs_copy_writer(pqxx::transaction_base& work, const std::string& quoted_table);
    // Abandons an unfinished COPY; never raises.
    ~pgs_copy_writer();
    pgs_copy_writer(const pgs_copy_writer&) = delete;
    pgs_copy_writer& operator=(const pgs_copy_writer&) = delete;

    // One line of COPY text fields, without its line end.
    void write_line(const std::string& line);
    // Ends the COPY; the server reports errors of any line here. Raises
    // the client library's error.
    void complete();

  private:
    std::unique_ptr<pqxx::tablewriter> writer_;
};
