// Whole conversion runs into a dump file, loaded into MariaDB afterwards:
// what each entry becomes, how failures of a table and of a row are
// reported, the progress counters, and how a run ends early.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "conv_fixture.hpp"
#include "tk/tk_thread.hpp"
#include "tk/tk_utils.hpp"

namespace {

using namespace conv_test;

constexpr const char* source_sql = R"(
    CREATE SCHEMA sales;
    CREATE TABLE public.orders (
        id int PRIMARY KEY,
        item text NOT NULL UNIQUE,
        amount numeric(10,2),
        ratio double precision,
        at timestamp(3)
    );
    INSERT INTO public.orders VALUES
        (1, E'it''s \\ "q" \U0001F600\r\n', 12.50, -1.25e-300, '2026-12-14 10:11:12.345'),
        (2, 'plain', NULL, 0.5, NULL),
        (3, '', -99999999.99, NULL, '1999-01-01 00:00:00');
    CREATE TABLE public."Orders" (id int PRIMARY KEY, note text);
    INSERT INTO public."Orders" VALUES (10, 'upper'), (11, 'case');
    CREATE TABLE public.empty_t (id int PRIMARY KEY);
    CREATE TABLE public.bad_rows (id int PRIMARY KEY, ratio double precision, at timestamp);
    INSERT INTO public.bad_rows VALUES
        (1, 1.5, '2020-01-01'), (2, 'NaN', '2020-01-02'), (3, 2.5, 'infinity'),
        (4, 3.5, '2020-01-04');
    CREATE TABLE sales.orders (id int PRIMARY KEY, region text);
    INSERT INTO sales.orders VALUES (7, 'north'), (8, 'south');
)";

// One converter in dump mode over a loaded source, writing into a MariaDB
// database of the test's own when the file is loaded.
class DumpRun : public ::testing::Test {
  protected:
    void SetUp() override {
        pg.run(source_sql);
        connect_source(c, pg);
        c.direct = 0;
        c.dest = tk_utf8_to_unicode(path);
        c.dump.create_db = true;
        c.dump.db_name = target.name();
        c.schema = L"public";
    }

    // check_dest and the run, as the front ends call them.
    void run() {
        c.check_dest();
        c();
        EXPECT_EQ(c.finish_flag.load(), 1);
        EXPECT_EQ(c.table_count.load(), 0);
        EXPECT_EQ(c.table_done.load(), 0);
    }
    void load() {
        std::string output;
        ASSERT_EQ(load_with_client(path, output), 0) << output;
    }
    std::vector<row> rows(const std::string& table, const std::string& columns = "*") {
        return my.rows("SELECT " + columns + " FROM `" + target.name() + "`.`" + table +
                       "` ORDER BY 1");
    }
    std::vector<std::string> tables() {
        std::vector<std::string> names;
        for (auto& r : my.rows("SELECT table_name FROM information_schema.tables WHERE "
                               "table_schema = '" +
                               target.name() + "' ORDER BY table_name"))
            names.push_back(*r[0]);
        return names;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& m : handler.shown_messages)
            out.push_back(m.text);
        return out;
    }

    private_config cfg;
    recording_handler handler;
    pg_database pg{"run"};
    my_database target{"run"};
    my_client my;
    tovrel_convertor c{converter_form::console};
    std::string path = cfg.dir().file("out.sql");
};

