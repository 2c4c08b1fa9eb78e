// What the source's own session settings used to change: session settings
// another client left on a pooled server session (a pooler in transaction
// pooling), money's lc_monetary among them, a search_path that puts a schema with
// functions, operators and types of the catalog's names first, a role's
// statement_timeout shorter than the run's lock wait; and a connection the
// server ends while a table is read, told with the table and the server's
// own words.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <pqxx/pqxx>

#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "pgs/pgs_read.hpp"
#include "pgs/pgs_recs.hpp"
#include "pgs/pgs_scratch.hpp"
#include "support/test_servers.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::read_all;
using pgs_test::scratch_database;
using tarnwell::test::pg_conninfo;
using tarnwell::test::pg_login;

// A login role of the test's own, dropped at its end (after the databases
// declared after it).
struct role {
    // Builds the name from the stem and the process id, so test processes running at once each get
    // their own role. It drops any role of that name first, then creates it with LOGIN and the
    // password 'pw'. A non-empty settings string is pasted verbatim after ALTER ROLE ... SET, for
    // example "statement_timeout = '1s'", so it becomes the default of every later session of the
    // role. An empty string skips that step.
    role(const std::string& stem, const std::string& settings)
        : name("tw_pgs_" + stem + std::to_string(::getpid())) {
        pqxx::connection c(pg_conninfo(pg_login()));
        // A nontransaction runs each statement on its own, so CREATE ROLE is committed before
        // ALTER ROLE runs.
        pqxx::nontransaction w(c);
        w.exec0("DROP ROLE IF EXISTS " + c.quote_name(name));
        w.exec0("CREATE ROLE " + c.quote_name(name) + " LOGIN PASSWORD 'pw'");
        if (!settings.empty())
            w.exec0("ALTER ROLE " + c.quote_name(name) + " SET " + settings);
    }
    // Every exception is swallowed, because a destructor must not throw. Locals are destroyed in
    // reverse order, so a database declared after the role is dropped first, and with it the
    // GRANTs made there that would otherwise still reference the role.
    ~role() {
        try {
            pqxx::connection c(pg_conninfo(pg_login()));
            pqxx::nontransaction(c).exec0("DROP ROLE IF EXISTS " + c.quote_name(name));
        } catch (...) {
        }
    }
    std::string name;
};

// An engine on the database, as the converter sets it up.
struct source {
    // The user and password default to the test server's login. The timeout test passes its own
    // role here, so the engine's session carries that role's settings.
    explicit source(const scratch_database& db, const std::string& user = pg_login().user,
                    const std::string& password = pg_login().password) {
        // Set before connect, together with the other engine settings.
        engine.case_sensitive = true;
        engine.connect(pg_login().host, user, password, db.name(),
                       static_cast<int>(pg_login().port));
        // The database name is converted to a wide string. The remaining open_db arguments are
        // passed through unexplained.
        database = engine.open_db(tk_utf8_to_unicode(db.name()), 161, L"");
    }
    // Members are destroyed in reverse order, so database goes before the engine it was opened
    // from.
    pgs_engine engine;
    std::unique_ptr<pgs_database> database;
};

// Joins a row's values with "|" and appends " !" plus the row's error when there is one. For
// example, values {"1","x"} with error "e" give "1|x !e", and a row with no values and no error
// gives "".
std::vector<std::string> texts(const std::vector<pgs_test::read_row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string line;
        for (const auto& v : row.values)
            line += (line.empty() ? "" : "|") + v;
        if (!row.error.empty())
            line += " !" + row.error;
        out.push_back(line);
    }
    return out;
}

// Each column's text depends on a session setting: float digits, interval style, bytea output,
// time zone and money locale. The expected text below is what the untouched session produces, for
// example the +00 timestamp read as 03:04:05.678901.
constexpr const char* values_sql = R"(
    CREATE TABLE vals (id integer PRIMARY KEY, f double precision, g double precision,
                       i interval, b bytea, d date, t timestamptz, n numeric(30,20), m money);
    INSERT INTO vals VALUES (1, 0.30000000000000004, 0.14285714285714285,
                             '1 year 2 mons 3 days 04:05:06.5', '\x00ff5c41', '2024-02-29',
                             '2024-01-02 03:04:05.678901+00', 0.12345678901234567890, -99.99);
)";

