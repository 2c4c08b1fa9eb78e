// The converter's settings: the two forms' defaults, the settings file, the
// profile file, and the checks made before a run that need no server.

#include <gtest/gtest.h>

#include <filesystem>

#include "conv_fixture.hpp"
#include "platform/secret.hpp"
#include "support/unprivileged.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

using conv_test::private_config;
using conv_test::recording_handler;

// Every setting given a value other than its default.
void fill_settings(tovrel_convertor& c) {
    // Every value differs from both forms' defaults, and dest and src hold non-ASCII letters, so a
    // round trip through a file that loses the wide text or falls back to a default fails
    // expect_filled.
    c.dest = L"d\u00ebst";
    c.src = L"sh\u00f6p";
    c.direct = 0;
    c.log_file = "/tmp/tarnwell-conv.log";
    // The MySQL port goes in as a string and the PostgreSQL one as an int. The passwords hold a
    // blank, a non-ASCII letter and an '=', so the checks on the saved files can look for them as
    // plain text and the reload must give them back whole.
    c.mysql_converter_impl::store_mysql_settings("myhost", "myuser", "my s\u00e9cret", "3307");
    c.store_pgs_settings("pghost", "pguser", "pg=pass", 5433);
    // expect_filled leaves out no_schema, convert_views and log_file, because the settings file
    // and the profile treat them differently. Each test checks them itself where they apply; the
    // profile writes no_schema but never reads it back.
    c.no_schema = 1;
    c.schema = L"sales";
    c.skip_idx = 1;
    c.tab_def = 1;
    c.convert_views = 0;
}

// The settings that both the settings file and a profile give back. Each password is compared in
// full, so a stored value that was protected but not opened again would show here.
void expect_filled(const tovrel_convertor& c) {
    EXPECT_EQ(c.dest, L"d\u00ebst");
    EXPECT_EQ(c.src, L"sh\u00f6p");
    EXPECT_EQ(c.direct, 0);
    EXPECT_EQ(c.mysql_converter_impl::host, "myhost");
    EXPECT_EQ(c.mysql_converter_impl::user, "myuser");
    EXPECT_EQ(c.mysql_converter_impl::password, "my s\u00e9cret");
    EXPECT_EQ(c.mysql_converter_impl::port, "3307");
    EXPECT_EQ(c.pgs_converter_impl::host, "pghost");
    EXPECT_EQ(c.pgs_converter_impl::user, "pguser");
    EXPECT_EQ(c.pgs_converter_impl::password, "pg=pass");
    EXPECT_EQ(c.pgs_converter_impl::port, 5433);
    EXPECT_EQ(c.schema, L"sales");
    EXPECT_EQ(c.skip_idx, 1);
    EXPECT_EQ(c.tab_def, 1);
}

// Both forms are built under a private_config, so no settings file of the real user is read or
// written.
TEST(ConverterForms, StartFromTheirDefaults) {
    private_config cfg;
    {
        // A converter of the default form registers itself as the instance. It is destroyed at the
        // end of the block, after which exists() reports that none is registered.
        tovrel_convertor gui;
        EXPECT_EQ(&tovrel_convertor::instance(), &gui);
        EXPECT_EQ(gui.direct, 1);
        EXPECT_EQ(gui.convert_views, 1);
        EXPECT_EQ(gui.schema, L"public");
        // No port: the client library's own settings decide.
        EXPECT_EQ(gui.mysql_converter_impl::port, "");
        EXPECT_EQ(gui.pgs_converter_impl::port, 0);
        // The four flags are checked as one sum, which is 0 when each is at its default of 0.
        EXPECT_EQ(gui.skip_idx + gui.tab_def + gui.no_schema + gui.mode, 0);
        // The source side compares names with letter case; the run tests rely on this to keep
        // "orders" and "Orders" apart.
        EXPECT_TRUE(gui.pgs_converter_impl::engine().case_sensitive);

        // A second converter does not replace the registered one.
        tovrel_convertor console(converter_form::console);
        EXPECT_EQ(&tovrel_convertor::instance(), &gui);
        EXPECT_EQ(console.schema, L"");
        EXPECT_EQ(console.direct, 1);
        EXPECT_EQ(console.convert_views, 0);
        EXPECT_EQ(console.mysql_converter_impl::engine().server_version, 0x40100u);
    }
    EXPECT_FALSE(tovrel_convertor::exists());
}

