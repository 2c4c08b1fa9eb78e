// Profiles and flag options read strictly: a value the program would once
// have taken loosely (falling back to the destructive mode 0, or turning a
// setting on) stops it with the file and line, and the destination keeps
// what it held. The messages that stop the program reach the standard error
// stream as well as the standard output.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "agent_fixture.hpp"
#include "platform/secret.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::expect_mode_result;
using tarnwell::test::make_mode_destination;
using tarnwell::test::mode_cases;
using tarnwell::test::mode_source_sql;

// A source and an existing destination (items 1 'old', 9 'dest only', and
// a table `other` the source does not have).
class ProfileRun : public ::testing::Test {
  protected:
    void SetUp() override {
        pg.run(mode_source_sql);
        make_mode_destination(my, dest.name());
    }

    // The profile's text: the generic settings `generic` (from line 4 on,
    // after the header, src and dest), then both connections, each port
    // followed by its `*_port_tail`.
    std::string profile_text(const std::string& generic, const std::string& eol = "\r\n",
                             const std::string& pg_port_tail = "",
                             const std::string& my_port_tail = "") const {
        const auto pl = tarnwell::test::pg_login();
        const auto ml = tarnwell::test::my_login();
        std::string text = "[Generic settings]\nsrc=" + pg.name() + "\ndest=" + dest.name() + "\n" +
                           generic + "\n[pgs settings]\nhost=" + pl.host + "\nuser=" + pl.user +
                           "\npassword=" + pl.password + "\nport=" + std::to_string(pl.port) +
                           pg_port_tail + "\nschema=public\n[MySQL settings]\nhost=" + ml.host +
                           "\nuser=" + ml.user + "\npassword=" + ml.password +
                           "\nport=" + std::to_string(ml.port) + my_port_tail + "\n";
        std::string out;
        for (char c : text)
            out += c == '\n' ? eol : std::string(1, c);
        return out;
    }

    run_result run_profile(const std::string& text) {
        write_file(profile, text);
        return run_agent({"--profile=" + profile});
    }

    void expect_destination_unchanged() { expect_mode_result(my, dest.name(), mode_cases()[2]); }

    pg_database pg{"prof"};
    my_database dest{"prof"};
    my_client my;
    temp_folder dir;
    const std::string profile = dir.file("run.tvr");
};

struct refused_case {
    const char* name;
    std::string generic;  // the generic settings from line 4 on
    std::string message;  // after "Profile <file>"
    // After the test server's port in [pgs settings] and [MySQL settings].
    std::string pg_port_tail = "";
    std::string my_port_tail = "";
};
void PrintTo(const refused_case& c, std::ostream* os) {
    *os << c.name;
}

class RefusedProfile : public ProfileRun, public ::testing::WithParamInterface<refused_case> {};

TEST_P(RefusedProfile, StopsWithTheFileAndLineAndChangesNothing) {
    const refused_case& c = GetParam();
    const run_result r =
        run_profile(profile_text(c.generic, "\r\n", c.pg_port_tail, c.my_port_tail));
    std::string message = "Profile " + profile + c.message;
    for (const auto& [mark, port] :
         {std::pair{std::string("{pg}"), tarnwell::test::pg_login().port},
          std::pair{std::string("{my}"), tarnwell::test::my_login().port}})
        if (const auto at = message.find(mark); at != std::string::npos)
            message.replace(at, mark.size(), std::to_string(port));
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_EQ(r.out, "Error:\n" + message + "\n");
    EXPECT_EQ(r.err, message + "\n");
    expect_destination_unchanged();
    EXPECT_FALSE(std::filesystem::exists(dest.name()));  // no dump file either
}

std::string bad_mode(int line, const std::string& value) {
    return ": line " + std::to_string(line) + ": Invalid merge/overwrite mode \"" + value +
           "\"; it should be one of 0 to 4.";
}

std::string bad_flag(int line, const std::string& key, const std::string& value) {
    return ": line " + std::to_string(line) + ": " + key + " should be 0 or 1, not \"" + value +
           "\".";
}

// With "mode=1" on line 4, the port of [pgs settings] is on line 9 and
// that of [MySQL settings] on line 15.
std::string bad_port(int line, const std::string& value) {
    return ": line " + std::to_string(line) + ": Invalid port number \"" + value +
           "\"; it should be a number from 1 to 65535.";
}

