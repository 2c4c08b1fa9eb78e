#pragma once
// The process's one connection to a PostgreSQL server, and the error that
// every PostgreSQL failure of the reading side becomes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pqxx/connection>
#include <pqxx/except>
#include <pqxx/transaction>

#include "pgs/pgs_types.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_singleton.hpp"

class pgs_database;
class pgs_stoppable_connection;
struct pg_conn;

// A transaction whose BEGIN names its isolation level, its access mode and
// NOT DEFERRABLE: no default of the login, the database or a pooled session
// changes what it sees or adds a wait (under default_transaction_isolation
// = serializable with default_transaction_deferrable = on, a read-only
// transaction would wait for a safe snapshot as long as any serializable
// writer runs). The client library names READ COMMITTED nowhere, and
// deferrability never. With `begin_now` false it begins at begin(), so the
// client library's connection is at hand before the server answers.
class pgs_transaction : public pqxx::internal::basic_transaction {
  public:
    pgs_transaction(pqxx::connection_base& c, const std::string& name, pqxx::isolation_level level,
                    pqxx::readwrite_policy access, bool begin_now = true);
    ~pgs_transaction() noexcept override { End(); }
    pgs_transaction(const pgs_transaction&) = delete;
    pgs_transaction& operator=(const pgs_transaction&) = delete;
    void begin() { Begin(); }

  private:
    void do_begin() override;

    std::string start_;
};

// A table the run locks (pgs_engine::begin_snapshot).
struct pgs_lock_target {
    std::wstring schema;
    std::wstring table;
    // Read whole, with its partitions: they are locked with it. Any other
    // table is locked alone, as it is read: an inheritance parent's
    // children are tables of their own.
    bool partitioned = false;
};

// The client library's error text (with the table or statement it concerns),
// code 0, level 0: the run reports it and goes on with the next table.
class pgs_exception : public tk_exception {
  public:
    explicit pgs_exception(std::string_view message, int ignored = 0);

  protected:
    pgs_exception(std::string_view message, int level, bool logged);
};

// The connection to the server was lost (the server stopped, or the
// session was terminated): level 1, the run cannot go on. The message says
// so, followed by the client library's text.
class pgs_lost_exception : public pgs_exception {
  public:
    explicit pgs_lost_exception(std::string_view detail);
};

// The client library's message on one line: its line ends (and the tabs
// that indent libpq's further lines) as blanks, a sentence of such a line
// set off by a period, the trailing blanks cut.
std::string pgs_one_line(std::string text);

class pgs_engine : public tk_singleton<pgs_engine> {
  public:
    pgs_engine();
    ~pgs_engine() override;

    // Opens a new connection and, once it is open and set up, replaces the
    // previous one (a failure leaves the previous one in place). An empty
    // host or password and a port of 0 are left out of the connection
    // string, so libpq's defaults (PGHOST, PGPASSWORD, ~/.pgpass ...) apply.
    // An empty user is left out too (PGUSER, the service file, then the
    // operating-system user). Without a database, the maintenance database
    // "postgres" is tried first, and libpq's default database second only
    // when the server says it has no "postgres"; any other failure is told
    // as the client library gave it, for the database tried (with a note on
    // the maintenance database where the server's refusal names it). The
    // session itself is left as the server gives it (a pooler may hand it
    // to another client next): the settings that change the text of data
    // are learnt and checked in a first transaction and set again in each
    // one that reads (local_settings). A session that ends at its first
    // transaction (a pooler in statement pooling refuses transactions) is
    // told in the server's words. Raises pgs_exception.
    void connect(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& database, int port);
    // A non-template database of that name exists (lower-cased first unless
    // case_sensitive). Raises pgs_exception.
    bool is_db_exist(const std::wstring& name);
    // The non-template databases, by name. Raises pgs_exception.
    std::vector<std::wstring> get_contents();
    // Reconnects with the remembered settings to `name` and opens it for
    // the tables of `schema_pattern` (empty: every user schema).
    std::unique_ptr<pgs_database> open_db(const std::wstring& name, std::uint32_t mode,
                                          const std::wstring& schema_pattern);
    // The name as a quoted identifier; "schema.table" splits at its first dot.
    std::wstring make_name(const std::wstring& name) const;