// The session's own settings changed, as another client of a pooler in
// transaction pooling leaves them on the server session a transaction of
// the run then gets.
void unpin(pgs_engine& engine) {
    // Runs on the engine's own connection outside a transaction, so the SETs last for the whole
    // session, as a pooled session's leftovers would. The 1s statement_timeout is what the
    // pg_sleep(1.5) query later has to outlive.
    pqxx::nontransaction w(engine.conn());
    w.exec0(
        "SET DateStyle = 'SQL, DMY'; SET IntervalStyle = sql_standard; SET extra_float_digits = "
        "0; SET bytea_output = escape; SET TimeZone = 'America/New_York'; SET statement_timeout "
        "= '1s'; SET lc_monetary = 'ja_JP.UTF-8'");
}

// The first block reads with the session untouched and sets the baseline. The other two change the
// session first, then read outside a snapshot and inside begin_snapshot.
TEST(PgsSessionSettings, EveryReadingTransactionHoldsThePinnedSettingsItself) {
    scratch_database db("pinned");
    db.run(values_sql);
    const std::vector<std::string> expected{
        "1|3.0000000000000004e-001|1.4285714285714285e-001|1 year 2 mons 3 days 04:05:06.5|"
        "0x00FF5C41|2024-02-29|2024-01-02 03:04:05.678901|0.12345678901234567890|-99.99"};
    {
        source s(db);
        // ASSERT rather than EXPECT: if the untouched read differs, the later comparisons have
        // nothing sound to compare against.
        ASSERT_EQ(texts(read_all(*s.database->get_table(L"public.vals", 1))), expected);
    }
    {
        // A read in a transaction of its own, and a named query.
        source s(db);
        unpin(s.engine);
        auto table = s.database->get_table(L"public.vals", 1);
        EXPECT_EQ(texts(read_all(*table)), expected);
        auto query = s.database->get_query(L"q", L"SELECT * FROM vals", 1);
        EXPECT_EQ(texts(read_all(*query)), expected);
    }
    {
        // The run's transaction.
        source s(db);
        unpin(s.engine);
        // The table is read only after the run's snapshot begins, so the settings must hold inside
        // that transaction too.
        s.database->begin_snapshot({L"public.vals"});
        auto table = s.database->get_table(L"public.vals", 1);
        EXPECT_EQ(texts(read_all(*table)), expected);
        // A statement of the run outlives the session's statement_timeout.
        auto slow = s.database->get_query(L"slow", L"SELECT pg_sleep(1.5) IS NULL AS s", 1);
        // Boolean false is read as "0", as the flag column shows elsewhere. The single row proves
        // the statement ran past the session's 1s timeout without being cancelled.
        EXPECT_EQ(texts(read_all(*slow)), std::vector<std::string>{"0"});
    }
}

// Every kind of statement this side runs on a table (its columns, domains,
// defaults, sequence, keys, indexes, foreign keys, count and rows) and on
// the catalog.
constexpr const char* shapes_sql = R"(
    CREATE DOMAIN num1 AS numeric(10,2);
    CREATE DOMAIN num2 AS num1;
    CREATE TABLE owner_t (id serial PRIMARY KEY, code varchar(10) UNIQUE,
                          email varchar(100), EXCLUDE USING btree (email WITH =));
    CREATE TABLE shapes (
        id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
        owner_id integer REFERENCES owner_t ON DELETE CASCADE,
        owner_code varchar(10) REFERENCES owner_t (code) ON UPDATE SET NULL,
        ts timestamptz DEFAULT now(), m money DEFAULT 5, n num2 DEFAULT 1.5,
        t text DEFAULT 'it''s', d date DEFAULT '2024-01-02', tm time(3), f double precision,
        b bytea, flag boolean DEFAULT true, a integer, c integer);
    CREATE UNIQUE INDEX shapes_ac ON shapes (a, c);
    CREATE INDEX shapes_expr ON shapes ((a + c));
    CREATE UNIQUE INDEX shapes_part ON shapes (c) WHERE a > 0;
    INSERT INTO owner_t (code, email) VALUES ('x', 'x@example.org'), ('y', NULL);
    INSERT INTO shapes (owner_id, owner_code, ts, m, n, t, d, tm, f, b, flag, a, c) VALUES
        (1, 'x', '2024-01-02 03:04:05.678901+00', 1234.5, 12.25, 'one', '2024-02-29',
         '13:05:09.123', 0.1, '\x00ff', false, 1, 2),
        (2, 'y', '1999-12-31 23:59:59+00', -0.05, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 3, 4);
    CREATE TABLE part (id integer, k integer, PRIMARY KEY (id, k)) PARTITION BY RANGE (k);
    CREATE TABLE part_low PARTITION OF part FOR VALUES FROM (0) TO (10);
    INSERT INTO part VALUES (1, 1), (2, 5);
    CREATE TABLE parent (id integer);
    CREATE TABLE kid (extra integer) INHERITS (parent);
    INSERT INTO parent VALUES (1); INSERT INTO kid VALUES (2, 20);
)";

