// SIGINT, SIGTERM and SIGHUP during a run: the run ends at a row boundary, finishes
// what it holds, names the incomplete destination and exits as the shell
// reports the signal. A dump file is put in place only by a completed run,
// so an interrupted or failed run leaves an earlier file as it was, and a
// table being replaced stays as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Enough narrow rows that the run is still copying them when the signal
// comes, however fast the build.
constexpr int big_rows = 300000;

// a (3 rows), big, z (1 row): the walk takes them in that order.
void make_source(pg_database& pg) {
    pg.run(
        "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2), (3);"
        "CREATE TABLE big (id int PRIMARY KEY);"
        "INSERT INTO big SELECT generate_series(1, " +
        std::to_string(big_rows) +
        ");"
        "CREATE TABLE z (id int PRIMARY KEY); INSERT INTO z VALUES (1);");
}

// Runs tvragent and sends `signal` once it prints the progress line of big.
run_result interrupted_run(const std::vector<std::string>& args, int signal) {
    return run_acting_once(
        args,
        [&](const std::string& out) -> std::optional<std::string> {
            if (read_file(out).find("Converting table big(") == std::string::npos)
                return std::nullopt;
            return std::string();
        },
        [&](pid_t child, const std::string&) { ::kill(child, signal); },
        "the run ended before the signal");
}

struct signal_case {
    const char* name;
    int signal;
    int code;
};

constexpr signal_case signal_cases[] = {
    {"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};

TEST(Interrupt, ServerRunStopsAtARowAndNamesTheIncompleteDatabase) {
    pg_database pg("stop");
    make_source(pg);
    my_client my;
    for (const auto& c : signal_cases) {
        my_database target(std::string("stop_") + c.name);
        const run_result r = interrupted_run(
            join(join(pg.options(), target.options()), {"--schema=public"}), c.signal);
        EXPECT_EQ(r.code, c.code) << c.name << r.out << r.err;
        EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the database '" + target.name() + "' is incomplete"),
                  std::string::npos)
            << r.err;
        const std::string db = "`" + target.name() + "`";
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM " + db + ".a"), "3") << c.name;
        // The rows written are the first ones, every statement sent whole.
        const auto counts = my.rows("SELECT COUNT(*), COALESCE(MAX(id), 0) FROM " + db + ".big");
        ASSERT_EQ(counts.size(), 1u);
        ASSERT_TRUE(counts[0][0].has_value());
        EXPECT_EQ(counts[0][0], counts[0][1]) << c.name;
        EXPECT_LT(std::stoi(*counts[0][0]), big_rows) << c.name;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                           target.name() + "' AND table_name = 'z'"),
                  "0")
            << "the run went on after the signal";
    }
}

// Whether or not foreign keys of other tables reference it.
TEST(Interrupt, ReplaceRunKeepsTheTableItWasReplacing) {
    pg_database pg("stop_replace");
    make_source(pg);
    my_client my;
    struct replace_case {
        const char* name;
        int signal;
        int code;
        bool referenced;
    };
    const replace_case cases[] = {{"not referenced", SIGINT, 130, false},
                                  {"referenced", SIGTERM, 143, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("stop_replace");
        const std::string db = "`" + target.name() + "`";
        my.run("CREATE DATABASE " + db);
        my.run("CREATE TABLE " + db + ".a (id int PRIMARY KEY, old int)");
        my.run("CREATE TABLE " + db + ".big (id int PRIMARY KEY, old int) ENGINE=InnoDB");
        my.run("INSERT INTO " + db + ".big VALUES (1, 10), (2, 20)");
        std::vector<row> tables{{"a"}, {"big"}};
        if (c.referenced) {
            my.run("CREATE TABLE " + db +
                   ".child (id int PRIMARY KEY, big_id int, FOREIGN KEY (big_id) REFERENCES big "
                   "(id)) ENGINE=InnoDB");
            my.run("INSERT INTO " + db + ".child VALUES (1, 2)");
            tables.push_back({"child"});
        }
        const run_result r = interrupted_run(
            join(join(pg.options(), target.options()), {"--schema=public", "--mode=1"}), c.signal);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find("big: The run was stopped before the new rows were complete: table "
                             "big is not replaced and keeps its earlier rows."),
                  std::string::npos)
            << r.out;
        // a was replaced before the signal; big is as it was, and no table
        // of the swap is left.
        EXPECT_EQ(my.rows("SELECT COUNT(*) FROM " + db + ".a"), (std::vector<row>{{"3"}}));
        EXPECT_EQ(my.rows("SELECT id, old FROM " + db + ".big ORDER BY id"),
                  (std::vector<row>{{"1", "10"}, {"2", "20"}}));
        EXPECT_EQ(tables_of(target.name()), tables);
    }
}

