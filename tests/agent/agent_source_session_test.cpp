// The source's session as installations set it up: through pgbouncer in
// transaction pooling with other clients sharing the pool (and a pool of
// one server session, which the run must leave as it found it), through
// pgbouncer in statement pooling, a login whose role puts a schema with
// functions of the catalog's names first in its search_path, a role whose
// statement_timeout is shorter than the run's wait for a lock, and a role
// with an lc_monetary of its own. Each through the server and through a
// dump file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_pgbouncer;
using tarnwell::test::pg_conninfo;
using tarnwell::test::server_login;

void expect_clean(const converted& c) {
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    EXPECT_EQ(c.load_code, 0);
}

// Other clients of the pool: each runs short statements on a connection of
// its own through the pooler until the end.
class pool_clients {
  public:
    pool_clients(const server_login& pooler, const std::string& database, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, pooler, database] {
                try {
                    pqxx::connection c(pg_conninfo(pooler, database));
                    while (!stop_) {
                        pqxx::nontransaction(c).exec("SELECT 1");
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                } catch (const std::exception& e) {
                    failure_ = e.what();
                }
            });
        }
    }
    ~pool_clients() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }
    std::string failure() const { return failure_; }

  private:
    std::atomic<bool> stop_{false};
    std::string failure_;
    std::vector<std::thread> threads_;
};

// Opens `count` server sessions in the pooler's pool of the database: as
// many clients at once in a transaction each.
void fill_pool(const server_login& pooler, const std::string& database, int count) {
    std::vector<std::unique_ptr<pqxx::connection>> clients;
    std::vector<std::unique_ptr<pqxx::work>> open;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<pqxx::connection>(pg_conninfo(pooler, database)));
        open.push_back(std::make_unique<pqxx::work>(*clients.back()));
        open.back()->exec("SELECT 1");
    }
    for (auto& w : open)
        w->commit();
}

TEST(SourceSession, ValuesArriveExactlyThroughAPoolerInTransactionPooling) {
    // Round robin: each transaction of a client goes to the next server
    // session, so the connection's session settings are spread over the
    // pool, as under a busy pool.
    extra_pgbouncer pooler(
        {"pool_mode=transaction", "default_pool_size=8", "server_round_robin=1"});
    pg_database plain("pool_plain"), pg("pool");
    const std::string table = R"(
        CREATE TABLE vals (id integer PRIMARY KEY, f double precision, g double precision,
                           i interval, b bytea, d date, t timestamptz, n numeric(30,20));
        INSERT INTO vals VALUES
            (1, 0.30000000000000004, 0.14285714285714285, '1 year 2 mons 3 days 04:05:06.5',
             '\x00ff5c41', '2024-02-29', '2024-01-02 03:04:05.678901+00', 0.12345678901234567890),
            (2, 1e-300, -2.5, '-3 days -00:00:01.25', '\x', '0001-01-01', NULL, -1);
    )";
    plain.run(table);
    pg.run(table);
    for (const char* setting : {"DateStyle = 'SQL, DMY'", "IntervalStyle = 'sql_standard'",
                                "extra_float_digits = 0", "bytea_output = 'escape'"})
        pg.run("ALTER DATABASE \"" + pg.name() + "\" SET " + setting);

    my_database expected("pool_plain");
    ASSERT_EQ(run_agent(join(plain.options(), join(expected.options(), {"--schema=public"}))).code,
              0);
    fill_pool(pooler.login(), pg.name(), 8);
    my_database server("pool"), loaded("pool_dump");
    converted c;
    {
        pool_clients others(pooler.login(), pg.name(), 3);
        c = convert_both_ways(source_options(pooler.login(), pg.name()), server, loaded);
        EXPECT_EQ(others.failure(), "");
    }
    expect_clean(c);
    my_client my;
    const std::string select =
        "SELECT id, CAST(f AS CHAR), CAST(g AS CHAR), i, HEX(b), CAST(d AS CHAR), CAST(t AS CHAR), "
        "CAST(n AS CHAR) FROM ";
    const auto rows = my.rows(select + "`" + expected.name() + "`.vals ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][1], "0.30000000000000004");
    EXPECT_EQ(*rows[0][2], "0.14285714285714285");
    EXPECT_EQ(*rows[0][3], "1 year 2 mons 3 days 04:05:06.5");
    EXPECT_EQ(*rows[0][4], "00FF5C41");
    for (const auto& db : c.databases)
        EXPECT_EQ(my.rows(select + "`" + db + "`.vals ORDER BY id"), rows) << db;
}

