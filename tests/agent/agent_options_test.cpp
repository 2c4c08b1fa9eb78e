// The options the program refuses, as a user sees them: the exact text, the
// stream it goes to and the exit code. None of these cases reaches a server.

#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Shared expected standard error for every refused --mode value, final newline included, since the
// cases compare the whole stream and not a substring.
const std::string mode_error = "Invalid merge/overwrite mode\n";
// One message serves both --pgport and --myport, whether the value is text, has trailing
// characters or is out of range.
const std::string port_error = "Invalid port number\n";

// One refused command line, with the text expected on each stream; the exit code is the same fatal
// code for every case, so it is not stored.
struct option_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // the whole standard error stream
    std::string out;  // the whole standard output
};
// Lets gtest print a failing parameter by its case name instead of its fields, some of which hold
// bytes that are not UTF-8.
void PrintTo(const option_case& c, std::ostream* os) {
    *os << c.name;
}

// Has no members of its own; each value listed under Cases becomes one run of the test below.
class OptionErrors : public ::testing::TestWithParam<option_case> {};

// Runs the agent once per case and checks all three results; comparing standard output as well
// catches a message sent to the wrong stream or printed on both.
TEST_P(OptionErrors, ExactTextOnItsStreamAndExitCode) {
    const option_case& c = GetParam();
    const run_result r = run_agent(c.args);
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
}

// Puts a valid --src and --dest first and then 25 bare arguments, so only the surplus positionals
// can be what brings out the usage text.
std::vector<std::string> many_positional() {
    std::vector<std::string> args{"--src=a", "--dest=b"};
    for (int i = 0; i < 25; ++i)
        args.push_back("extra" + std::to_string(i));
    return args;
}

// The agent's usage output is usage_text() followed by one newline; the same value is expected
// with no arguments, with --help, with an unknown option and with surplus positionals.
const std::string usage = usage_text() + "\n";

