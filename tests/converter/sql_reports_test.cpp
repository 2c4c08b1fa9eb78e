/*
 * Checks that a foreign key and a view the database refuses are each reported through the error
 * handler, prefixed with the object's kind and name, and not kept in the database's own report
 * list. The view's text carries a second statement, and a separate client then checks that the
 * database still exists.
 */
#include "converter/sql_reports.hpp"

#include <gtest/gtest.h>

#include "converter/error_handler.hpp"
#include "sql/sql_engine.hpp"
#include "support/mysql_client.hpp"
#include "support/test_servers.hpp"
#include "tk/tk_utils.hpp"

namespace {

TEST(sql_reports, key_and_view_failures_reach_the_error_handler_under_their_names) {
    error_handler handler(error_items_mysql_count, error_items_mysql);
    sql_engine engine;
    const auto login = tarnwell::test::my_login();
    engine.connect(login.host, login.user, login.password, static_cast<int>(login.port));
    const std::string name = tarnwell::test::unique_name("", "reports");
    auto db = engine.create_db(tk_utf8_to_unicode(name));
    auto& server = static_cast<sql_database&>(*db);
    // From here on, failures of `server` go to `handler` rather than into its report list; the
    // last check of the test shows that list stays empty.
    report_through_error_handler(server);

    // Neither table `c` nor `p` exists in the new database, so creating this key fails and yields
    // the first message.
    server.create_relationships(
        {udb_relationship(L"fk_c", L"", L"c", L"p", {L"pid"}, {L"id"}, L"")});
    // The text after the semicolon would drop the whole database if it ran; the schema count read
    // next must still be 1.
    server.create_views({{L"v", L"SELECT 1 AS a; DROP DATABASE `" + server.name + L"`"}});
    tarnwell::test::mysql_client client;
    EXPECT_EQ(
        client.value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                     name + "'"),
        "1");
    // The test client removes the database, since the test made it under a unique name.
    client.run("DROP DATABASE `" + name + "`");

    ASSERT_EQ(handler.messages.size(), 2u);
    EXPECT_EQ(handler.messages[0],
              "Foreign key 'fk_c': Can't create foreign key. Contact to support@tarnwell.example "
              "for the solution. Table 'c' not exists");
    // Only the prefix is fixed; the rest of the message comes from the server.
    EXPECT_EQ(handler.messages[1].rfind("View 'v': ", 0), 0u) << handler.messages[1];
    EXPECT_TRUE(server.take_reports().empty());
}

}  // namespace
