// The source as one moment: what other sessions change once the run's
// snapshot is taken is not read, the locks keep every table's shape until
// the run ends, a lock that does not come is an error of its table alone,
// and a table whose rows a policy would hide from the login is refused.
// Also the types that a database's own settings used to change: money in
// the database's monetary locale, and domains over domains.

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
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::read_all;
using pgs_test::scratch_database;
using tarnwell::test::pg_conninfo;
using tarnwell::test::pg_login;

// A database of the test's own, an engine on it (as the converter sets it
// up) and another session that changes it.
struct source {
    source(const std::string& stem, const std::string& sql) : db(stem) {
        db.run(sql);
        connect(pg_login().user, pg_login().password);
    }
    void connect(const std::string& user, const std::string& password) {
        engine.case_sensitive = true;
        engine.connect(pg_login().host, user, password, db.name(),
                       static_cast<int>(pg_login().port));
    }
    std::unique_ptr<pgs_database> open() {
        return engine.open_db(tk_utf8_to_unicode(db.name()), 161, L"");
    }
    pqxx::connection other() { return pqxx::connection(pg_conninfo(pg_login(), db.name())); }

    scratch_database db;
    pgs_engine engine;
};

std::vector<std::string> column(udb_recordset& rs, std::size_t index) {
    std::vector<std::string> values;
    for (const auto& row : read_all(rs))
        values.push_back(row.values.at(index));
    return values;
}

constexpr const char* orders_sql = R"(
    CREATE TABLE orders (id integer PRIMARY KEY);
    CREATE TABLE lines (id integer PRIMARY KEY,
                        order_id integer NOT NULL REFERENCES orders ON DELETE CASCADE);
    INSERT INTO orders SELECT g FROM generate_series(1, 10) g;
    INSERT INTO lines SELECT g, (g + 1) / 2 FROM generate_series(1, 20) g;
)";

TEST(PgsSnapshot, RowsChangedByAnotherSessionAfterTheSnapshotAreNotRead) {
    source s("snap", orders_sql);
    auto db = s.open();
    db->begin_snapshot({L"public.orders", L"public.lines"});
    {
        auto other = s.other();
        pqxx::work w(other);
        w.exec0("DELETE FROM orders WHERE id <= 5");  // and their lines
        w.exec0("INSERT INTO orders SELECT g FROM generate_series(11, 15) g");
        w.exec0("INSERT INTO lines SELECT g, (g + 1) / 2 FROM generate_series(21, 30) g");
        w.commit();
    }
    // Lines first, as a run reading in name order does: every order they
    // name is among the orders read after them.
    auto lines = db->get_table(L"public.lines", 1);
    EXPECT_EQ(lines->n_records, 20);
    const auto order_ids = column(*lines, 1);
    auto orders = db->get_table(L"public.orders", 1);
    EXPECT_EQ(orders->n_records, 10);
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(column(*orders, 0), expected);
    for (const auto& id : order_ids)
        EXPECT_NE(std::find(expected.begin(), expected.end(), id), expected.end()) << id;
    // A named query joins the same moment.
    auto count = db->get_query(L"n", L"SELECT count(*) AS n FROM lines WHERE order_id <= 5", 1);
    EXPECT_EQ(column(*count, 0), std::vector<std::string>{"10"});

    // Once the run ends, the next one sees the changes.
    db.reset();
    auto later = s.open();
    EXPECT_EQ(later->get_table(L"public.orders", 1)->n_records, 10);
    EXPECT_EQ(later->get_table(L"public.lines", 1)->n_records, 20);
    EXPECT_EQ(column(*later->get_table(L"public.orders", 1), 0).front(), "6");
}