TEST_F(DumpRun, ConvertsTablesAndQueriesReportsFailuresAndGoesOn) {
    c.table_list = {L"orders", L"Orders", L"empty_t", L"bad_rows", L"missing_t"};
    // A query named like a table replaces the table; another stands alone.
    c.selected = {{L"empty_t", L"SELECT 42 AS answer"},
                  {L"big", L"SELECT id, item FROM orders WHERE id > 1"}};
    run();
    load();

    // Every entry walked is counted: five names and one more query.
    for (const auto& m : handler.shown_messages)
        EXPECT_EQ(m.table_count, 6) << m.text;
    EXPECT_EQ(c.selected.size(), 6u);
    EXPECT_EQ(c.selected.at(L"empty_t"), L"SELECT 42 AS answer");

    // The unique key on `item` (a TEXT) is kept by a hash key on MariaDB
    // only, which the dump reports.
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 4u) << ::testing::PrintToString(shown);
    EXPECT_NE(shown[3].find(": The key 'orders_item_key' is created as a non-unique index"),
              std::string::npos)
        << shown[3];
    EXPECT_EQ(shown[0].rfind("bad_rows, record #2: ", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("ratio"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[1].rfind("bad_rows, record #3: ", 0), 0u) << shown[1];
    EXPECT_NE(shown[1].find("at"), std::string::npos) << shown[1];
    EXPECT_EQ(shown[2], "missing_t: Table public.missing_t does not exist in the source database.");
    EXPECT_EQ(handler.shown_messages[2].table_done, 4);  // Orders, bad_rows, big, empty_t before it

    // Entries go in key order. "orders" keeps its name; "Orders" would give
    // the same table where names ignore letter case, and is renamed.
    const auto names = tables();
    ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    const std::string renamed = "Orders_c282c18a";
    EXPECT_NE(std::find(names.begin(), names.end(), renamed), names.end())
        << ::testing::PrintToString(names);
    const std::string dump = read_file(path);
    std::size_t last = 0;
    for (const std::string& n : {renamed, std::string("bad_rows"), std::string("big"),
                                 std::string("empty_t"), std::string("orders")}) {
        const std::size_t at = dump.find("CREATE TABLE `" + n + "`");
        ASSERT_NE(at, std::string::npos) << n;
        EXPECT_GT(at, last) << n;
        last = at;
    }

    EXPECT_EQ(rows(renamed), (std::vector<row>{{"10", "upper"}, {"11", "case"}}));
    EXPECT_EQ(rows("empty_t"), (std::vector<row>{{"42"}}));
    EXPECT_EQ(rows("big"), (std::vector<row>{{"2", "plain"}, {"3", ""}}));
    // Failed values are NULL, the rest of their rows and the next rows are kept.
    EXPECT_EQ(rows("bad_rows", "id, ratio, at"),
              (std::vector<row>{{"1", "1.5", "2020-01-01 00:00:00.000000"},
                                {"2", std::nullopt, "2020-01-02 00:00:00.000000"},
                                {"3", "2.5", std::nullopt},
                                {"4", "3.5", "2020-01-04 00:00:00.000000"}}));
    // Every value of the table intact.
    EXPECT_EQ(
        rows("orders", "id, HEX(item), amount, ratio, at"),
        (std::vector<row>{{"1", "69742773205C2022712220F09F98800D0A", "12.50", "-1.25e-300",
                           "2026-12-14 10:11:12.345"},
                          {"2", "706C61696E", std::nullopt, "0.5", std::nullopt},
                          {"3", "", "-99999999.99", std::nullopt, "1999-01-01 00:00:00.000"}}));
    // Keys survive: the primary key, and the unique text key as a prefix
    // index beside the MariaDB hash key that keeps it unique.
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = '" +
                       target.name() + "' AND table_name = 'orders'"),
              "3");
}

TEST_F(DumpRun, DefinitionsOnlyAndSkippedIndexes) {
    c.table_list = {L"orders", L"bad_rows"};
    c.tab_def = 1;
    c.skip_idx = 1;
    run();
    load();
    EXPECT_TRUE(handler.shown_messages.empty());
    EXPECT_EQ(tables(), (std::vector<std::string>{"bad_rows", "orders"}));
    EXPECT_TRUE(rows("orders").empty());
    EXPECT_TRUE(rows("bad_rows").empty());
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = '" +
                       target.name() + "'"),
              "0");
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                       target.name() + "' AND engine = 'MyISAM'"),
              "2");
}

TEST_F(DumpRun, AQueryKeepsItsColumnsDeclaredTypesAndReportsLostDigits) {
    // An expression over a numeric states no precision: a double.
    c.selected = {{L"q",
                   L"SELECT id, amount, amount / 3 AS third, "
                   L"left(item, 3)::varchar(3) AS short FROM orders"}};
    run();
    load();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0].rfind("q, record #1: ", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("column \"third\": '4.1666666666666667'"), std::string::npos)
        << shown[0];
    EXPECT_EQ(my.value("SELECT GROUP_CONCAT(COLUMN_TYPE ORDER BY ORDINAL_POSITION) FROM "
                       "information_schema.columns WHERE table_schema = '" +
                       target.name() + "' AND table_name = 'q'"),
              "int(11),decimal(10,2),double,varchar(3)");
    EXPECT_EQ(rows("q"), (std::vector<row>{{"1", "12.50", "4.166666666666667", "it'"},
                                           {"2", std::nullopt, std::nullopt, "pla"},
                                           {"3", "-99999999.99", "-33333333.33", ""}}));
}