// What a client of the pool sees of the server session it is given: the
// session's process, and the settings the run pins for its reads.
std::vector<std::string> pooled_session(pqxx::connection& client) {
    pqxx::nontransaction w(client);
    const pqxx::row r = w.exec1(
        "SELECT pg_backend_pid()::text, current_setting('default_transaction_read_only'), "
        "current_setting('row_security'), current_setting('statement_timeout'), "
        "current_setting('lc_monetary'), current_setting('idle_in_transaction_session_timeout'), "
        "current_setting('bytea_output'), current_setting('extra_float_digits'), "
        "current_setting('DateStyle'), current_setting('IntervalStyle'), "
        "current_setting('TimeZone'), current_setting('quote_all_identifiers'), "
        "current_setting('lock_timeout'), pg_client_encoding()");
    std::vector<std::string> values;
    for (const auto& f : r)
        values.push_back(f.c_str());
    return values;
}

// The money column `m` of table price as each destination holds it: its
// type, then its values in order.
std::vector<std::string> arrived_money(const converted& c) {
    my_client my;
    std::vector<std::string> seen;
    for (const auto& db : c.databases) {
        seen.push_back(db + ": " +
                       my.value("SELECT column_type FROM information_schema.columns "
                                "WHERE table_schema = '" +
                                db + "' AND table_name = 'price'"));
        for (const auto& r : my.rows("SELECT CAST(m AS CHAR) FROM `" + db + "`.price ORDER BY m"))
            seen.push_back(*r[0]);
    }
    return seen;
}

std::vector<std::string> money_of(const converted& c, const char* type,
                                  const std::vector<std::string>& values) {
    std::vector<std::string> expected;
    for (const auto& db : c.databases) {
        expected.push_back(db + ": " + type);
        expected.insert(expected.end(), values.begin(), values.end());
    }
    return expected;
}

TEST(SourceSession, ARunThroughAPoolOfOneLeavesItsServerSessionAsItFoundIt) {
    extra_pgbouncer pooler({"pool_mode=transaction", "default_pool_size=1"});
    pg_database pg("pool_one");
    pg.run("ALTER DATABASE \"" + pg.name() + "\" SET statement_timeout = '1min'");
    // Cents, as the server's lc_monetary (C.UTF-8) has them.
    pg.run("CREATE TABLE price (m money); INSERT INTO price VALUES (12.34), (-99.99), (0.01)");
    // Another client of the pool: its own session setting stays on the
    // pool's one server session, which the run's transactions get next.
    pqxx::connection other(pg_conninfo(pooler.login(), pg.name()));
    pqxx::nontransaction(other).exec0("SET lc_monetary = 'ja_JP.UTF-8'");
    const std::vector<std::string> before = pooled_session(other);
    ASSERT_EQ(std::vector<std::string>(before.begin() + 1, before.begin() + 5),
              (std::vector<std::string>{"off", "on", "1min", "ja_JP.UTF-8"}));
    my_database server("pool_one"), loaded("pool_one_dump");
    const converted c =
        convert_both_ways(source_options(pooler.login(), pg.name()), server, loaded);
    expect_clean(c);
    // The same server session, as the client left it; its writes go through.
    EXPECT_EQ(pooled_session(other), before);
    pqxx::nontransaction w(other);
    EXPECT_NO_THROW(w.exec0("CREATE TABLE written (id integer); INSERT INTO written VALUES (1)"));
    // Money in the database's own locale, not in the client's.
    EXPECT_EQ(arrived_money(c), money_of(c, "decimal(19,2)", {"-99.99", "0.01", "12.34"}));
}

