// Servers that refuse writes for reasons that are not the rows' own: a
// binary log in STATEMENT format under READ COMMITTED (every INSERT into an
// InnoDB table is refused), rows another session holds locked, and a
// server in read_only mode. Such a refusal
// ends its table at once with one message (in mode 1 the table keeps its
// earlier rows), or the run where every table would meet it; the check
// before anything is written finds a read-only server the login may not
// write to. A MyISAM table that fills keeps the rows written before the
// refusal, and they are counted; a DROP DATABASE the server carries out
// only in part is told as such.

#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_mariadb;
using tarnwell::test::mysql_user;

// INSERT statements the server has run or refused since it started.
long inserts(my_client& my) {
    return std::stol(my.rows("SHOW GLOBAL STATUS LIKE 'Com_insert'").at(0).at(1).value_or("0"));
}

// The destination database `db` with table a holding four rows, written by
// `admin` (whose session may write to the binary log).
void make_destination(my_client& admin, const std::string& db) {
    admin.run("DROP DATABASE IF EXISTS `" + db + "`");
    admin.run("CREATE DATABASE `" + db + "`");
    admin.run("CREATE TABLE `" + db + "`.a (id int PRIMARY KEY, v text) ENGINE=InnoDB");
    admin.run("INSERT INTO `" + db + "`.a VALUES (1, 'old'), (2, 'old'), (3, 'old'), (4, 'old')");
}