// A schema with functions, operators and types of the catalog's names:
// each answers wrongly (an hour late, another scale, nothing equal).
constexpr const char* odd_sql = R"(
    CREATE SCHEMA odd;
    CREATE FUNCTION odd.to_char(timestamptz, text) RETURNS text LANGUAGE sql
        AS $$ SELECT pg_catalog.to_char($1 + interval '1 hour', $2) $$;
    CREATE FUNCTION odd.scale(numeric) RETURNS integer LANGUAGE sql AS $$ SELECT 4 $$;
    CREATE FUNCTION odd.format_type(oid, integer) RETURNS text LANGUAGE sql AS $$ SELECT 'x' $$;
    CREATE FUNCTION odd.array_to_string(anyarray, text) RETURNS text LANGUAGE sql
        AS $$ SELECT '' $$;
    CREATE FUNCTION odd.pg_get_serial_sequence(text, text) RETURNS text LANGUAGE sql
        AS $$ SELECT NULL::text $$;
    CREATE FUNCTION odd.pg_get_indexdef(oid, integer, boolean) RETURNS text LANGUAGE sql
        AS $$ SELECT 'x' $$;
    CREATE FUNCTION odd.pg_get_constraintdef(oid, boolean) RETURNS text LANGUAGE sql
        AS $$ SELECT 'x' $$;
    CREATE FUNCTION odd.has_sequence_privilege(text, text) RETURNS boolean LANGUAGE sql
        AS $$ SELECT false $$;
    CREATE FUNCTION odd.never(oid, oid) RETURNS boolean LANGUAGE sql AS $$ SELECT false $$;
    CREATE OPERATOR odd.= (LEFTARG = oid, RIGHTARG = oid, FUNCTION = odd.never);
    CREATE FUNCTION odd.never(name, name) RETURNS boolean LANGUAGE sql AS $$ SELECT false $$;
    CREATE OPERATOR odd.= (LEFTARG = name, RIGHTARG = name, FUNCTION = odd.never);
    CREATE FUNCTION odd.never("char", "char") RETURNS boolean LANGUAGE sql AS $$ SELECT false $$;
    CREATE OPERATOR odd.= (LEFTARG = "char", RIGHTARG = "char", FUNCTION = odd.never);
    CREATE FUNCTION odd.never(smallint, smallint) RETURNS boolean LANGUAGE sql
        AS $$ SELECT false $$;
    CREATE OPERATOR odd.= (LEFTARG = smallint, RIGHTARG = smallint, FUNCTION = odd.never);
    CREATE FUNCTION odd.never(smallint, integer) RETURNS boolean LANGUAGE sql
        AS $$ SELECT false $$;
    CREATE OPERATOR odd.= (LEFTARG = smallint, RIGHTARG = integer, FUNCTION = odd.never);
    CREATE FUNCTION odd.never(text, text) RETURNS boolean LANGUAGE sql AS $$ SELECT false $$;
    CREATE OPERATOR odd.= (LEFTARG = text, RIGHTARG = text, FUNCTION = odd.never);
    CREATE DOMAIN odd.text AS integer;
    CREATE DOMAIN odd.money AS integer;
    CREATE DOMAIN odd.regclass AS integer;
    CREATE DOMAIN odd.int2 AS integer;
)";

