// A run waits for another session's lock at the destination as the login's
// own lock_wait_timeout and innodb_lock_wait_timeout say, each for its own
// kind of lock, whatever the server's speed: a bound of 0 fails at once, a
// longer one waits, and a statement keeps its place in the server's queue,
// so readers who come later never starve a swap. A login the server lets
// open one connection only (no KILL QUERY can come) keeps the same bounds.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_mariadb;

enum class lock_kind { row, table };

// Holds a lock of `db`.t: a row lock on row 1 (SELECT ... FOR UPDATE) or
// the table (LOCK TABLES WRITE), for `held` from now (`then` runs
// meanwhile, from a thread of its own), or without it until it goes.
class held_lock {
  public:
    held_lock(const tarnwell::test::server_login& login, const std::string& db, lock_kind kind,
              std::optional<std::chrono::milliseconds> held, std::function<void()> then = {})
        : holder_(login), kind_(kind) {
        if (kind == lock_kind::row) {
            holder_.run("BEGIN");
            holder_.rows("SELECT * FROM `" + db + "`.t WHERE id = 1 FOR UPDATE");
        } else {
            holder_.run("LOCK TABLES `" + db + "`.t WRITE");
        }
        if (!held)
            return;
        release_ = std::thread([this, held, then] {
            const auto until = std::chrono::steady_clock::now() + *held;
            if (then)
                then();
            std::this_thread::sleep_until(until);
            let_go();
        });
    }
    ~held_lock() {
        if (release_.joinable())
            release_.join();
        let_go();
    }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

  private:
    void let_go() {
        if (std::exchange(held_, false))
            holder_.run(kind_ == lock_kind::row ? "ROLLBACK" : "UNLOCK TABLES");
    }

    my_client holder_;
    lock_kind kind_;
    bool held_ = true;
    std::thread release_;
};

// The process id of an extra server's mariadbd.
pid_t server_pid(const tarnwell::test::extra_server& server) {
    std::ifstream file(server.folder().file("my/mariadbd.pid"));
    long pid = 0;
    file >> pid;
    return static_cast<pid_t>(pid);
}