// Stopped while it writes big into a database that held a and big (only a
// in mode 2, which would skip big): the last line says what the mode kept,
// and big holds what it says.
TEST(Interrupt, TheLastLineSaysWhatTheModeKept) {
    pg_database pg("stop_kept");
    make_source(pg);
    my_client my;
    struct kept_case {
        int mode;
        const char* kept;  // after "... the database 'NAME' "
    };
    const kept_case cases[] = {
        {1,
         "holds the tables replaced or created until then (a table it was creating may be "
         "incomplete); the tables it was replacing keep what they held"},
        {2,
         "holds the tables created until then (the last one may be incomplete); the tables it "
         "held keep what they held"},
        {3,
         "holds the rows written until then beside the rows it held, which are kept as they were"},
        {4,
         "holds the rows written or updated until then; the other rows it held are kept as they "
         "were"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        my_database target("stop_kept");
        const std::string db = "`" + target.name() + "`";
        my.run("CREATE DATABASE " + db);
        my.run("CREATE TABLE " + db + ".a (id int PRIMARY KEY)");
        if (c.mode != 2) {
            my.run("CREATE TABLE " + db + ".big (id int PRIMARY KEY, old int) ENGINE=InnoDB");
            my.run("INSERT INTO " + db + ".big VALUES (1, 10), (2, 20)");
        }
        const run_result r =
            interrupted_run(join(join(pg.options(), target.options()),
                                 {"--schema=public", "--mode=" + std::to_string(c.mode)}),
                            SIGINT);
        EXPECT_EQ(r.code, 130) << r.out << r.err;
        EXPECT_EQ(last_line(r.err),
                  "Interrupted: the conversion stopped before its end; the database '" +
                      target.name() + "' " + c.kept)
            << r.err;
        const auto big = my.rows("SELECT COUNT(*) FROM " + db + ".big");
        EXPECT_LT(std::stoi(*big.at(0).at(0)), big_rows);
        if (c.mode == 1) {
            EXPECT_EQ(big, (std::vector<row>{{"2"}}));
        }
        if (c.mode != 2) {
            EXPECT_EQ(my.rows("SELECT id, old FROM " + db + ".big WHERE id <= 2 ORDER BY id"),
                      (std::vector<row>{{"1", "10"}, {"2", "20"}}));
        }
    }
}

TEST(Interrupt, DumpRunLeavesTheEarlierFileAndNoTemporaryFile) {
    pg_database pg("dump");
    make_source(pg);
    for (const auto& c : signal_cases) {
        for (const bool earlier : {true, false}) {
            temp_folder dir;
            const std::string file = dir.file("shop.sql");
            const std::string old_bytes = "-- the earlier dump\nSELECT 1;\n";
            if (earlier)
                write_file(file, old_bytes);
            const run_result r = interrupted_run(
                join(pg.options(), {"--schema=public", "--dump", "--dest=" + file}), c.signal);
            EXPECT_EQ(r.code, c.code) << c.name << r.out << r.err;
            EXPECT_NE(r.err.find("the new dump file '" + file + "' was not written"),
                      std::string::npos)
                << r.err;
            if (earlier) {
                EXPECT_NE(r.err.find("the earlier file is left as it was"), std::string::npos);
                EXPECT_EQ(read_file(file), old_bytes) << c.name;
                EXPECT_EQ(dir.names(), std::vector<std::string>{"shop.sql"}) << c.name;
            } else {
                EXPECT_NE(r.err.find("no file was created"), std::string::npos) << r.err;
                EXPECT_EQ(dir.names(), std::vector<std::string>{}) << c.name;
            }
        }
    }
}

TEST(Interrupt, ASecondSignalEndsAtOnce) {
    pg_database pg("twice");
    make_source(pg);
    temp_folder dir;
    const std::string file = dir.file("shop.sql");
    write_file(file, "earlier\n");
    const std::string out = dir.file("out"), err = dir.file("err");
    const pid_t child =
        spawn_agent(join(pg.options(), {"--schema=public", "--dump", "--dest=" + file}), out, err);
    int status = 0;
    bool sent = false;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (read_file(out).find("Converting table big(") != std::string::npos) {
            // The first asks for the stop, the second ends the process by
            // the default action.
            ::kill(child, SIGINT);
            ::kill(child, SIGTERM);
            sent = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sent) << read_file(out) << read_file(err);
    const int code = wait_exit_code(child);
    // The first request may end the run before the second signal arrives.
    EXPECT_TRUE(code == 143 || code == 130) << code << read_file(err);
    EXPECT_EQ(read_file(file), "earlier\n");
}

TEST(DumpFile, ACompletedRunReplacesTheFileAndKeepsItsMode) {
    pg_database pg("replace");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");
    temp_folder dir;
    const std::string file = dir.file("shop.sql");
    const mode_t old_mask = ::umask(022);
    for (const mode_t before : {mode_t(0), mode_t(0640)}) {
        std::filesystem::remove(file);
        if (before != 0) {
            write_file(file, "earlier\n");
            ::chmod(file.c_str(), before);
        }
        const run_result r =
            run_agent(join(pg.options(), {"--schema=public", "--dump", "--dest=" + file}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, before != 0 ? before : mode_t(0644));
        EXPECT_NE(read_file(file).find("INSERT INTO `t`"), std::string::npos);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"shop.sql"});
        tarnwell::test::expect_dump_loads(file);
    }
    ::umask(old_mask);
}