TEST(SourceSession, StatementPoolingIsRefusedOnceInThePoolersWordsWithNothingChanged) {
    extra_pgbouncer pooler({"pool_mode=statement"});
    pg_database pg("statement_pool");
    pg.run("CREATE TABLE t (id integer PRIMARY KEY); INSERT INTO t VALUES (1)");
    my_database server("statement_pool");
    temp_folder dir;
    const std::string file = dir.file("out.sql");
    const std::string refusal =
        "FATAL: transaction blocks not allowed in statement pooling mode. The run reads in "
        "transactions: it needs a direct connection to the PostgreSQL server or a connection "
        "pooler in transaction pooling. Nothing was converted";
    const auto source = source_options(pooler.login(), pg.name());
    const struct {
        run_result r;
        std::string left;
    } runs[] = {
        {run_agent(join(source, join(server.options(), {"--schema=public"}))),
         "; the MySQL database '" + server.name() + "' was not changed.\n"},
        {run_agent(join(source, {"--dump", "--dest=" + file})),
         ". The dump file was not written.\n"},
    };
    for (const auto& [r, left] : runs) {
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_EQ(r.out, "Error:\n" + refusal + left);
        EXPECT_EQ(r.err, refusal + left);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(my_client().value("SELECT COUNT(*) FROM information_schema.schemata WHERE "
                                "schema_name = '" +
                                server.name() + "'"),
              "0");
}

// A login role of the test's own, dropped after the databases declared
// after it; `settings` are its own (ALTER ROLE ... SET).
struct pg_role {
    pg_role(const std::string& stem, const std::vector<std::string>& settings)
        : name(unique_name(stem)) {
        pqxx::connection c(pg_conninfo(tarnwell::test::pg_login()));
        pqxx::nontransaction w(c);
        w.exec0("CREATE ROLE " + c.quote_name(name) + " LOGIN PASSWORD 'pw'");
        for (const auto& s : settings)
            w.exec0("ALTER ROLE " + c.quote_name(name) + " SET " + s);
    }
    ~pg_role() {
        try {
            pqxx::connection c(pg_conninfo(tarnwell::test::pg_login()));
            pqxx::nontransaction(c).exec0("DROP ROLE IF EXISTS " + c.quote_name(name));
        } catch (...) {
        }
    }
    std::string quoted() const { return "\"" + name + "\""; }
    std::string name;
};

// A profile that converts the schema public of `database` on the server
// (or pooler) of `login` into `dest` (a MariaDB database, or with `dump` a
// dump file), with `selected` as its [Selected Tables] lines.
std::string login_profile(temp_folder& dir, const std::string& database, const server_login& pl,
                          const std::string& dest, bool dump, const std::string& selected) {
    const auto ml = tarnwell::test::my_login();
    const std::string profile = dir.file(dump ? "dump.tvr" : "server.tvr");
    write_file(profile, "[Generic settings]\r\nsrc=" + database + "\r\ndest=" + dest +
                            "\r\nmode=0\r\ndirect mode=" + (dump ? "0" : "1") +
                            "\r\n[pgs settings]\r\nhost=" + pl.host + "\r\nuser=" + pl.user +
                            "\r\npassword=" + pl.password + "\r\nport=" + std::to_string(pl.port) +
                            "\r\nschema=public\r\n[MySQL settings]\r\nhost=" + ml.host +
                            "\r\nuser=" + ml.user + "\r\npassword=" + ml.password + "\r\nport=" +
                            std::to_string(ml.port) + "\r\n[Selected Tables]\r\n" + selected);
    return profile;
}

// The login of `role`, on the test server.
server_login role_login(const pg_role& role) {
    server_login as_role = tarnwell::test::pg_login();
    as_role.user = role.name;
    as_role.password = "pw";
    return as_role;
}

// Converts `database` through `login` once into `server` and once into a
// dump file loaded into `loaded`, by profiles with `selected`.
converted convert_by_profiles(const std::string& database, const server_login& login,
                              my_database& server, my_database& loaded, const std::string& selected,
                              const start_options& how = {}) {
    temp_folder dir;
    const std::string file = dir.file("out.sql");
    converted c;
    c.server = run_agent(
        {"--profile=" + login_profile(dir, database, login, server.name(), false, selected)}, how);
    c.dump =
        run_agent({"--profile=" + login_profile(dir, database, login, file, true, selected)}, how);
    my_client my;
    my.run("CREATE DATABASE `" + loaded.name() + "`");
    c.load_code = tarnwell::test::expect_dump_loads(file, loaded.name()) ? 0 : 1;
    c.databases = {server.name(), loaded.name()};
    return c;
}

// The same, logged in as the role.
std::string role_profile(temp_folder& dir, const std::string& database, const pg_role& role,
                         const std::string& dest, bool dump, const std::string& selected) {
    return login_profile(dir, database, role_login(role), dest, dump, selected);
}

TEST(SourceSession, ARolesSearchPathReplacesNoBuiltInFunctionAndNamedQueriesKeepIt) {
    pg_role login("odd_path", {"search_path = odd, pg_catalog, public"});
    pg_database pg("odd_path");
    pg.run(R"(
        CREATE SCHEMA odd;
        CREATE FUNCTION odd.to_char(timestamptz, text) RETURNS text LANGUAGE sql
            AS $$ SELECT pg_catalog.to_char($1 + interval '1 hour', $2) $$;
        CREATE FUNCTION odd.scale(numeric) RETURNS integer LANGUAGE sql AS $$ SELECT 4 $$;
        CREATE FUNCTION odd.nextval(regclass) RETURNS bigint LANGUAGE sql AS $$ SELECT 0::bigint $$;
        CREATE TABLE t (id integer PRIMARY KEY, ts timestamptz, m money);
        INSERT INTO t VALUES (1, '2024-01-02 03:04:05.678901+00', 1234.5),
                             (2, '1999-12-31 23:30:00+00', -0.05);
        CREATE TABLE serials (id serial PRIMARY KEY);
        INSERT INTO serials DEFAULT VALUES;
        GRANT USAGE ON SCHEMA odd TO )" +
           login.quoted() + "; GRANT SELECT ON t, serials, serials_id_seq TO " + login.quoted());
    const std::string selected =
        "serials=\r\nt=\r\nq=SELECT id, scale(1.5) AS s, to_char(ts, 'YYYY-MM-DD HH24') AS h "
        "FROM t\r\n";
    my_database server("odd_path"), loaded("odd_path_dump");
    const converted c = convert_by_profiles(pg.name(), role_login(login), server, loaded, selected);
    my_client my;
    expect_clean(c);
    for (const auto& db : c.databases) {
        EXPECT_EQ(
            my.rows("SELECT id, CAST(ts AS CHAR), CAST(m AS CHAR) FROM `" + db + "`.t ORDER BY id"),
            (std::vector<row>{{"1", "2024-01-02 03:04:05.678901", "1234.50"},
                              {"2", "1999-12-31 23:30:00.000000", "-0.05"}}))
            << db;
        EXPECT_EQ(my.value("SELECT column_type FROM information_schema.columns WHERE "
                           "table_schema = '" +
                           db + "' AND table_name = 't' AND column_name = 'm'"),
                  "decimal(19,2)")
            << db;
        // A serial column's default, which the server then writes as
        // pg_catalog.nextval(...), is still its sequence.
        EXPECT_EQ(my.value("SELECT extra FROM information_schema.columns WHERE table_schema = '" +
                           db + "' AND table_name = 'serials' AND column_name = 'id'"),
                  "auto_increment")
            << db;
        // The named query is the user's own: the role's functions answer.
        EXPECT_EQ(my.rows("SELECT id, s, h FROM `" + db + "`.q ORDER BY id"),
                  (std::vector<row>{{"1", "4", "2024-01-02 04"}, {"2", "4", "2000-01-01 00"}}))
            << db;
    }
}