    // The run's one moment of the source. Starts on the connection a
    // read-only REPEATABLE READ transaction for the whole run and locks each
    // table in it in ACCESS SHARE mode (a partitioned one with its
    // partitions), so that no other session changes its columns, rewrites
    // or empties it until end_snapshot; the transaction's snapshot is taken
    // once the locks are.
    // From then on every pgs_read_work is a subtransaction of it. A lock
    // that does not come within lock_timeout_ms leaves that table unlocked
    // (its message names the partition whose lock did not come, when it
    // can be told); so does any other refusal but a full lock table, which
    // raises a level-1 tk_exception saying so (no later table could be
    // locked nor the locked ones read). Returns each (schema, table) not
    // locked with the message that says why. Raises pgs_exception when the
    // transaction cannot be started, or the wait is cancelled (nothing is
    // then kept).
    std::map<std::pair<std::wstring, std::wstring>, std::string> begin_snapshot(
        const std::vector<pgs_lock_target>& tables);
    // Ends the run's transaction, and with it the locks; never raises.
    void end_snapshot() noexcept;
    // The run's transaction failed where no savepoint could undo it (it
    // waits for its rollback, or the server has ended it): nothing more can
    // be read in it.
    bool run_failed() const noexcept;
    // The run's transaction, null when none is open.
    pqxx::dbtransaction* run_work() noexcept { return run_work_.get(); }
    // How long begin_snapshot waits for the lock of one table, and a named
    // query's first check for the locks of the tables it reads.
    int lock_timeout_ms = 60000;
    // That wait as a SET LOCAL statement, and as the messages tell it ("60
    // seconds", "200 ms").
    std::string lock_wait_setting() const;
    std::string lock_wait_text() const;
    // The settings every transaction that reads pins, as SET LOCAL
    // statements and set_config(..., true) for the search path (one batch,
    // no trailing semicolon, whose last result holds no row), sent first in
    // it: they end with the transaction, so nothing stays on the server
    // session, and hold through a pooler in transaction pooling, which may
    // run each transaction on another server session. Among them the
    // database's own lc_monetary (its ALTER DATABASE setting, else the
    // server's), learnt when the connection opens, and the login's own
    // values of the listed settings that change a query's result
    // (search_path, the role, ...), which another client of a pooled
    // session may have set; a custom setting (app.x) it set cannot be
    // listed, and stays. Empty before the first connection.
    const std::string& local_settings() const noexcept { return local_settings_; }

    // Asks the server to cancel the statement now running on the connection,
    // or on the one being opened; a connection still being made is given
    // up. Callable from any thread (register it as the worker's canceller
    // while a long statement runs); called again and again while a stop
    // waits. The cancelled call raises pgs_exception on its own thread. A
    // request the server never acts on (a pooler does not pass it on for a
    // statement that waits in its queue for a server session) is followed,
    // once calls have been cancelled for a second, by the connection's
    // socket shut: the waiting call then fails as a lost connection. The
    // request goes on a thread of its own, with its own copy of what it
    // sends, and is left to end on its own: this call never waits for the
    // server (nor for anything between, which may hold the request for
    // ever), and the second counts whatever the request takes. One request
    // at a time per connection. Never raises.
    void cancel() noexcept;

    // A call on the connection is in progress, on any thread: a statement
    // (pgs_guard), rows read ahead, the end of a read or of the run's
    // transaction. A stop cancels it whatever else the run does
    // (stop_watch). Counted while an in_call lives.
    bool calls_in_flight() const noexcept { return calls_.load() > 0; }
    class in_call {
      public:
        explicit in_call(pgs_engine* engine) noexcept : engine_(engine) {
            if (engine_)
                ++engine_->calls_;
        }
        ~in_call() {
            if (engine_)
                --engine_->calls_;
        }
        in_call(const in_call&) = delete;
        in_call& operator=(const in_call&) = delete;

      private:
        pgs_engine* engine_;
    };

    // The open connection; raises pgs_exception when there is none. Work
    // left running on it in the background is waited for first, so the
    // connection is never used by two threads at once.
    pqxx::connection_base& conn();
    // Work running on the connection on another thread (rows fetched ahead):
    // `wait` returns once it is over and never raises. conn() runs it, once.
    void set_background(std::function<void()> wait) { background_ = std::move(wait); }
    void wait_background() noexcept;
    bool is_connected() const noexcept { return connection_ != nullptr; }
    // The connection was open and is not any more: the server stopped or
    // ended the session. It is not opened again by itself; every later use
    // raises pgs_lost_exception.
    bool is_lost() const noexcept;
    // Once the connection is lost: the client library's text of the moment
    // it was found lost, which holds the server's own words when it said
    // why ("FATAL: terminating connection due to conflict with recovery",
    // with its DETAIL and HINT), on one line; the client library's guess
    // that follows them ("server closed the connection unexpectedly ...")
    // left out. Empty while the connection is not lost. The first call
    // after the loss keeps the text: later failed statements change the
    // library's text. Never raises.
    const std::string& lost_reason() noexcept;

    // The libpq connection string for these settings: every value in single
    // quotes with \ and ' escaped; with `masked` the password shows as a
    // fixed mask that tells neither its text nor its length.
    static std::string make_conninfo(const std::string& host, const std::string& user,
                                     const std::string& password, const std::string& database,
                                     int port, bool masked);

    bool skip_indexes = false;
    bool case_sensitive = false;
    std::string database;
    std::string host;
    std::string user;
    std::string password;
    int port = 0;
    bool use_copy = true;