// The last argument names each test after option_case::name, giving names such as
// Cases/OptionErrors.ExactTextOnItsStreamAndExitCode/ModeSign; the names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionErrors,
    ::testing::Values(
        option_case{"NoArgument", {}, usage, ""},
        option_case{"Help", {"--src=a", "--dest=b", "--help"}, usage, ""},
        option_case{"HelpBeforeABadValue", {"--help", "--mode=7"}, usage, ""},
        option_case{"UnknownOption", {"--src=a", "--dest=b", "--verbose"}, usage, ""},
        // More arguments than the parser once held: still the usage text.
        option_case{"ManyPositional", many_positional(), usage, ""},
        option_case{"ModeLeadingZero", {"--mode=03"}, mode_error, ""},
        option_case{"ModeSign", {"--mode=+3"}, mode_error, ""},
        option_case{"ModeTooLarge", {"--mode=5"}, mode_error, ""},
        option_case{"ModeNegative", {"--mode=-1"}, mode_error, ""},
        option_case{"ModeEmpty", {"--mode="}, mode_error, ""},
        option_case{"ModeTrailingText", {"--mode=3x"}, mode_error, ""},
        option_case{
            "NoSource", {"--dest=b"}, "You should enter source PostgreSQL database name\n", ""},
        option_case{"EmptyDestination",
                    {"--src=a", "--dest="},
                    "You should enter destination MySQL database or dump file name\n",
                    ""},
        // A text port once became the default port on the PostgreSQL side.
        option_case{"PgPortText", {"--src=a", "--dest=b", "--pgport=abc"}, port_error, ""},
        option_case{"PgPortOutOfRange", {"--src=a", "--dest=b", "--pgport=70000"}, port_error, ""},
        option_case{"MyPortText", {"--src=a", "--dest=b", "--myport=abc"}, port_error, ""},
        option_case{
            "MyPortTrailingText", {"--src=a", "--dest=b", "--myport=3306x"}, port_error, ""},
        option_case{"MissingTableFile",
                    {"--src=a", "--dest=b", "--tab_file=/nonexistent/t.txt"},
                    "Table names file /nonexistent/t.txt does not exist. Please verify the "
                    "correct path/name was given.\n",
                    ""},
        option_case{"TableFileIsAFolder",
                    {"--src=a", "--dest=b", "--tab_file=/tmp"},
                    "Table names file /tmp is a folder.\n",
                    ""},
        // An error that stops the program: on both streams.
        option_case{"MissingProfile",
                    {"--src=a", "--dest=b", "--profile=/nonexistent/p.tvr"},
                    "Profile /nonexistent/p.tvr does not exist. Please verify the correct "
                    "path/name was given.\n",
                    "Error:\nProfile /nonexistent/p.tvr does not exist. Please verify the "
                    "correct path/name was given.\n"},
        option_case{"ProfileIsAFolder",
                    {"--src=a", "--dest=b", "--profile=/tmp"},
                    "Profile /tmp is a folder.\n",
                    "Error:\nProfile /tmp is a folder.\n"},
        option_case{"LogfileIsAFolder",
                    {"--logfile=/tmp", "--src=a", "--dest=b"},
                    "Logfile /tmp is a folder.\n",
                    "Error:\nLogfile /tmp is a folder.\n"},
        option_case{"LogfileIsADevice",
                    {"--logfile=/dev/full", "--src=a", "--dest=b"},
                    "Logfile /dev/full is a device, pipe or socket; it should be a regular file.\n",
                    "Error:\nLogfile /dev/full is a device, pipe or socket; it should be a "
                    "regular file.\n"},
        // A name that is not UTF-8 text was once dropped without a word:
        // every schema converted, a dump path taken for a missing one.
        option_case{"SchemaNotUtf8",
                    {"--src=a", "--dest=b", "--schema=sa\xffles"},
                    "The value of --schema= is not valid UTF-8 text.\n",
                    ""},
        option_case{"SourceNotUtf8",
                    {"--src=\xc3", "--dest=b"},
                    "The value of --src= is not valid UTF-8 text.\n",
                    ""},
        option_case{"DumpPathNotUtf8",
                    {"--src=a", "--dump", "--dest=/tmp/\xe9t\xe9.sql"},
                    "The value of --dest= is not valid UTF-8 text.\n",
                    ""},
        option_case{"ProfilePathNotUtf8",
                    {"--profile=/tmp/\xff.tvr"},
                    "The value of --profile= is not valid UTF-8 text.\n",
                    ""},
        option_case{"HostNotUtf8",
                    {"--src=a", "--dest=b", "--mysqlh=h\xfft"},
                    "The value of --mysqlh= is not valid UTF-8 text.\n",
                    ""},
        option_case{"UserNotUtf8",
                    {"--src=a", "--dest=b", "--posgsu=\xc0\xaf"},
                    "The value of --posgsu= is not valid UTF-8 text.\n",
                    ""},
        // --silent counts from where it stands.
        option_case{"SilentAfterTheError", {"--mode=9", "--silent"}, mode_error, ""},
        option_case{"SilentBeforeTheError", {"--silent", "--mode=9"}, "", ""},
        option_case{"SilentNoSource", {"--silent", "--dest=b"}, "", ""},
        // Options match by prefix: --silently is --silent.
        option_case{"SilentByPrefix", {"--silently", "--mode=9"}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Table-list files that must not turn into "convert every table".
struct tab_file_case {
    // Used as the gtest case name, so it must be unique and contain only letters, digits and
    // underscores.
    const char* name;
    std::string content;
    // Expected standard error without its final newline; an @ marks where the file's path goes,
    // because that path is only known when the test runs.
    std::string err;
};
void PrintTo(const tab_file_case& c, std::ostream* os) {
    *os << c.name;
}

class TableFileErrors : public ::testing::TestWithParam<tab_file_case> {};

// Each case writes its content to a fresh temporary file and passes only that file's path, with a
// valid source and destination, so the file alone decides the outcome.
TEST_P(TableFileErrors, RefusedBeforeAnyConnection) {
    const tab_file_case& c = GetParam();
    temp_folder dir;
    const std::string path = dir.file("tables.txt");
    write_file(path, c.content);
    std::string err = c.err;
    // Only the first @ is replaced; each expected message in the table holds exactly one.
    if (const auto at = err.find('@'); at != std::string::npos)
        err.replace(at, 1, path);
    const run_result r = run_agent({"--src=a", "--dest=b", "--tab_file=" + path});
    EXPECT_EQ(r.code, exit_fatal);
    // Adds the newline that every err string in the table leaves off.
    EXPECT_EQ(r.err, err + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableFileErrors,
    ::testing::Values(tab_file_case{"Empty", "", "Table names file contains no table name: @"},
                      tab_file_case{"OnlyBlankLines", "\r\n\n\r\n",
                                    "Table names file contains no table name: @"},
                      tab_file_case{"OnlyAByteOrderMark", "\xEF\xBB\xBF\r\n",
                                    "Table names file contains no table name: @"},
                      tab_file_case{"LineTooLong", "a\n" + std::string(255, 'x') + "\nb\n",
                                    "Table names file @: line 2 is longer than 254 characters."}),
    [](const auto& info) { return std::string(info.param.name); });

// --silent comes before the error, so standard error stays empty, but the log file named earlier
// still gets the missing-destination message.
TEST(Silent, TheMessageStillReachesTheLogFile) {
    temp_folder dir;
    const std::string log = dir.file("trace.log");
    // Only --src is given, so the missing destination is the first failure the agent meets.
    const run_result r = run_agent({"--logfile=" + log, "--silent", "--src=a"});
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.err, "");
    // Uses find instead of comparing the whole file, since the log may hold other lines. The
    // expected line ends in CRLF, unlike the bare newline used on standard error.
    EXPECT_NE(read_file(log).find("You should enter destination MySQL database or dump file "
                                  "name\r\n"),
              std::string::npos);
}

TEST(TableFile, ALineThatIsNotUtf8StopsTheProgram) {
    temp_folder dir;
    const std::string path = dir.file("tables.txt");
    write_file(path, "orders\n\xC3\x28\n");
    const run_result r = run_agent({"--src=a", "--dest=b", "--tab_file=" + path});
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.err, "Table names file " + path + ": line 2 is not UTF-8 text.\n");
    // Nothing may reach standard output: unlike profile and logfile errors, this error appears on
    // standard error only.
    EXPECT_EQ(r.out, "");
}

}  // namespace
