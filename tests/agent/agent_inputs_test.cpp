// What a run is given: the selection (schema, table-list file), the
// PostgreSQL connection, the log file, the profile and the dump file. A
// selection or a file that cannot be used ends the run before anything is
// created, dropped or emptied.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_fixture.hpp"
#include "converter/conv_fixture.hpp"
#include "support/silent_listener.hpp"

namespace {

using namespace agent_test;

// Runs tvragent, killed when it has not ended after `seconds` (code -1), so
// a run that would hang fails its test instead of the suite.
run_result run_agent_within(const std::vector<std::string>& args, int seconds) {
    temp_folder dir;
    const pid_t child = spawn_agent(args, dir.file("out"), dir.file("err"));
    run_result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            r.out = read_file(dir.file("out"));
            r.err = read_file(dir.file("err"));
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(dir.file("out"));
    r.err = read_file(dir.file("err"));
    return r;
}

// A selection that leaves nothing to convert: the error names it, and an
// existing destination (mode 0 would drop it), a new one and an existing
// dump file are left as they were.
struct selection_case {
    const char* name;
    std::vector<std::string> options;  // "LIST" stands for the table-list file
    std::string message;               // "DB" and "LIST" stand for the names
};
void PrintTo(const selection_case& c, std::ostream* os) {
    *os << c.name;
}

class EmptySelection : public ::testing::TestWithParam<selection_case> {};

TEST_P(EmptySelection, StopsBeforeAnythingIsCreatedDroppedOrDeleted) {
    const selection_case& c = GetParam();
    pg_database pg("emptysel");
    pg.run("CREATE TABLE genre (id int PRIMARY KEY); CREATE SCHEMA bare;");
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, "nosuch\npublic.absent\n");
    std::vector<std::string> options;
    for (std::string option : c.options) {
        if (auto at = option.find("LIST"); at != std::string::npos)
            option.replace(at, 4, list);
        options.push_back(option);
    }
    std::string message = c.message;
    message.replace(message.find("DB"), 2, pg.name());
    if (auto at = message.find("LIST"); at != std::string::npos)
        message.replace(at, 4, list);

    my_database existing("emptysel_old"), fresh("emptysel_new");
    my_client my;
    my.run("CREATE DATABASE `" + existing.name() + "`");
    my.run("CREATE TABLE `" + existing.name() + "`.kept (id int)");
    const std::string dump = dir.file("old.sql");
    write_file(dump, "-- an earlier dump\n");

    const std::vector<run_result> runs = {
        run_agent(join(join(pg.options(), existing.options()), options)),
        run_agent(join(join(pg.options(), fresh.options()), options)),
        run_agent(join(join(pg.options(), {"--dump", "--dest=" + dump}), options)),
    };
    for (const run_result& r : runs) {
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
    }
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                       existing.name() + "' AND table_name = 'kept'"),
              "1");
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" +
                       fresh.name() + "'"),
              "0");
    EXPECT_EQ(read_file(dump), "-- an earlier dump\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptySelection,
    ::testing::Values(
        selection_case{"SchemaThatDoesNotExist",
                       {"--schema=nosuch"},
                       "Schema 'nosuch' does not exist in database 'DB'."},
        selection_case{"SchemaWithoutTables",
                       {"--schema=bare"},
                       "No table to convert: schema 'bare' of database 'DB' holds no table."},
        selection_case{"NoListedTableExists",
                       {"--tab_file=LIST"},
                       "No table to convert: none of the tables listed in LIST exists in "
                       "database 'DB'."},
        // The list names tables of public; the schema has none of them.
        selection_case{"ListedTablesNotInTheSchema",
                       {"--schema=bare", "--tab_file=LIST"},
                       "none of the tables listed in LIST exists in schema 'bare' of database "
                       "'DB'."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableFile, BlanksAroundANameAreDroppedAndBlankLinesSkipped) {
    pg_database pg("tabtrim");
    pg.run(
        "CREATE TABLE genre (id int PRIMARY KEY); INSERT INTO genre VALUES (1), (2);"
        "CREATE TABLE album (id int PRIMARY KEY); INSERT INTO album VALUES (7);"
        "CREATE TABLE other (id int);");
    my_database target("tabtrim");
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, "  public.genre \t\r\n   \r\n\t\r\n\tpublic.album\n");
    const run_result r =
        run_agent(join(join(pg.options(), target.options()), {"--tab_file=" + list}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    my_client my;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.`public.genre`"), "2");
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.`public.album`"), "1");
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                       target.name() + "'"),
              "2");
}

// A line that would convert another table than the one written: refused
// with the file and the line, before any connection.
TEST(TableFile, ALineWithANulIsRefusedWithItsFileAndLine) {
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, std::string("genre\nalbum\0extra\n", 18));
    const run_result r = run_agent({"--src=a", "--dest=b", "--tab_file=" + list});
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.err, "Table names file " + list + ": line 2 holds a NUL byte.\n");
    EXPECT_EQ(r.out, "");
}