// The PostgreSQL session of the role in `db` that waits for a lock, if any.
std::optional<std::string> pg_waiting(pqxx::connection& watcher, const std::string& db,
                                      const std::string& user) {
    pqxx::nontransaction w(watcher);
    const pqxx::result r = w.exec_params(
        "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND usename = $2 AND "
        "wait_event_type = 'Lock'",
        db, user);
    if (r.empty())
        return std::nullopt;
    return std::string(r[0][0].c_str());
}

TEST(SourceSession, ARolesShorterStatementTimeoutDoesNotCutTheRunsLockWaitShort) {
    pg_role login("short_timeout", {"statement_timeout = '3s'"});
    pg_database pg("short_timeout");
    pg.run(
        "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2), (3);"
        "CREATE TABLE b (id int PRIMARY KEY); INSERT INTO b VALUES (1), (2);"
        "CREATE TABLE c (id int PRIMARY KEY); INSERT INTO c VALUES (1);"
        "GRANT SELECT ON a, b, c TO " +
        login.quoted());
    const auto pl = tarnwell::test::pg_login();
    for (const bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump file" : "server");
        my_database target("short_timeout");  // written by the run, or loaded from its dump
        temp_folder dir;
        const std::string file = dir.file("out.sql");
        pqxx::connection holder(pg_conninfo(pl, pg.name()));
        pqxx::work lock(holder);
        lock.exec("LOCK TABLE b IN ACCESS EXCLUSIVE MODE");
        pqxx::connection watcher(pg_conninfo(pl));
        bool waited = false;
        const run_result r = run_acting_once(
            {"--profile=" + role_profile(dir, pg.name(), login, dump ? file : target.name(), dump,
                                         "a=\r\nb=\r\nc=\r\n")},
            [&](const std::string&) { return pg_waiting(watcher, pg.name(), login.name); },
            [&](pid_t, const std::string&) {
                // Longer than the role's statement_timeout, well within the
                // run's own wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(4500));
                waited = pg_waiting(watcher, pg.name(), login.name).has_value();
                lock.abort();
            },
            "the run never waited for the lock");
        EXPECT_TRUE(waited) << "the run stopped waiting for its lock";
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        my_client my;
        const std::string db = target.name();
        if (dump) {
            my.run("CREATE DATABASE `" + db + "`");
            EXPECT_TRUE(tarnwell::test::expect_dump_loads(file, db));
        }
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.a"), "3");
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.b"), "2");
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.c"), "1");
    }
}

