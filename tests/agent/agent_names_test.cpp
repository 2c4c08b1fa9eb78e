// Table, column and index names MySQL takes differently from PostgreSQL,
// and tables it cannot hold, through the server and through a dump file
// loaded by the mariadb client: every table arrives under a name the run
// tells, the same on every run, and a table MySQL cannot hold is reported
// while the others still arrive.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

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
                              "Table \"a.b\".\"c\" is written as a.b.c_eeccde82\n"
                              "Converting table a.b.c(2 records)\n");
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db, true), names({"a.b.c", "a.b.c_eeccde82"})) << db;
    // The table of the dotted schema is the one renamed, on every run.
    expect_same_rows(pg, "SELECT id::text, v FROM \"a.b\".c ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.`a.b.c_eeccde82` ORDER BY id");
    expect_same_rows(pg, "SELECT id::text, v FROM a.\"b.c\" ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.`a.b.c` ORDER BY id");
}

// A schema a.b with a table c beside a schema a with a table b.c: whatever
// names the table (the schema option, a table list, the quoted form), the
// run reads the table it names and never the other, whose schema and name
// join alike.
TEST(Names, ATableOfASchemaWithADotIsNeverTakenForTheTableItsJoinedNameReaches) {
    pg_database pg("dotted");
    pg.run(R"(
        CREATE SCHEMA "a.b";
        CREATE SCHEMA a;
        CREATE TABLE "a.b".c (id integer PRIMARY KEY, right_col text);
        INSERT INTO "a.b".c VALUES (1, 'RIGHT'), (2, 'RIGHT2');
        CREATE TABLE a."b.c" (id integer, wrong_col numeric(5,1), extra text);
        INSERT INTO a."b.c" VALUES (100, 1.5, 'WRONG');
    )");
    temp_folder dir;
    const auto list = [&](const std::string& name, const std::string& text) {
        write_file(dir.file(name), text);
        return "--tab_file=" + dir.file(name);
    };
    struct table {
        const char* name;  // in MySQL
        bool dotted_schema;
    };
    const struct {
        std::vector<std::string> options;
        std::string out;  // after the header
        std::vector<table> tables;
    } cases[] = {
        {{"--schema=a.b"}, "(1 tables)\nConverting table c(2 records)\n", {{"c", true}}},
        {{"--schema=a.b", list("c", "c\n")},
         "(1 tables)\nConverting table c(2 records)\n",
         {{"c", true}}},
        {{"--schema=a", list("b.c", "b.c\n")},
         "(1 tables)\nConverting table b.c(1 records)\n",
         {{"b.c", false}}},
        // Across schemas the quoted forms name each table, under the names
        // a run of every table gives them.
        {{list("quoted", "\"a\".\"b.c\"\n\"a.b\".\"c\"\n")},
         "(2 tables)\nConverting table \"a\".\"b.c\"(1 records)\n"
         "Converting table \"a.b\".\"c\"(2 records)\n"
         "Table \"a.b\".\"c\" is written as a.b.c_eeccde82\n",
         {{"a.b.c", false}, {"a.b.c_eeccde82", true}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front());
        my_database server("dotted" + std::to_string(n)), loaded("dotted_dump" + std::to_string(n));
        ++n;
        const converted r = convert_both_ways(pg, server, loaded, c.options);
        for (const run_result* run : {&r.server, &r.dump}) {
            EXPECT_EQ(run->code, 0) << run->out << run->err;
            EXPECT_EQ(run->out, "Converting database " + pg.name() + c.out);
        }
        std::vector<row> expected;
        for (const auto& t : c.tables)
            expected.push_back({t.name});
        for (const auto& db : r.databases)
            EXPECT_EQ(tables_of(db, true), expected) << db;
        for (const auto& t : c.tables) {
            const std::string from = std::string("FROM `db`.`") + t.name + "` ORDER BY id";
            if (t.dotted_schema)
                expect_same_rows(pg, "SELECT id::text, right_col FROM \"a.b\".c ORDER BY id", r,
                                 "SELECT CAST(id AS CHAR), right_col " + from);
            else
                expect_same_rows(
                    pg, "SELECT id::text, wrong_col::text, extra FROM a.\"b.c\" ORDER BY id", r,
                    "SELECT CAST(id AS CHAR), CAST(wrong_col AS CHAR), extra " + from);
        }
    }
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
                              "Table \"t😀\" is written as t__a8ce7d84\n"
                              "Column \"c😀\" of table \"t😀\" is written as c_\n"
                              "Column \"𝐀b\" of table \"t😀\" is written as _b\n");
    }
    my_client my;
    for (const auto& db : c.databases) {
        EXPECT_EQ(tables_of(db, true), names({"t__a8ce7d84"})) << db;
        EXPECT_EQ(my.rows("SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                          "table_schema = '" +
                          db + "' ORDER BY index_name"),
                  names({"i_", "PRIMARY"}))
            << db;
    }
    expect_same_rows(
        pg, "SELECT id::text, \"c😀\", \"𝐀b\"::text FROM \"t😀\" ORDER BY id", c,
        "SELECT CAST(id AS CHAR), c_, CAST(_b AS CHAR) FROM `db`.t__a8ce7d84 ORDER BY id");
}