// A port the command line refuses ({pg} and {my} stand for the test
// servers' ports): read up to its first non-digit, the run once went on to
// the test server's own port.
INSTANTIATE_TEST_SUITE_P(
    Ports, RefusedProfile,
    ::testing::Values(
        refused_case{"PostgresTrailingLetters", "mode=1", bad_port(9, "{pg}abc"), "abc"},
        refused_case{"MysqlTrailingLetters", "mode=1", bad_port(15, "{my}abc"), "", "abc"},
        refused_case{"PostgresTwoNumbers", "mode=1", bad_port(9, "{pg} 1"), " 1"},
        refused_case{"PostgresAbove65535", "mode=1", bad_port(9, "{pg}0000"), "0000"},
        refused_case{"MysqlAbove65535", "mode=1", bad_port(15, "{my}0000"), "", "0000"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedProfile,
    ::testing::Values(refused_case{"ModeLeadingZero", "mode=03", bad_mode(4, "03")},
                      refused_case{"ModeTwoDigits", "mode=33", bad_mode(4, "33")},
                      refused_case{"ModeTen", "mode=10", bad_mode(4, "10")},
                      refused_case{"ModeEmpty", "mode=", bad_mode(4, "")},
                      refused_case{"ModeInAnotherLetterCase", "Mode=2",
                                   ": line 4: the section [Generic settings] has no key \"Mode\"."},
                      refused_case{
                          "ModeTwice", "mode=0\nmode=2",
                          ": line 5 gives the key mode of the section [Generic settings] again "
                          "(line 4 gave it first)."},
                      refused_case{"OnlyDefinitionsNo", "mode=1\nonly definitions=no",
                                   bad_flag(5, "only definitions", "no")},
                      refused_case{"SkipIndexesFalse", "mode=1\nskip indexes=false",
                                   bad_flag(5, "skip indexes", "false")},
                      refused_case{"DirectModeTrue", "mode=1\ndirect mode=true",
                                   bad_flag(5, "direct mode", "true")}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the reader once dropped whole, leaving the run to the command line
// (mode 0 over the destination).
TEST_F(ProfileRun, AFileThatIsNotAProfileStopsTheRun) {
    const std::string no_section =
        ": line 1 is neither a section header nor a comment, and no section header comes "
        "before it.";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"x=1\r\n" + profile_text("mode=2"), no_section},
        {"nightly run\r\n" + profile_text("mode=2"), no_section},
        {profile_text("mode=2", "\r"),
         ": line 1 holds a CR that is not followed by a line feed; lines end with CR LF or LF."},
        {"", " holds no settings."},
        {"; nothing but a comment\n", " holds no settings."},
    };
    for (const auto& c : cases) {
        write_file(profile, c.text);
        const run_result r =
            run_agent(join(join(pg.options(), dest.options()), {"--profile=" + profile}));
        const std::string message = "Profile " + profile + c.message;
        EXPECT_EQ(r.code, exit_fatal) << c.message;
        EXPECT_EQ(r.out, "Error:\n" + message + "\n");
        EXPECT_EQ(r.err, message + "\n");
        expect_destination_unchanged();
    }
}

// Comments anywhere, blanks around a value, CR LF or LF: the profile's own
// mode is the one used. Blanks after "=" once stayed in the value: a host
// the resolver did not know, a port refused, a login as " user", a
// destination database created as " name".
TEST_F(ProfileRun, CommentsAndBlanksAroundValuesDoNotCount) {
    std::string blanks;
    for (char c : profile_text("mode=3"))
        blanks += c == '='    ? std::string("=  ")
                  : c == '\r' ? std::string(" \r")
                              : std::string(1, c);
    const struct {
        std::string text;
        int mode;
    } cases[] = {
        {"; nightly run\r\n" + profile_text("mode = 3"), 3},
        {"# profile\n" + profile_text("; the mode\nmode=4 \n#mode=0", "\n"), 4},
        {blanks, 3},
    };
    for (const auto& c : cases) {
        my.run("DROP DATABASE `" + dest.name() + "`");
        make_mode_destination(my, dest.name());
        const run_result r = run_profile(c.text);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        expect_mode_result(my, dest.name(), mode_cases()[c.mode]);
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME "
                           "LIKE '% " +
                           dest.name() + "'"),
                  "0");
    }
}