// Mode 3 into an existing t (3,000 rows, row 1 already there) while another
// session holds a lock of t (5 s, or until the run ends where it must
// fail): the run waits where the login's own
// bound for that kind of lock is longer (a server paused a moment meanwhile
// changes nothing), and fails with the server's time-out where it is
// shorter, after the login's own bound, as a login of another program
// would. Ordinary logins (a stop sends KILL QUERY over a second connection)
// and logins limited to one connection (the session shortens its waits and
// sends a statement again, each kind bounded as the login's) alike.
TEST(LockWaits, EachKindOfWaitKeepsTheLoginsOwnBound) {
    pg_database pg("own_bounds");
    pg.run(
        "CREATE TABLE t (id int PRIMARY KEY, v text);"
        "INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 3000) g;");
    struct bound_case {
        const char* name;
        std::vector<std::string> server_options;
        lock_kind kind;
        bool paused;  // the server stops for 2 s during the wait
        bool converts;
    };
    const bound_case cases[] = {
        {"table lock bound 0, row lock", {"--lock-wait-timeout=0"}, lock_kind::row, false, true},
        {"table lock bound 0, table lock",
         {"--lock-wait-timeout=0"},
         lock_kind::table,
         false,
         false},
        {"row lock bound 2, row lock",
         {"--innodb-lock-wait-timeout=2"},
         lock_kind::row,
         false,
         false},
        {"row lock bound 2, table lock",
         {"--innodb-lock-wait-timeout=2"},
         lock_kind::table,
         false,
         true},
        {"defaults, row lock", {}, lock_kind::row, false, true},
        {"defaults, table lock, server paused", {}, lock_kind::table, true, true},
    };
    for (const auto& c : cases) {
        extra_mariadb server(c.server_options);
        my_client admin(server.login());
        for (const bool one_connection : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (one_connection ? ", one connection" : ""));
            const std::string db = unique_name("own_bounds");
            admin.run("CREATE DATABASE `" + db + "`");
            admin.run("CREATE TABLE `" + db + "`.t (id int PRIMARY KEY, v text) ENGINE=InnoDB");
            admin.run("INSERT INTO `" + db + "`.t VALUES (1, 'v1')");
            std::optional<tarnwell::test::mysql_user> limited;
            auto login = server.login();
            if (one_connection) {
                limited.emplace(admin, "one_conn",
                                std::vector<std::string>{"ALL PRIVILEGES ON `" + db + "`.*"},
                                " WITH MAX_USER_CONNECTIONS 1");
                login = limited->login(server.login());
            }
            const auto started = std::chrono::steady_clock::now();
            run_result r;
            {
                // The server stops for 2 s, 1.5 s into the lock.
                const auto pause = [pid = server_pid(server)] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    ::kill(pid, SIGSTOP);
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    ::kill(pid, SIGCONT);
                };
                const held_lock lock(
                    server.login(), db, c.kind,
                    c.converts ? std::optional(std::chrono::milliseconds(5000)) : std::nullopt,
                    c.paused ? std::function<void()>(pause) : std::function<void()>());
                r = run_agent(join(join(pg.options(), my_options(login, db)),
                                   {"--schema=public", "--mode=3"}));
            }
            const auto took = std::chrono::steady_clock::now() - started;
            if (c.converts) {
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_EQ(admin.value("SELECT COUNT(*) FROM `" + db + "`.t"), "3000");
                EXPECT_GE(took, std::chrono::seconds(5)) << "the run did not wait for the lock";
            } else {
                EXPECT_EQ(r.code, 1) << r.out << r.err;
                EXPECT_NE(r.out.find("Lock wait timeout exceeded"), std::string::npos) << r.out;
            }
            admin.run("DROP DATABASE `" + db + "`");
        }
    }
}

// Three clients read t in overlapping 3 s queries, a second apart, over and
// over, as users of a reporting copy do. A mode 0 run (DROP DATABASE) or a
// mode 1 run (RENAME TABLE) waits in the server's queue ahead of the
// readers that come after it, and gets its lock when the readers before it
// end: the run ends in seconds with every row, never starved.
TEST(LockWaits, ARunOverATableOthersReadEndsPromptly) {
    pg_database pg("readers");
    pg.run(
        "CREATE TABLE album (id int PRIMARY KEY, v text);"
        "INSERT INTO album SELECT g, 'v' || g FROM generate_series(1, 200) g;");
    my_client my;
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        my_database dest("readers");
        const std::string db = "`" + dest.name() + "`";
        my.run("CREATE DATABASE " + db);
        my.run("CREATE TABLE " + db + ".album (id int PRIMARY KEY, v text) ENGINE=InnoDB");
        my.run("INSERT INTO " + db + ".album VALUES (1, 'old')");
        std::atomic<bool> reading{true};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i) {
            readers.emplace_back([&, i] {
                std::this_thread::sleep_for(std::chrono::seconds(i));
                my_client reader;
                while (reading) {
                    try {
                        reader.rows("SELECT SLEEP(3) FROM " + db + ".album LIMIT 1");
                    } catch (const std::exception&) {
                        // The database or table is away a moment.
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            });
        }
        // Every reader is at it.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        temp_folder dir;
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = spawn_agent(join(join(pg.options(), dest.options()),
                                             {"--schema=public", "--mode=" + std::to_string(mode)}),
                                        dir.file("out"), dir.file("err"));
        const int code = exit_code_within(child, std::chrono::seconds(60));
        const auto took = std::chrono::steady_clock::now() - started;
        reading = false;
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(code, 0) << read_file(dir.file("out")) << read_file(dir.file("err"));
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM " + db + ".album"), "200");
    }
}

}  // namespace
