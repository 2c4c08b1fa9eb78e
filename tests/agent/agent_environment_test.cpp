// The program as administrators run it: from a scheduler with its standard
// streams closed, short of memory, as a user who may not read every file.
// Its messages never reach the dump file or a connection, running out of
// memory is told with what the run leaves, and a file it cannot use is
// named with the reason.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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

// ---- Out of memory ----

// blobs: a small row, then three of 3 MiB each; small after it.
void make_blobs(pg_database& pg) {
    pg.run(
        "CREATE TABLE blobs (id int PRIMARY KEY, v text);"
        "INSERT INTO blobs VALUES (1, 'x');"
        "INSERT INTO blobs SELECT n, repeat('b', 3 * 1024 * 1024) FROM generate_series(2, 4) n;"
        "CREATE TABLE small (id int PRIMARY KEY);"
        "INSERT INTO small VALUES (1), (2)");
}

// The program whose allocations of more than 2 MiB fail, as they do when
// its memory runs out while it holds a large value.
start_options short_of_memory() {
    start_options how;
    how.program = TVRAGENT_NEW_LIMIT_PATH;
    how.env = {"TARNWELL_TEST_NEW_LIMIT=2097152"};
    return how;
}

// The run ends at the table it was converting, saying what that table and
// the destination keep and which tables were not converted, as any error
// that ends the run says it.
TEST(OutOfMemory, ToldWithTheTableAndWhatTheDestinationKeeps) {
    pg_database pg("memory");
    make_blobs(pg);
    // The error line, on both streams: the run ended before its end.
    const auto expect_told = [](const run_result& r, const std::string& outcome) {
        const std::string line =
            "blobs (" + outcome +
            "): The program ran out of memory. The run ends here. Not converted: small.\n";
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_NE(r.out.find("Converting table blobs(4 records)\nError:\n" + line),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, line);
    };
    {
        SCOPED_TRACE("mode 0");
        my_database target("memory");
        const run_result r = run_agent(
            join(join(pg.options(), target.options()), {"--schema=public"}), short_of_memory());
        expect_told(r, "table blobs is incomplete: 1 rows were written");
        EXPECT_EQ(rows_of("id FROM `" + target.name() + "`.blobs"), (std::vector<row>{{"1"}}));
        EXPECT_FALSE(has_table(target.name(), "small"));
    }
    {
        SCOPED_TRACE("mode 1");
        my_database target("memory_keep");
        my_client my;
        my.run("CREATE DATABASE `" + target.name() + "`");
        my.run("CREATE TABLE `" + target.name() + "`.blobs (id int PRIMARY KEY, v text)");
        my.run("INSERT INTO `" + target.name() + "`.blobs VALUES (7, 'old'), (8, 'old')");
        const run_result r =
            run_agent(join(join(pg.options(), target.options()), {"--schema=public", "--mode=1"}),
                      short_of_memory());
        expect_told(r, "table blobs is not replaced and keeps its earlier rows");
        EXPECT_EQ(rows_of("id, v FROM `" + target.name() + "`.blobs ORDER BY id"),
                  (std::vector<row>{{"7", "old"}, {"8", "old"}}));
        EXPECT_FALSE(has_table(target.name(), "small"));
    }
    {
        SCOPED_TRACE("dump over an earlier file");
        temp_folder dir;
        const std::string file = dir.file("out.sql");
        write_file(file, "earlier");
        const run_result r = run_agent(
            join(pg.options(), {"--schema=public", "--dump", "--dest=" + file}), short_of_memory());
        expect_told(r,
                    "the dump file was not written; the earlier file of that name is kept as it "
                    "was");
        EXPECT_EQ(read_file(file), "earlier");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.sql"}));
    }
}