// A table as this side describes it, every part on a line of its own.
std::vector<std::string> describe(pgs_database& db, const std::wstring& table) {
    // Lists, in this order: the record count and seed, one line per column, the indexes, the
    // beyond_columns indexes prefixed "beyond", then every row as texts() writes it.
    std::vector<std::string> out;
    auto rs = db.get_table(table, 1);
    out.push_back("records " + std::to_string(rs->n_records) + ", seed " +
                  std::to_string(rs->schema.seed));
    for (std::size_t i = 0; i < rs->schema.size(); ++i) {
        const t_ftd& c = rs->schema[i];
        out.push_back(tk::format("column %s vt=%d size=%u reserved=%d not_null=%d auto=%d "
                                 "default=%s",
                                 tk_unicode_to_utf8(c.name), static_cast<int>(c.vartype),
                                 static_cast<unsigned>(c.size), static_cast<int>(c.dw_reserved),
                                 static_cast<int>(c.b_not_null), static_cast<int>(c.auto_increment),
                                 c.default_value.to_string()));
    }
    // Each index field is preceded by a space, so two fields a and c print as "( a c)".
    auto index_line = [](const udb_index& x) {
        std::string fields;
        for (const auto& f : x.fields)
            fields += " " + tk_unicode_to_utf8(f);
        return tk::format("index %s unique=%d primary=%d (%s) expr=%s cond=%s excl=%s",
                          tk_unicode_to_utf8(x.name), static_cast<int>(x.unique),
                          static_cast<int>(x.primary), fields, tk_unicode_to_utf8(x.expressions),
                          tk_unicode_to_utf8(x.condition), tk_unicode_to_utf8(x.exclusion));
    };
    // The order follows the recordset's own containers, so both databases must list them the same
    // way for the comparison to hold.
    for (const auto& x : rs->indexes)
        out.push_back(index_line(x));
    for (const auto& x : rs->indexes.beyond_columns)
        out.push_back("beyond " + index_line(x));
    for (const auto& row : texts(read_all(*rs)))
        out.push_back("row " + row);
    return out;
}

// Takes every table name first and begins one snapshot over all of them before any describe call,
// so every table is read at the same moment.
std::vector<std::string> describe_all(pgs_database& db) {
    std::vector<std::wstring> tables;
    for (const auto& name : db.get_table_names())
        tables.push_back(name);
    db.begin_snapshot(tables);
    std::vector<std::string> out;
    std::vector<std::wstring> schemas;
    // get_schema_info fills the vector passed in.
    db.get_schema_info(schemas);
    for (const auto& s : schemas)
        out.push_back("schema " + tk_unicode_to_utf8(s));
    out.push_back(std::string("schema public exists: ") +
                  (db.is_schema_exist(L"public") ? "yes" : "no"));
    for (const auto& table : tables) {
        out.push_back("table " + tk_unicode_to_utf8(table));
        for (auto& line : describe(db, table))
            out.push_back(std::move(line));
    }
    // fk_cache is listed only after every table has been opened and described.
    for (const auto& fk : db.fk_cache) {
        std::string line = "fk " + tk_unicode_to_utf8(fk.name) + " " +
                           tk_unicode_to_utf8(fk.fk_table) + " -> " +
                           tk_unicode_to_utf8(fk.pk_table) + " " + tk_unicode_to_utf8(fk.rule);
        for (const auto& f : fk.fk_fields)
            line += " " + tk_unicode_to_utf8(f);
        for (const auto& f : fk.pk_fields)
            line += " " + tk_unicode_to_utf8(f);
        out.push_back(line);
    }
    return out;
}