  private:
    // What to do when the server's lock table is full before the run has
    // locked its `tables` tables, as a sentence without its full stop.
    std::string lock_table_full_text(std::size_t tables);
    // Once the snapshot is taken: the first of the partitioned table and
    // its partitions whose lock another session holds now, as
    // "schema.table"; empty when none is found (the lock ended since).
    std::string blocked_partition(const pgs_lock_target& table);
    // Opens and sets up a connection on `conninfo`, then swaps it in.
    void open_connection(const std::string& conninfo);
    friend class pgs_stoppable_connection;
    // The client library's connection made on `conninfo`, polled so that
    // cancel() can give it up (raises pqxx::broken_connection then), and
    // within connect_timeout_s for each address tried.
    pg_conn* start_connection(const std::string& conninfo, int connect_timeout_s);

    // Guards the swap of the connection, and what cancel() reaches, against
    // cancel() from another thread.
    std::mutex cancel_mutex_;
    std::unique_ptr<pgs_stoppable_connection> connection_;
    // The connection being set up, before it is swapped in.
    pg_conn* opening_ = nullptr;
    // A connection is being made; cancel() gives it up.
    std::atomic<bool> connecting_{false};
    std::atomic<bool> give_up_connecting_{false};
    // The first and the last of the cancel() calls of one stop.
    std::chrono::steady_clock::time_point cancelling_since_{};
    std::chrono::steady_clock::time_point cancelled_last_{};
    bool socket_shut_ = false;
    // The cancel request in flight (its own thread owns it with this
    // object) and the connection it is for.
    struct cancel_request;
    std::shared_ptr<cancel_request> cancel_request_;
    pg_conn* cancel_target_ = nullptr;
    std::function<void()> background_;
    std::atomic<int> calls_{0};
    std::string local_settings_;
    // The client library's connection under connection_ (it never
    // reconnects by itself, so this stays valid as long as connection_),
    // and what lost_reason keeps.
    pg_conn* raw_ = nullptr;
    std::string lost_reason_;
    pgs_in_validator in_validator_;
    // The run's transaction (begin_snapshot).
    std::unique_ptr<pgs_transaction> run_work_;
};

// A read-only transaction on the engine's connection: a subtransaction of
// the run's transaction while one is open (pgs_engine::begin_snapshot), so
// that the columns, keys, counts and rows of every table and query of a run
// show one moment of the source, else a REPEATABLE READ transaction of its
// own. Raises the client library's error (through the caller's pgs_guard).
class pgs_read_work {
  public:
    pgs_read_work(pgs_engine& engine, const std::string& name);
    // A subtransaction whose statement failed is rolled back, so the run's
    // transaction goes on.
    ~pgs_read_work();
    pgs_read_work(const pgs_read_work&) = delete;
    pgs_read_work& operator=(const pgs_read_work&) = delete;
    pqxx::dbtransaction& work() noexcept { return *work_; }
    void commit() { work_->commit(); }

  private:
    pgs_engine* engine_;
    std::unique_ptr<pqxx::dbtransaction> work_;
    pqxx::dbtransaction* run_ = nullptr;
};

// A client-library error as this side raises it: pgs_lost_exception when
// the connection is gone, else pgs_exception; `context`, ": " and its text,
// or its text alone when `context` is empty.
[[noreturn]] void pgs_raise(std::string_view context, const std::exception& e);

// Runs `f`; a client-library error (any std::exception that is not already
// a tk_exception) leaves as pgs_raise makes it.
template <typename F>
auto pgs_guard(std::string_view context, F&& f) -> decltype(f()) {
    const pgs_engine::in_call call(pgs_engine::try_instance());
    try {
        return f();
    } catch (const tk_exception&) {
        throw;
    } catch (const std::exception& e) {
        pgs_raise(context, e);
    }
}

// Runs `f`, a read in `w` of a named query of the run's first reads (its
// columns, its row count), with the wait for each lock bounded as the
// run's wait for a table's (lock_timeout_ms): a lock another session holds
// on a table the query reads ends the read, told as pgs_exception naming
// the query (`what`: "query q"). The bound holds for the rest of `w`: a
// caller that commits `w` into the run's transaction sets it back first.
template <typename F>
auto pgs_bounded_query_read(pgs_engine& engine, pqxx::dbtransaction& w, std::string_view what,
                            F&& f) -> decltype(f()) {
    w.exec0(engine.lock_wait_setting());
    try {
        return f();
    } catch (const pqxx::sql_error& e) {
        if (e.sqlstate() != "55P03")
            throw;
        throw pgs_exception("Cannot read " + std::string(what) +
                            ": another session holds a lock on a table it reads that did not "
                            "end within " +
                            engine.lock_wait_text());
    }
}

// `value` quoted for a libpq connection string.
std::string pgs_conninfo_value(std::string_view value);
// `name` as a PostgreSQL identifier: in double quotes, each inner one doubled.
std::wstring pgs_quote_ident(std::wstring_view name);
// The schema and table of a name written as pgs_quote_ident writes each,
// "schema"."table"; nothing for any other text (a dot inside the quotes
// belongs to its name).
std::optional<std::pair<std::wstring, std::wstring>> pgs_split_quoted(std::wstring_view name);