TEST(Profile, ALineThatIsNotUtf8IsRefusedWithItsFileAndLine) {
    temp_folder dir;
    const std::string profile = dir.file("p.tvr");
    write_file(profile, "[Generic settings]\r\nmode=1\r\nsrc=\xC3\x28\r\n");
    const run_result r = run_agent({"--src=a", "--dest=b", "--profile=" + profile});
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.out, "Error:\nProfile " + profile + ": line 3 is not UTF-8 text.\n");
}

TEST(Profile, APasswordThatIsOnlyTheTagIsReportedAsDamaged) {
    temp_folder dir;
    const std::string profile = dir.file("p.tvr");
    write_file(profile, "[pgs settings]\r\nhost=127.0.0.1\r\npassword=tarnwell-secret-1:\r\n");
    const run_result r = run_agent({"--src=a", "--dest=b", "--profile=" + profile});
    // 255, not the sanitizer's exit code.
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.out.find("Profile " + profile +
                         ": line 3: the stored PostgreSQL password cannot be read by this user"),
              std::string::npos)
        << r.out;
}

TEST(PostgresConnection, APeerThatNeverAnswersEndsTheRunWithAnError) {
    // Listening without accepting: the kernel completes the connection and
    // nothing ever answers it.
    silent_listener peer;
    temp_folder dir;
    const std::string dump = dir.file("out.sql");
    const run_result r =
        run_agent_within({"--posgsh=127.0.0.1", "--pgport=" + std::to_string(peer.port()),
                          "--posgsu=u", "--src=db", "--dump", "--dest=" + dump},
                         90);
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Error:\n")) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dump));
}

// Files that would block the run, swallow its output or be emptied by the
// log: each refused with its name, nothing written.
class SpecialFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_symlink(fifo, fifo_link);
        std::filesystem::create_symlink("/dev/null", null_link);
    }
    temp_folder dir;
    const std::string fifo = dir.file("pipe");
    const std::string fifo_link = dir.file("pipe-link");
    const std::string null_link = dir.file("null-link");
};

TEST_F(SpecialFiles, ALogFileThatIsAPipeOrALinkToOneIsRefused) {
    for (const std::string& log : {fifo, fifo_link}) {
        const run_result r = run_agent_within({"--logfile=" + log, "--src=a", "--dest=b"}, 60);
        EXPECT_EQ(r.code, exit_fatal) << log;
        EXPECT_EQ(r.out, "Error:\nLogfile " + log +
                             " is a device, pipe or socket; it should be a regular file.\n");
    }
}

