// The converter's operations against the servers outside a run: the
// PostgreSQL lists and the query test, the MySQL connection, the database
// name check and the destination check in server mode.

#include <gtest/gtest.h>

#include <algorithm>

#include "conv_fixture.hpp"
#include "tk/tk_utils.hpp"

namespace {

using namespace conv_test;

// Returns true when name occurs anywhere in list, by a linear search.
bool contains(const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(PgsConnection, ListsDatabasesSchemasAndTablesAndTestsQueries) {
    private_config cfg;
    pg_database pg("lists");
    pg.run(R"(
        CREATE SCHEMA sales;
        CREATE TABLE public.orders (id int PRIMARY KEY);
        CREATE TABLE sales.orders (id int PRIMARY KEY);
        CREATE TABLE sales.regions (id int);
    )");
    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    // The source database set by connect_source must appear among the listed databases.
    EXPECT_TRUE(contains(c.get_databases(), c.src));

    auto schemas = c.get_pgs_schemas(c.src);
    EXPECT_TRUE(contains(schemas, L"public"));
    EXPECT_TRUE(contains(schemas, L"sales"));
    // PostgreSQL's system schemas are left out of the list.
    EXPECT_FALSE(contains(schemas, L"pg_catalog"));
    // An unknown database yields an empty list rather than an error.
    EXPECT_TRUE(c.get_pgs_schemas(L"no_such_database_here").empty());

    std::vector<std::wstring> tables;
    c.get_all_tables(tables);  // no schema: every user schema
    std::sort(tables.begin(), tables.end());
    // Without a schema, each table name is qualified by its schema, which keeps public.orders and
    // sales.orders apart.
    EXPECT_EQ(tables,
              (std::vector<std::wstring>{L"public.orders", L"sales.orders", L"sales.regions"}));
    c.schema = L"sales";
    // The same vector is reused, and the exact two-name result below shows that get_all_tables
    // replaces its contents instead of appending to them.
    c.get_all_tables(tables);
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::wstring>{L"orders", L"regions"}));

    // A query that the server refuses gives false rather than an exception.
    EXPECT_TRUE(c.test_query(L"SELECT id FROM sales.regions"));
    EXPECT_FALSE(c.test_query(L"SELECT nothing FROM sales.regions"));
    // Not the query's fault: told in its own words, not as a query refused.
    EXPECT_THROW(c.pgs_converter_impl::test_query(L"no_such_database_here", L"SELECT 1"),
                 tk_exception);
}

TEST(MysqlConnection, ConnectsChecksNamesAndPreparesTheDestination) {
    private_config cfg;
    const auto login = tarnwell::test::my_login();
    // The port is passed as a string with surrounding spaces, so the stored settings must accept a
    // padded number.
    tovrel_convertor c(converter_form::console);
    c.mysql_converter_impl::store_mysql_settings(login.host, login.user, login.password,
                                                 " " + std::to_string(login.port) + " ");
    c.connect_mysql_server();
    EXPECT_GE(c.mysql_converter_impl::engine().server_version, 0x0A0000u);

    EXPECT_NO_THROW(c.check_mysql_db_name(L"good_name"));
    // A bad name is a stop-level error whose message starts with the quoted text.
    try {
        c.check_mysql_db_name(L"bad/name");
        ADD_FAILURE() << "accepted";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_stop);
        EXPECT_EQ(std::string(e.what()).rfind("Not a valid MySQL database name. Use", 0), 0u);
    }

    my_database target("dest");
    my_client my;
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE `" + target.name() + "`.kept (id int)");
    c.dest = tk_utf8_to_unicode(target.name());
    EXPECT_TRUE(c.is_mysql_base_exist(c.dest));
    // In modes 1 to 4, check_dest keeps an existing database and never marks it for dropping.
    for (int mode = 1; mode <= 4; ++mode) {
        c.mode = mode;
        c.check_dest();  // the other modes keep the database
        EXPECT_TRUE(c.is_mysql_base_exist(c.dest)) << mode;
        EXPECT_FALSE(c.drop_dest_at_run) << mode;
    }
    // Mode 0 leaves the drop to the run, once it can read the source.
    c.mode = 0;
    // Mode 0 marks the database to be dropped but leaves it in place for now.
    c.check_dest();
    EXPECT_TRUE(c.is_mysql_base_exist(c.dest));
    EXPECT_TRUE(c.drop_dest_at_run);
    my.run("DROP DATABASE `" + target.name() + "`");
    c.check_dest();  // nothing to drop
    EXPECT_FALSE(c.drop_dest_at_run);
}

// A wrong password must raise a continue-level error, not a stop.
TEST(MysqlConnection, RefusedLoginIsAContinuableErrorWithTheMappedText) {
    private_config cfg;
    const auto login = tarnwell::test::my_login();
    recording_handler handler;
    tovrel_convertor c(converter_form::console);
    c.mysql_converter_impl::store_mysql_settings(login.host, login.user, "wrong password",
                                                 std::to_string(login.port));
    try {
        c.connect_mysql_server();
        ADD_FAILURE() << "connected";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_continue);
        // The handler turns the exception into exactly one message, which starts with the mapped
        // text rather than the server's own wording.
        handler.handle(e, 0);
    }
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].rfind("Access denied. Verify the user name", 0), 0u);
}

}  // namespace