TEST(Names, EveryRenamedTableAndColumnIsToldWithItsNewName) {
    // PostgreSQL keeps 63 bytes of a name; joined to its schema across
    // schemas, the name passes MySQL's 64 characters and is cut, leaving
    // room for the hash of a renamed name.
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
    const std::string cut = "public." + std::string(48, 'l') + "_13adbb78";
    for (const run_result* r : {&c.server, &c.dump}) {
        // A rename alone is no error.
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(3 tables)\n"
                              "Converting table public.a/b(1 records)\n"
                              "Table \"public\".\"a/b\" is written as public.a_b_72274b4d\n"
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
        EXPECT_EQ(tables_of(db, true), names({"public.a_b_72274b4d", cut.c_str(), "public.plain"}))
            << db;
    expect_same_rows(pg, "SELECT id::text, \"Foo\"::text, foo::text, \"x+y\" FROM \"a/b\"", c,
                     "SELECT CAST(id AS CHAR), CAST(Foo AS CHAR), CAST(foo00000 AS CHAR), x_y "
                     "FROM `db`.`public.a_b_72274b4d`");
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
    const std::string told = "Table \"Item\" is written as Item_ca88c9d7\n";
    my_database server("stable"), loaded("stable_dump");
    const converted c = convert_both_ways(pg, server, loaded, {"--schema=public"});
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_NE(r->out.find(told), std::string::npos) << r->out;
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db, true), names({"Item_ca88c9d7", "item"})) << db;

    // Again into the database the first run wrote: the same tables are
    // replaced (mode 1) or kept (mode 2), and no other table appears.
    my_client my;
    for (const char* mode : {"--mode=1", "--mode=2"}) {
        const run_result again =
            run_agent(join(join(pg.options(), server.options()), {"--schema=public", mode}));
        EXPECT_EQ(again.code, 0) << mode << again.out << again.err;
        EXPECT_EQ(tables_of(server.name(), true), names({"Item_ca88c9d7", "item"})) << mode;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + server.name() + "`.item"), "2") << mode;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + server.name() + "`.Item_ca88c9d7"), "1")
            << mode;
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
    for (const char* create : {"CREATE TABLE `Item_ca88c9d7`", "CREATE TABLE `item`"}) {
        EXPECT_NE(c.dump_text.find(create), std::string::npos) << create;
        EXPECT_NE(text.find(create), std::string::npos) << create;
    }
    expect_same_rows(pg, "SELECT id::text, v FROM item ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.item ORDER BY id");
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
        EXPECT_EQ(tables_of(db, true), names({"kept"})) << db;
    expect_same_rows(pg, "SELECT id::text, v FROM kept ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.kept ORDER BY id");
}