TEST(PgsSnapshot, NoOtherSessionChangesATableShapeOrEmptiesItUntilTheRunEnds) {
    source s("locks", orders_sql);
    auto db = s.open();
    db->begin_snapshot({L"public.orders", L"public.lines"});
    auto other = s.other();
    for (const char* change :
         {"ALTER TABLE orders ADD COLUMN note text DEFAULT 'x'", "TRUNCATE lines CASCADE",
          "ALTER TABLE lines ALTER COLUMN order_id TYPE bigint"}) {
        pqxx::work w(other);
        w.exec0("SET LOCAL lock_timeout = '100ms'");
        try {
            w.exec0(change);
            ADD_FAILURE() << change << " was not held back";
        } catch (const pqxx::sql_error& e) {
            EXPECT_EQ(e.sqlstate(), "55P03") << change << ": " << e.what();
        }
    }
    auto orders = db->get_table(L"public.orders", 1);
    EXPECT_EQ(orders->schema.size(), 1u);
    EXPECT_EQ(db->get_table(L"public.lines", 1)->n_records, 20);

    db.reset();  // the locks end with the run
    pqxx::work w(other);
    w.exec0("SET LOCAL lock_timeout = '5s'");
    w.exec0("ALTER TABLE orders ADD COLUMN note text DEFAULT 'x'");
    w.commit();
}

// A table that only a named query reads is held as a selected one is: its
// rows are read long after the query's first reads, in the same snapshot.
TEST(PgsSnapshot, ANamedQuerysTablesAreHeldUntilTheRunEnds) {
    source s("query_locks", orders_sql);
    auto db = s.open();
    db->begin_snapshot({L"public.orders"});
    auto q = db->get_query(L"q", L"SELECT order_id FROM lines", 1);
    EXPECT_EQ(q->n_records, 20);
    auto other = s.other();
    {
        pqxx::work w(other);
        w.exec0("SET LOCAL lock_timeout = '100ms'");
        try {
            w.exec0("TRUNCATE lines");
            ADD_FAILURE() << "TRUNCATE was not held back";
        } catch (const pqxx::sql_error& e) {
            EXPECT_EQ(e.sqlstate(), "55P03") << e.what();
        }
    }
    EXPECT_EQ(read_all(*q).size(), 20u);
    // The run's own wait is the login's again after the query's first reads.
    pqxx::dbtransaction* run = s.engine.run_work();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(std::string(run->exec1("SHOW lock_timeout")[0].c_str()), "0");
}

// A table a named query reads only through a function of one of its
// columns is held as the tables it names, for whichever rows the function
// reads it: the query's first count computes every column of every row.
TEST(PgsSnapshot, ATableANamedQueryReadsThroughAFunctionIsHeldUntilTheRunEnds) {
    source s("function_locks", R"(
        CREATE TABLE acct (id integer PRIMARY KEY);
        INSERT INTO acct VALUES (1), (2);
        CREATE TABLE notes_src (id integer PRIMARY KEY, note text);
        INSERT INTO notes_src VALUES (1, 'one'), (2, 'two');
        CREATE FUNCTION note_of(integer) RETURNS text LANGUAGE sql STABLE
            AS $$ SELECT note FROM notes_src WHERE id = $1 $$;
        CREATE FUNCTION note_pl(k integer) RETURNS text LANGUAGE plpgsql STABLE
            AS $$ BEGIN RETURN (SELECT note FROM notes_src WHERE id = k); END $$;
    )");
    std::wstring wide = L"SELECT id";
    for (int i = 1; i <= 150; ++i)
        wide += L", " + std::to_wstring(i) + L" AS k" + std::to_wstring(i);
    wide += L", note_of(id) AS n FROM acct";
    const struct {
        const char* name;
        std::wstring select;
        std::size_t column;  // the function's
        std::vector<std::string> values;
    } cases[] = {
        {"SQL function", L"SELECT id, note_of(id) AS n FROM acct", 1, {"one", "two"}},
        {"PL/pgSQL function", L"SELECT id, note_pl(id) AS n FROM acct", 1, {"one", "two"}},
        {"for one row only",
         L"SELECT id, CASE WHEN id = 2 THEN note_of(id) END AS n FROM acct",
         1,
         {"NULL", "two"}},
        {"columns of one name", L"SELECT id AS n, note_of(id) AS n FROM acct", 1, {"one", "two"}},
        {"past 100 columns", wide, 151, {"one", "two"}},
    };
    auto other = s.other();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = s.open();
        db->begin_snapshot({L"public.acct"});
        auto q = db->get_query(L"q", c.select + L" ORDER BY 1", 1);
        EXPECT_EQ(q->n_records, 2);
        {
            pqxx::work w(other);
            w.exec0("SET LOCAL lock_timeout = '100ms'");
            try {
                w.exec0("TRUNCATE notes_src");
                ADD_FAILURE() << "TRUNCATE was not held back";
            } catch (const pqxx::sql_error& e) {
                EXPECT_EQ(e.sqlstate(), "55P03") << e.what();
            }
        }
        EXPECT_EQ(column(*q, c.column), c.values);
    }
}