// clear_selection empties only table_list, selected and available_queries; mode and every setting
// from fill_settings stay as they were.
TEST(ConverterForms, ClearSelectionKeepsEverythingElse) {
    private_config cfg;
    tovrel_convertor c(converter_form::console);
    fill_settings(c);
    c.mode = 3;
    c.table_list = {L"a"};
    c.selected = {{L"a", L""}};
    c.available_queries = {{L"q", L"SELECT 1"}};
    c.clear_selection();
    EXPECT_TRUE(c.table_list.empty());
    EXPECT_TRUE(c.selected.empty());
    EXPECT_TRUE(c.available_queries.empty());
    EXPECT_EQ(c.mode, 3);
    expect_filled(c);
}

// Only the default form saves, and it does so when destroyed, so the file is read after the inner
// block ends.
TEST(SettingsFile, GuiFormWritesOnDestructionAndReadsBackWithPasswordsProtected) {
    private_config cfg;
    {
        tovrel_convertor c;
        fill_settings(c);
    }
    const std::string on_disk = read_file(cfg.settings_file());
    ASSERT_FALSE(on_disk.empty());
    // Neither password appears in clear text, but the MySQL password's key is still written, with
    // a protected value in its place.
    EXPECT_EQ(on_disk.find("my s\u00e9cret"), std::string::npos);
    EXPECT_EQ(on_disk.find("pg=pass"), std::string::npos);
    EXPECT_NE(on_disk.find("mysqlp="), std::string::npos);
    // Masking with perms::all drops any bits outside the usual nine, so the file must allow
    // reading and writing to its owner only.
    EXPECT_EQ(
        std::filesystem::status(cfg.settings_file()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A new converter of the default form reads the file while it is being built, so expect_filled
    // sees what the first one saved.
    tovrel_convertor again;
    expect_filled(again);
    EXPECT_EQ(again.convert_views, 0);
    EXPECT_EQ(again.no_schema, 1);
    EXPECT_EQ(again.log_file, "/tmp/tarnwell-conv.log");
}

TEST(SettingsFile, ClearPasswordsAreTakenAndOnesThatDoNotOpenAreReportedNotUsed) {
    private_config cfg;
    temp_folder other_user;
    // A secret_box over a folder of its own protects a value with a key that this user's converter
    // does not use, so it stands for a password saved by another user.
    const std::string foreign = platform::secret_box(other_user.path()).protect("stolen");
    std::filesystem::create_directories(cfg.dir().path() / "Quillmere/Tarnwell");
    // After the header line, each setting is written as "text key=value". The clear MySQL password
    // is taken as it stands, and the foreign one must not be.
    write_file(cfg.settings_file(),
               "# Tarnwell settings 1\ntext mysqlp=plain pw\ntext pgspswd=" + foreign + "\n");
    recording_handler handler;
    tovrel_convertor c;
    EXPECT_EQ(c.mysql_converter_impl::password, "plain pw");
    // The password that cannot be opened is left empty rather than kept as protected text.
    EXPECT_EQ(c.pgs_converter_impl::password, "");
    // Named in words, and told (level 1, the caller goes on), not asked.
    ASSERT_EQ(handler.shown_messages.size(), 1u);
    EXPECT_EQ(
        handler.shown_messages[0].text.rfind("The stored PostgreSQL password cannot be read", 0),
        0u)
        << handler.shown_messages[0].text;
    EXPECT_EQ(handler.shown_messages[0].level, 1);
    EXPECT_EQ(handler.shown_messages[0].stop, 1);
}

// For a user without root's rights: a settings file that may be read but
// not written is read and its saving is said to fail; one that may not be
// read is told when the converter starts (the defaults stay) and when it
// saves. Each once, with the file and why; the file stays as it was.
TEST(SettingsFile, RightsThatKeepItFromBeingReadOrSavedAreToldOnce) {
    namespace fs = std::filesystem;
    // The remembered host is the one value read back; an empty host shows that the defaults
    // stayed.
    const std::string remembered = "# Tarnwell settings 1\ntext pgshost=db.example\n";
    temp_folder shared;
    const fs::path folder = shared.path() / "Quillmere" / "Tarnwell";
    fs::create_directories(folder);
    // Every folder on the way is opened to all users, so the unprivileged process can reach the
    // file and meets only the rights set on the file itself.
    for (const fs::path& f : {shared.path(), shared.path() / "Quillmere", folder})
        fs::permissions(f, fs::perms::all);
    const std::string file = (folder / "settings").string();
    struct rights_case {
        const char* what;
        fs::perms mode;
        const char* host;
        const char* at_start;  // why, or nullptr: nothing told
        const char* at_end;
    };
    const rights_case cases[] = {
        {"read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         "db.example", nullptr, "it may not be written (Permission denied)"},
        {"not readable", fs::perms::owner_write, "", "it may not be read (Permission denied)",
         "it may not be read (Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed and written again for each case, so a mode left by the previous case
        // cannot block the write.
        fs::remove(file);
        write_file(file, remembered);
        fs::permissions(file, c.mode);
        // The lambda runs as another user and reports through its result, a bitmask in which 0
        // means every check passed.
        const int failed = run_unprivileged([&] {
            ::setenv("XDG_CONFIG_HOME", shared.path().c_str(), 1);
            recording_handler handler;
            std::string host;
            std::vector<std::string> at_start;
            {
                // The converter is destroyed at the end of this block, which is when it saves.
                // Messages shown before that point belong to the start, and later ones belong to
                // the save.
                tovrel_convertor conv;
                host = conv.pgs_converter_impl::host;
                for (const auto& m : handler.shown_messages)
                    at_start.push_back(m.text);
            }
            // With no reason given, nothing may have been shown. Otherwise exactly one message
            // must have been shown, beginning with the head, the file's path, "': " and the
            // reason.
            auto told = [&](const std::vector<std::string>& texts, const char* why,
                            const std::string& head) {
                if (!why)
                    return texts.empty();
                return texts.size() == 1 && texts[0].rfind(head + file + "': " + why, 0) == 0;
            };
            std::vector<std::string> at_end;
            for (std::size_t i = at_start.size(); i < handler.shown_messages.size(); ++i)
                at_end.push_back(handler.shown_messages[i].text);
            // Each failed check sets its own bit: a wrong host together with a missing end message
            // gives 1 | 4 = 5.
            return (host == c.host ? 0 : 1) |
                   (told(at_start, c.at_start, "The remembered settings could not be read from '")
                        ? 0
                        : 2) |
                   (told(at_end, c.at_end, "The settings could not be saved in '") ? 0 : 4);
        });
        EXPECT_EQ(failed, 0) << "1: the host, 2: the start's message, 4: the end's message";
        // Neither a refused read nor a refused save changes the file.
        EXPECT_EQ(read_file(file), remembered);
    }
}

// The console form neither reads nor saves the settings file, even when destroyed with every
// setting changed.
TEST(SettingsFile, ConsoleFormNeverTouchesIt) {
    private_config cfg;
    {
        tovrel_convertor c(converter_form::console);
        fill_settings(c);
    }
    EXPECT_FALSE(std::filesystem::exists(cfg.settings_file()));
}

TEST(Profile, SavedAndLoadedGivesEverySettingBackWithPasswordsProtected) {
    private_config cfg;
    tk_logger log(nullptr, false, 3, false);
    // The profile and the log are written inside the private folder, so the test leaves nothing
    // behind elsewhere.
    const std::wstring path = tk_utf8_to_unicode(cfg.dir().file("conv.tvr"));
    const std::string log_path = cfg.dir().file("conv.log");
    {
        tovrel_convertor c(converter_form::console);
        fill_settings(c);
        c.log_file = log_path;
        c.mode = 4;
        c.dump.line_break = 1;
        c.dump.new_syntax = false;
        c.dump.lock_tables = false;
        c.dump.comments = false;
        c.dump.create_db = true;
        c.dump.create_table = false;
        // The query holds a line break, so the profile must store and restore a multi-line value
        // as one entry.
        c.available_queries = {{L"big orders", L"SELECT * FROM orders\nWHERE n > 5"}};
        c.selected = {{L"orders", L""}, {L"big orders", L"SELECT * FROM orders\nWHERE n > 5"}};
        // The converter is destroyed before the file is read back, and a fresh console converter
        // then loads it.
        ASSERT_TRUE(c.save_profile_file(path));
    }
    const std::string on_disk = read_file(tk_unicode_to_utf8(path));
    EXPECT_EQ(on_disk.find("s\u00e9cret"), std::string::npos);
    EXPECT_EQ(on_disk.find("pg=pass"), std::string::npos);
    EXPECT_NE(on_disk.find("[MySQL settings]"), std::string::npos);
    EXPECT_NE(on_disk.find("no schema=1"), std::string::npos);

    tovrel_convertor c(converter_form::console);
    ASSERT_TRUE(c.load_profile_file(path));
    expect_filled(c);
    EXPECT_EQ(c.log_file, log_path);
    EXPECT_EQ(c.mode, 4);
    EXPECT_EQ(c.no_schema, 0);  // written, never read
    EXPECT_EQ(c.dump.line_break, 1);
    EXPECT_FALSE(c.dump.new_syntax);
    EXPECT_FALSE(c.dump.lock_tables);
    EXPECT_FALSE(c.dump.comments);
    EXPECT_TRUE(c.dump.create_db);
    EXPECT_FALSE(c.dump.create_table);
    EXPECT_EQ(c.available_queries.at(L"big orders"), L"SELECT * FROM orders\nWHERE n > 5");
    EXPECT_EQ(c.selected.size(), 2u);
    // table_list receives only the selected entries with no query text: "orders" is added, while
    // "big orders" carries a query.
    EXPECT_EQ(c.table_list, std::vector<std::wstring>{L"orders"});
    EXPECT_EQ(c.mysql_converter_impl::engine().server_version, 0x40100u);
}

// A profile written by hand, loaded on top of settings that already hold
// values.
struct load_case {
    // The name of the case, which also names the parameterized test.
    const char* name;
    // The profile's text, with CRLF line ends and sections in brackets.
    const char* text;
    // Runs after the load, whether it succeeded or threw, to check what was applied or kept.
    std::function<void(tovrel_convertor&)> check;
    const char* error;  // the level-1 message, when loading fails; @ stands for the file
};

class ProfileLoad : public ::testing::TestWithParam<load_case> {};

// Values set before loading let each check tell whether a refused profile changed anything.
TEST_P(ProfileLoad, FollowsTheKeyRules) {
    private_config cfg;
    const load_case& lc = GetParam();
    const std::string path = cfg.dir().file("hand.tvr");
    write_file(path, lc.text);
    tovrel_convertor c(converter_form::console);
    c.mode = 2;
    c.mysql_converter_impl::host = "old host";
    c.mysql_converter_impl::user = "old user";
    c.dump.create_table = true;
    c.available_queries = {{L"q", L"SELECT 'old'"}};
    c.selected = {{L"q", L"SELECT 'old'"}};
    // A failing case must throw a tk_exception at stop level whose message, once '@' is replaced
    // by the path, matches exactly; a load that returns instead is a failure.
    if (lc.error) {
        try {
            c.load_profile_file(tk_utf8_to_unicode(path));
            ADD_FAILURE() << "no error";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level(), tk_level_stop);
            std::string expected = lc.error;
            if (auto at = expected.find('@'); at != std::string::npos)
                expected.replace(at, 1, path);
            EXPECT_EQ(e.message(), expected);
        }
    } else {
        ASSERT_TRUE(c.load_profile_file(tk_utf8_to_unicode(path)));
    }
    // The check runs in both branches, so a refused profile is also shown to have left the earlier
    // values in place.
    lc.check(c);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ProfileLoad,
    ::testing::Values(
        load_case{"ModeDigit", "[Generic settings]\r\nmode=4\r\n",
                  [](tovrel_convertor& c) { EXPECT_EQ(c.mode, 4); }, nullptr},
        load_case{"ModeAndFlagsWithBlanksAroundThem",
                  "[Generic settings]\r\nmode = 3 \r\nskip indexes= 1\r\n"
                  "direct mode =  0\r\n[MySQL settings]\r\ndump create table = 0\r\n",
                  [](tovrel_convertor& c) {
                      // Blanks around keys and values are dropped, so "mode = 3 " gives 3 and
                      // "direct mode" is recognised.
                      EXPECT_EQ(c.mode, 3);
                      EXPECT_EQ(c.skip_idx, 1);
                      EXPECT_EQ(c.direct, 0);
                      EXPECT_FALSE(c.dump.create_table);
                  },
                  nullptr},
        // Refused before anything is applied: src and mode stay as they were.
        load_case{"ModeOfTwoCharactersIsRefused", "[Generic settings]\r\nsrc=other\r\nmode=10\r\n",
                  [](tovrel_convertor& c) {
                      EXPECT_EQ(c.mode, 2);
                      EXPECT_EQ(c.src, L"");
                  },
                  "Profile @: line 3: Invalid merge/overwrite mode \"10\"; it should be one of 0 "
                  "to 4."},
        load_case{"ModeOutsideTheFiveIsRefused", "[Generic settings]\r\nmode=7\r\n",
                  [](tovrel_convertor& c) { EXPECT_EQ(c.mode, 2); },
                  "Profile @: line 2: Invalid merge/overwrite mode \"7\"; it should be one of 0 "
                  "to 4."},
        load_case{"YesIsNotAFlagValue", "[Generic settings]\r\nmode=1\r\nskip indexes=yes\r\n",
                  [](tovrel_convertor& c) {
                      EXPECT_EQ(c.skip_idx, 0);
                      EXPECT_EQ(c.mode, 2);
                  },
                  "Profile @: line 3: skip indexes should be 0 or 1, not \"yes\"."},
        load_case{"ADumpFlagOfYesIsRefusedToo",
                  "[MySQL settings]\r\nhost=new host\r\ndump create table=yes\r\n",
                  [](tovrel_convertor& c) {
                      EXPECT_TRUE(c.dump.create_table);
                      EXPECT_EQ(c.mysql_converter_impl::host, "old host");
                  },
                  "Profile @: line 3: dump create table should be 0 or 1, not \"yes\"."},
        load_case{"AKeyInAnotherLetterCaseIsUnknown", "[Generic settings]\r\nMode=2\r\n",
                  [](tovrel_convertor& c) { EXPECT_EQ(c.mode, 2); },
                  "Profile @: line 2: the section [Generic settings] has no key \"Mode\"."},
        load_case{"AMisspelledConnectionKeyIsUnknown", "[pgs settings]\r\nhots=pg.example\r\n",
                  [](tovrel_convertor& c) { EXPECT_EQ(c.pgs_converter_impl::host, ""); },
                  "Profile @: line 2: the section [pgs settings] has no key \"hots\"."},
        load_case{"MissingHostIsTheLocalServerMissingUserStays",
                  "[MySQL settings]\r\nport=3310\r\n",
                  [](tovrel_convertor& c) {
                      // A missing host clears the old one, while a missing user keeps "old user".
                      EXPECT_EQ(c.mysql_converter_impl::host, "");
                      EXPECT_EQ(c.mysql_converter_impl::user, "old user");
                      EXPECT_EQ(c.mysql_converter_impl::port, "3310");
                  },
                  nullptr},
        // A port the command line refuses, also one that starts with a
        // port number, which once ran on that number.
        load_case{"PortThatIsNotANumber", "[pgs settings]\r\nhost=pg.example\r\nport=abc\r\n",
                  [](tovrel_convertor& c) {
                      EXPECT_EQ(c.pgs_converter_impl::host, "");
                      EXPECT_EQ(c.pgs_converter_impl::port, 0);
                  },
                  "Profile @: line 3: Invalid port number \"abc\"; it should be a number from 1 "
                  "to 65535."},
        load_case{"MysqlPortWithLettersAfterIt",
                  "[MySQL settings]\r\nhost=new host\r\nport=57307abc\r\n",
                  [](tovrel_convertor& c) {
                      // A port that begins with digits is still refused whole, and the host stays
                      // "old host".
                      EXPECT_EQ(c.mysql_converter_impl::host, "old host");
                      EXPECT_EQ(c.mysql_converter_impl::port, "");
                  },
                  "Profile @: line 3: Invalid port number \"57307abc\"; it should be a number "
                  "from 1 to 65535."},
        load_case{"BlanksAroundConnectionValues",
                  "[MySQL settings]\r\nhost= 127.0.0.1 \r\nuser= tvr\r\nport= 57307\r\n"
                  "[pgs settings]\r\nport=  59432 \r\nschema= archive\r\n"
                  "[Generic settings]\r\ndest= shop_p\r\n",
                  [](tovrel_convertor& c) {
                      // Each connection value, the schema and dest are trimmed of the blanks
                      // around them.
                      EXPECT_EQ(c.mysql_converter_impl::host, "127.0.0.1");
                      EXPECT_EQ(c.mysql_converter_impl::user, "tvr");
                      EXPECT_EQ(c.mysql_converter_impl::port, "57307");
                      EXPECT_EQ(c.pgs_converter_impl::port, 59432);
                      EXPECT_EQ(c.schema, L"archive");
                      EXPECT_EQ(c.dest, L"shop_p");
                  },
                  nullptr},
        load_case{"SelectionIsAddedToNeverReplaced",
                  "[Selected Tables]\r\nq=SELECT 'new'\r\nt=\r\n[Available Queries]\r\n"
                  "q=SELECT 'new'\r\nr=SELECT 2\r\n",
                  [](tovrel_convertor& c) {
                      // An entry already present keeps its query; only names new to the converter
                      // are added from the profile.
                      EXPECT_EQ(c.selected.at(L"q"), L"SELECT 'old'");
                      EXPECT_EQ(c.selected.at(L"t"), L"");
                      EXPECT_EQ(c.table_list, std::vector<std::wstring>{L"t"});
                      EXPECT_EQ(c.available_queries.at(L"q"), L"SELECT 'old'");
                      EXPECT_EQ(c.available_queries.at(L"r"), L"SELECT 2");
                  },
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored password that does not open for this user is never used: the
// profile is loaded with that password empty, and where it stands is kept
// for the front end to name. A password given later clears it.
TEST(Profile, APasswordThatDoesNotOpenIsLeftEmptyAndNamed) {
    private_config cfg;
    temp_folder other_user;
    const std::string foreign = platform::secret_box(other_user.path()).protect("stolen");
    const std::string path = cfg.dir().file("foreign.tvr");
    write_file(path, "[Generic settings]\r\nsrc=shop\r\n[MySQL settings]\r\nhost=h\r\npassword=" +
                         foreign + "\r\n");
    tovrel_convertor c(converter_form::console);
    // A password already held is replaced by the empty one rather than kept.
    c.mysql_converter_impl::password = "mine";
    ASSERT_TRUE(c.load_profile_file(tk_utf8_to_unicode(path)));
    EXPECT_EQ(c.mysql_converter_impl::password, "");
    EXPECT_EQ(c.src, L"shop");
    EXPECT_EQ(c.mysql_converter_impl::host, "h");
    const auto unreadable = c.unreadable_passwords();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].text(),
              "Profile " + path +
                  ": line 5: the stored MySQL password cannot be read by this user (it was saved "
                  "by another user or is damaged).");
    // The option names the command-line switch through which the front end can ask for the
    // password.
    EXPECT_EQ(std::string(unreadable[0].option), "--mysqlp=");
    // Giving the MySQL password through store_mysql_settings removes the recorded entry.
    c.store_mysql_settings("h", "u", "typed", "");
    EXPECT_TRUE(c.unreadable_passwords().empty());
}

TEST(MysqlSettings, AreTrimmedAndThePortChecked) {
    private_config cfg;
    tovrel_convertor c(converter_form::console);
    // Host, user and port are trimmed; the password is kept as given.
    c.mysql_converter_impl::store_mysql_settings(" h ", " u ", " p ", " 3307 ");
    EXPECT_EQ(c.mysql_converter_impl::host, "h");
    EXPECT_EQ(c.mysql_converter_impl::user, "u");
    EXPECT_EQ(c.mysql_converter_impl::password, " p ");  // blanks are part of a password
    EXPECT_EQ(c.mysql_converter_impl::port, "3307");
    c.mysql_converter_impl::store_mysql_settings("h", "u", "p", "   ");
    EXPECT_EQ(c.mysql_converter_impl::port, "") << "a blank port is not given";
    // Storing takes any port, and the check comes when connecting: "abc" is not a number, while
    // "0" and "70000" fall outside 1 to 65535. Each is refused at stop level with the same text.
    for (const char* port : {"abc", "0", "70000"}) {
        c.mysql_converter_impl::store_mysql_settings("h", "u", "p", port);
        try {
            c.connect_mysql_server();
            ADD_FAILURE() << port;
        } catch (const tk_exception& e) {
            EXPECT_STREQ(e.what(), "Invalid port number") << port;
            EXPECT_EQ(e.level(), tk_level_stop);
        }
    }
}

TEST(CheckDest, DumpPathsAreCheckedAndAnOldFileKept) {
    private_config cfg;
    tovrel_convertor c(converter_form::console);
    c.direct = 0;
    // Gives the text of the refusal, or an empty string when check_dest accepts the path.
    auto message = [&](const std::string& path) -> std::string {
        c.dest = tk_utf8_to_unicode(path);
        try {
            c.check_dest();
            return "";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level(), tk_level_stop);
            return e.what();
        }
    };
    std::filesystem::create_directory(cfg.dir().path() / "folder");
    EXPECT_EQ(message(cfg.dir().file("folder")),
              "Destination " + cfg.dir().file("folder") + " is a folder.");
    // The folder that was refused is left in place.
    EXPECT_TRUE(std::filesystem::is_directory(cfg.dir().path() / "folder"));
    EXPECT_EQ(message(cfg.dir().file("missing/out.sql")),
              "Destination " + cfg.dir().file("missing/out.sql") + " cannot be made: its folder " +
                  cfg.dir().file("missing") +
                  " does not exist. Please verify the correct path/name was given.");
    const std::string old = cfg.dir().file("old.sql");
    write_file(old, "old");
    // An existing file is accepted, and the check itself leaves its contents alone.
    EXPECT_EQ(message(old), "");
    // Replaced only by a completed run.
    EXPECT_EQ(read_file(old), "old");

    temp_folder shared;
    // The shared folder is opened to every user, so only the rights on each file decide what the
    // unprivileged process meets.
    std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
    const std::string read_only = shared.file("ro.sql");
    write_file(read_only, "x");
    // Readable by everyone but writable by no one, which gives the "read-only file" message.
    std::filesystem::permissions(
        read_only, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    const std::string owners = shared.file("owners.sql");
    write_file(owners, "x");
    // Owned by this user and shut to others, which gives "Permission denied" for the unprivileged
    // one.
    std::filesystem::permissions(
        owners, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::pair<std::string, std::string> refused[] = {
        {read_only, "Destination " + read_only + " is a read-only file."},
        {owners, "Destination " + owners + " cannot be written: Permission denied."},
    };
    for (const auto& [file, expected] : refused) {
        // Structured bindings are captured through init-captures, because C++17 does not let a
        // lambda capture them by name.
        EXPECT_EQ(run_unprivileged([&, &file = file, &expected = expected] {
                      try {
                          // common_check_dest is called directly, so the child builds no converter
                          // and no settings are involved.
                          common_check_dest(tk_utf8_to_unicode(file));
                          // Returns 1 when nothing was refused and 2 when the refusal's text
                          // differs, so the EXPECT reports which of the two happened.
                          return 1;
                      } catch (const tk_exception& e) {
                          return std::string(e.what()) == expected ? 0 : 2;
                      }
                  }),
                  0)
            << expected;
    }
}

TEST(CheckDest, NeverDropsASystemDatabase) {
    private_config cfg;
    tovrel_convertor c(converter_form::console);
    // In mode 0 dest names a database; each system database's name is refused with a tk_exception.
    c.mode = 0;
    for (const wchar_t* name : {L"mysql", L"information_schema", L"performance_schema", L"sys"}) {
        c.dest = name;
        EXPECT_THROW(c.check_dest(), tk_exception) << tk_unicode_to_utf8(name);
    }
}

}  // namespace
