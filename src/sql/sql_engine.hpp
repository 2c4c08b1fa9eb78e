#pragma once
// The MySQL server side of the engine: the one client connection, its
// session, the server version and the switch between the old rules
// (servers before 4.1.0) and the new ones.

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/tk_exception.hpp"
#include "tk/tk_singleton.hpp"
#include "udb/udb_db.hpp"
#include "udb/udb_vali.hpp"

class dmp_database;
struct dump_options;

// Server versions as major << 16 | minor << 8 | patch.
inline constexpr std::uint32_t sql_ver_not_null_keys = 0x031702;  // below: key columns NOT NULL
inline constexpr std::uint32_t sql_ver_myisam_only = 0x031722;    // up to: engine is MyISAM
inline constexpr std::uint32_t sql_ver_foreign_keys = 0x03172C;   // below: no foreign keys
inline constexpr std::uint32_t sql_ver_type_keyword = 0x040016;   // up to: " TYPE=" not " ENGINE="
inline constexpr std::uint32_t sql_ver_new_rules = 0x040100;      // the new rules start here
inline constexpr std::uint32_t sql_ver_show_full_tables =
    0x050001;  // table list by SHOW FULL TABLES
inline constexpr std::uint32_t sql_ver_session_time_zone = 0x040103;  // SET time_zone
inline constexpr std::uint32_t sql_ver_fractional = 0x050604;         // DATETIME(3) and TIME(3)
inline constexpr std::uint32_t sql_ver_mariadb_text_defaults =
    0x0A0201;  // MariaDB: a TEXT column may have a DEFAULT

inline constexpr std::uint32_t sql_ver_mariadb_long_unique =
    0x0A0400;  // MariaDB: UNIQUE ... USING HASH over TEXT and wide keys

// Whether a UNIQUE key may be longer than the table engine's key length
// (a TEXT column whole, or columns whose widths add up to more): MariaDB
// 10.4 keeps it as a hash of the values and still refuses duplicates; MySQL
// has no such key.
enum class sql_long_unique : std::uint8_t {
    none,
    plain,  // UNIQUE `k` (`a`) USING HASH
    // The key also in a /*M!100400 ...*/ comment, beside a non-unique
    // prefix index every server takes: what a dump writes.
    mariadb_comment,
};

inline constexpr std::uint32_t sql_ver_dynamic_rows = 0x050707;  // InnoDB takes DYNAMIC rows

// " ROW_FORMAT=DYNAMIC" for an InnoDB table on a server from 5.7.7 on (or
// of unknown version), else empty. A server upgraded from 5.6 may still
// default to COMPACT rows, which refuse keys over 767 bytes and keep the
// first 768 bytes of every long value in the row (rows over 8,126 bytes
// fail); servers before 5.7.7 may not have the file format DYNAMIC needs.
std::wstring sql_row_format_option(const std::wstring& table_engine, std::uint32_t server_version);

// How a constant default of a column of a TEXT type is written. MariaDB
// takes one from 10.2.1 on; MySQL takes none (8.0.13 takes an expression in
// parentheses only), and refuses the table under the strict sql_mode.
enum class sql_text_defaults : std::uint8_t {
    left_out,
    plain,  // DEFAULT 'x'
    // /*M!100201 DEFAULT 'x'*/: MariaDB 10.2.1 and later run it, every
    // other server reads a comment. What a dump writes, not knowing the
    // server that will load it.
    mariadb_comment,
};

// The session's sql_mode, also set at the top of a dump file: backslash
// escapes in literals (no NO_BACKSLASH_ESCAPES), backquoted names only (no
// ANSI_QUOTES), an explicit 0 in an AUTO_INCREMENT column kept as 0, and no
// silent switch to another table engine.
inline constexpr const char* sql_session_mode =
    "NO_AUTO_VALUE_ON_ZERO,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION";