TEST(PgsSnapshot, AnotherSessionWaitingToAlterATableDoesNotHoldTheRunBack) {
    source s("queue", orders_sql);
    auto db = s.open();
    db->begin_snapshot({L"public.orders", L"public.lines"});
    // An ALTER TABLE without a time-out waits for the run's lock; the run's
    // own reads of the table must not queue behind it.
    std::thread alter([&] {
        auto other = s.other();
        pqxx::work w(other);
        w.exec0("ALTER TABLE orders ADD COLUMN note text DEFAULT 'x'");
        w.commit();
    });
    {
        auto watcher = s.other();
        for (int waited = 0; waited < 1000; ++waited) {
            pqxx::nontransaction w(watcher);
            if (!w.exec_params("SELECT 1 FROM pg_stat_activity WHERE datname = $1 AND "
                               "wait_event_type = 'Lock'",
                               s.db.name())
                     .empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    auto orders = db->get_table(L"public.orders", 1);
    EXPECT_EQ(orders->schema.size(), 1u);
    EXPECT_EQ(read_all(*orders).size(), 10u);
    orders.reset();
    db.reset();  // the run ends: the ALTER goes on
    alter.join();
}

TEST(PgsSnapshot, ALockThatDoesNotComeInTimeIsAnErrorOfItsTableAlone) {
    source s("lockwait", orders_sql);
    auto holder = s.other();
    pqxx::work hold(holder);
    hold.exec0("LOCK TABLE lines IN ACCESS EXCLUSIVE MODE");

    auto db = s.open();
    s.engine.lock_timeout_ms = 200;
    db->begin_snapshot({L"public.orders", L"public.lines"});
    try {
        db->get_table(L"public.lines", 1);
        ADD_FAILURE() << "a table without its lock was opened";
    } catch (const pgs_exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot lock table public.lines: another session holds a lock on it that did "
                  "not end within 200 ms; the table is not read");
    }
    // Opened for its columns alone (a referenced table), it needs no lock.
    EXPECT_EQ(db->get_table(L"public.lines", 0x61)->schema.size(), 2u);
    EXPECT_EQ(db->get_table(L"public.orders", 1)->n_records, 10);
    hold.abort();
}

// A named query waits for the locks of the tables it reads as long as the
// run waits for a table's, in its first check before the run and in the
// run's snapshot alike, and is told by its name; the bound ends with the
// read.
TEST(PgsSnapshot, ANamedQuerysLockWaitEndsAsATablesAndNamesTheQuery) {
    source s("query_lock", orders_sql);
    auto holder = s.other();
    pqxx::work hold(holder);
    hold.exec0("LOCK TABLE lines IN ACCESS EXCLUSIVE MODE");
    s.engine.lock_timeout_ms = 200;
    const struct {
        const char* name;
        void (*read)(pgs_database&);
    } cases[] = {
        {"first check", [](pgs_database& db) { db.check_query(L"q", L"SELECT id FROM lines"); }},
        {"snapshot",
         [](pgs_database& db) {
             db.begin_snapshot({L"public.orders"});
             db.get_query(L"q", L"SELECT id FROM lines", 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = s.open();
        try {
            c.read(*db);
            ADD_FAILURE() << "the query was read while another session held its table";
        } catch (const pgs_exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read query q: another session holds a lock on a table it reads that "
                      "did not end within 200 ms");
        }
        if (pqxx::dbtransaction* run = s.engine.run_work()) {
            EXPECT_EQ(std::string(run->exec1("SHOW lock_timeout")[0].c_str()), "0");
            EXPECT_EQ(db->get_table(L"public.orders", 1)->n_records, 10);
        }
    }
    hold.abort();
}

// An inheritance parent is read without its children, and locked so: a
// lock another session holds on a child keeps out the child alone. A
// partitioned table is read with its partitions and locked with them; a
// lock that does not come names the table it waited for.
TEST(PgsSnapshot, EachTableIsLockedAsItIsReadAndAMissingLockNamesItsTable) {
    source s("inherit", R"(
        CREATE TABLE parent (id integer PRIMARY KEY);
        CREATE TABLE child (extra integer) INHERITS (parent);
        INSERT INTO parent VALUES (1), (2);
        INSERT INTO child VALUES (3, 30);
        CREATE TABLE part (id integer) PARTITION BY RANGE (id);
        CREATE TABLE part_low PARTITION OF part FOR VALUES FROM (0) TO (10);
        CREATE TABLE part_high PARTITION OF part FOR VALUES FROM (10) TO (20)
            PARTITION BY RANGE (id);
        CREATE TABLE part_high_1 PARTITION OF part_high FOR VALUES FROM (10) TO (15);
        CREATE TABLE part_high_2 PARTITION OF part_high FOR VALUES FROM (15) TO (20);
        INSERT INTO part VALUES (1), (11), (16);
        CREATE TABLE whole (id integer) PARTITION BY LIST (id);
        CREATE TABLE whole_1 PARTITION OF whole FOR VALUES IN (1);
        CREATE TABLE free (id integer) PARTITION BY LIST (id);
        CREATE TABLE free_1 PARTITION OF free FOR VALUES IN (1);
        INSERT INTO free VALUES (1);
    )");
    const std::vector<std::wstring> all{L"public.parent", L"public.child", L"public.part",
                                        L"public.whole", L"public.free"};
    auto holder = s.other();
    {
        pqxx::work hold(holder);
        for (const char* table : {"child", "part_high_2", "whole"})
            hold.exec0("LOCK TABLE ONLY " + std::string(table) + " IN ACCESS EXCLUSIVE MODE");
        auto db = s.open();
        s.engine.lock_timeout_ms = 200;
        db->begin_snapshot(all);
        EXPECT_EQ(column(*db->get_table(L"public.parent", 1), 0),
                  (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(db->get_table(L"public.free", 1)->n_records, 1);
        const struct {
            const wchar_t* table;
            std::string held;
        } refused[] = {
            {L"public.child", "it"},
            {L"public.part", "its partition public.part_high_2"},
            {L"public.whole", "it"},
        };
        for (const auto& r : refused) {
            try {
                db->get_table(r.table, 1);
                ADD_FAILURE() << tk_wstring_to_string(r.table) << " was opened without its lock";
            } catch (const pgs_exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Cannot lock table " + tk_wstring_to_string(r.table) +
                              ": another session holds a lock on " + r.held +
                              " that did not end within 200 ms; the table is not read");
            }
        }
        hold.abort();
    }

    // Without the other session's locks: the parent's lock leaves its child
    // free, the partitioned table's holds its partitions, down to the last.
    auto db = s.open();
    db->begin_snapshot({L"public.parent", L"public.part"});
    const struct {
        const char* table;
        bool held;
    } cases[] = {{"child", false}, {"part_low", true}, {"part_high_1", true}};
    for (const auto& c : cases) {
        pqxx::work w(holder);
        w.exec0("SET LOCAL lock_timeout = '100ms'");
        try {
            w.exec0("LOCK TABLE ONLY " + std::string(c.table) + " IN ACCESS EXCLUSIVE MODE");
            EXPECT_FALSE(c.held) << c.table << " was not locked by the run";
        } catch (const pqxx::sql_error& e) {
            EXPECT_TRUE(c.held) << c.table << ": " << e.what();
            EXPECT_EQ(e.sqlstate(), "55P03") << c.table << ": " << e.what();
        }
    }
}

// A login role of the test's own, dropped after the database.
struct role {
    explicit role(const std::string& stem) : name("tw_pgs_" + stem + std::to_string(::getpid())) {
        pqxx::connection c(pg_conninfo(pg_login()));
        pqxx::nontransaction(c).exec0("CREATE ROLE " + c.quote_name(name) + " LOGIN PASSWORD 'pw'");
    }
    ~role() {
        try {
            pqxx::connection c(pg_conninfo(pg_login()));
            pqxx::nontransaction(c).exec0("DROP ROLE IF EXISTS " + c.quote_name(name));
        } catch (...) {
        }
    }
    std::string name;
};

TEST(PgsSnapshot, ATableWhoseRowsAPolicyWouldHideIsRefusedNotReadInPart) {
    role reader("rls");
    const std::string r = "\"" + reader.name + "\"";
    source s("rls",
             "CREATE TABLE plain (id integer); INSERT INTO plain VALUES (1), (2);"
             "CREATE TABLE policy (id integer); INSERT INTO policy SELECT generate_series(1, "
             "10); ALTER TABLE policy ENABLE ROW LEVEL SECURITY;"
             "CREATE POLICY even ON policy USING (id % 2 = 0);"
             "CREATE TABLE no_policy (id integer); INSERT INTO no_policy VALUES (1), (2);"
             "ALTER TABLE no_policy ENABLE ROW LEVEL SECURITY;"
             "CREATE TABLE forced (id integer); INSERT INTO forced VALUES (1), (2);"
             "ALTER TABLE forced ENABLE ROW LEVEL SECURITY;"
             "ALTER TABLE forced FORCE ROW LEVEL SECURITY;"
             "CREATE POLICY none ON forced USING (false);"
             "CREATE TABLE owned (id integer); INSERT INTO owned VALUES (1), (2);"
             "ALTER TABLE owned ENABLE ROW LEVEL SECURITY;"
             "ALTER TABLE forced OWNER TO " +
                 r + "; ALTER TABLE owned OWNER TO " + r +
                 "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + r);
    const struct {
        const wchar_t* table;
        int rows;  // -1: refused
    } cases[] = {
        {L"public.plain", 2},   {L"public.policy", -1}, {L"public.no_policy", -1},
        {L"public.forced", -1},  // the owner too, when the table forces it
        {L"public.owned", 2},    // the owner of a table that does not force it
    };
    s.connect(reader.name, "pw");
    auto db = s.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(tk_wstring_to_string(c.table));
        try {
            auto rs = db->get_table(c.table, 1);
            EXPECT_EQ(static_cast<int>(read_all(*rs).size()), c.rows);
        } catch (const pgs_exception& e) {
            EXPECT_EQ(c.rows, -1) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read table " + tk_wstring_to_string(c.table) +
                          ": a row-level security policy would hide rows from this login; read "
                          "it as its owner or a role that bypasses row-level security");
        }
    }
    // A query over such a table is refused by the server.
    EXPECT_THROW(read_all(*db->get_query(L"q", L"SELECT * FROM policy", 1)), pgs_exception);
    db.reset();

    // A superuser reads every row.
    s.connect(pg_login().user, pg_login().password);
    db = s.open();
    EXPECT_EQ(read_all(*db->get_table(L"public.policy", 1)).size(), 10u);
}

TEST(PgsSourceTypes, MoneyIsReadInTheDatabasesOwnMonetaryLocale) {
    const struct {
        const char* locale;
        const char* values;  // inserted as the locale writes them
        int scale;
        std::vector<std::string> read;
    } cases[] = {
        {"C.UTF-8", "('1234.50'), ('-0.05')", 2, {"1234.50", "-0.05"}},
        {"ja_JP.UTF-8", "('1234'), ('5'), ('-7')", 0, {"1234", "5", "-7"}},
        {"ar_KW.UTF-8", "('1234.567'), ('0.005')", 3, {"1234.567", "0.005"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        source s("money", "SELECT 1 WHERE false");
        // Sessions opened from now on take the database's setting: the
        // values below are written in the locale, and the engine's next
        // session reads them in it.
        pqxx::connection admin(pg_conninfo(pg_login(), s.db.name()));
        pqxx::nontransaction(admin).exec0("ALTER DATABASE " + admin.quote_name(s.db.name()) +
                                          " SET lc_monetary = '" + std::string(c.locale) + "'");
        s.db.run(std::string("CREATE TABLE m (v money, d money DEFAULT 5); INSERT INTO m (v) "
                             "VALUES ") +
                 c.values);
        auto db = s.open();
        auto table = db->get_table(L"public.m", 1);
        auto query = db->get_query(L"q", L"SELECT v, v AS v FROM m", 1);
        for (udb_recordset* rs : {table.get(), query.get()}) {
            ASSERT_GE(rs->schema.size(), 2u);
            EXPECT_EQ(rs->schema[0].vartype, VT_DECIMAL);
            EXPECT_EQ(rs->schema[0].dw_reserved, 19 << 8 | c.scale);
            EXPECT_EQ(column(*rs, 0), c.read);
        }
        EXPECT_EQ(table->schema[1].default_value.to_string(), "5");
        EXPECT_EQ(column(*query, 1), c.read);
    }
}

TEST(PgsSourceTypes, ADomainOverADomainIsReadAsItsBaseTypeWithItsModifier) {
    source s("domains", R"(
        CREATE DOMAIN num1 AS numeric(10,2);
        CREATE DOMAIN num2 AS num1;
        CREATE DOMAIN blob1 AS bytea;
        CREATE DOMAIN blob2 AS blob1;
        CREATE DOMAIN flag1 AS boolean;
        CREATE DOMAIN flag2 AS flag1;
        CREATE DOMAIN whole1 AS integer;
        CREATE DOMAIN whole2 AS whole1;
        CREATE DOMAIN whole3 AS whole2;
        CREATE DOMAIN text1 AS varchar(7);
        CREATE DOMAIN text2 AS text1;
        CREATE DOMAIN stamp1 AS timestamp(3);
        CREATE DOMAIN stamp2 AS stamp1;
        CREATE TABLE d (n num2, b blob2, f flag2, i whole3, t text2, s stamp2, n1 num1);
        INSERT INTO d VALUES (12345678.91, '\x00ff41', true, 42, 'seven', '2024-01-02 03:04:05.678', 1.5);
    )");
    const struct {
        ole_vartype vt;
        std::uint32_t size;
        std::int32_t dw_reserved;
    } expected[] = {
        {VT_DECIMAL, 0, 10 << 8 | 2},
        {VT_BLOB, 0, 0},
        {VT_BOOL, 0, 0},
        {VT_I4, 0, 0},
        {VT_BSTR, 7, 0},
        {VT_DATE, 0, udb_date_kind(udb_date_time, 3)},
        {VT_DECIMAL, 0, 10 << 8 | 2},
    };
    auto db = s.open();
    auto table = db->get_table(L"public.d", 1);
    auto query = db->get_query(L"q", L"SELECT * FROM d", 1);
    for (udb_recordset* rs : {table.get(), query.get()}) {
        ASSERT_EQ(rs->schema.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(tk_wstring_to_string(rs->schema[i].name));
            EXPECT_EQ(rs->schema[i].vartype, expected[i].vt);
            EXPECT_EQ(rs->schema[i].size, expected[i].size);
            EXPECT_EQ(rs->schema[i].dw_reserved, expected[i].dw_reserved);
        }
        const auto rows = read_all(*rs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].values[0], "12345678.91");
        EXPECT_EQ(rows[0].values[3], "42");
        EXPECT_EQ(rows[0].values[4], "seven");
    }
}

}  // namespace

namespace {

TEST(PgsSnapshot, AQueryFailingPartwayLeavesTheRunGoingOn) {
    source s("partway", orders_sql);
    auto db = s.open();
    db->begin_snapshot({L"public.orders"});
    {
        auto failing = db->get_query(
            L"q", L"SELECT n AS id, 100 / (n - 50) AS v FROM generate_series(1, 100) AS n", 1);
        EXPECT_THROW(read_all(*failing), pgs_exception);
    }
    auto next = db->get_query(L"r", L"SELECT 7 AS x", 1);
    EXPECT_EQ(column(*next, 0), std::vector<std::string>{"7"});
    EXPECT_EQ(db->get_table(L"public.orders", 1)->n_records, 10);
}

}  // namespace