TEST_F(DumpRun, ASchemaNamesTablesBareWithoutOneEverySchemaIsQualified) {
    c.schema = L"sales";
    c.table_list = {L"orders"};
    run();
    load();
    EXPECT_EQ(tables(), (std::vector<std::string>{"orders"}));
    EXPECT_EQ(rows("orders"), (std::vector<row>{{"7", "north"}, {"8", "south"}}));

    my.run("DROP DATABASE `" + target.name() + "`");
    c.schema.clear();
    c.table_list.clear();
    c.selected.clear();
    c.get_all_tables(c.table_list);
    run();
    load();
    // The rows of public.bad_rows fail as before, now under its full name.
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 3u) << ::testing::PrintToString(shown);  // and orders_item_key
    EXPECT_EQ(shown[0].rfind("public.bad_rows, record #2: ", 0), 0u) << shown[0];
    const auto names = tables();
    EXPECT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "sales.orders") != names.end())
        << ::testing::PrintToString(names);
    EXPECT_EQ(rows("sales.orders"), (std::vector<row>{{"7", "north"}, {"8", "south"}}));
}

TEST_F(DumpRun, EveryModeWritesTheSameDump) {
    c.table_list = {L"orders", L"Orders", L"bad_rows"};
    c.dump.comments = false;
    std::string first;
    for (int mode = 0; mode <= 4; ++mode) {
        c.mode = mode;
        run();
        const std::string text = read_file(path);
        if (mode == 0)
            first = text;
        else
            EXPECT_EQ(text, first) << "mode " << mode;
    }
    load();
    EXPECT_EQ(rows("bad_rows").size(), 4u);
}

TEST_F(DumpRun, AStopRequestEndsTheRunWithoutReplacingTheFile) {
    c.table_list = {L"bad_rows", L"orders"};
    write_file(path, "earlier");
    handler.on_display = [&](const tk_exception&) { c.request_stop(); };
    run();
    // Nothing after the stop is read; the unfinished dump never takes the
    // file's name.
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_TRUE(c.interrupted);
    EXPECT_EQ(read_file(path), "earlier");
    for (const auto& entry : std::filesystem::directory_iterator(cfg.dir().path()))
        EXPECT_NE(entry.path().filename().string().rfind(".out.sql.", 0), 0u) << entry.path();
}

TEST_F(DumpRun, AnAbortEndsTheRunWithTheRowsReadSoFar) {
    c.table_list = {L"bad_rows", L"orders"};
    handler.on_display = [&](const tk_exception&) { throw tk_final_exception(); };
    run();
    load();
    EXPECT_EQ(messages().size(), 1u);
    // Rows 1 and 2 were handed to the writer before the abort.
    EXPECT_EQ(rows("bad_rows", "id"), (std::vector<row>{{"1"}, {"2"}}));
    // The entry it stopped in, and those after it, in the run's order.
    EXPECT_EQ(c.not_converted, (std::vector<std::wstring>{L"bad_rows", L"orders"}));
    EXPECT_FALSE(c.interrupted);
    // Row 2 was held when its value was reported, and is written: no
    // record is said to be left out.
    EXPECT_EQ(aborted_run_text(c),
              L"The conversion was stopped here (Abort). Not converted: "
              L"bad_rows (stopped while it was converted), orders.");
}

// The wizard's Cancel asks the run to stop and answers its reports Abort:
// the run ends as a stop does, and the unfinished dump never takes the
// file's name.
TEST_F(DumpRun, AnAbortUnderAStopRequestEndsTheRunAsAStop) {
    c.table_list = {L"bad_rows", L"orders"};
    write_file(path, "earlier");
    handler.on_display = [&](const tk_exception&) {
        c.request_stop_at_check();
        throw tk_final_exception();
    };
    run();
    EXPECT_TRUE(c.interrupted);
    EXPECT_TRUE(c.not_converted.empty());
    EXPECT_EQ(read_file(path), "earlier");
}

TEST_F(DumpRun, NothingSelectedStillMakesACompleteFile) {
    run();
    load();
    EXPECT_TRUE(tables().empty());
    EXPECT_TRUE(handler.shown_messages.empty());
}