TEST(DumpFile, AFailedRunLeavesTheEarlierFileAndNoTemporaryFile) {
    pg_database pg("failed");
    make_source(pg);
    pg_database small("failed_small");
    // A dump of some 1.5 KiB: over the limit below, within one write buffer.
    small.run(
        "CREATE TABLE t (id int PRIMARY KEY, v text); INSERT INTO t VALUES (1, repeat('x', "
        "1000));");
    struct earlier_case {
        const char* name;
        pg_database& source;
        rlim_t limit;
        bool earlier;
        const char* told;
    };
    const earlier_case cases[] = {
        // A write of the rows fails: the table's rows are in no file.
        {"rows, an earlier file", pg, 256 * 1024, true,
         "(the dump file was not written; the earlier file of that name is kept as it was): "},
        {"rows, no earlier file", pg, 256 * 1024, false, "(the dump file was not written): "},
        // The whole dump fits the write buffer: the last flush fails. (The
        // limit holds for the output files too: they stay below it.)
        {"closing, an earlier file", small, 512, true,
         "The dump file was not written; the earlier file of that name is kept as it was: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string file = dir.file("shop.sql");
        if (c.earlier)
            write_file(file, "earlier\n");
        // A file size limit (ulimit -f) makes the dump's writes fail past
        // it, as a full disk would: an error that ends the run, not the
        // SIGXFSZ that would kill the program with its default action. The
        // child inherits the limit and that default action; this process
        // gets its own back.
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = c.limit;
        const auto old_handler = ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string out = dir.file("out"), err = dir.file("err");
        const pid_t child = spawn_agent(
            join(c.source.options(), {"--schema=public", "--dump", "--dest=" + file}), out, err);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        const int code = wait_exit_code(child);
        const std::string printed = read_file(out) + read_file(err);
        EXPECT_EQ(code, exit_fatal) << printed;
        EXPECT_NE(printed.find(std::string(c.told) + "Cannot write the dump file '" + file + "'"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("incomplete in the dump file"), std::string::npos) << printed;
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        if (c.earlier) {
            EXPECT_EQ(read_file(file), "earlier\n");
            EXPECT_EQ(dir.names(), std::vector<std::string>{"shop.sql"});
        } else {
            EXPECT_TRUE(dir.names().empty());
        }
    }
}

// Its temporary name once needed 8 bytes more than the name: a name of 248
// to 255 bytes was refused as too long.
TEST(DumpFile, TheLongestNameTheFileSystemTakesIsWritten) {
    pg_database pg("longname");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1);");
    temp_folder dir;
    const std::string name = std::string(251, 'd') + ".sql";
    const run_result r =
        run_agent(join(pg.options(), {"--schema=public", "--dump", "--dest=" + dir.file(name)}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(read_file(dir.file(name)).find("INSERT INTO `t`"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});
}

// A destination that is a symbolic link is written through it: the file it
// points to gets the dump, with its temporary file in that file's folder,
// and the link stays a link. A dangling link creates its target.
TEST(DumpFile, ALinkIsWrittenThroughToItsTarget) {
    pg_database pg("link");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");
    struct link_case {
        const char* name;
        bool relative;  // the link names its target relative to its folder
        bool existing;  // the target exists before the run
    };
    for (const link_case& lc :
         {link_case{"absolute", false, true}, link_case{"relative", true, true},
          link_case{"dangling", true, false}}) {
        SCOPED_TRACE(lc.name);
        temp_folder links, targets;
        const std::string target = targets.file("shop.sql");
        if (lc.existing)
            write_file(target, "earlier\n");
        const std::string link = links.file("shop.sql");
        const std::filesystem::path pointed = lc.relative
                                                  ? std::filesystem::relative(target, links.path())
                                                  : std::filesystem::path(target);
        std::filesystem::create_symlink(pointed, link);
        const run_result r =
            run_agent(join(pg.options(), {"--schema=public", "--dump", "--dest=" + link}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), pointed);
        EXPECT_NE(read_file(target).find("INSERT INTO `t`"), std::string::npos);
        EXPECT_EQ(links.names(), std::vector<std::string>{"shop.sql"});
        EXPECT_EQ(targets.names(), std::vector<std::string>{"shop.sql"});
    }
}

}  // namespace