// "5.5.5-10.11.19-MariaDB" (the prefix older clients see from MariaDB) and
// "10.11.19-MariaDB-0+deb12u1" both give 10.11.19; anything after the third
// number is ignored. Null when the text does not start with three numbers
// or a part does not fit its byte.
std::optional<std::uint32_t> sql_parse_version(std::string_view text);

// Databases of the server itself; never dropped.
bool sql_is_system_database(std::wstring_view name);

// The client library's errors of a connection that is gone: the server
// has gone away (2006), the connection was lost during a statement (2013,
// 2055), or a statement over max_allowed_packet (1153), after which the
// server closes the connection. No later statement of the session can
// succeed.
bool sql_is_connection_lost(unsigned error_number) noexcept;

// How far a server's refusal of a statement that writes rows reaches.
// `row`: it may be about the rows' own values (a value too long or out of
// range, a duplicate key, a row over max_allowed_packet), so other rows may
// still be written. `table`: it is about the table or the session, not the
// rows (the binary log refuses the statement, a read-only table or storage
// engine, a full table, a failed file write, a lock wait time-out or a
// deadlock, INSERT denied on the table, the table gone): no row of that
// table would be written. `server`: every table would meet it (a server in
// read-only mode, a read-only transaction, a full disk).
enum class sql_refusal_reach : std::uint8_t { row, table, server };
sql_refusal_reach sql_refusal_reach_of(unsigned error_number) noexcept;

// The name of the named lock a run holds while it replaces tables of the
// database `database`, or drops it (see sql_engine::take_run_lock): one name for every
// letter case of the database's name, under 64 characters.
std::string sql_run_lock_name(const std::wstring& database);

// Client errors of a connection not made: the server was not reached (2003),
// or what answered did not speak the MySQL protocol (2027).
inline constexpr unsigned sql_cr_conn_host_error = 2003;
inline constexpr unsigned sql_cr_malformed_packet = 2027;

// The message of a connection that failed before a session was made, on
// the connection the failing mysql_real_connect left (options kept), which
// `took` that long: the address tried (host and port, or the local socket;
// what the option files gave where `host` or `port` is not given) and the
// library's reason, with the system's words for its error number; for a
// peer that gave no MySQL greeting, the reason in words alone.
std::string sql_connect_failure_text(MYSQL* connection, const std::string& host, int port,
                                     std::chrono::steady_clock::duration took);

// A failure reported by the client library: the connection's last error,
// code 0x400000 | the error number; level 0, or level 1 when the connection
// is lost (sql_is_connection_lost), which ends a run. Construct it right
// after the failing call, on the same thread.
class sql_exception : public tk_exception {
  public:
    // The engine's connection (an internal error when there is no engine).
    sql_exception();
    // Another connection (the canceller's).
    explicit sql_exception(MYSQL* connection);

  protected:
    sql_exception(const char* message, unsigned error_number);
    // A ready message and code, for the writer's own reports.
    sql_exception(std::string message, std::uint32_t code, int level);
};

// A refused connection: the server's message, with a note of ours where
// it helps (see sql_engine::connect). Level 0, whatever the error.
class sql_login_exception : public sql_exception {
  public:
    sql_login_exception(const std::string& message, unsigned error_number);
};

class sql_auth_not_supported_exception : public tk_exception {
  public:
    sql_auth_not_supported_exception();
};

struct sql_connection_closer {
    void operator()(MYSQL* connection) const noexcept { mysql_close(connection); }
};
struct sql_result_freer {
    void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
using sql_connection_ptr = std::unique_ptr<MYSQL, sql_connection_closer>;
using sql_result_ptr = std::unique_ptr<MYSQL_RES, sql_result_freer>;

class sql_engine : public udb_engine, public tk_singleton<sql_engine> {
  public:
    sql_engine();
    ~sql_engine() override;
    sql_engine(const sql_engine&) = delete;
    sql_engine& operator=(const sql_engine&) = delete;