// The issue of stable names seen by a user: tables added to the source, a
// source table named as another's renamed table, and runs that take only
// some tables all land in the tables the first run made, and no run writes
// one table's rows into another's.
TEST(Names, EveryRunWritesATableIntoTheSameMySQLTableWhateverTheSelectionAndTheOthers) {
    pg_database pg("selected");
    pg.run(R"(
        CREATE TABLE "t'9" (id integer PRIMARY KEY, v text);
        INSERT INTO "t'9" VALUES (1, 't''9');
        CREATE TABLE "t;9" (id integer PRIMARY KEY, v text);
        INSERT INTO "t;9" VALUES (2, 't;9');
        CREATE TABLE "Case" (id integer PRIMARY KEY, v text);
        INSERT INTO "Case" VALUES (3, 'Case');
        CREATE TABLE "case" (id integer PRIMARY KEY, v text);
        INSERT INTO "case" VALUES (4, 'case');
    )");
    my_database server("selected");
    my_client my;
    // Each MySQL table with the source tables whose rows it holds.
    auto holders = [&] {
        std::vector<row> out;
        for (const row& t : tables_of(server.name(), true)) {
            for (const row& v : my.rows("SELECT DISTINCT v FROM `" + server.name() + "`.`" + *t[0] +
                                        "` ORDER BY v"))
                out.push_back({t[0], v[0]});
        }
        return out;
    };
    const std::vector<row> first = {{"Case_360c922d", "Case"},
                                    {"case", "case"},
                                    {"t_9_1587851a", "t;9"},
                                    {"t_9_1590bdd6", "t'9"}};
    const run_result r = run_agent(join(join(pg.options(), server.options()), {"--schema=public"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(holders(), first);

    // A table named as the old numbered rename was, and one named as a
    // renamed table is: each gets a table of its own.
    pg.run(R"(
        CREATE TABLE t_900000 (id integer PRIMARY KEY, v text);
        INSERT INTO t_900000 VALUES (5, 't_900000');
        CREATE TABLE t_9_1590bdd6 (id integer PRIMARY KEY, v text);
        INSERT INTO t_9_1590bdd6 VALUES (6, 't_9_1590bdd6');
        INSERT INTO "t'9" VALUES (7, 't''9');
        INSERT INTO "case" VALUES (8, 'case');
        INSERT INTO "Case" VALUES (9, 'Case');
    )");
    temp_folder dir;
    struct selection_case {
        std::string tables;  // the table-list file; empty: every table
        std::vector<std::string> added;
    };
    const selection_case selections[] = {
        {"case\n", {"case:8"}},
        {"Case\n", {"Case_360c922d:9"}},
        {"", {"t_900000:5", "t_9_1590bdd6:7", "t_9_1590bdd6_8b49ae24:6"}},
    };
    for (const auto& c : selections) {
        SCOPED_TRACE(c.tables);
        std::vector<std::string> options = {"--schema=public", "--mode=3"};
        if (!c.tables.empty()) {
            write_file(dir.file("tables"), c.tables);
            options.push_back("--tab_file=" + dir.file("tables"));
        }
        const run_result again = run_agent(join(join(pg.options(), server.options()), options));
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        for (const auto& added : c.added) {
            const auto colon = added.find(':');
            EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + server.name() + "`.`" +
                               added.substr(0, colon) + "` WHERE id = " + added.substr(colon + 1)),
                      "1")
                << added;
        }
    }
    EXPECT_EQ(holders(), (std::vector<row>{{"Case_360c922d", "Case"},
                                           {"case", "case"},
                                           {"t_900000", "t_900000"},
                                           {"t_9_1587851a", "t;9"},
                                           {"t_9_1590bdd6", "t'9"},
                                           {"t_9_1590bdd6_8b49ae24", "t_9_1590bdd6"}}));
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + server.name() + "`.`t_9_1590bdd6`"), "2");

    // A dump of one table names it as the server run did.
    const std::string file = dir.file("one.sql");
    write_file(dir.file("tables"), "t;9\n");
    const run_result dump =
        run_agent(join(pg.options(), {"--dump", "--dest=" + file, "--schema=public",
                                      "--tab_file=" + dir.file("tables")}));
    EXPECT_EQ(dump.code, 0) << dump.out << dump.err;
    EXPECT_NE(read_file(file).find("CREATE TABLE `t_9_1587851a`"), std::string::npos);
}