TEST_F(DumpRun, ASourceThatCannotBeOpenedIsReportedAndTheRunEnds) {
    c.src = L"no_such_source_database";
    c.table_list = {L"orders"};
    run();
    ASSERT_EQ(handler.shown_messages.size(), 1u);
    EXPECT_EQ(handler.shown_messages[0].stop, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The GUI's way: the run on a worker thread, stopped from another.
class run_thread : public tk_thread {
  public:
    explicit run_thread(tovrel_convertor& c) : tk_thread(false), c_(c) {}
    tk_thread_functor* create_functor() override { return &c_; }
    void terminate_or_close() {
        if (is_running())
            terminate();
        else
            close();
    }

  private:
    tovrel_convertor& c_;
};

// Waits until a session of the test's database other than `watch`'s own
// matches `condition`, or the run `c` ends.
void wait_for_session(pqxx::connection& watch, const tovrel_convertor& c,
                      const std::string& condition) {
    while (c.finish_flag.load() == 0) {
        pqxx::nontransaction w(watch);
        if (w.exec1("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid() AND " +
                    condition)[0]
                .as<int>() > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(DumpRun, AStopFromAnotherThreadCancelsTheStatementInProgress) {
    c.table_list = {L"orders"};
    c.selected = {{L"a_slow", L"SELECT pg_sleep(600) AS nap"}};
    run_thread worker(c);
    worker.start();
    // Wait until the slow statement runs on the server.
    pqxx::connection watch(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    wait_for_session(watch, c, "query LIKE '%pg_sleep(600)%'");
    worker.terminate();
    EXPECT_EQ(c.finish_flag.load(), 1);
    // A cancelled statement is not reported; no later entry is converted;
    // the unfinished file is not written.
    EXPECT_TRUE(handler.shown_messages.empty()) << ::testing::PrintToString(messages());
    EXPECT_TRUE(c.interrupted);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A stop while the run waits for the lock of a table that another session
// holds cancels the wait at once, whether it cancels calls in progress (the
// thread's terminate) or lets them end (the wizard's Cancel, a signal): the
// run ends as stopped while the lock is still held, and its dump file,
// which holds nothing, does not replace the earlier one.
TEST_F(DumpRun, AStopWhileTheRunWaitsForALockEndsItAsStopped) {
    c.table_list = {L"orders"};
    pqxx::connection watch(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    for (const bool at_check : {false, true}) {
        SCOPED_TRACE(at_check ? "stop at the next check" : "terminate");
        write_file(path, "earlier");
        handler.shown_messages.clear();
        c.interrupted = false;
        c.finish_flag = 0;
        pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
        pqxx::work hold(holder);
        hold.exec0("LOCK TABLE public.orders IN ACCESS EXCLUSIVE MODE");
        run_thread worker(c);
        worker.start();
        wait_for_session(watch, c, "wait_event_type = 'Lock'");
        if (at_check) {
            c.request_stop_at_check();
            // The run waits up to a minute for the lock: it ends well before.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            while (worker.is_running() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(worker.is_running()) << "the wait for the lock was not cancelled";
        }
        worker.terminate_or_close();
        hold.abort();
        EXPECT_EQ(c.finish_flag.load(), 1);
        EXPECT_TRUE(handler.shown_messages.empty()) << ::testing::PrintToString(messages());
        EXPECT_TRUE(c.interrupted);
        EXPECT_FALSE(c.dest_touched);
        EXPECT_EQ(read_file(path), "earlier");
    }
}

TEST_F(DumpRun, ADumpFileThatCannotBeCompletedIsReported) {
    // Every write to /dev/full fails; the buffered rows fail when the file
    // is completed. (check_dest is left out: it would delete the old file.)
    c.dest = L"/dev/full";
    c.table_list = {L"bad_rows", L"orders"};
    c();
    EXPECT_EQ(c.finish_flag.load(), 1);
    ASSERT_FALSE(handler.shown_messages.empty());
    const auto& last = handler.shown_messages.back();
    EXPECT_EQ(last.level, tk_level_stop) << last.text;
    EXPECT_EQ(last.stop, 1);
    EXPECT_EQ(last.table_count, 0);  // the end steps ran before the report
    EXPECT_NE(last.text.find("/dev/full"), std::string::npos) << last.text;
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

}  // namespace

// Whatever escapes the run, even an exception of no standard type, is
// reported as a failure that ends it, and the finish flag is raised after
// the report, so a front end never takes the run for a success.
TEST_F(DumpRun, AnUnexpectedErrorIsReportedAndTheRunEnds) {
    c.table_list = {L"orders"};
    c.on_run_start = [] { throw 42; };
    run();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_NE(shown[0].find("unexpected error"), std::string::npos) << shown[0];
    EXPECT_EQ(handler.shown_messages[0].level, tk_level_stop);
}