    // Prepares a new connection structure (option group, connect time-out,
    // utf8mb4 handshake, TLS when the server offers it); the connection
    // held before is closed.
    void initialize();
    // Opens the connection (TCP keepalives on) and prepares the session
    // (utf8mb4, sql_mode, wait_timeout, no foreign-key checks, autocommit
    // on), and reads the login's own lock waits; the connection a stop sends
    // KILL QUERY over is the run's (hold_killer). An open connection is
    // closed first.
    // cancel_stoppable, from another thread, ends a connect in progress,
    // which then raises (level 0) with nothing connected. Any failure closes the
    // connection again and raises: sql_login_exception for a refused
    // connection (a 1045 not over TLS because the option files turned TLS
    // off, though the server offers it, says so; a server not reached, or
    // one that did not answer as a MySQL server, is 2003 with the address
    // tried and the reason, see sql_connect_failure_text),
    // sql_exception for the server's refusals of a session statement,
    // sql_auth_not_supported_exception for 4.1.0 with a password, the
    // internal error ("sql_engi", 288) for an unreadable version text. An
    // empty host, user, password or a port of 0 is not sent, so the
    // client's option files and environment may supply it.
    void connect(const std::string& host, const std::string& user, const std::string& password,
                 int port);
    bool is_connected() const noexcept { return connected != 0; }
    // The connection is open and the server still answers on it; false for
    // a session the server has closed since (a restart, its wait_timeout, a
    // KILL). Raises nothing.
    bool is_alive() noexcept;

    // CREATE DATABASE with the engine's character set and binary collation,
    // then open_db(name, 2). A refusal raises sql_exception.
    std::unique_ptr<udb_database> create_db(const std::wstring& name) override;
    // Selects the database (a refusal raises sql_exception) and returns a
    // new sql_database on it; `extra` is not used.
    std::unique_ptr<udb_database> open_db(const std::wstring& name, std::uint32_t mode,
                                          const std::wstring& extra) override;
    // DROP DATABASE with foreign-key checks off around it. A system
    // database is refused (level 1) before anything is sent.
    void db_delete(const std::wstring& name) override;
    // Whether the database can be selected; it becomes the current one.
    bool is_db_exist(const std::wstring& name) override;
    // Of `wanted` (privilege names as the server spells them: "CREATE",
    // "DROP", "INSERT"), those the session surely lacks, globally and on
    // the database `name` (empty: globally only), with the login as
    // user@host in `login`. Counted as SHOW GRANTS lists them (see
    // sql_grants.hpp): the login's grants and, on MariaDB, its enabled
    // roles' and PUBLIC's; a database grant by its name pattern; a right
    // granted on a table of the database (or on its columns) as held.
    // Empty when all are held, and also when the grants cannot be read: a
    // server of the old rules, a role enabled on MySQL (SHOW GRANTS leaves
    // its grants out), a line of SHOW GRANTS of a form not known, a failed
    // query. Raises nothing.
    std::vector<std::string> missing_privileges(const std::wstring& name,
                                                const std::vector<std::string>& wanted,
                                                std::string& login);
    // Whether the server's read-only mode refuses the login's writes:
    // read_only is on and the login holds no privilege that writes past it
    // (MariaDB from 10.11: READ_ONLY ADMIN; earlier MariaDB and MySQL: SUPER,
    // or READ_ONLY ADMIN from MariaDB 10.5.2, or CONNECTION_ADMIN on MySQL
    // 8), or MySQL's super_read_only is on, which no login writes past.
    // `privilege` gets the privilege to ask for (empty under
    // super_read_only), `login` the login as user@host. False also when the
    // server cannot tell (as missing_privileges). Raises nothing.
    bool read_only_refuses(std::string& privilege, std::string& login);
    void set_properties(const udb_properties* properties) override;

    // A new dump-file writer; the file is created at once (see dmp_database).
    std::unique_ptr<dmp_database> create_dump(const std::wstring& path,
                                              const dump_options& options);