// A dump that creates its database names it after the file: a name MySQL
// refuses stops the run before the file is written, as a server run stops
// on a destination name the server refuses; a name it takes loads.
TEST(Names, ADatabaseNameMySQLRefusesStopsTheRunBeforeAnythingIsWritten) {
    pg_database pg("dbname");
    pg.run("CREATE TABLE t (id integer PRIMARY KEY); INSERT INTO t VALUES (1);");
    temp_folder dir;
    const std::string profile = dir.file("create.tvr");
    const auto pl = tarnwell::test::pg_login();
    write_file(profile, "[Generic settings]\r\nsrc=" + pg.name() +
                            "\r\n[pgs settings]\r\nhost=" + pl.host + "\r\nuser=" + pl.user +
                            "\r\npassword=" + pl.password + "\r\nport=" + std::to_string(pl.port) +
                            "\r\nschema=public\r\n[MySQL settings]\r\ndump create database=1\r\n");
    for (const std::string& name :
         {std::string("trailing "), std::string(65, 'n'), std::string("astral\xF0\x9F\x98\x80")}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name + ".sql");
        const run_result r = run_agent({"--profile=" + profile, "--dump", "--dest=" + file});
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_NE(r.out.find("The dump file would create the database '" + name +
                             "', a name MySQL refuses"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(::access(file.c_str(), F_OK), 0) << file;

        const auto login = tarnwell::test::my_login();
        const run_result server = run_agent(
            join(pg.options(), {"--mysqlh=" + login.host, "--myport=" + std::to_string(login.port),
                                "--mysqlu=" + login.user, "--mysqlp=" + login.password,
                                "--dest=" + name, "--schema=public"}));
        EXPECT_EQ(server.code, exit_fatal) << server.out << server.err;
        // "Incorrect database name", or the server's word on the character.
        EXPECT_EQ(server.out.rfind("Error:\n", 0), 0u) << server.out;
        EXPECT_EQ(server.out.find("Converting"), std::string::npos) << server.out;
    }

    my_database taken("dbname ok");
    const std::string file = dir.file(taken.name() + ".sql");
    const run_result r = run_agent({"--profile=" + profile, "--dump", "--dest=" + file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    my_client my;
    my.run("CREATE DATABASE `" + taken.name() + "`");
    std::string output;
    EXPECT_EQ(load_dump(file, taken.name(), output), 0) << output;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + taken.name() + "`.t"), "1");
}

// A renamed name carries 8 hex digits of a hash: two names that give the
// same stem and the same digits (a pair found by search) would share one
// MySQL table, so the later one is reported and not converted.
TEST(Names, TwoTablesWhoseRenamedNamesMeetNeverShareATable) {
    pg_database pg("meet");
    pg.run(R"(
        CREATE TABLE "t''|?`;" (id integer PRIMARY KEY, v text);
        INSERT INTO "t''|?`;" VALUES (1, 'first');
        CREATE TABLE "t'`|:::" (id integer PRIMARY KEY, v text);
        INSERT INTO "t'`|:::" VALUES (2, 'second');
    )");
    my_database server("meet"), loaded("meet_dump");
    const converted c = convert_both_ways(pg, server, loaded, {"--schema=public"});
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(2 tables)\n"
                              "Converting table t''|?`;(1 records)\n"
                              "Table \"t''|?`;\" is written as t_______0126a061\n"
                              "Error:\n"
                              "t'`|:::: The MySQL name t_______0126a061 of this table is the name "
                              "of another table of this run: the table is not converted.\n");
    }
    for (const auto& db : c.databases)
        EXPECT_EQ(tables_of(db, true), names({"t_______0126a061"})) << db;
    expect_same_rows(pg, "SELECT id::text, v FROM \"t''|?`;\"", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.t_______0126a061");
}

// Lines of a text, split at line feeds, a carriage return before one dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos;
         from = at + 1, at = text.find('\n', from))
        out.push_back(text.substr(from, at - from - (at > from && text[at - 1] == '\r')));
    return out;
}

