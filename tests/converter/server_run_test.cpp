// Conversion runs straight into a MariaDB database that already holds
// tables and rows: what each of the five modes keeps, replaces, skips,
// merges and synchronizes.

#include <gtest/gtest.h>

#include "conv_fixture.hpp"
#include "tk/tk_utils.hpp"

namespace {

using namespace conv_test;

using tarnwell::test::mode_case;

class ServerRun : public ::testing::TestWithParam<mode_case> {};

TEST_P(ServerRun, ModeDecidesWhatHappensToTheExistingDatabase) {
    const mode_case& mc = GetParam();
    private_config cfg;
    recording_handler handler;
    pg_database pg("srv");
    pg.run(tarnwell::test::mode_source_sql);
    my_database target("srv");
    my_client my;
    tarnwell::test::make_mode_destination(my, target.name());

    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    connect_destination(c, target.name());
    c.schema = L"public";
    c.mode = mc.mode;
    c.table_list = {L"items"};
    c.check_dest();
    c();
    EXPECT_EQ(c.finish_flag.load(), 1);
    EXPECT_TRUE(handler.shown_messages.empty()) << ::testing::PrintToString(handler.messages);

    tarnwell::test::expect_mode_result(my, target.name(), mc);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerRun, ::testing::ValuesIn(tarnwell::test::mode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerRunNew, CreatesAMissingDatabaseAndReportsAFailingTableByName) {
    private_config cfg;
    recording_handler handler;
    pg_database pg("srvnew");
    pg.run(R"(
        CREATE TABLE a (id int PRIMARY KEY, t timestamp);
        INSERT INTO a VALUES (1, '2020-01-01'), (2, 'infinity'), (3, '2020-01-03');
        CREATE TABLE b (id int PRIMARY KEY);
        INSERT INTO b VALUES (1);
    )");
    my_database target("srvnew");
    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    connect_destination(c, target.name());
    c.schema = L"public";
    c.table_list = {L"a", L"missing", L"b"};
    c.check_dest();
    c();
    EXPECT_EQ(c.finish_flag.load(), 1);
    ASSERT_EQ(handler.messages.size(), 2u) << ::testing::PrintToString(handler.messages);
    EXPECT_EQ(handler.messages[0].rfind("a, record #2: ", 0), 0u) << handler.messages[0];
    EXPECT_EQ(handler.messages[1].rfind("missing: ", 0), 0u) << handler.messages[1];
    my_client my;
    EXPECT_EQ(my.rows("SELECT id, t FROM `" + target.name() + "`.a ORDER BY id"),
              (std::vector<row>{{"1", "2020-01-01 00:00:00.000000"},
                                {"2", std::nullopt},
                                {"3", "2020-01-03 00:00:00.000000"}}));
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.b"), "1");
}

TEST(ServerRunRows, ARowTheServerChangesIsReportedOnceWithItsOwnRecord) {
    private_config cfg;
    recording_handler handler;
    pg_database pg("srvrow");
    pg.run(R"(
        CREATE TABLE c (id int PRIMARY KEY, name varchar(10));
        INSERT INTO c VALUES (1, 'ok'), (2, 'too long'), (3, 'ok');
    )");
    my_database target("srvrow");
    my_client my;
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE `" + target.name() + "`.c (id int PRIMARY KEY, name varchar(3))");

    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    connect_destination(c, target.name());
    c.schema = L"public";
    c.mode = 3;  // merge into the existing, narrower table
    c.table_list = {L"c"};
    c.check_dest();
    c();
    ASSERT_EQ(handler.messages.size(), 1u) << ::testing::PrintToString(handler.messages);
    EXPECT_EQ(handler.messages[0].rfind("c, record #2: ", 0), 0u) << handler.messages[0];
    // The record is named once, by the run, not again by the writer's text.
    EXPECT_EQ(handler.messages[0].find("record", 10), std::string::npos) << handler.messages[0];
}

}  // namespace