TEST(SourceSession, MoneyIsReadInTheDatabasesOwnLocaleWhateverTheRoleSets) {
    // The same three amounts in the database's locale: cents, or yen.
    const struct {
        const char* role_locale;
        const char* database_locale;  // ALTER DATABASE; none: the server's (C.UTF-8)
        bool reads_settings;          // pg_read_all_settings: sees the server's configuration
        bool yen;                     // the database's locale is ja_JP
    } cases[] = {
        {"ja_JP.UTF-8", "C.UTF-8", false, false},
        {"C.UTF-8", "ja_JP.UTF-8", false, true},
        {"ja_JP.UTF-8", nullptr, true, false},
        // The server's configuration hidden from the login: the locale the
        // server was initialised with.
        {"ja_JP.UTF-8", nullptr, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.role_locale) + " " +
                     (k.database_locale ? k.database_locale : "server's") +
                     (k.reads_settings ? " pg_read_all_settings" : ""));
        pg_role login("money_role", {"lc_monetary = '" + std::string(k.role_locale) + "'"});
        pg_database pg("role_money");
        if (k.database_locale)
            pg.run("ALTER DATABASE \"" + pg.name() + "\" SET lc_monetary = '" + k.database_locale +
                   "'");
        if (k.reads_settings)
            pg.run("GRANT pg_read_all_settings TO " + login.quoted());
        pg.run(std::string("CREATE TABLE price (m money); INSERT INTO price VALUES ") +
               (k.yen ? "(1234), (-9999), (1)" : "(12.34), (-99.99), (0.01)") +
               "; GRANT SELECT ON price TO " + login.quoted());
        server_login as_role = tarnwell::test::pg_login();
        as_role.user = login.name;
        as_role.password = "pw";
        my_database server("role_money"), loaded("role_money_dump");
        const converted c = convert_both_ways(source_options(as_role, pg.name()), server, loaded);
        expect_clean(c);
        EXPECT_EQ(arrived_money(c),
                  k.yen ? money_of(c, "decimal(19,0)", {"-9999", "1", "1234"})
                        : money_of(c, "decimal(19,2)", {"-99.99", "0.01", "12.34"}));
    }
}