TEST(Names, ANameWithALineBreakIsPrintedAndLoggedOnItsOwnLine) {
    pg_database pg("forged");
    pg.run(R"(
        CREATE TABLE "bad
Error: x" (id integer PRIMARY KEY, "day
Error: y" date);
        INSERT INTO "bad
Error: x" VALUES (1, 'infinity');
    )");
    for (const bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump" : "server");
        my_database dest("forged");
        temp_folder dir;
        const std::string log = dir.file("run.log"), file = dir.file("out.sql");
        const run_result r = run_agent(join(
            pg.options(), dump ? std::vector<std::string>{"--dump", "--dest=" + file,
                                                          "--schema=public", "--logfile=" + log}
                               : join(dest.options(), {"--schema=public", "--logfile=" + log})));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("\nConverting table bad?Error: x(1 records)\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nError:\nbad?Error: x, record #1: "), std::string::npos) << r.out;
        const std::string trace = read_file(log);
        EXPECT_NE(trace.find("Converting table bad?Error: x (1 records)\r\n"), std::string::npos)
            << trace;
        // No line of the output or of the log passes for the program's own.
        for (const std::string* text : {&r.out, &trace}) {
            for (const auto& line : lines_of(*text)) {
                if (line.starts_with("Error")) {
                    EXPECT_EQ(line, "Error:") << *text;
                }
            }
        }
        if (dump) {
            my_client().run("CREATE DATABASE `" + dest.name() + "`");
            std::string output;
            EXPECT_EQ(load_dump(file, dest.name(), output), 0) << output;
        }
        EXPECT_EQ(tables_of(dest.name(), true), names({"bad_Error_ x_eff0291d"}));
    }
}

// Names an application framework gives (quoted CamelCase) are kept as they
// are. Only names equal ignoring letter case are told apart, the same way
// whatever the selection and its order: the one all in lower case keeps its
// name and the other gets a hash, so both arrive apart on any server.
TEST(Names, LetterCaseIsKeptAndOnlyNamesEqualIgnoringCaseAreToldApart) {
    pg_database pg("camel");
    pg.run(R"(
        CREATE TABLE "User" (id integer PRIMARY KEY, name text);
        INSERT INTO "User" VALUES (1, 'ann');
        CREATE TABLE "Post" (id integer PRIMARY KEY, "userId" integer REFERENCES "User" (id),
                             title text);
        INSERT INTO "Post" VALUES (10, 1, 'hello');
        CREATE TABLE "Foo" (id integer PRIMARY KEY, v text);
        INSERT INTO "Foo" VALUES (1, 'Foo');
        CREATE TABLE foo (id integer PRIMARY KEY, v text);
        INSERT INTO foo VALUES (2, 'foo');
    )");
    const std::string told = "Table \"Foo\" is written as Foo_6e2974ce\n";
    const std::string told_across = "Table \"public\".\"Foo\" is written as public.Foo_e71dd2d0\n";
    struct selection_case {
        const char* name;
        bool across;         // every schema, not --schema=public
        std::string tables;  // the table-list file; empty: every table
        std::vector<row> arrived;
        const std::string* shown;  // the one rename line, if any
    };
    const selection_case cases[] = {
        {"every table", false, "", names({"Foo_6e2974ce", "Post", "User", "foo"}), &told},
        {"Foo alone", false, "Foo\n", names({"Foo_6e2974ce"}), &told},
        {"foo alone", false, "foo\n", names({"foo"}), nullptr},
        {"User alone", false, "User\n", names({"User"}), nullptr},
        {"foo, then Foo", false, "foo\nFoo\n", names({"Foo_6e2974ce", "foo"}), &told},
        {"Foo, then foo", false, "Foo\nfoo\n", names({"Foo_6e2974ce", "foo"}), &told},
        {"every schema", true, "",
         names({"public.Foo_e71dd2d0", "public.Post", "public.User", "public.foo"}), &told_across},
        {"every schema, Foo alone", true, "public.Foo\n", names({"public.Foo_e71dd2d0"}),
         &told_across},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        temp_folder dir;
        std::vector<std::string> options;
        if (!k.across)
            options.push_back("--schema=public");
        if (!k.tables.empty()) {
            write_file(dir.file("tables"), k.tables);
            options.push_back("--tab_file=" + dir.file("tables"));
        }
        my_database server("camel"), loaded("camel_dump");
        const converted c = convert_both_ways(pg, server, loaded, options);
        for (const run_result* r : {&c.server, &c.dump}) {
            EXPECT_EQ(r->code, 0) << r->out << r->err;
            const auto at = r->out.find(" is written as ");
            if (!k.shown) {
                EXPECT_EQ(at, std::string::npos) << r->out;
                continue;
            }
            EXPECT_NE(r->out.find(*k.shown), std::string::npos) << r->out;
            EXPECT_EQ(r->out.find(" is written as ", at + 1), std::string::npos) << r->out;
        }
        EXPECT_EQ(c.load_code, 0);
        for (const auto& db : c.databases)
            EXPECT_EQ(tables_of(db, true), k.arrived) << db;
        if (k.tables.empty() && !k.across) {
            expect_same_rows(pg,
                             "SELECT p.title, u.name FROM \"Post\" p JOIN \"User\" u ON "
                             "u.id = p.\"userId\"",
                             c,
                             "SELECT p.title, u.name FROM `db`.Post p JOIN `db`.User u ON u.id "
                             "= p.userId");
            expect_same_rows(pg, "SELECT v FROM \"Foo\"", c, "SELECT v FROM `db`.Foo_6e2974ce");
            expect_same_rows(pg, "SELECT v FROM foo", c, "SELECT v FROM `db`.foo");
        }
    }
}