TEST(BinaryLog, ARefusedTableEndsAtItsFirstRefusalWithOneMessageAndModeOneKeepsItsRows) {
    // Every INSERT into an InnoDB table is refused (error 1665); CREATE
    // TABLE and RENAME TABLE are not. A small max_allowed_packet sends the
    // 1,000 rows of a in several statements.
    extra_mariadb server({"--log-bin", "--binlog-format=STATEMENT", "--server-id=1",
                          "--transaction-isolation=READ-COMMITTED", "--max-allowed-packet=65536"});
    pg_database pg("binlog");
    pg.run(R"(
        CREATE TABLE a (id int PRIMARY KEY, v text);
        INSERT INTO a SELECT g, repeat('v', 100) FROM generate_series(1, 1000) g;
        CREATE TABLE b (id int PRIMARY KEY, v text);
        INSERT INTO b SELECT g, 'w' FROM generate_series(1, 5) g;
    )");
    my_client admin(server.login());
    admin.run("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    const std::string db = unique_name("binlog");
    struct mode_case {
        int mode;
        const char* a_outcome;  // the context of a's message
        const char* b_outcome;
    };
    const mode_case cases[] = {
        {1, "a (table a is not replaced and keeps its earlier rows)",
         "b (table b is incomplete: 0 rows were written)"},
        {3,
         "a (table a is incomplete: 0 rows of this run were written beside the rows it held, "
         "which are kept as they were)",
         "b (table b is incomplete: 0 rows were written)"},
        {4,
         "a (table a is incomplete: 0 rows of this run were written or updated; the other rows "
         "it held are kept as they were)",
         "b (table b is incomplete: 0 rows were written)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        make_destination(admin, db);
        const long before = inserts(admin);
        const run_result r =
            run_agent(join(join(pg.options(), my_options(server.login(), db)),
                           {"--schema=public", "--mode=" + std::to_string(c.mode)}));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // One message for each table, none for a row.
        EXPECT_EQ(lines_with(r.out, "Error:").size(), 2u) << r.out;
        EXPECT_TRUE(lines_with(r.out, "record #").empty()) << r.out;
        const std::string refused =
            ": The MySQL server refused to write the rows of this table: none of its ";
        const std::string words =
            " rows were written. Server message: Cannot execute statement: impossible to write "
            "to binary log since BINLOG_FORMAT = STATEMENT";
        EXPECT_NE(r.out.find(c.a_outcome + refused + "1000" + words), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.b_outcome + refused + "5" + words), std::string::npos) << r.out;
        // The first refused statement of each table is its last.
        EXPECT_LE(inserts(admin) - before, 2) << r.out;
        EXPECT_EQ(admin.rows("SELECT id, v FROM `" + db + "`.a ORDER BY id"),
                  (std::vector<row>{{"1", "old"}, {"2", "old"}, {"3", "old"}, {"4", "old"}}));
        EXPECT_EQ(admin.rows("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = '" +
                             db + "' ORDER BY 1"),
                  (std::vector<row>{{"a"}, {"b"}}))
            << "no new table left behind";
    }

    // Rows refused each for its own value (every row over max_allowed_packet)
    // leave the new table empty: it never takes the place of a table whose
    // source had rows.
    pg.run(R"(
        CREATE TABLE big (id int PRIMARY KEY, v text);
        INSERT INTO big SELECT g, repeat('x', 70000) FROM generate_series(1, 2) g;
    )");
    admin.run("CREATE TABLE `" + db + "`.big (id int PRIMARY KEY, v text) ENGINE=InnoDB");
    admin.run("INSERT INTO `" + db + "`.big VALUES (7, 'kept')");
    temp_folder dir;
    write_file(dir.file("tables"), "big\n");
    const run_result r =
        run_agent(join(join(pg.options(), my_options(server.login(), db)),
                       {"--schema=public", "--mode=1", "--tab_file=" + dir.file("tables")}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(lines_with(r.out, "Transferred value is too big").size(), 2u) << r.out;
    EXPECT_NE(r.out.find("Error:\nbig: None of the 2 rows of this run were written: table big is "
                         "not replaced and keeps its earlier rows."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(admin.rows("SELECT id, v FROM `" + db + "`.big"), (std::vector<row>{{"7", "kept"}}));
    admin.run("DROP DATABASE `" + db + "`");
}

TEST(LockWait, ATimeOutEndsTheTableAtItsFirstRowInModesThreeAndFour) {
    // Each row would wait a second for the rows another session holds locked.
    extra_mariadb server({"--innodb-lock-wait-timeout=1"});
    pg_database pg("lock_wait");
    pg.run(R"(
        CREATE TABLE a (id int PRIMARY KEY, v text);
        INSERT INTO a SELECT g, 'new' FROM generate_series(1, 300) g;
    )");
    my_client admin(server.login());
    const std::string db = unique_name("lock_wait");
    for (const int mode : {3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        make_destination(admin, db);
        my_client holder(server.login());
        holder.run("BEGIN");
        holder.rows("SELECT * FROM `" + db + "`.a FOR UPDATE");
        const long before = inserts(admin);
        const run_result r = run_agent(join(join(pg.options(), my_options(server.login(), db)),
                                            {"--schema=public", "--mode=" + std::to_string(mode)}));
        holder.run("ROLLBACK");
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(lines_with(r.out, "Error:").size(), 1u) << r.out;
        const std::string kept =
            mode == 3 ? "written beside the rows it held, which are kept as they were"
                      : "written or updated; the other rows it held are kept as they were";
        EXPECT_NE(r.out.find("a (table a is incomplete: 0 rows of this run were " + kept +
                             "): The MySQL server refused to write the rows of this table: none "
                             "of its 300 rows were written. Server message: Lock wait timeout "
                             "exceeded"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(inserts(admin) - before, 1) << "one wait, not one for each row";
        EXPECT_EQ(admin.rows("SELECT COUNT(*) FROM `" + db + "`.a"), (std::vector<row>{{"4"}}));
    }
    admin.run("DROP DATABASE `" + db + "`");
}

TEST(ReadOnly, ALoginThatMayNotWriteThereIsStoppedBeforeAnythingChangesInEveryMode) {
    extra_mariadb server({"--read-only"});
    pg_database pg("read_only");
    pg.run(R"(
        CREATE TABLE a (id int PRIMARY KEY, v text);
        INSERT INTO a SELECT g, 'new' FROM generate_series(1, 300) g;
    )");
    my_client admin(server.login());
    const std::string db = unique_name("read_only");
    make_destination(admin, db);
    mysql_user writer(admin, "writer", {"ALL ON `" + db + "`.*"});
    // A login whose rights come through its default role is told so too.
    admin.run("CREATE ROLE IF NOT EXISTS tvr_read_only_role");
    admin.run("GRANT ALL ON `" + db + "`.* TO tvr_read_only_role");
    mysql_user roled(admin, "roled", {"tvr_read_only_role"});
    admin.run("SET DEFAULT ROLE tvr_read_only_role FOR '" + roled.name() + "'@'%'");

    for (const int mode : {0, 1, 3, 4}) {
        for (const mysql_user* login : {&writer, &roled}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + login->name());
            const long before = inserts(admin);
            const run_result r =
                run_agent(join(join(pg.options(), my_options(login->login(server.login()), db)),
                               {"--schema=public", "--mode=" + std::to_string(mode)}));
            EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
            EXPECT_EQ(lines_with(r.out, "Error:").size(), 1u) << r.out;
            EXPECT_NE(r.out.find("Error:\nThe MySQL server is in read_only mode, and the MySQL "
                                 "login " +
                                 login->name() +
                                 "@% lacks the READ_ONLY ADMIN privilege that writes there; "
                                 "nothing was changed. Ask for the privilege or choose a server "
                                 "that takes writes."),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(inserts(admin), before);
            EXPECT_EQ(admin.rows("SELECT COUNT(*) FROM `" + db + "`.a WHERE v = 'old'"),
                      (std::vector<row>{{"4"}}));
            EXPECT_EQ(admin.rows("SELECT table_name FROM information_schema.tables WHERE "
                                 "table_schema = '" +
                                 db + "'"),
                      (std::vector<row>{{"a"}}));
        }
    }

    // With READ_ONLY ADMIN the login writes there.
    admin.run("GRANT READ_ONLY ADMIN ON *.* TO '" + writer.name() + "'@'%'");
    const run_result r =
        run_agent(join(join(pg.options(), my_options(writer.login(server.login()), db)),
                       {"--schema=public", "--mode=3"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(admin.rows("SELECT COUNT(*) FROM `" + db + "`.a"), (std::vector<row>{{"300"}}));
    admin.run("DROP DATABASE `" + db + "`");
    admin.run("DROP ROLE tvr_read_only_role");
}

// Tables without keys (--skip_idx) are MyISAM, which keeps the rows a
// refused statement wrote before the refusal: with 2-byte data pointers a
// table's data file stops at 64 KiB, partway through the one statement of
// its 2,000 rows. The count told is what the table holds.
TEST(FullTable, TheRowsAMyisamTableKeptOfARefusedStatementAreCounted) {
    extra_mariadb server({"--myisam-data-pointer-size=2"});
    pg_database pg("full");
    pg.run(R"(
        CREATE TABLE big (id int, v text);
        INSERT INTO big SELECT g, repeat('v', 200) FROM generate_series(1, 2000) g;
    )");
    my_client admin(server.login());
    const std::string db = unique_name("full");
    const run_result r = run_agent(join(join(pg.options(), my_options(server.login(), db)),
                                        {"--schema=public", "--skip_idx"}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string held = admin.value("SELECT COUNT(*) FROM `" + db + "`.big");
    const int kept = std::stoi(held);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 2000);
    EXPECT_NE(r.out.find("big (table big is incomplete: " + held +
                         " rows were written): The MySQL server refused to write the rows of "
                         "this table: " +
                         std::to_string(2000 - kept) +
                         " of its 2000 rows were not written. Server message: The table 'big' "
                         "is full"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("none of its"), std::string::npos) << r.out;
    admin.run("DROP DATABASE `" + db + "`");
}

// MariaDB drops every table of a database, then its folder: a file or
// folder there that is not the server's own keeps the folder (error 1010).
// The run says what the drop left against what the database held: the
// tables it lost, never that it was not changed; and a drop given up before
// it removed a table is told as one that changed nothing.
TEST(DropDatabase, ADropThatEndsEarlyIsToldWithWhatTheDatabaseHolds) {
    pg_database pg("drop");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1);");
    my_client my;
    my_database dest("drop");
    my.run("CREATE DATABASE `" + dest.name() + "`");
    my.run("CREATE TABLE `" + dest.name() + "`.keep (id int PRIMARY KEY)");
    my.run("INSERT INTO `" + dest.name() + "`.keep VALUES (1)");
    const std::filesystem::path stray =
        std::filesystem::path(my.value("SELECT @@datadir")) / dest.name() / "stray";
    std::filesystem::create_directory(stray);
    const run_result r =
        run_agent(join(join(pg.options(), dest.options()), {"--schema=public", "--mode=0"}));
    std::filesystem::remove(stray);
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.err.find("Error dropping database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nothing was converted, but the MySQL database '" + dest.name() +
                         "' was being dropped when this error came and lost tables: table keep "
                         "is gone, and it holds no table now."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("was not changed"), std::string::npos) << r.err;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                       dest.name() + "'"),
              "0");

    // A drop the server gives up at the login's own lock_wait_timeout (2
    // seconds) while another session holds a table locked removed no table:
    // the database was not changed, whatever the letter case of its tables.
    extra_mariadb server({"--lock-wait-timeout=2"});
    my_client admin(server.login()), locker(server.login());
    const std::string db = unique_name("drop_locked");
    admin.run("CREATE DATABASE `" + db + "`");
    admin.run("CREATE TABLE `" + db + "`.keep (id int PRIMARY KEY)");
    admin.run("INSERT INTO `" + db + "`.keep VALUES (7)");
    admin.run("CREATE TABLE `" + db + "`.Other (id int PRIMARY KEY)");
    for (const char* lock : {"READ", "WRITE"}) {
        SCOPED_TRACE(lock);
        locker.run("LOCK TABLES `" + db + "`.keep " + lock);
        const run_result locked = run_agent(join(join(pg.options(), my_options(server.login(), db)),
                                                 {"--schema=public", "--mode=0"}));
        locker.run("UNLOCK TABLES");
        EXPECT_EQ(locked.code, exit_fatal) << locked.out << locked.err;
        EXPECT_NE(locked.err.find("Lock wait timeout exceeded; try restarting transaction. "
                                  "Nothing was converted; the MySQL database '" +
                                  db +
                                  "' was not changed: the drop ended before it removed any of "
                                  "its tables."),
                  std::string::npos)
            << locked.err;
        EXPECT_EQ(locked.err.find("lost tables"), std::string::npos) << locked.err;
        EXPECT_EQ(admin.rows("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = '" +
                             db + "' ORDER BY 1"),
                  (std::vector<row>{{"keep"}, {"Other"}}));
        EXPECT_EQ(admin.value("SELECT id FROM `" + db + "`.keep"), "7");
    }
    admin.run("DROP DATABASE `" + db + "`");
}

}  // namespace