TEST_F(SpecialFiles, ADumpFileReachedThroughALinkToAPipeOrDeviceIsRefused) {
    pg_database pg("specialdump");
    pg.run("CREATE TABLE t (id int); INSERT INTO t VALUES (1);");
    for (const std::string& dest : {fifo, fifo_link, null_link}) {
        const run_result r = run_agent_within(join(pg.options(), {"--dump", "--dest=" + dest}), 60);
        EXPECT_EQ(r.code, exit_fatal) << dest;
        EXPECT_EQ(r.out,
                  "Error:\nDestination name should specify a regular file, not a "
                  "device, pipe or socket: " +
                      dest + ". Nothing was converted. The dump file was not written.\n");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(null_link));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The log names a file the run reads or writes, under the same or another
// spelling: refused, and that file keeps its content.
TEST(LogFile, NamingTheProfileTheTableListOrTheDumpFileIsRefused) {
    temp_folder dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string profile = dir.file("p.tvr"), list = dir.file("tables.txt"),
                      dump = dir.file("out.sql"), profile_link = dir.file("p-link.tvr");
    const std::string profile_text = "[Generic settings]\r\nmode=1\r\n";
    write_file(profile, profile_text);
    write_file(list, "genre\n");
    std::filesystem::create_symlink(profile, profile_link);
    const std::string other_list_spelling = dir.file("sub") + "/../tables.txt";
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--logfile=" + profile, "--profile=" + profile}, "is the profile " + profile},
        {{"--profile=" + profile, "--logfile=" + profile_link}, "is the profile " + profile},
        {{"--logfile=" + other_list_spelling, "--tab_file=" + list},
         "is the table names file " + list},
        // The dump file does not exist yet.
        {{"--dump", "--dest=" + dump, "--logfile=" + dir.file("sub") + "/../out.sql"},
         "is the dump file " + dump},
    };
    for (const auto& c : cases) {
        const run_result r = run_agent(join({"--src=a", "--dest=b"}, c.options));
        EXPECT_EQ(r.code, exit_fatal) << c.message;
        EXPECT_NE(r.out.find(c.message + "; choose another log file."), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(read_file(profile), profile_text);
        EXPECT_EQ(read_file(list), "genre\n");
        EXPECT_FALSE(std::filesystem::exists(dump));
    }
}

// The dump file replaces its path when the run ends and the log empties
// its file when it starts: neither may be a file the run reads nor one the
// program keeps for itself (the remembered settings, the key of the stored
// passwords), under any spelling, through a link, or before the file
// exists. Refused before anything is created, emptied or replaced.
TEST(WrittenFiles, NamingAFileTheRunReadsOrTheProgramKeepsIsRefused) {
    conv_test::private_config config;
    temp_folder dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string own = config.dir().file("Quillmere/Tarnwell");
    std::filesystem::create_directories(own);
    const std::string settings = own + "/settings", key = own + "/key";
    const std::string profile = dir.file("p.tvr"), list = dir.file("tables.txt");
    const std::string key_link = dir.file("key-link");
    std::filesystem::create_symlink(key, key_link);
    const std::string settings_text = "# Tarnwell settings 1\n";
    const std::string profile_text = "[Generic settings]\r\nsrc=a\r\ndest=" + profile + "\r\n";
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string message;
        bool key_exists;
    } cases[] = {
        {"dump at the profile",
         {"--profile=" + profile, "--dump"},
         "Dump file " + profile + " is the profile " + profile + "; choose another dump file.",
         false},
        {"dump at the table list by another spelling",
         {"--tab_file=" + list, "--dump", "--dest=" + dir.file("sub") + "/../tables.txt"},
         "Dump file " + dir.file("sub") + "/../tables.txt is the table names file " + list +
             "; choose another dump file.",
         false},
        {"dump at the settings file",
         {"--dump", "--dest=" + settings},
         "Dump file " + settings + " is the remembered settings file " + settings +
             "; choose another dump file.",
         false},
        {"dump through a link to the key file",
         {"--dump", "--dest=" + key_link},
         "Dump file " + key_link + " is the key file of the stored passwords " + key +
             "; choose another dump file.",
         true},
        {"log at the key file that does not exist yet",
         {"--logfile=" + own + "/../Tarnwell/key"},
         "Logfile " + own + "/../Tarnwell/key is the key file of the stored passwords " + key +
             "; choose another log file.",
         false},
        {"log at the settings file",
         {"--logfile=" + settings},
         "Logfile " + settings + " is the remembered settings file " + settings +
             "; choose another log file.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(profile, profile_text);
        write_file(list, "genre\n");
        write_file(settings, settings_text);
        std::filesystem::remove(key);
        if (c.key_exists)
            write_file(key, "0123456789abcdef0123456789abcdef");
        const run_result r = run_agent(join({"--src=a", "--dest=b"}, c.options));
        EXPECT_EQ(r.code, exit_fatal);
        EXPECT_EQ(r.out, "Error:\n" + c.message + "\n") << r.err;
        EXPECT_EQ(read_file(profile), profile_text);
        EXPECT_EQ(read_file(list), "genre\n");
        EXPECT_EQ(read_file(settings), settings_text);
        EXPECT_EQ(std::filesystem::exists(key), c.key_exists);
        if (c.key_exists) {
            EXPECT_EQ(read_file(key), "0123456789abcdef0123456789abcdef");
        }
        // No temporary file was left either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own), {}),
                  c.key_exists ? 2 : 1);
    }
}

}  // namespace