// What one session gives for `select`, as text; "refused: " and the
// server's words when it is refused.
std::string session_value(pqxx::connection& c, const std::string& select) {
    try {
        pqxx::nontransaction w(c);
        const pqxx::row r = w.exec1("SELECT (" + select + ")::text");
        return r[0].is_null() ? "NULL" : r[0].c_str();
    } catch (const pqxx::sql_error& e) {
        return std::string("refused: ") + e.what();
    }
}

TEST(SourceSession, NamedQueriesReadUnderTheLoginsOwnSettingsWhateverAnotherClientOfThePoolSet) {
    // Another client of the pool sets, one after the other, each setting
    // of its session that changes what a query returns; each named query
    // shows one of them.
    pg_role user("pool_user", {}), role("pool_role", {});
    extra_pgbouncer pooler({"pool_mode=transaction", "default_pool_size=1"});
    pg_database pg("pool_settings");
    pg.run(R"(
        CREATE TABLE acct (id integer PRIMARY KEY, note text);
        INSERT INTO acct VALUES (1, 'first'), (2, 'second');
        CREATE SCHEMA other;
        CREATE TABLE other.acct (id integer PRIMARY KEY, note text);
        INSERT INTO other.acct VALUES (1, 'OTHER SCHEMA ROW');
        GRANT )" +
           role.quoted() + " TO " + user.quoted());
    const struct {
        const char* setting;
        std::string value;   // the other client's
        const char* select;  // the named query's one value
    } cases[] = {
        {"search_path", "other, public", "SELECT string_agg(note, ',' ORDER BY id) FROM acct"},
        {"lc_numeric", "'de_DE.UTF-8'", "to_char(1234.5, '9G999D9')"},
        {"lc_time", "'de_DE.UTF-8'", "to_char(date '2024-03-01', 'TMMonth')"},
        {"default_text_search_config", "'pg_catalog.german'", "to_tsvector('the running dogs')"},
        {"timezone_abbreviations", "'India'",
         "'2024-01-01 12:00 IST'::timestamptz AT TIME ZONE 'UTC'"},
        {"array_nulls", "off", "'{NULL}'::text[]"},
        {"backslash_quote", "off", R"(E'it\'s')"},
        {"transform_null_equals", "on", "coalesce((NULL::int = NULL)::text, 'none')"},
        {"xmloption", "document", "xml_is_well_formed('a<b/>')"},
        {"xmlbinary", "hex", "xmlelement(name b, decode('0102', 'hex'))"},
        // Last: the user the client becomes sets the role it may take.
        {"session_authorization", user.quoted(), "current_user || '/' || session_user"},
        {"role", role.quoted(), "current_user || '/' || session_user"},
    };
    pqxx::connection direct(pg_conninfo(tarnwell::test::pg_login(), pg.name()));
    pqxx::connection other(pg_conninfo(pooler.login(), pg.name()));
    std::string selected;
    std::vector<std::string> own;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.setting);
        pqxx::nontransaction(other).exec0("SET " + std::string(k.setting) + " = " + k.value);
        own.push_back(session_value(direct, k.select));
        // The setting matters: the other client's session reads otherwise.
        ASSERT_NE(session_value(other, k.select), own.back());
        selected += std::string("q_") + k.setting + "=SELECT (" + k.select + ")::text AS v\r\n";
    }
    // A temporary table the other client left on the session is searched
    // before its path: not the login's table of that name either.
    pqxx::nontransaction(other).exec0(
        "CREATE TEMP TABLE acct (id integer, note text); "
        "INSERT INTO acct VALUES (1, 'TEMPORARY ROW')");
    ASSERT_EQ(session_value(other, "(SELECT note FROM acct)"), "TEMPORARY ROW");
    const auto client_view = [&] {
        std::string view = session_value(other, "pg_backend_pid()") + " " +
                           session_value(other, "current_user || '/' || session_user");
        for (const auto& k : cases)
            view += " " + session_value(other, "current_setting('" + std::string(k.setting) + "')");
        return view;
    };
    const std::string before = client_view();
    my_database server("pool_settings"), loaded("pool_settings_dump");
    const converted c = convert_by_profiles(pg.name(), pooler.login(), server, loaded, selected);
    my_client my;
    expect_clean(c);
    for (const auto& db : c.databases)
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(my.value("SELECT CAST(v AS CHAR) FROM `" + db + "`.q_" + cases[i].setting),
                      own[i])
                << db << " " << cases[i].setting;
    // The same server session, as the client left it.
    EXPECT_EQ(client_view(), before);
}

