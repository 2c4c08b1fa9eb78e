// Table, column and index names MySQL takes differently from PostgreSQL,
// and tables it cannot hold, through the server and through a dump file
// loaded by the mariadb client: every table arrives under a name the run
// tells, the same on every run, and a table MySQL cannot hold is reported
// while the others still arrive.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

std::vector<row> tables_of(const std::string& db) {
    my_client my;
    return my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" + db +
                   "' ORDER BY BINARY table_name");
}

std::vector<row> names(std::initializer_list<const char*> list) {
    std::vector<row> out;
    for (const char* n : list)
        out.push_back({std::string(n)});
    return out;
}

TEST(Names, TablesWhoseSchemaAndNameJoinAlikeBothArriveAcrossSchemas) {
    pg_database pg("joined");
    pg.run(R"(
        CREATE SCHEMA "a.b";
        CREATE SCHEMA a;
        CREATE TABLE "a.b".c (id integer PRIMARY KEY, v text);
        INSERT INTO "a.b".c VALUES (1, 'dotted schema');
        CREATE TABLE a."b.c" (id integer PRIMARY KEY, v text);
        INSERT INTO a."b.c" VALUES (2, 'dotted table'), (3, 'second');
    )");
    my_database server("joined"), loaded("joined_dump");
    const converted c = convert_both_ways(pg, server, loaded, {});
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(2 tables)\n"
                              "Converting table \"a.b\".\"c\"(1 records)\n"
                              "Converting table a.b.c(2 records)\n"
                              "Table \"a\".\"b.c\" is written as a.b.c00000\n");
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db), names({"a.b.c", "a.b.c00000"})) << db;
    expect_same_rows(pg, "SELECT id::text, v FROM \"a.b\".c ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.`a.b.c` ORDER BY id");
    expect_same_rows(pg, "SELECT id::text, v FROM a.\"b.c\" ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.`a.b.c00000` ORDER BY id");
}

TEST(Names, CharactersBeyondTheBmpInTableColumnAndIndexNamesAreReplaced) {
    pg_database pg("astral");
    pg.run(R"(
        CREATE TABLE "t😀" (id integer PRIMARY KEY, "c😀" text, "𝐀b" integer);
        CREATE INDEX "i😀" ON "t😀" ("c😀");
        INSERT INTO "t😀" VALUES (1, 'value 😀 kept', 5), (2, NULL, NULL);
    )");
    my_database server("astral"), loaded("astral_dump");
    const converted c = convert_both_ways(pg, server, loaded, {"--schema=public"});
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(1 tables)\n"
                              "Converting table t😀(2 records)\n"
                              "Table \"t😀\" is written as t_\n"
                              "Column \"c😀\" of table \"t😀\" is written as c_\n"
                              "Column \"𝐀b\" of table \"t😀\" is written as _b\n");
    }
    my_client my;
    for (const auto& db : c.databases) {
        EXPECT_EQ(tables_of(db), names({"t_"})) << db;
        EXPECT_EQ(my.rows("SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                          "table_schema = '" +
                          db + "' ORDER BY index_name"),
                  names({"i_", "PRIMARY"}))
            << db;
    }
    expect_same_rows(pg, "SELECT id::text, \"c😀\", \"𝐀b\"::text FROM \"t😀\" ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), c_, CAST(_b AS CHAR) FROM `db`.t_ ORDER BY id");
}

TEST(Names, EveryRenamedTableAndColumnIsToldWithItsNewName) {
    // PostgreSQL keeps 63 bytes of a name; joined to its schema across
    // schemas, the name passes MySQL's 64 characters and is cut.
    const std::string long_name(63, 'l');
    pg_database pg("told");
    pg.run(R"(
        CREATE TABLE "a/b" (id integer PRIMARY KEY, "Foo" integer, foo integer, "x+y" text);
        INSERT INTO "a/b" VALUES (1, 10, 20, 'plus');
        CREATE TABLE plain (id integer);
        INSERT INTO plain VALUES (7);
        CREATE TABLE ")" +
           long_name + R"(" (id integer);
        INSERT INTO ")" +
           long_name + R"(" VALUES (8);
    )");
    my_database server("told"), loaded("told_dump");
    const converted c = convert_both_ways(pg, server, loaded, {});
    const std::string cut = "public." + std::string(56, 'l');
    for (const run_result* r : {&c.server, &c.dump}) {
        // A rename alone is no error.
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(3 tables)\n"
                              "Converting table public.a/b(1 records)\n"
                              "Table \"public\".\"a/b\" is written as public.a_b\n"
                              "Column \"foo\" of table \"public\".\"a/b\" is written as foo00000\n"
                              "Column \"x+y\" of table \"public\".\"a/b\" is written as x_y\n"
                              "Converting table public." +
                              long_name + "(1 records)\nTable \"public\".\"" + long_name +
                              "\" is written as " + cut +
                              "\n"
                              "Converting table public.plain(1 records)\n");
        EXPECT_EQ(r->err, "");
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db), names({"public.a_b", cut.c_str(), "public.plain"})) << db;
    expect_same_rows(pg, "SELECT id::text, \"Foo\"::text, foo::text, \"x+y\" FROM \"a/b\"", c,
                     "SELECT CAST(id AS CHAR), CAST(Foo AS CHAR), CAST(foo00000 AS CHAR), x_y "
                     "FROM `db`.`public.a_b`");
    expect_same_rows(pg, "SELECT id::text FROM \"" + long_name + "\"", c,
                     "SELECT CAST(id AS CHAR) FROM `db`.`" + cut + "`");
}

