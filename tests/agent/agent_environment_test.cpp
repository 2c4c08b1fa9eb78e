// The program as administrators run it: from a scheduler with its standard
// streams closed, short of memory, as a user who may not read every file.
// Its messages never reach the dump file or a connection, running out of
// memory is told with what the run leaves, and a file it cannot use is
// named with the reason.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_fixture.hpp"
#include "support/unprivileged.hpp"

namespace {

using namespace agent_test;
namespace fs = std::filesystem;

std::vector<row> rows_of(const std::string& select) {
    my_client my;
    return my.rows("SELECT " + select);
}

bool has_table(const std::string& db, const std::string& table) {
    my_client my;
    return !my.rows("SELECT 1 FROM information_schema.tables WHERE table_schema = '" + db +
                    "' AND table_name = '" + table + "'")
                .empty();
}

// ---- Standard streams closed ----

struct closed_case {
    const char* name;
    std::vector<int> closed;
    bool dump;
};

// A listed table the source lacks makes the program write to its standard
// error stream while the run is connected, and every table its standard
// output: with either closed, a dump file or a connection opened in its
// place took those lines. Now they go nowhere and the run ends as it would
// with its streams open.
TEST(ClosedStreams, TheRunEndsAsWithItsStreamsOpen) {
    const closed_case cases[] = {
        {"stdout, dump", {1}, true},
        {"stderr, dump", {2}, true},
        {"all three, dump", {0, 1, 2}, true},
        {"stdout and stderr, server", {1, 2}, false},
    };
    pg_database pg("closed");
    pg.run(
        "CREATE TABLE t1 (id int PRIMARY KEY, v text);"
        "INSERT INTO t1 VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    temp_folder dir;
    const std::string list = dir.file("tabs.txt");
    write_file(list, "t1\nnosuch\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("closed"), loaded("closed_load");
        const std::string file = dir.file("out.sql");
        std::vector<std::string> args =
            join(pg.options(), {"--schema=public", "--tab_file=" + list});
        args = join(
            args, c.dump ? std::vector<std::string>{"--dump", "--dest=" + file} : target.options());
        start_options how;
        how.closed = c.closed;
        const run_result r = run_agent(args, how);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const auto open = [&](int fd) {
            return std::find(c.closed.begin(), c.closed.end(), fd) == c.closed.end();
        };
        EXPECT_EQ(r.out.find("Converting table t1(3 records)") != std::string::npos, open(1))
            << r.out;
        EXPECT_EQ(r.err.find("Table public.nosuch not exists") != std::string::npos, open(2))
            << r.err;
        std::string db = target.name();
        if (c.dump) {
            const std::string text = read_file(file);
            EXPECT_EQ(text.find("Converting"), std::string::npos);
            EXPECT_EQ(text.find("not exists"), std::string::npos);
            my_client().run("CREATE DATABASE `" + loaded.name() + "`");
            ASSERT_TRUE(tarnwell::test::expect_dump_loads(file, loaded.name()));
            db = loaded.name();
        }
        EXPECT_EQ(rows_of("id, v FROM `" + db + "`.t1 ORDER BY id"),
                  (std::vector<row>{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
    }
}

// ---- Files the user named ----

// Runs tvragent as the unprivileged user (when the tests run as root): its
// exit code, with its output in `r`.
run_result run_agent_unprivileged(const std::vector<std::string>& args) {
    temp_folder shared;
    fs::permissions(shared.path(), fs::perms::all);
    const std::string out = shared.file("out"), err = shared.file("err");
    run_result r;
    r.code = run_unprivileged([&] {
        const run_result child = run_agent(args);
        write_file(out, child.out);
        write_file(err, child.err);
        return child.code;
    });
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Each file the user names that exists but cannot be used is named with
// the reason, not told as missing.
TEST(UserFiles, AFileThatCannotBeUsedIsNamedWithTheReason) {
    pg_database pg("files");
    pg.run("CREATE TABLE t1 (id int)");
    temp_folder dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    const std::string owners = dir.file("owners.tvr");
    write_file(owners, "[Generic settings]\r\nsrc=x\r\n");
    fs::permissions(owners, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir.path() / "closed");
    fs::permissions(dir.path() / "closed", fs::perms::owner_all);
    const std::string hidden = dir.file("closed/run.tvr");
    write_file(hidden, "[Generic settings]\r\nsrc=x\r\n");
    const std::string tabs = dir.file("tabs.txt");
    write_file(tabs, "t1\n");
    fs::permissions(tabs, fs::perms::owner_read);
    const std::string read_only = dir.file("ro.sql");
    write_file(read_only, "earlier");
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::others_read);
    const std::string log = dir.file("ro.log");
    write_file(log, "");
    fs::permissions(log, fs::perms::owner_read | fs::perms::others_read);

    const std::vector<std::string> dump{"--src=" + pg.name(), "--dump", "--dest=/tmp/x.sql"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"profile of another user",
         {"--profile=" + owners},
         "Profile " + owners + " cannot be read: Permission denied."},
        {"profile in a folder the user may not enter",
         {"--profile=" + hidden},
         "Profile " + hidden + " is in a folder this user may not enter (Permission denied)."},
        {"table list of another user", join(dump, {"--tab_file=" + tabs}),
         "Table names file " + tabs + " cannot be read: Permission denied."},
        {"log file that is read-only", join(dump, {"--logfile=" + log}),
         "Logfile " + log + " is a read-only file."},
        {"dump file that is read-only", join(pg.options(), {"--dump", "--dest=" + read_only}),
         "Destination " + read_only + " is a read-only file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_agent_unprivileged(c.args);
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_EQ(r.err, c.message + "\n");
    }
    EXPECT_EQ(read_file(read_only), "earlier");
}

// --tab_file=<(printf 't1\n') names a pipe: its lines are the table list.
TEST(UserFiles, ATableListFromAPipeIsRead) {
    pg_database pg("pipe");
    pg.run(
        "CREATE TABLE t1 (id int); INSERT INTO t1 VALUES (1), (2);"
        "CREATE TABLE t2 (id int); INSERT INTO t2 VALUES (3)");
    temp_folder dir;
    const std::string fifo = dir.file("tabs");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Written once the program opens it to read; a program that never does
    // fails the test instead of blocking it.
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const std::string list = "t1\n";
                EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the program never opened the pipe";
    });
    const std::string file = dir.file("out.sql");
    const run_result r = run_agent(
        join(pg.options(), {"--schema=public", "--tab_file=" + fifo, "--dump", "--dest=" + file}));
    writer.join();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Converting table t1(2 records)"), std::string::npos) << r.out;
    const std::string text = read_file(file);
    EXPECT_NE(text.find("`t1`"), std::string::npos);
    EXPECT_EQ(text.find("`t2`"), std::string::npos);
}

}  // namespace