    std::unique_ptr<udb_validator> create_tn_validator(const std::vector<std::wstring>& first,
                                                       const std::vector<std::wstring>& second);
    std::unique_ptr<udb_validator> create_dn_validator();
    std::unique_ptr<udb_validator> create_fn_validator(const udb_schema& schema);
    std::unique_ptr<udb_validator> create_fn_validator(const udb_record& record);
    std::unique_ptr<udb_validator> create_in_validator(const udb_indexes& indexes);

    std::wstring get_engine() const { return table_engine; }
    // The table engine of a table made under `options`: MyISAM for tables
    // without keys, else the configured one. Old servers' own rule comes on
    // top (see create_table).
    std::wstring engine_for(const udb_write_options& options) const {
        return options.keyless_tables ? std::wstring(L"MyISAM") : table_engine;
    }
    std::string get_last_error() const;
    unsigned get_last_errno() const;

    // The old rules apply: a known version below 4.1.0. A version of 0 (not
    // yet known) follows the new rules.
    bool is_old_version() const noexcept;

    // Runs one statement (UTF-8) and drops any rows it returns; a failure
    // raises sql_exception. The statement can be cancelled from another
    // thread with cancel_statement.
    void execute(const std::string& statement);
    // mysql_real_query on `connection` (this engine's), and again while a
    // wait for another session's lock that this session shortened is what
    // ended it (see wait_again): a statement ended so did nothing (locks
    // come before any change, and under autocommit InnoDB takes back a
    // statement whose wait ended), so sending it again never repeats a part
    // of it. Nonzero on failure, the connection's error set, as
    // mysql_real_query.
    int real_query(MYSQL* connection, std::string_view statement);
    // How long a statement has waited for each kind of lock over its tries.
    struct lock_waits {
        std::chrono::steady_clock::duration metadata{};
        std::chrono::steady_clock::duration row{};
    };
    // A stop ends a wait for another session's lock with KILL QUERY, over
    // the second connection hold_killer opens and holds (see
    // cancel_statement): the session keeps the login's own lock_wait_timeout
    // and innodb_lock_wait_timeout, and a waiting statement keeps its place
    // in the server's queue. Where no such connection is held (the login or
    // the server has none to spare, or the server refused it) the session
    // shortens them, so that a stop is seen even where the server refuses
    // the connection a stop then asks for: a table's metadata lock (DROP DATABASE,
    // CREATE, RENAME, INSERT behind LOCK TABLES or a backup's lock) to 1 s,
    // an InnoDB row lock to 2 s, each only where the login's own is longer;
    // the session's statement profile (SHOW PROFILE) then tells which lock
    // a time-out (1205) was for. Whether a statement whose try since
    // `tried` failed with `error_number` is sent again: a shortened wait's
    // time-out, no stop asked while the statement may be ended
    // (set_stoppable, set_stop_check), and the statement's waits for that
    // kind of lock (`waited`, which this adds to) still shorter than the
    // login's own bound for it, after which it fails as the login's would.
    bool wait_again(unsigned error_number, std::chrono::steady_clock::time_point tried,
                    lock_waits& waited);
    // A stop ends every wait of this engine's session by itself or by a
    // KILL QUERY: false where no second connection is held on a server
    // whose statement profile cannot tell its lock waits apart (those keep
    // the login's own bounds, which only a KILL QUERY over a connection
    // opened at the stop ends).
    bool stop_ends_waits() const noexcept { return has_killer_ || shortened_; }
    // For a run, on the run's thread before its statements: opens and holds
    // the second connection of the login that cancel_statement sends KILL
    // QUERY over, so that no stop waits for a new connection, where the
    // login and the server can spare it: the login has no connection limit
    // of its own (MAX_USER_CONNECTIONS or max_user_connections,
    // MAX_CONNECTIONS_PER_HOUR), and the server keeps connections free for
    // others after it (min_free_connections). Elsewhere, or where the
    // server refuses it, a stop opens it (cancel_statement) and the session
    // shortens its lock waits (see wait_again); where it is held, the waits
    // are the login's own. cancel_stoppable, from another thread, ends the
    // connect. Raises nothing.
    void hold_killer() noexcept;
    // After the run: the second connection, held or opened by a stop, is
    // closed, so that an engine that lives on (the wizard's, between its
    // pages) holds one connection only.
    void release_killer() noexcept;
    // The connections that stay free on a server of `max_connections`
    // where a run holds a second one: a tenth, and at least 10.
    static long min_free_connections(long max_connections) noexcept {
        return std::max(10L, max_connections / 10);
    }
    // What tells the engine a stop was asked, on the run's thread; empty:
    // none is asked.
    void set_stop_check(std::function<bool()> check) { stop_check_ = std::move(check); }
    // Runs a query and gives the first column of its first row (null for
    // SQL NULL or no row); the rest of the rows are dropped.
    std::optional<std::string> query_value(const std::string& statement);
    // Runs a query and gives the first column of each row, SQL NULLs left
    // out.
    std::vector<std::string> query_column(const std::string& statement);
    // The named lock (GET_LOCK) that lets one run at a time replace the
    // tables of the database `name`, or drop it (its letter case ignored):
    // held by this session until release_run_lock or the session's end, so
    // a run that was killed never keeps it. Waits up to run_lock_wait_s
    // seconds for another session to let it go, asking again every second
    // so that a stop (set_stop_check) ends the wait. True when taken; false
    // when another session still holds it, with that session's connection
    // id in `holder` (0 when it ended meanwhile). Also true, with nothing
    // held, on a server that has no named locks (a Galera node). A refusal,
    // or a wait ended by cancel_statement or a stop, raises.
    bool take_run_lock(const std::wstring& name, unsigned long& holder);
    // Lets the lock of take_run_lock go; a failure (a session already
    // gone, which holds nothing) is only logged.
    void release_run_lock(const std::wstring& name) noexcept;
    int run_lock_wait_s = 60;