TEST(Names, RenamesDependOnTheSourceAloneSoAReRunFindsItsTables) {
    pg_database pg("stable");
    pg.run(R"(
        CREATE TABLE "Item" (id integer PRIMARY KEY, v text);
        INSERT INTO "Item" VALUES (1, 'upper');
        CREATE TABLE item (id integer PRIMARY KEY, v text);
        INSERT INTO item VALUES (2, 'lower'), (3, 'lower too');
    )");
    const std::string told = "Table \"item\" is written as item00000\n";
    my_database server("stable"), loaded("stable_dump");
    const converted c = convert_both_ways(pg, server, loaded, {"--schema=public"});
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_NE(r->out.find(told), std::string::npos) << r->out;
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db), names({"Item", "item00000"})) << db;

    // Again into the database the first run wrote: the same tables are
    // replaced (mode 1) or kept (mode 2), and no other table appears.
    my_client my;
    for (const char* mode : {"--mode=1", "--mode=2"}) {
        const run_result again =
            run_agent(join(join(pg.options(), server.options()), {"--schema=public", mode}));
        EXPECT_EQ(again.code, 0) << mode << again.out << again.err;
        EXPECT_EQ(tables_of(server.name()), names({"Item", "item00000"})) << mode;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + server.name() + "`.item00000"), "2") << mode;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + server.name() + "`.Item"), "1") << mode;
    }
    // A second dump names its tables as the first did.
    temp_folder dir;
    const std::string file = dir.file("again.sql");
    const run_result dump =
        run_agent(join(pg.options(), {"--dump", "--dest=" + file, "--schema=public"}));
    EXPECT_EQ(dump.code, 0) << dump.out << dump.err;
    EXPECT_NE(dump.out.find(told), std::string::npos) << dump.out;
    tarnwell::test::expect_dump_loads(file);
    const std::string text = read_file(file);
    for (const char* create : {"CREATE TABLE `Item`", "CREATE TABLE `item00000`"}) {
        EXPECT_NE(c.dump_text.find(create), std::string::npos) << create;
        EXPECT_NE(text.find(create), std::string::npos) << create;
    }
    expect_same_rows(pg, "SELECT id::text, v FROM item ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.item00000 ORDER BY id");
}

TEST(Names, ATableWithoutColumnsIsReportedWithItsRowsAndTheOthersArrive) {
    pg_database pg("columnless");
    pg.run(R"(
        CREATE TABLE bare ();
        INSERT INTO bare DEFAULT VALUES;
        INSERT INTO bare DEFAULT VALUES;
        INSERT INTO bare DEFAULT VALUES;
        CREATE TABLE dropped (x integer);
        INSERT INTO dropped VALUES (1), (2);
        ALTER TABLE dropped DROP COLUMN x;
        CREATE TABLE kept (id integer PRIMARY KEY, v text);
        INSERT INTO kept VALUES (1, 'one'), (2, 'two');
    )");
    my_database server("columnless"), loaded("columnless_dump");
    const converted c = convert_both_ways(pg, server, loaded, {"--schema=public"});
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(3 tables)\n"
                              "Error:\n"
                              "bare: A table without columns cannot be created in MySQL: its 3 "
                              "records are not converted.\n"
                              "Error:\n"
                              "dropped: A table without columns cannot be created in MySQL: its 2 "
                              "records are not converted.\n"
                              "Converting table kept(2 records)\n");
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db), names({"kept"})) << db;
    expect_same_rows(pg, "SELECT id::text, v FROM kept ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.kept ORDER BY id");
}

}  // namespace
