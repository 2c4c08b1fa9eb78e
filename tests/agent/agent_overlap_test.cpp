// Mode 1 runs that meet other sessions at the destination: two runs into
// one database started together, a table another session drops or renames
// while its new rows are written, and a server switched to read_only during
// the run. Each ends with every table whole, and with messages that say
// what the database holds, a table left behind included.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "agent_fixture.hpp"
#include "support/connections_free.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_mariadb;
using tarnwell::test::mysql_user;

// Twenty tables with a primary key and twenty without, of 3,000 rows each.
// The second of two runs started together waits for the first to end, so
// neither meets the other's new tables: no table ends empty or with its
// rows twice, and none is left behind.
TEST(Overlap, TwoModeOneRunsStartedTogetherLeaveEveryTableWhole) {
    pg_database pg("overlap");
    std::vector<row> names;
    for (int i = 0; i < 20; ++i) {
        for (const char* kind : {"k", "n"}) {
            const std::string name = kind + std::string(i < 10 ? "0" : "") + std::to_string(i);
            names.push_back({name});
            pg.run("CREATE TABLE " + name + " (id int" +
                   (kind == std::string("k") ? " PRIMARY KEY" : "") + ", v text); INSERT INTO " +
                   name + " SELECT g, 'v' || g FROM generate_series(1, 3000) g;");
        }
    }
    std::sort(names.begin(), names.end());
    my_database target("overlap");
    const auto options = join(join(pg.options(), target.options()), {"--schema=public"});
    ASSERT_EQ(run_agent(join(options, {"--mode=0"})).code, 0);
    my_client my;
    for (const int apart_ms : {0, 20, 40}) {
        SCOPED_TRACE("apart " + std::to_string(apart_ms) + " ms");
        temp_folder dir;
        const pid_t first = spawn_agent(join(options, {"--mode=1"}), dir.file("out1"), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(apart_ms));
        const pid_t second = spawn_agent(join(options, {"--mode=1"}), dir.file("out2"), "");
        const int codes[] = {wait_exit_code(first), wait_exit_code(second)};
        for (int i = 0; i < 2; ++i) {
            const std::string out = read_file(dir.file(i == 0 ? "out1" : "out2"));
            // A machine so slow that the first run outlasts the second's
            // wait stops the second with nothing changed.
            if (codes[i] == exit_fatal) {
                EXPECT_NE(out.find("Another run is replacing tables of the MySQL database '" +
                                   target.name() + "'"),
                          std::string::npos)
                    << out;
                EXPECT_NE(out.find("Nothing was converted; the MySQL database '" + target.name() +
                                   "' was not changed."),
                          std::string::npos)
                    << out;
            } else {
                EXPECT_EQ(codes[i], 0) << out;
                EXPECT_EQ(out.find("Error"), std::string::npos) << out;
            }
        }
        EXPECT_EQ(tables_of(target.name()), names);
        for (const auto& name : names) {
            EXPECT_EQ(my.rows("SELECT COUNT(*), COUNT(DISTINCT id), SUM(v = CONCAT('v', id)) "
                              "FROM `" +
                              target.name() + "`.`" + *name[0] + "`"),
                      (std::vector<row>{{"3000", "3000", "3000"}}))
                << *name[0];
        }
    }
}

// Whether a session of database `db` is in `state` with a statement like
// `info` (tests of other databases run at the same time).
bool session_waits(my_client& my, const std::string& db, const std::string& state,
                   const std::string& info) {
    return !my.rows("SELECT id FROM information_schema.processlist WHERE db = '" + db +
                    "' AND state = '" + state + "' AND info LIKE '" + info + "'")
                .empty();
}