    // From any thread: asks the server, over the second connection
    // hold_killer opened, to end the statement now running on this
    // connection (KILL QUERY); where none is held (not held for the run, or
    // lost since) it is opened now and kept. Each call is bounded (2 s to
    // connect, 2 s for the answer), so a server that does not answer never
    // holds the caller longer. Nothing happens when no connection is open.
    // A refusal raises sql_exception; the server's refusal of the second
    // connection says so.
    void cancel_statement();
    // The statements a stop request may end: from set_stoppable(true) to
    // set_stoppable(false), on the run's thread, cancel_stoppable (from any
    // thread) ends the statement in flight as cancel_statement does; at
    // other times it sends nothing, so what a run sends once it has seen
    // the stop (a new table dropped, the tables left read) runs whole.
    // set_stoppable waits for a cancel being sent; one that reaches the
    // session between two statements ends neither.
    // Gives the setting it had.
    bool set_stoppable(bool on);
    // True when the cancel was sent. A refusal raises sql_exception. It also
    // ends a connect in progress (on any thread), which then raises: a
    // connect changes nothing.
    bool cancel_stoppable();
    // Where KILL QUERY cannot end the statement in time, cancel_stoppable
    // gives the connection up (give_up): at once where the KILL cannot be
    // sent or its answer does not come (after the session's own shortened
    // waits would have ended a lock wait, see wait_again), and where a
    // statement it reached still runs give_up_after_kill after the stop's
    // first cancel. A stop is the calls that come less than a second apart.
    static constexpr std::chrono::seconds give_up_after_kill{3};
    static constexpr std::chrono::seconds give_up_after_short_wait{4};
    // The end of the statements a stop may end (set_stoppable(false)); a
    // statement sent ahead whose answer is not read yet (a table writer's
    // rows) is read first, while a stop may still end its wait, and is
    // ended first when `stopped` (as cancel_stoppable does: a KILL QUERY
    // that cannot be sent is logged, and gives the connection up). On the
    // run's thread.
    void end_stoppable(bool stopped);
    // From any thread: the connection is given up, so that a call waiting
    // on a server that does not answer returns at once: its socket is shut
    // (both ways), and from then on every call on it fails at once as a lost
    // connection (nothing goes out on a shut socket: no later statement, a
    // ROLLBACK or RELEASE_LOCK, can hang on it). The
    // server may still carry out the statement in flight once it answers;
    // given_up_statement() tells which. `why` is kept for the stop's
    // message. Nothing happens when no connection is open, or it was given
    // up already. A new connect (connect) takes its place.
    void give_up(const std::string& why) noexcept;
    bool given_up() const noexcept { return given_up_; }
    // After a stop, from any thread: gives the connection up where one call
    // has been in flight on it for `bound` (a call no KILL QUERY is sent
    // for: what a run sends once it has seen the stop, or a statement that
    // must follow one that succeeded), so that no stop waits for ever on a
    // server that does not answer.
    void give_up_if_waiting(std::chrono::steady_clock::duration bound) noexcept;
    // Why the connection was given up ("KILL QUERY cannot be sent (...)").
    std::string given_up_reason() const;
    // The statement in flight when the connection was given up, where it
    // may change the destination (not a SELECT, SHOW or SET): its start, up
    // to its table or database names ("INSERT INTO `t`", "DROP DATABASE
    // `d`", "RENAME TABLE `a` TO `b`, ..."). Empty otherwise.
    std::string given_up_statement() const;
    // A call on the connection is in progress (on the run's thread): a
    // statement sent until its answer is read, named by `statement` (empty
    // for calls without one, a ping or a change of database), so that a
    // stop can tell what is in flight. Ended by answered().
    void in_flight(std::string_view statement);
    void answered();
    // Whether the statements may be ended by a stop now (on the run's
    // thread).
    bool stoppable() const noexcept { return stoppable_; }
    // The setting of set_stoppable while this lives, put back after.
    class stoppable_as {
      public:
        stoppable_as(sql_engine& engine, bool on)
            : engine_(engine), was_(engine.set_stoppable(on)) {}
        ~stoppable_as() { engine_.set_stoppable(was_); }
        stoppable_as(const stoppable_as&) = delete;
        stoppable_as& operator=(const stoppable_as&) = delete;