// The server's text of the login's search path, on a connection of the
// test's own with `options` (as PGOPTIONS gives them).
std::string shown_path(const server_login& login, const std::string& database,
                       const std::string& options) {
    pqxx::connection c(pg_conninfo(login, database) +
                       (options.empty() ? "" : " options='" + options + "'"));
    return pqxx::nontransaction(c).exec1("SHOW search_path")[0].c_str();
}

// Stores `path` (as set_config takes it, a list the server parses) as the
// search path of `target` ("DATABASE x", "ROLE r", "ROLE r IN DATABASE x"):
// SET ... FROM CURRENT keeps its text as it is.
void store_path(const server_login& login, const std::string& target, const std::string& path) {
    pqxx::connection c(pg_conninfo(login));
    pqxx::nontransaction w(c);
    w.exec_params("SELECT set_config('search_path', $1, false)", path);
    w.exec0("ALTER " + target + " SET search_path FROM CURRENT");
}

TEST(SourceSession, ALoginsSearchPathNamingAReservedWordIsReadWhereverItIsSet) {
    // "order, public" is a valid search path as the server takes it from
    // its configuration, a connection's options or a stored setting, and
    // not as the words of a SET statement.
    const std::string path = "order, public";
    // Quoted for the shell through which pg_ctl starts the server.
    tarnwell::test::extra_postgres configured({"-c", "'search_path=" + path + "'"});
    extra_pgbouncer configured_pool(configured, {"pool_mode=transaction", "default_pool_size=1"});
    extra_pgbouncer pool({"pool_mode=transaction", "default_pool_size=1"});
    pg_role role("order_path", {});
    const std::string fixture = R"(
        CREATE SCHEMA "order";
        CREATE TABLE "order".acct (id integer PRIMARY KEY, note text);
        INSERT INTO "order".acct VALUES (1, 'in order'), (2, 'second');
        CREATE TABLE public.plain (id integer PRIMARY KEY);
        INSERT INTO public.plain VALUES (1), (2), (3);
        GRANT USAGE ON SCHEMA "order" TO PUBLIC;
        GRANT SELECT ON "order".acct, public.plain TO PUBLIC;
    )";
    const std::string on_configured = unique_name("order_conf");
    {
        pqxx::connection admin(pg_conninfo(configured.login(), "postgres"));
        pqxx::nontransaction(admin).exec0("CREATE DATABASE \"" + on_configured + "\"");
        pqxx::connection c(pg_conninfo(configured.login(), on_configured));
        pqxx::nontransaction(c).exec0(fixture);
    }
    pg_database plain("order_plain"), by_database("order_db"), by_role_in("order_role_in");
    for (pg_database* db : {&plain, &by_database, &by_role_in})
        db->run(fixture);
    const auto pl = tarnwell::test::pg_login();
    store_path(pl, "DATABASE \"" + by_database.name() + "\"", path);
    store_path(pl, "ROLE \"" + pl.user + "\" IN DATABASE \"" + by_role_in.name() + "\"", path);
    store_path(pl, "ROLE " + role.quoted(), path);
    server_login as_role = pl;
    as_role.user = role.name;
    as_role.password = "pw";

    // pgbouncer refuses a client's options (PGOPTIONS): that way reaches a
    // direct connection only.
    const struct {
        const char* name;
        server_login login;
        std::string database;
        std::string pgoptions;
    } cases[] = {
        {"server configuration, direct", configured.login(), on_configured, ""},
        {"server configuration, pooled", configured_pool.login(), on_configured, ""},
        {"PGOPTIONS, direct", pl, plain.name(), "-c search_path=order,public"},
        {"ALTER ROLE, direct", as_role, plain.name(), ""},
        {"ALTER ROLE IN DATABASE, pooled", pool.login(), by_role_in.name(), ""},
        {"ALTER DATABASE, direct", pl, by_database.name(), ""},
        {"ALTER DATABASE, pooled", pool.login(), by_database.name(), ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The login's own session shows the path as the server took it.
        ASSERT_EQ(shown_path(k.login, k.database, k.pgoptions).rfind("order,", 0), 0u);
        start_options how;
        if (!k.pgoptions.empty())
            how.env = {"PGOPTIONS=" + k.pgoptions};
        my_database server("order_path"), loaded("order_path_dump");
        const std::string selected = "plain=\r\nq=SELECT id, note FROM acct\r\n";
        const converted c = convert_by_profiles(k.database, k.login, server, loaded, selected, how);
        my_client my;
        expect_clean(c);
        for (const auto& db : c.databases) {
            EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.plain"), "3") << db;
            // The named query reads through the login's path.
            EXPECT_EQ(my.rows("SELECT id, note FROM `" + db + "`.q ORDER BY id"),
                      (std::vector<row>{{"1", "in order"}, {"2", "second"}}))
                << db;
        }
    }
}