// A flag given a value once turned it on, whatever the value said.
TEST_F(ProfileRun, AFlagOptionWithAValueShowsTheUsage) {
    for (const char* flag :
         {"--tab_def=false", "--skip_idx=0", "--dump=no", "--silent=0", "--tab_def="}) {
        const run_result r =
            run_agent(join(join(pg.options(), dest.options()), {"--mode=1", flag}));
        EXPECT_EQ(r.code, exit_fatal) << flag;
        EXPECT_EQ(r.err, usage_text() + "\n") << flag;
        EXPECT_EQ(r.out, "");
        expect_destination_unchanged();
        EXPECT_FALSE(std::filesystem::exists(dest.name()));
    }
    // Without a value each is still a flag.
    const run_result r =
        run_agent(join(join(pg.options(), dest.options()),
                       {"--schema=public", "--mode=1", "--tab_def", "--skip_idx"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.items"), "0");
}

// A log the disk refuses: said once on the standard error stream, and the
// conversion itself is not harmed.
TEST_F(ProfileRun, ALogThatCannotBeWrittenIsToldOnce) {
    const std::string log = dir.file("trace.log");
    int out_pipe[2], err_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ASSERT_EQ(::pipe(err_pipe), 0);
    std::vector<std::string> args = join(join(pg.options(), dest.options()),
                                         {"--schema=public", "--mode=1", "--logfile=" + log});
    args.insert(args.begin(), TVRAGENT_PATH);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        distinct_sanitizer_exit_codes();
        // A file-size limit fails the log's writes as a full disk would;
        // ignored, its signal does not end the program.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    auto drain = [](int fd) {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    };
    const std::string err = drain(err_pipe[0]);
    const std::string out = drain(out_pipe[0]);
    EXPECT_EQ(wait_exit_code(child), 0) << out << err;
    EXPECT_EQ(err, "Logfile " + log +
                       " could not be written (File too large); the trace log is "
                       "incomplete.\n");
    EXPECT_LE(std::filesystem::file_size(log), 100u);
    expect_mode_result(my, dest.name(), mode_cases()[1]);
}

// Passwords saved by another user (here: under another key) do not open:
// the message names the profile and the line of each and says what to do at
// the console; the option's password takes the place of one that does not
// open, and then the run goes on.
TEST_F(ProfileRun, AStoredPasswordOfAnotherUserIsNamedWithWhatToDo) {
    const auto pl = tarnwell::test::pg_login();
    const auto ml = tarnwell::test::my_login();
    temp_folder other_user, this_user;
    const platform::secret_box other_key(other_user.path());
    std::string text = profile_text("mode=1");
    for (const std::string& password : {pl.password, ml.password}) {
        const std::string line = "password=" + password + "\r\n";
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, line.size(), "password=" + other_key.protect(password) + "\r\n");
    }
    write_file(profile, text);
    const scoped_env config("XDG_CONFIG_HOME", this_user.path().string());
    auto told = [&](int line, const std::string& what, const std::string& option) {
        return "Profile " + profile + ": line " + std::to_string(line) + ": the stored " + what +
               " cannot be read by this user (it was saved by another user or is damaged). Give "
               "the password with " +
               option + ", or save the profile again as this user.";
    };
    const std::string pg_told = told(8, "PostgreSQL password", "--posgsp=");
    const std::string my_told = told(14, "MySQL password", "--mysqlp=");
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string message;  // empty: the run goes on
    } cases[] = {
        {"no option", {}, pg_told + " " + my_told},
        {"the PostgreSQL password given", {"--posgsp=" + pl.password}, my_told},
        {"the MySQL password given", {"--mysqlp=" + ml.password}, pg_told},
        {"both given", {"--mysqlp=" + ml.password, "--posgsp=" + pl.password}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_agent(join({"--profile=" + profile}, c.options));
        if (!c.message.empty()) {
            EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
            EXPECT_EQ(r.out, "Error:\n" + c.message + "\n");
            EXPECT_EQ(r.err, c.message + "\n");
            expect_destination_unchanged();
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        expect_mode_result(my, dest.name(), mode_cases()[1]);
    }
}

// A failed login ends the program before the run, as a level-0 error: its
// text reaches the standard error stream too.
TEST_F(ProfileRun, AnErrorBeforeTheRunReachesBothStreams) {
    std::vector<std::string> args = join(pg.options(), dest.options());
    for (auto& a : args)
        if (a.starts_with("--posgsp="))
            a = "--posgsp=not-the-password";
    const run_result r = run_agent(args);
    EXPECT_EQ(r.code, exit_fatal);
    ASSERT_TRUE(r.out.starts_with("Error:\n")) << r.out;
    EXPECT_NE(r.out.find("password authentication failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, r.out.substr(7));
    expect_destination_unchanged();
}

TEST(LogFile, AFileOfTheKernelIsRefused) {
    const std::string message =
        "Logfile /proc/self/status is a file of the kernel (/proc, /sys), not a regular file; it "
        "should be a regular file.";
    const run_result r = run_agent({"--logfile=/proc/self/status", "--src=a", "--dest=b"});
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.out, "Error:\n" + message + "\n");
    EXPECT_EQ(r.err, message + "\n");
}

}  // namespace