// Both databases get the same tables. Only odd also gets the odd schema and a database-level
// search_path that puts it first. Whatever plain describes is the expected listing for odd.
TEST(PgsSessionSearchPath, TheCatalogsOwnNamesAreReadWhateverSchemaTheSearchPathPutsFirst) {
    scratch_database plain("path_plain"), odd("path_odd");
    plain.run(shapes_sql);
    odd.run(shapes_sql);
    odd.run(odd_sql);
    // ALTER DATABASE ... SET applies only to sessions opened afterwards, so it must run before the
    // source below connects.
    odd.run("ALTER DATABASE " + odd.other().quote_name(odd.name()) +
            " SET search_path = odd, pg_catalog, public");

    std::vector<std::string> expected, got;
    {
        source s(plain);
        expected = describe_all(*s.database);
    }
    {
        source s(odd);
        // These engine-level calls also run under odd's search_path, before the full description.
        EXPECT_TRUE(s.engine.is_db_exist(tk_utf8_to_unicode(odd.name())));
        const auto databases = s.engine.get_contents();
        EXPECT_NE(std::find(databases.begin(), databases.end(), tk_utf8_to_unicode(odd.name())),
                  databases.end());
        EXPECT_EQ(s.database->relation_kind(L"public", L"part_low"), L"");
        EXPECT_TRUE(s.database->test_query(L"SELECT 1 AS one"));
        got = describe_all(*s.database);
    }
    // Line by line, so that a difference is told by itself.
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < expected.size() ? expected[i] : "(none)");
    // Spot checks of what the odd functions would change.
    const auto first_row = std::find_if(expected.begin(), expected.end(), [](const auto& line) {
        // rfind with position 0 only matches at the start, so this is a starts-with test for the
        // first shapes row.
        return line.rfind("row 1|1|x|", 0) == 0;
    });
    ASSERT_NE(first_row, expected.end());
    // Columns are id, owner_id, owner_code, ts, m, n, t, d, tm, f, b, flag, a, c. The 03 hour
    // shows odd.to_char's extra hour was not used, and 1234.50 keeps two decimals.
    EXPECT_EQ(*first_row,
              "row 1|1|x|2024-01-02 03:04:05.678901|1234.50|12.25|one|2024-02-29|"
              "0000-00-00 13:05:09.123|1.0000000000000001e-001|0x00FF|0|1|2");
    // reserved 4866 is 19 << 8 | 2, that is 4864 + 2: precision 19, scale 2. odd.scale would have
    // given 4.
    EXPECT_NE(std::find(expected.begin(), expected.end(),
                        "column m vt=14 size=0 reserved=4866 not_null=0 auto=0 default=5"),
              expected.end());

    // A named query is the user's: it keeps the login's search_path.
    source s(odd);
    // The unqualified names resolve through odd's search_path: scale gives 4 for any input, and
    // to_char adds an hour, turning 03 into 04.
    auto query = s.database->get_query(
        L"q", L"SELECT scale(1.5) AS s, to_char(TIMESTAMPTZ '2024-01-02 03:04:05+00', 'HH24') AS h",
        1);
    EXPECT_EQ(texts(read_all(*query)), std::vector<std::string>{"4|04"});
}