// Waits up to a minute for `seen`; false when it never came.
bool comes_within_a_minute(const std::function<bool()>& seen) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!seen()) {
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Two runs of a login the server lets open two connections at once (its own
// MAX_USER_CONNECTIONS or the server's max_user_connections) or two an hour,
// or of an ordinary login on a server with two connections free: each run
// holds one connection, so both convert. A run started while the first
// waits for another session's lock of its table converts (mode 0 into
// another database), and the first converts once the lock goes; a mode 1
// run into the same database waits for the first (held at its swap), then
// converts; runs one after the other each take one connection of the hour.
TEST(Overlap, TwoRunsConvertWhereTheLoginOrTheServerHasNoConnectionToSpare) {
    pg_database pg("spare");
    pg.run(
        "CREATE TABLE t (id int PRIMARY KEY, v text);"
        "INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 3000) g;");
    // Every login of the second is let open two connections: the test's own
    // sessions there are two.
    extra_mariadb roomy({}), limiting({"--max-user-connections=2"});
    enum class runs { at_once, into_one_database, one_after_the_other };
    struct two_runs_case {
        const char* name;
        const extra_mariadb* server;  // null: the test server
        const char* limits;           // after CREATE USER
        int free;                     // the server's connections left free (0: as started)
        runs how;
    };
    const two_runs_case cases[] = {
        {"MAX_USER_CONNECTIONS 2", nullptr, " WITH MAX_USER_CONNECTIONS 2", 0, runs::at_once},
        {"MAX_USER_CONNECTIONS 2, mode 1 into one database", nullptr,
         " WITH MAX_USER_CONNECTIONS 2", 0, runs::into_one_database},
        {"MAX_CONNECTIONS_PER_HOUR 2", nullptr, " WITH MAX_CONNECTIONS_PER_HOUR 2", 0,
         runs::one_after_the_other},
        {"the server's max_user_connections 2", &limiting, "", 0, runs::at_once},
        {"a server with two connections free", &roomy, "", 2, runs::at_once},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = c.server ? c.server->login() : tarnwell::test::my_login();
        my_client admin(server), holder(server);
        const std::string first = unique_name("spare"), second = unique_name("spare");
        const mysql_user user(
            admin, "spare",
            {"ALL PRIVILEGES ON `" + first + "`.*", "ALL PRIVILEGES ON `" + second + "`.*"},
            c.limits);
        for (const auto& db : {first, second}) {
            admin.run("CREATE DATABASE `" + db + "`");
            admin.run("CREATE TABLE `" + db + "`.t (id int PRIMARY KEY, v text) ENGINE=InnoDB");
        }
        std::optional<tarnwell::test::connections_free> few;
        if (c.free != 0)
            few.emplace(admin, server, c.free);
        const auto options = [&](const std::string& db, int mode) {
            return join(join(pg.options(), my_options(user.login(server), db)),
                        {"--schema=public", "--mode=" + std::to_string(mode)});
        };
        temp_folder dir;
        const std::string out1 = dir.file("out1"), out2 = dir.file("out2");
        int codes[2] = {-1, -1};
        switch (c.how) {
            case runs::at_once: {
                holder.run("LOCK TABLES `" + first + "`.t WRITE");
                const pid_t waiting = spawn_agent(options(first, 3), out1, "");
                EXPECT_TRUE(comes_within_a_minute([&] {
                    return session_waits(admin, first, "Waiting for table metadata lock", "%");
                })) << read_file(out1);
                codes[1] = wait_exit_code(spawn_agent(options(second, 0), out2, ""));
                holder.run("UNLOCK TABLES");
                codes[0] = wait_exit_code(waiting);
                break;
            }
            case runs::into_one_database: {
                admin.run("INSERT INTO `" + first + "`.t VALUES (1, 'old')");
                holder.run("LOCK TABLES `" + first + "`.t READ");
                const pid_t swapping = spawn_agent(options(first, 1), out1, "");
                EXPECT_TRUE(comes_within_a_minute([&] {
                    return session_waits(admin, first, "Waiting for table metadata lock",
                                         "RENAME TABLE%");
                })) << read_file(out1);
                const pid_t behind = spawn_agent(options(first, 1), out2, "");
                EXPECT_TRUE(comes_within_a_minute([&] {
                    return !admin
                                .rows(
                                    "SELECT id FROM information_schema.processlist WHERE "
                                    "state = 'User lock' AND info LIKE '%GET_LOCK%' AND user "
                                    "= '" +
                                    user.name() + "'")
                                .empty();
                })) << read_file(out2);
                holder.run("UNLOCK TABLES");
                codes[0] = wait_exit_code(swapping);
                codes[1] = wait_exit_code(behind);
                break;
            }
            case runs::one_after_the_other:
                codes[0] = wait_exit_code(spawn_agent(options(first, 0), out1, ""));
                codes[1] = wait_exit_code(spawn_agent(options(second, 0), out2, ""));
                break;
        }
        few.reset();
        EXPECT_EQ(codes[0], 0) << read_file(out1);
        EXPECT_EQ(codes[1], 0) << read_file(out2);
        const std::string other = c.how == runs::into_one_database ? first : second;
        for (const auto& db : {first, other}) {
            EXPECT_EQ(admin.rows("SHOW TABLES FROM `" + db + "`"), (std::vector<row>{{"t"}}));
            EXPECT_EQ(admin.value("SELECT COUNT(*) FROM `" + db + "`.t WHERE v = CONCAT('v', id)"),
                      "3000");
        }
        for (const auto& db : {first, second})
            admin.run("DROP DATABASE IF EXISTS `" + db + "`");
    }
}

// The session of database `db` that waits for a table's metadata lock.
std::optional<std::string> waiting_for_table(my_client& my, const std::string& db) {
    const auto r = my.rows(
        "SELECT id FROM information_schema.processlist WHERE db = '" + db +
        "' AND state = 'Waiting for table metadata lock' AND (info LIKE 'RENAME TABLE%' OR info "
        "LIKE 'DROP TABLE%')");
    if (r.empty())
        return std::nullopt;
    return r[0][0];
}

// Another session drops or renames table big while the run writes its new
// rows: the new table takes its name and the message says why. The run is
// held at its swap by a lock the test's session takes on big, which drops
// or renames it before it lets go.
TEST(Overlap, ATableDroppedOrRenamedDuringTheRunGetsTheNewRowsAndSaysSo) {
    pg_database pg("gone");
    pg.run(R"(
        CREATE TABLE big (id int PRIMARY KEY, v text);
        INSERT INTO big SELECT g, 'new' FROM generate_series(1, 20000) g;
        CREATE TABLE other (id int PRIMARY KEY, v text);
        INSERT INTO other VALUES (1, 'new');
    )");
    struct gone_case {
        const char* name;
        bool renamed;            // to moved, else dropped
        std::vector<row> after;  // the tables of the database afterwards
    };
    const gone_case cases[] = {
        {"dropped", false, {{"big"}, {"other"}}},
        {"renamed", true, {{"big"}, {"moved"}, {"other"}}},
    };
    for (const auto& c : cases) {
        for (const bool referenced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (referenced ? ", referenced" : ""));
            my_database target("gone");
            const auto options = join(join(pg.options(), target.options()), {"--schema=public"});
            ASSERT_EQ(run_agent(join(options, {"--mode=0"})).code, 0);
            my_client my;
            const std::string db = "`" + target.name() + "`";
            my.run("UPDATE " + db + ".big SET v = 'old'");
            if (referenced) {
                // Swapped by a DROP and a RENAME of its own: the DROP
                // waits.
                my.run("CREATE TABLE " + db +
                       ".child (id int PRIMARY KEY, big_id int, FOREIGN KEY (big_id) "
                       "REFERENCES big (id)) ENGINE=InnoDB");
            }
            my_client holder;
            holder.run("LOCK TABLES " + db + ".big WRITE");
            my_client watcher;
            const run_result r = run_acting_once(
                join(options, {"--mode=1"}),
                [&](const std::string&) { return waiting_for_table(watcher, target.name()); },
                [&](pid_t, const std::string&) {
                    holder.run("SET foreign_key_checks = 0");
                    holder.run(c.renamed ? "ALTER TABLE " + db + ".big RENAME TO " + db + ".moved"
                                         : "DROP TABLE " + db + ".big");
                    holder.run("UNLOCK TABLES");
                },
                "the run never waited for table big");
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_EQ(lines_with(r.out, "Error:").size(), 1u) << r.out;
            EXPECT_NE(r.out.find("Error:\nbig: Table big was dropped or renamed by another "
                                 "session during the run: the new table takes its name, holding "
                                 "the 20000 rows of this run."),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(my.rows("SELECT COUNT(*), MIN(v), MAX(v) FROM " + db + ".big"),
                      (std::vector<row>{{"20000", "new", "new"}}));
            auto after = c.after;
            if (referenced)
                after.insert(after.begin() + 1, row{"child"});
            EXPECT_EQ(tables_of(target.name()), after) << "no new table left behind";
        }
    }
}

// The server is switched to read_only while the run writes table big, as
// a login without READ_ONLY ADMIN: the run ends there and big keeps its
// rows; its new table, which the server no longer lets the run drop, is
// named on the console with why it is there.
TEST(Overlap, ANewTableTheServerKeepsFromBeingDroppedIsNamedWithWhy) {
    extra_mariadb server({});
    pg_database pg("left");
    pg.run(R"(
        CREATE TABLE big (id int PRIMARY KEY, v text);
        INSERT INTO big SELECT g, repeat('n', 50) FROM generate_series(1, 60000) g;
        CREATE TABLE next (id int PRIMARY KEY);
        INSERT INTO next VALUES (1);
    )");
    my_client admin(server.login());
    const std::string db = unique_name("left");
    admin.run("CREATE DATABASE `" + db + "`");
    admin.run("CREATE TABLE `" + db + "`.big (id int PRIMARY KEY, v text)");
    admin.run("INSERT INTO `" + db + "`.big VALUES (1, 'old')");
    mysql_user writer(admin, "writer", {"ALL ON `" + db + "`.*"});
    const run_result r = run_acting_once(
        join(join(pg.options(), my_options(writer.login(server.login()), db)),
             {"--schema=public", "--mode=1"}),
        [](const std::string& out_file) -> std::optional<std::string> {
            if (read_file(out_file).find("Converting table big") == std::string::npos)
                return std::nullopt;
            return std::string();
        },
        [&](pid_t, const std::string&) { admin.run("SET GLOBAL read_only = 1"); },
        "the run never started table big");
    admin.run("SET GLOBAL read_only = 0");
    const auto left = admin.rows(
        "SELECT table_name FROM information_schema.tables WHERE "
        "table_schema = '" +
        db + "' AND table_name LIKE 'tvr\\_new\\_%'");
    ASSERT_EQ(left.size(), 1u) << r.out;
    const std::string name = *left[0][0];
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.out.find("Error:\nbig (table big is not replaced and keeps its earlier rows): "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Error:\nbig: The new table " + name +
                         " of this run could not be dropped and is left in the MySQL database '" +
                         db + "': table big keeps its earlier rows, and " + name +
                         " holds rows of this run only; drop it when they are not needed. Server "
                         "message: The MariaDB server is running with the --read-only option"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(admin.rows("SELECT id, v FROM `" + db + "`.big"), (std::vector<row>{{"1", "old"}}));
    admin.run("DROP DATABASE `" + db + "`");
}

}  // namespace