// Names MySQL refuses only when it makes the table's file: the prefix of an
// old server's names, and a name whose encoded file name is too long. Each
// gets a safe name with its line, and the tables after them arrive too.
TEST(Names, NamesRefusedOnlyForTheTablesFileGetASafeName) {
    pg_database pg("file_names");
    const std::string hyphens(51, '-');
    pg.run(
        "CREATE TABLE \"#mysql50#x\" (id integer PRIMARY KEY);"
        "INSERT INTO \"#mysql50#x\" VALUES (1);"
        "CREATE TABLE \"" +
        hyphens +
        "\" (id integer PRIMARY KEY);"
        "INSERT INTO \"" +
        hyphens +
        "\" VALUES (2);"
        "CREATE TABLE later (id integer PRIMARY KEY);"
        "INSERT INTO later VALUES (3);");
    const std::string cut = "____" + std::string(47, '-') + "_1bcd0efd";
    my_database server("file_names"), loaded("file_names_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_NE(r->out.find("Table \"#mysql50#x\" is written as _mysql50#x_eb300b88\n"),
                  std::string::npos)
            << r->out;
        EXPECT_NE(r->out.find("Table \"" + hyphens + "\" is written as " + cut + "\n"),
                  std::string::npos)
            << r->out;
    }
    EXPECT_EQ(c.load_code, 0);
    for (const auto& db : c.databases) {
        EXPECT_EQ(tables_of(db, true), names({cut.c_str(), "_mysql50#x_eb300b88", "later"})) << db;
        my_client my;
        EXPECT_EQ(my.value("SELECT CONCAT(a.id, b.id, l.id) FROM `" + db + "`.`" + cut + "` a, `" +
                           db + "`.`_mysql50#x_eb300b88` b, `" + db + "`.later l"),
                  "213");
    }
}

}  // namespace