// A table of 600 columns with long names: its CREATE TABLE statement and
// its writer's set-up need more than the 400,000 bytes a single allocation
// may take, which every step before them fits in.
TEST(OutOfMemory, WhileATableIsMadeToldWithWhatTheTableHolds) {
    pg_database pg("memory_made");
    std::string columns;
    for (int i = 0; i < 600; ++i)
        columns +=
            (i ? ", c" : "c") + std::to_string(1000 + i) + "_" + std::string(50, 'x') + " int";
    pg.run("CREATE TABLE many (" + columns + "); INSERT INTO many (c1000_" + std::string(50, 'x') +
           ") VALUES (1); CREATE TABLE t1 (id int PRIMARY KEY); INSERT INTO t1 VALUES (1)");
    start_options how = short_of_memory();
    how.env = {"TARNWELL_TEST_NEW_LIMIT=400000"};
    const struct {
        const char* name;
        int mode;
        std::string outcome;
        std::string rows;  // what many holds afterwards
    } cases[] = {
        {"mode 0, a new table", 0, "table many is incomplete: 0 rows were written", "0"},
        {"mode 1, a replacement", 1, "table many is not replaced and keeps its earlier rows", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("memory_made");
        if (c.mode != 0) {
            ASSERT_EQ(
                run_agent(join(join(pg.options(), target.options()), {"--schema=public"})).code, 0);
            my_client().run("INSERT INTO `" + target.name() + "`.many (c1000_" +
                            std::string(50, 'x') + ") VALUES (2)");
        }
        const run_result r =
            run_agent(join(join(pg.options(), target.options()),
                           {"--schema=public", "--mode=" + std::to_string(c.mode)}),
                      how);
        const std::string line = "many (" + c.outcome +
                                 "): The program ran out of memory. The run ends here. Not "
                                 "converted: t1.\n";
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(rows_of("COUNT(*) FROM `" + target.name() + "`.many"),
                  (std::vector<row>{{c.rows}}));
        EXPECT_EQ(
            rows_of(
                "GROUP_CONCAT(table_name ORDER BY table_name) FROM information_schema.tables WHERE "
                "table_schema = '" +
                target.name() + "'"),
            (std::vector<row>{{c.mode == 0 ? "many" : "many,t1"}}));
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// The PostgreSQL client library cannot take in a row larger than the memory
// it may still have, and drops its connection for it: the run tells that
// the program ran out of memory, not that the server was lost.
TEST(OutOfMemory, TheClientLibraryShortOfMemoryIsNotALostServer) {
    if (!address_sanitizer)
        GTEST_SKIP() << "the allocation limit of the client library's malloc is set through "
                        "AddressSanitizer (max_allocation_size_mb); this build has none";
    pg_database pg("memory_client");
    make_blobs(pg);
    my_database target("memory_client");
    start_options how;
    how.env = {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=2"};
    const run_result r =
        run_agent(join(join(pg.options(), target.options()), {"--schema=public"}), how);
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.out.find("Error:\nblobs (table blobs is incomplete: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cannot read the rows of table public.blobs: the program ran out of "
                         "memory ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The run ends here. Not converted: small."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("was lost"), std::string::npos) << r.out;
    EXPECT_FALSE(has_table(target.name(), "small"));
}

// A run under an address-space limit (ulimit -v), started from the
// program built without AddressSanitizer. Between about 26 and 35 MiB a
// small database converted once ended with the bare line "Resource
// temporarily unavailable", exit 255: the threads that watch the source's
// first reads for a stop and read the rows ahead could not map their
// stacks. The run now converts, into a server database and into a dump
// file. (Where even a small stack does not fit, the reads go on without
// the thread; the limits at which that happens leave the run short of
// memory elsewhere too, so no limit shows it alone.)
TEST(AddressSpaceLimit, AThreadThatCannotStartDoesNotFailTheRun) {
    pg_database pg("address_space");
    pg.run(
        "CREATE TABLE t1 (id int PRIMARY KEY, v text);"
        "INSERT INTO t1 SELECT n, 'v' || n FROM generate_series(1, 100) n");
    temp_folder dir;
    for (const rlim_t mib : {31, 32, 33, 34, 35}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        start_options how;
        how.program = TVRAGENT_PLAIN_PATH;
        how.address_space = mib << 20;
        my_database target("address_space");
        const run_result server =
            run_agent(join(join(pg.options(), target.options()), {"--schema=public"}), how);
        EXPECT_EQ(server.code, 0) << server.out << server.err;
        EXPECT_EQ(rows_of("COUNT(*) FROM `" + target.name() + "`.t1"), (std::vector<row>{{"100"}}));
        const std::string dump = dir.file("limit.sql");
        const run_result file =
            run_agent(join(pg.options(), {"--dump", "--dest=" + dump, "--schema=public"}), how);
        EXPECT_EQ(file.code, 0) << file.out << file.err;
        EXPECT_NE(read_file(dump).find("(100, 'v100')"), std::string::npos);
    }
}

// Lower limits, where the program runs short of memory before it converts
// anything (here mostly while it connects): the run says what happened and
// that nothing was converted and nothing changed, never in a system's or a
// library's bare words ("std::bad_alloc", "Resource temporarily
// unavailable"). A limit at which the program cannot even load its
// libraries (exit 127) or they fail as they start, before main, proves
// nothing here and is passed over.
TEST(AddressSpaceLimit, AFailureBeforeTheConversionIsToldWithWhatItLeft) {
    pg_database pg("address_space_low");
    pg.run("CREATE TABLE t1 (id int PRIMARY KEY, v text); INSERT INTO t1 VALUES (1, 'a')");
    temp_folder dir;
    const std::string dump = dir.file("kept.sql");
    int told = 0;
    for (rlim_t kib = 23 * 1024; kib <= 26 * 1024; kib += 128) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        write_file(dump, "earlier");
        start_options how;
        how.program = TVRAGENT_PLAIN_PATH;
        how.address_space = kib << 10;
        const run_result r =
            run_agent(join(pg.options(), {"--dump", "--dest=" + dump, "--schema=public"}), how);
        if (r.code == 127 || r.code == 134 || r.code == 0)
            continue;
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        if (r.out.find("Converting database") != std::string::npos)
            continue;  // the conversion had started
        EXPECT_EQ(read_file(dump), "earlier");
        // The client library's own refusal of the login is told in its
        // words, as any refused login is.
        if (r.err.starts_with("connection to server at "))
            continue;
        ++told;
        EXPECT_NE(r.err.find("the program ran out of memory. Nothing was converted. The dump "
                             "file was not written; the earlier file of that name is kept as it "
                             "was.\n"),
                  std::string::npos)
            << r.out << r.err;
    }
    EXPECT_GT(told, 0) << "no limit of the table ended the run short of memory before it began";
}

// ---- Files the user named ----

// Runs tvragent as the unprivileged user (when the tests run as root),
// from a copy that user can reach wherever the build is: its exit code,
// with its output in `r`.
run_result run_agent_unprivileged(const std::vector<std::string>& args) {
    temp_folder shared;
    fs::permissions(shared.path(), fs::perms::all);
    const std::string out = shared.file("out"), err = shared.file("err");
    start_options how;
    how.program = reachable_copy(TVRAGENT_PATH);
    run_result r;
    r.code = run_unprivileged([&] {
        const run_result child = run_agent(args, how);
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
    const std::string unreadable = dir.file("unreadable.tvr");
    write_file(unreadable, "[Generic settings]\r\nsrc=x\r\n");
    fs::permissions(unreadable, fs::perms::none);
    fs::create_directory(dir.path() / "closed");
    fs::permissions(dir.path() / "closed", fs::perms::owner_all);
    const std::string hidden = dir.file("closed/run.tvr");
    write_file(hidden, "[Generic settings]\r\nsrc=x\r\n");
    const std::string tabs = dir.file("tabs.txt");
    write_file(tabs, "t1\n");
    fs::permissions(tabs, fs::perms::none);
    const std::string read_only = dir.file("ro.sql");
    write_file(read_only, "earlier");
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::others_read);
    const std::string log = dir.file("ro.log");
    write_file(log, "");
    fs::permissions(log, fs::perms::owner_read | fs::perms::others_read);

    // The dump file these cases never reach, in a folder of the test's own
    // that the user may write (a file left in /tmp by another user would
    // be refused first).
    fs::create_directory(dir.path() / "open");
    fs::permissions(dir.path() / "open", fs::perms::all);
    const std::vector<std::string> dump{"--src=" + pg.name(), "--dump",
                                        "--dest=" + dir.file("open/never.sql")};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"profile without read rights",
         {"--profile=" + unreadable},
         "Profile " + unreadable + " cannot be read: Permission denied."},
        {"profile in a folder the user may not enter",
         {"--profile=" + hidden},
         "Profile " + hidden + " is in a folder this user may not enter (Permission denied)."},
        {"table list without read rights", join(dump, {"--tab_file=" + tabs}),
         "Table names file " + tabs + " cannot be read: Permission denied."},
        {"log file that is read-only", join(dump, {"--logfile=" + log}),
         "Logfile " + log + " is a read-only file."},
        {"dump file that is read-only", join(pg.options(), {"--dump", "--dest=" + read_only}),
         "Destination " + read_only +
             " is a read-only file. Nothing was converted. The dump file was not written; the "
             "earlier file of that name is kept as it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_agent_unprivileged(c.args);
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_EQ(r.err, c.message + "\n");
    }
    EXPECT_EQ(read_file(read_only), "earlier");
}

// A dump file its user may write but not read (0222, 0200): the run puts
// its dump in place with that mode and ends as its errors decide (here
// none). The dump was once thrown away at its end, the temporary file
// having taken the mode before it was read again to be flushed.
TEST(UserFiles, ADumpFileTheUserMayWriteButNotReadIsReplacedKeepingItsMode) {
    pg_database pg("write_only");
    pg.run("CREATE TABLE t1 (id int); INSERT INTO t1 VALUES (7), (8)");
    temp_folder dir;
    fs::permissions(dir.path(), fs::perms::all);
    for (const fs::perms mode :
         {fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
          fs::perms::owner_write}) {
        const unsigned bits = static_cast<unsigned>(mode);
        SCOPED_TRACE(bits);
        const std::string dump = dir.file("dump-" + std::to_string(bits) + ".sql");
        write_file(dump, "earlier");
        fs::permissions(dump, mode);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dump.c_str(), 65534, 65534), 0);
        }
        const run_result r =
            run_agent_unprivileged(join(pg.options(), {"--dump", "--dest=" + dump}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(fs::status(dump).permissions(), mode);
        const std::string text = read_file(dump);
        EXPECT_NE(text.find("INSERT INTO `public.t1`(`id`) VALUES(7), (8);"), std::string::npos)
            << text;
        for (const std::string& name : dir.names())
            EXPECT_NE(name[0], '.') << "a temporary file left: " << name;
    }
}

// Runs tvragent as root in a mount namespace of its own, once `mount` has
// made there the mounts the case needs: they end with it. Nothing when the
// system allows no such namespace.
std::optional<run_result> run_agent_with_mounts(const std::vector<std::string>& args,
                                                const std::function<bool()>& mount) {
    temp_folder io;
    const std::string out = io.file("out"), err = io.file("err");
    constexpr int not_possible = 200;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount())
            ::_exit(not_possible);
        const run_result child = run_agent(args);
        write_file(out, child.out);
        write_file(err, child.err);
        ::_exit(child.code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == not_possible)
        return std::nullopt;
    return run_result{WEXITSTATUS(status), read_file(out), read_file(err)};
}

// A dump file is written beside its destination and put in place by a
// rename once the run has completed. Whatever would refuse that rename and
// can be known beforehand stops the program in the check before the run,
// with the reason, before anything is read (exit code 255): the earlier
// file is kept and no temporary file is left. A file of another user in a
// sticky folder such as /tmp was let through, and the run read and
// converted every table before it threw its dump away. Where the rename
// is allowed (the user's own file there, or root's run) the file is
// replaced.
TEST(UserFiles, ADumpFileThatCannotBePutInPlaceIsRefusedBeforeTheRun) {
    pg_database pg("in_place");
    pg.run("CREATE TABLE t1 (id int); INSERT INTO t1 VALUES (7)");
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    temp_folder dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path top = dir.path();
    for (const char* name : {"sticky", "closed", "open", "ro", "bind"}) {
        fs::create_directory(top / name);
        fs::permissions(top / name, fs::perms::all);
    }
    const std::string sticky = (top / "sticky").string(), closed = (top / "closed").string(),
                      ro = (top / "ro").string();
    // An earlier dump of `owner` that every user may write.
    auto earlier = [&](const fs::path& path, uid_t owner) {
        write_file(path.string(), "earlier");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
        if (root) {
            EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        }
    };
    earlier(top / "sticky/root.sql", 0);
    earlier(top / "sticky/root_by_root.sql", nobody);
    earlier(top / "sticky/own.sql", nobody);
    earlier(top / "closed/d.sql", nobody);
    earlier(top / "bind/d.sql", nobody);
    earlier(top / "other.sql", nobody);
    fs::create_symlink(top / "closed/d.sql", top / "open/to_closed.sql");
    fs::create_symlink(top / "sticky/root.sql", top / "open/to_sticky.sql");
    fs::create_directory(top / "folder.sql");
    fs::permissions(top / "sticky", fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(top / "closed", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

    const std::string sticky_words = "it belongs to another user, and in its folder " + sticky +
                                     " (sticky) only the owner of a file may replace it "
                                     "(Operation not permitted)";
    const std::string closed_words =
        "its folder " + closed + " may not be written (Permission denied)";
    enum class runner { unprivileged, root, root_with_mounts };
    const struct {
        const char* name;
        runner by;
        fs::path dest;
        // What follows the destination's path in the refusal; empty where
        // the file is replaced.
        std::string refusal;
        // The file whose content the refusal keeps (a link's target).
        fs::path kept;
        std::function<bool()> mount;
    } cases[] = {
        {"another user's file in a sticky folder",
         runner::unprivileged,
         top / "sticky/root.sql",
         "cannot be replaced: " + sticky_words,
         top / "sticky/root.sql",
         {}},
        {"a link to another user's file in a sticky folder",
         runner::unprivileged,
         top / "open/to_sticky.sql",
         "cannot be replaced: " + sticky_words,
         top / "sticky/root.sql",
         {}},
        {"the user's own file in a sticky folder",
         runner::unprivileged,
         top / "sticky/own.sql",
         "",
         {},
         {}},
        {"another user's file in a sticky folder, run by root",
         runner::root,
         top / "sticky/root_by_root.sql",
         "",
         {},
         {}},
        {"a file in a folder the user may not write",
         runner::unprivileged,
         top / "closed/d.sql",
         "cannot be replaced: " + closed_words,
         top / "closed/d.sql",
         {}},
        {"a new file in a folder the user may not write",
         runner::unprivileged,
         top / "closed/new.sql",
         "cannot be made: " + closed_words,
         {},
         {}},
        {"a link to a file in a folder the user may not write",
         runner::unprivileged,
         top / "open/to_closed.sql",
         "cannot be replaced: " + closed_words,
         top / "closed/d.sql",
         {}},
        {"a folder in its place", runner::unprivileged, top / "folder.sql", "is a folder", {}, {}},
        {"a new file on a read-only file system",
         runner::root_with_mounts,
         top / "ro/new.sql",
         "cannot be made: its folder " + ro + " may not be written (Read-only file system)",
         {},
         [&] {
             return ::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") == 0 &&
                    ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         }},
        {"a file another is mounted on", runner::root_with_mounts, top / "bind/d.sql",
         "cannot be replaced: it is a mount point (Device or resource busy)", top / "other.sql",
         [&] {
             return ::mount((top / "other.sql").c_str(), (top / "bind/d.sql").c_str(), nullptr,
                            MS_BIND, nullptr) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another user's file, root's run and mounts need root.
        if (!root && (c.by != runner::unprivileged || c.kept == top / "sticky/root.sql"))
            continue;
        const std::vector<std::string> args =
            join(pg.options(), {"--dump", "--dest=" + c.dest.string()});
        run_result r;
        if (c.by == runner::unprivileged) {
            r = run_agent_unprivileged(args);
        } else if (c.by == runner::root) {
            r = run_agent(args);
        } else {
            const auto mounted = run_agent_with_mounts(args, c.mount);
            if (!mounted)
                continue;
            r = *mounted;
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_NE(read_file(c.dest.string()).find("VALUES(7);"), std::string::npos);
        } else {
            EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
            EXPECT_EQ(r.err, "Destination " + c.dest.string() + " " + c.refusal +
                                 ". Nothing was converted. The dump file was not written" +
                                 (c.kept.empty() ? "."
                                                 : "; the earlier file of that name is "
                                                   "kept as it was.") +
                                 "\n");
            EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
            if (!c.kept.empty()) {
                EXPECT_EQ(read_file(c.kept.string()), "earlier");
            }
        }
    }
    for (const char* name : {"", "sticky", "closed", "open", "ro", "bind"})
        for (const auto& entry : fs::directory_iterator(top / name))
            EXPECT_NE(entry.path().filename().string()[0], '.')
                << "a temporary file left: " << entry.path();
    EXPECT_FALSE(fs::exists(top / "closed/new.sql"));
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