TEST(SourceSession, ANamedQueryReadingAnotherPooledClientsTemporaryTableIsRefused) {
    extra_pgbouncer pooler({"pool_mode=transaction", "default_pool_size=1"});
    pg_database pg("pool_temp");
    pg.run(R"(
        CREATE TABLE plain (id integer PRIMARY KEY);
        INSERT INTO plain VALUES (1), (2);
        SET LOCAL check_function_bodies = off;
        CREATE FUNCTION tmp_note(integer) RETURNS text LANGUAGE sql STABLE
            AS $$ SELECT note FROM tmp_only WHERE id = $1 $$;
    )");
    // Another client of the pool leaves a temporary table with its own row
    // on the pool's one server session; the database has no such table.
    pqxx::connection other(pg_conninfo(pooler.login(), pg.name()));
    pqxx::nontransaction(other).exec0(
        "CREATE TEMP TABLE tmp_only (id integer, note text); "
        "INSERT INTO tmp_only VALUES (1, 'ANOTHER CLIENT''S ROW')");
    pqxx::connection direct(pg_conninfo(tarnwell::test::pg_login(), pg.name()));
    ASSERT_EQ(session_value(direct, "(SELECT note FROM tmp_only)").rfind("refused: ", 0), 0u);
    const std::string before = session_value(other, "pg_backend_pid()");
    const struct {
        const char* name;
        const char* select;
    } cases[] = {
        {"by its name", "SELECT id, note FROM tmp_only"},
        {"through a function of a column", "SELECT id, tmp_note(id) AS note FROM plain"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string selected = std::string("plain=\r\nq=") + k.select + "\r\n";
        my_database server("pool_temp");
        temp_folder dir;
        const std::string file = dir.file("out.sql");
        const std::string refusal =
            "Cannot read query q: it reads tmp_only, a temporary table another client of the "
            "connection pooler left on the server session";
        for (const bool dump : {false, true}) {
            const run_result r = run_agent(
                {"--profile=" + login_profile(dir, pg.name(), pooler.login(),
                                              dump ? file : server.name(), dump, selected)});
            EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
            EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        }
        // Nothing was written.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(my_client().value("SELECT COUNT(*) FROM information_schema.schemata WHERE "
                                    "schema_name = '" +
                                    server.name() + "'"),
                  "0");
    }
    // The client still has its session, its table and its row.
    EXPECT_EQ(session_value(other, "pg_backend_pid()"), before);
    EXPECT_EQ(session_value(other, "(SELECT note FROM tmp_only)"), "ANOTHER CLIENT'S ROW");
}

}  // namespace