// The role's 1s statement_timeout is shorter than the 2.5s that another session holds orders. The
// run allows 4000 ms for locks, so it must wait past the timeout and get orders. lines stays
// locked until the end, so only that table fails.
TEST(PgsSessionTimeout, ARolesStatementTimeoutDoesNotCutTheRunsLockWaitShort) {
    role reader("timeout", "statement_timeout = '1s'");
    scratch_database db("timeout");
    // The role name is quoted by hand here.
    db.run(
        "CREATE TABLE orders (id integer PRIMARY KEY); CREATE TABLE lines (id integer PRIMARY "
        "KEY); INSERT INTO orders SELECT generate_series(1, 10); INSERT INTO lines VALUES (1);"
        "GRANT SELECT ON orders, lines TO \"" +
        reader.name + "\"");
    // lines stays locked; orders is let go after longer than the role's
    // statement_timeout, within the run's own wait.
    auto holder = db.other();
    // The open transaction keeps the lock on lines until hold.abort() at the end of the test.
    pqxx::work hold(holder);
    hold.exec0("LOCK TABLE lines IN ACCESS EXCLUSIVE MODE");
    // Joining in the destructor guarantees the thread is joined even when an assertion returns
    // early. Declared after db, which the lambda captures by reference, it is destroyed first.
    struct joined_thread {
        std::thread t;
        ~joined_thread() { t.join(); }
    } late{std::thread([&db] {
        auto c = db.other();
        pqxx::work w(c);
        w.exec0("LOCK TABLE orders IN ACCESS EXCLUSIVE MODE");
        // 2500 ms lies between the role's 1s timeout and the run's 4000 ms lock wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        w.abort();
    })};
    // The other session holds orders before the run asks for it.
    {
        auto watcher = db.other();
        // Polls every 10 ms, at most 1000 times (about 10 s), until the other session's lock on
        // orders shows as granted. After the last try it goes on anyway.
        for (int i = 0; i < 1000; ++i) {
            pqxx::nontransaction w(watcher);
            if (!w.exec("SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                        "c.relname = 'orders' AND l.mode = 'AccessExclusiveLock' AND l.granted")
                     .empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    source s(db, reader.name, "pw");
    // Set before begin_snapshot, which is where the locks are requested.
    s.engine.lock_timeout_ms = 4000;
    const auto started = std::chrono::steady_clock::now();
    s.database->begin_snapshot({L"public.orders", L"public.lines"});
    // The thread holds orders for about 2.5 s from when its lock is granted. Waiting at least 1500
    // ms proves the run outlasted the role's 1s timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(read_all(*s.database->get_table(L"public.orders", 1)).size(), 10u);
    // begin_snapshot did not throw for lines; the missing lock surfaces only when that table is
    // opened.
    try {
        s.database->get_table(L"public.lines", 1);
        ADD_FAILURE() << "a table without its lock was opened";
    } catch (const pgs_exception& e) {
        // The 4000 ms wait appears in the message as "4 seconds".
        EXPECT_EQ(std::string(e.what()),
                  "Cannot lock table public.lines: another session holds a lock on it that did "
                  "not end within 4 seconds; the table is not read");
    }
    hold.abort();
}

// big has 30000 rows, so rows are still left to fetch when the session is terminated. small is
// read beforehand to show the session worked until then.
TEST(PgsLostSource, ASessionEndedWhileATableIsReadIsToldWithTheTableAndTheServersWords) {
    scratch_database db("lost_words");
    db.run(
        "CREATE TABLE small (id integer); INSERT INTO small VALUES (1);"
        "CREATE TABLE big (id integer); INSERT INTO big SELECT generate_series(1, 30000);");
    source s(db);
    s.database->begin_snapshot({L"public.small", L"public.big"});
    EXPECT_EQ(read_all(*s.database->get_table(L"public.small", 1)).size(), 1u);
    auto big = s.database->get_table(L"public.big", 1);
    // reset is followed by wait_background, so the fetched-ahead batch has arrived before the
    // server ends the session.
    big->reset();
    // The batch fetched ahead has arrived: the session waits for the next
    // statement.
    s.engine.wait_background();
    // The backend pid must be taken while the connection is alive; the admin session terminates
    // exactly that server process.
    const int pid = s.engine.conn().backendpid();
    {
        auto admin = db.other();
        pqxx::nontransaction w(admin);
        w.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
        // Waits with no bound until the server no longer lists the backend, so the reads below
        // meet a session that has already ended.
        while (!w.exec("SELECT 1 FROM pg_stat_activity WHERE pid = " + std::to_string(pid)).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    try {
        // Reads until eof. The batch already fetched is consumed first, and the next fetch meets
        // the closed connection.
        while (!big->is_eof()) {
            big->get_item();
            big->next();
        }
        ADD_FAILURE() << "the rows were read to their end";
    } catch (const pgs_lost_exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The connection to the PostgreSQL server was lost: Cannot read the rows of "
                  "table public.big: FATAL: terminating connection due to administrator command");
    }
    EXPECT_TRUE(s.engine.is_lost());
    // What comes later says the same.
    try {
        // For a later call, only the presence of the server's FATAL words is checked, not the
        // whole message.
        s.database->get_table(L"public.small", 1);
        ADD_FAILURE() << "a table was opened on a lost connection";
    } catch (const pgs_lost_exception& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "FATAL: terminating connection due to administrator command"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