      private:
        sql_engine& engine_;
        bool was_;
    };
    // A stop may end the statements while it lives: a wait of the wizard
    // behind its waiting dialog, on that wait's worker thread.
    struct stoppable_scope : stoppable_as {
        explicit stoppable_scope(sql_engine& engine) : stoppable_as(engine, true) {}
    };
    // No stop ends a statement while it lives. For the statements that must
    // follow one that succeeded (the rename of a new table once the old one
    // is dropped).
    struct unstoppable : stoppable_as {
        explicit unstoppable(sql_engine& engine) : stoppable_as(engine, false) {}
    };

    // Set by connect for the server; a dump keeps these defaults.
    std::wstring charset = L"utf8mb4";
    std::wstring collation = L"utf8mb4_bin";
    std::wstring table_engine = L"InnoDB";
    std::uint8_t tables_locked = 0;
    std::uint8_t connected = 0;
    std::uint8_t blob_as_text = 0;
    std::uint8_t binary_strings = 0;
    std::uint32_t server_version = 0;
    // Set by connect for the server, by a dump for its own target.
    sql_text_defaults text_defaults = sql_text_defaults::left_out;
    sql_long_unique long_unique = sql_long_unique::none;
    // The server's max_allowed_packet in bytes, read by connect; 0 when
    // unknown (no statement is then held back for its size).
    std::uint64_t max_packet = 0;

    // The connection every database of this engine sends through (null
    // before the first initialize).
    MYSQL* connection() noexcept { return mysql.get(); }

    // A statement sent without reading its answer yet (a table writer's
    // rows): `settle` reads the answer and never raises. Every statement of
    // this engine and its databases runs it first, once, so answers are read
    // in the order the statements went out.
    void set_unanswered(std::function<void()> settle) { unanswered_ = std::move(settle); }
    bool has_unanswered() const noexcept { return static_cast<bool>(unanswered_); }
    void settle() noexcept {
        if (auto pending = std::exchange(unanswered_, {}))
            pending();
    }