namespace {

// A table named twice in a selection, under one spelling or under two
// ("A"."b" and A.b name one table), is one entry: converted once, counted
// once, and no report of a name taken by another table. Whether the names
// come from a table list file or from a profile's selection (which refuses
// a key given twice).
TEST(Names, ATableListedUnderTwoSpellingsIsOneEntry) {
    pg_database pg("spellings");
    pg.run(R"(
        CREATE SCHEMA "A";
        CREATE TABLE "A".b (id integer PRIMARY KEY);
        INSERT INTO "A".b VALUES (1), (2);
        CREATE TABLE public.c (id integer PRIMARY KEY);
        INSERT INTO public.c VALUES (3);
    )");
    const struct {
        const char* name;
        const char* lines;
        bool in_profile;  // a profile refuses a key given twice
    } lists[] = {
        {"two spellings", "\"A\".\"b\"\nA.b\npublic.c\n", true},
        {"two spellings, the bare one first", "public.c\nA.b\n\"A\".\"b\"\n", true},
        {"one spelling twice", "A.b\npublic.c\nA.b\n", false},
    };
    for (const bool profile : {false, true}) {
        for (const auto& list : lists) {
            if (profile && !list.in_profile)
                continue;
            SCOPED_TRACE(std::string(list.name) + (profile ? ", profile" : ", table list file"));
            my_database target("spellings");
            temp_folder dir;
            run_result r;
            if (profile) {
                std::string selected;
                for (std::string_view rest = list.lines; !rest.empty();) {
                    const auto end = rest.find('\n');
                    selected += std::string(rest.substr(0, end)) + "=\r\n";
                    rest.remove_prefix(end + 1);
                }
                const std::string file = write_profile(dir, pg, target, 0, selected);
                std::string text = read_file(file);
                text.replace(text.find("schema=public"), 13, "schema=");
                write_file(file, text);
                r = run_agent({"--profile=" + file});
            } else {
                const std::string tabs = dir.file("tabs.txt");
                write_file(tabs, list.lines);
                r = run_agent(join(join(pg.options(), target.options()), {"--tab_file=" + tabs}));
            }
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(r.out.rfind("Converting database " + pg.name() + "(2 tables)\n", 0), 0u)
                << r.out;
            EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(tables_of(target.name(), true), names({"A.b", "public.c"}));
            my_client my;
            EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.`A.b`"), "2");
        }
    }
}

// A listed name whose table the source lacks, beside a table it holds of
// that name in another letter case (t9 and T9, Up and up, only the first
// there): the missing one takes no MySQL name from the other. It is told as
// missing, never as a clash, and the table that is there is converted, from
// a table list and from a profile's selection, into a server and into a
// dump file.
TEST(Names, ANameThatMatchesNoTableTakesNoNameFromOneThatDoes) {
    pg_database pg("variants");
    pg.run(R"(
        CREATE TABLE t9 (id integer PRIMARY KEY);
        INSERT INTO t9 VALUES (1), (2);
        CREATE TABLE "Up" (id integer PRIMARY KEY);
        INSERT INTO "Up" VALUES (3);
    )");
    const struct {
        const char* present;
        const char* missing;
        const char* rows;
    } pairs[] = {{"t9", "T9", "2"}, {"Up", "up", "1"}};
    for (const auto& pair : pairs) {
        for (const bool profile : {false, true}) {
            SCOPED_TRACE(std::string(pair.present) + " and " + pair.missing +
                         (profile ? ", profile" : ", table list file"));
            my_database server("variants"), loaded("variants_dump");
            temp_folder dir;
            std::vector<std::string> source;
            if (profile) {
                source = {"--profile=" + write_profile(dir, pg, server, 0,
                                                       std::string(pair.present) + "=\r\n" +
                                                           pair.missing + "=\r\n")};
            } else {
                const std::string tabs = dir.file("tabs.txt");
                write_file(tabs, std::string(pair.present) + "\n" + pair.missing + "\n");
                source = join(pg.options(), {"--tab_file=" + tabs});
            }
            const converted c = convert_both_ways(source, server, loaded);
            for (const run_result* r : {&c.server, &c.dump}) {
                EXPECT_EQ(r->code, 1) << r->out << r->err;
                EXPECT_EQ(r->err, "Table public." + std::string(pair.missing) + " not exists\n");
                EXPECT_EQ(r->out, "Converting database " + pg.name() +
                                      "(1 tables)\n"
                                      "Converting table " +
                                      pair.present + "(" + pair.rows + " records)\n");
            }
            my_client my;
            for (const auto& db : c.databases) {
                EXPECT_EQ(tables_of(db, true), names({pair.present})) << db;
                EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.`" + pair.present + "`"),
                          pair.rows)
                    << db;
            }
        }
    }
}

}  // namespace