  private:
    void disconnect() noexcept;
    // Runs a query and hands the first column of each row to `take` (a
    // null cell for SQL NULL), every row read to the end.
    void read_first_column(const std::string& statement,
                           const std::function<void(const char*, unsigned long)>& take);
    // The character set and the binary collation the server offers.
    void choose_charset(std::string_view version_text);
    void session_statement(const char* statement);
    // The login's own lock waits, read at connect.
    void read_lock_waits();
    // The session's lock waits shortened (see wait_again), or put back to
    // the login's own, as the run holds a second connection or not.
    void shorten_lock_waits();
    void restore_lock_waits();
    // Whether the login and the server can spare the run a second
    // connection (see hold_killer); `why_not` says why not.
    bool spares_connection(std::string& why_not);
    // Which lock the last statement's time-out was for, by the session's
    // statement profile: true for a metadata or table lock, false for an
    // InnoDB row lock; null when the profile cannot be read.
    std::optional<bool> waited_for_metadata();
    // A stop was asked while the statements may be ended by one.
    bool stop_asked() const { return stoppable_ && stop_check_ && stop_check_(); }
    // Makes `connection` (prepared by mysql_init and its options) connect
    // without blocking, so that cancel_stoppable ends the wait from another
    // thread. 0 when connected; -1 when it failed (its error set); 1 when a
    // stop ended it.
    int open(MYSQL* connection, const std::string& host, const std::string& user,
             const std::string& password, int port, unsigned long flags);
    // The second connection of the login, for cancel_statement: false
    // where the server refused it. Raises where a stop ended its connect.
    bool open_killer(int timeout_s);

    sql_connection_ptr mysql;
    std::function<void()> unanswered_;
    // What the canceller needs to open its own connection; guarded by
    // killer_mutex_ since cancel_statement runs on another thread.
    std::mutex killer_mutex_;
    std::string host_, user_, password_;
    int port_ = 0;
    sql_connection_ptr killer_;
    std::atomic<bool> has_killer_{false};
    std::atomic<unsigned long> thread_id_{0};
    // A connect in progress, and a stop asked of it.
    std::atomic<bool> connecting_{false};
    std::atomic<bool> connect_stopped_{false};
    std::mutex stoppable_mutex_;
    bool stoppable_ = false;
    // KILL QUERY for the statement in flight, and the give-up where it
    // cannot end it in time (see cancel_stoppable). Under stoppable_mutex_.
    void end_in_flight();
    // The first and the last cancel of one stop; under stoppable_mutex_.
    std::chrono::steady_clock::time_point cancelling_since_{};
    std::chrono::steady_clock::time_point cancelled_last_{};
    // The socket of the connection while it is open, what is in flight on
    // it, and the give-up; under flight_mutex_ (give_up comes from another
    // thread, and must never shut a socket the connection closed since).
    mutable std::mutex flight_mutex_;
    int socket_ = -1;
    bool busy_ = false;
    std::chrono::steady_clock::time_point busy_since_{};
    std::string in_flight_;
    std::string given_up_statement_;
    std::string given_up_reason_;
    std::atomic<bool> given_up_{false};
    std::function<bool()> stop_check_;
    // The login's own lock_wait_timeout and innodb_lock_wait_timeout in
    // seconds, read at connect.
    unsigned long lock_wait_s_ = 0;
    unsigned long row_lock_wait_s_ = 0;
    // Read at connect: the server's lock waits are known, and it has InnoDB's.
    bool has_lock_waits_ = false;
    bool has_row_locks_ = false;
    // This session's shortened ones; 0 for a wait kept as the login's.
    unsigned long short_lock_wait_s_ = 0;
    unsigned long short_row_lock_wait_s_ = 0;
    std::atomic<bool> shortened_{false};
};
