/*
 * Exercises udb_profile's reading and writing of sectioned key files, each test working in its own
 * temporary folder through the Profile fixture. Loading fills two views at once: sections maps
 * each section's keys to values, while lists keeps a section's bare lines in file order. where
 * reports the file and line a key came from. Storing must give back both views on the next load.
 * Loading must refuse any text it cannot read exactly, with a stop-level tk_exception naming the
 * file and the line.
 */
#include "udb/udb_prof.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.hpp"
#include "support/unprivileged.hpp"
#include "tk/tk_exception.hpp"

namespace {

// Widens byte by byte, so only ASCII paths come through unchanged.
std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

class Profile : public ::testing::Test {
  protected:
    temp_folder dir;
    std::wstring path(const std::string& name) { return wide(dir.file(name)); }
    std::string file(const std::string& name) { return dir.file(name); }

    // Writes the text as in.tvr and loads it. A failed load is reported together with the text,
    // but the profile is still returned.
    udb_profile loaded(const std::string& text) {
        write_file(file("in.tvr"), text);
        udb_profile p;
        EXPECT_TRUE(p.load(path("in.tvr"))) << text;
        return p;
    }
};

// Sections come out in name order with their keys sorted, each line ends in CR LF, and each
// section ends in a blank line. In Selected Tables an empty value is written as the bare name,
// while Generic settings keeps logfile=.
TEST_F(Profile, StoresTheFormatOlderFilesHave) {
    udb_profile p;
    p.set_value(udb_section_queries, L"q1", L"SELECT * FROM t WHERE a = 'x'");
    p.set_value(udb_section_generic, L"src", L"sales");
    p.set_value(udb_section_generic, L"logfile", L"");
    p.set_value(udb_section_selected, L"customers", L"");
    p.set_value(udb_section_selected, L"q1", L"SELECT * FROM t WHERE a = 'x'");
    ASSERT_TRUE(p.store(path("out.tvr")));
    EXPECT_EQ(read_file(file("out.tvr")),
              "[Available Queries]\r\nq1=SELECT * FROM t WHERE a = 'x'\r\n\r\n"
              "[Generic settings]\r\nlogfile=\r\nsrc=sales\r\n\r\n"
              "[Selected Tables]\r\ncustomers\r\nq1=SELECT * FROM t WHERE a = 'x'\r\n\r\n");
    // Only the owner may read and write the stored profile.
    struct stat st {};
    ASSERT_EQ(::stat(file("out.tvr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              1);  // no temporary left
}

// Comment lines start with ; or #, even after blanks, and only the first = splits a line. A
// section header met again adds to the same section, so mode is read from the second Generic
// settings block.
TEST_F(Profile, ReadsKeyLinesListsAndSections) {
    udb_profile p = loaded(
        "; a comment before the first header\n# and another\n"
        "[Generic settings]\n a = b c\nx=1=2\n  ; mode=0 is a comment\n#mode=1 too\n\n"
        "[Selected Tables]\r\n  customers  \r\nq=SELECT 1\r\ncustomers\r\n"
        "[Generic settings]\r\nmode=3\r\n");
    EXPECT_EQ(p.get_value(udb_section_generic, L"a"), L"b c");
    EXPECT_EQ(p.get_value(udb_section_generic, L"x"), L"1=2");
    EXPECT_EQ(p.get_value(udb_section_generic, L"mode"), L"3");
    EXPECT_EQ(p.get_value(udb_section_selected, L"customers"), L"");
    EXPECT_TRUE(p.get_selected_tables().count(L"customers"));
    // A table listed twice is still one table.
    EXPECT_EQ(p.get_list(udb_section_selected),
              (std::vector<std::wstring>{L"  customers  ", L"customers"}));
    EXPECT_EQ(p.get_value(L"missing", L"x"), L"");
    EXPECT_EQ(p.sections.at(udb_section_generic).size(), 3u);  // no comment became a key
    EXPECT_EQ(p.where(udb_section_generic, L"mode"), "Profile " + file("in.tvr") + ": line 14");
    EXPECT_EQ(p.where(udb_section_generic, L"src"), "Profile " + file("in.tvr"));
    EXPECT_EQ(udb_profile().where(udb_section_generic, L"mode"), "The profile");
}

// A UTF-8 byte order mark before the first header is skipped, and the 10007-character value is
// read whole.
TEST_F(Profile, AcceptsAByteOrderMarkAndLongLines) {
    std::string query = "SELECT " + std::string(10000, 'x');
    udb_profile p = loaded("\xEF\xBB\xBF[Available Queries]\r\nbig=" + query + "\r\n");
    EXPECT_EQ(p.get_value(udb_section_queries, L"big"), wide(query));
}

// Keys holding =, brackets, blanks at an end, a leading # or ;, or a non-BMP character must all
// survive a store and a load unchanged.
TEST_F(Profile, EveryKeyAndValueRoundTrips) {
    udb_profile p;
    const std::wstring multi =
        L"SELECT a,\r\n  b\\n  -- c:\\temp\\x\n FROM \"t\" WHERE s = '\\' AND e = 'x=y'  ";
    p.set_value(udb_section_queries, L"multi", multi);
    p.set_value(udb_section_queries, L"k=ey", L"v=alue");
    p.set_value(udb_section_queries, L"  leading", L"   ");
    p.set_value(udb_section_queries, L"", L"empty key");
    p.set_value(udb_section_selected, L"[brackets]", L"");
    p.set_value(udb_section_selected, L" blank ", L"");
    p.set_value(udb_section_selected, L"a=b", L"");
    p.set_value(udb_section_selected, L"=starts", L"");
    p.set_value(udb_section_selected, L"Gr\u00fc\u00dfe \U0001F600", L"");
    // Names that would read as comments.
    p.set_value(udb_section_selected, L"#temp", L"");
    p.set_value(udb_section_selected, L"; x", L"");
    p.set_value(udb_section_queries, L"#q", L"SELECT 1");
    p.set_value(udb_section_generic, L"dest", L"C:\\out\\n.sql");
    p.set_value(udb_section_generic, L"src", L" shop ");
    p.set_value(udb_section_generic, L"[x", L"y]");
    ASSERT_TRUE(p.store(path("rt.tvr")));
    udb_profile back;
    ASSERT_TRUE(back.load(path("rt.tvr")));
    EXPECT_EQ(back.sections, p.sections);
    // An old-style value with backslashes is written as it stands.
    EXPECT_NE(read_file(file("rt.tvr")).find("dest=C:\\out\\n.sql\r\n"), std::string::npos);

    // A loaded profile stores and loads again to the same lists and keys.
    ASSERT_TRUE(back.store(path("rt2.tvr")));
    udb_profile again;
    ASSERT_TRUE(again.load(path("rt2.tvr")));
    EXPECT_EQ(again.sections, back.sections);
    EXPECT_EQ(again.lists, back.lists);
}

// Blanks around a key or a value do not count, on either side of "=";
// blanks that belong to it are written \s (the escaped form, a line that
// starts with "=").
TEST_F(Profile, BlanksAroundAValueDoNotCountUnlessEscaped) {
    const struct {
        const char* line;
        const wchar_t* key;
        const wchar_t* value;
    } cases[] = {
        {"host= 127.0.0.1", L"host", L"127.0.0.1"},
        {"port =  59432  ", L"port", L"59432"},
        {"  user = tvr", L"user", L"tvr"},
        {"dest=   ", L"dest", L""},
        {"schema=a b", L"schema", L"a b"},
        {"=src= \\sshop\\s ", L"src", L" shop "},
        {"= \\skey = v", L" key", L"v"},
    };
    // Each line, alone in a Generic settings section, must give exactly one key with the blanks
    // around key and value dropped and \s read back as a blank.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        udb_profile p = loaded(std::string("[Generic settings]\n") + c.line + "\n");
        ASSERT_EQ(p.sections.at(udb_section_generic).size(), 1u);
        EXPECT_EQ(p.sections.at(udb_section_generic).begin()->first, c.key);
        EXPECT_EQ(p.get_value(udb_section_generic, c.key), c.value);
    }
    // A value with a blank at an end is written in the escaped form.
    udb_profile p;
    // A leading blank alone forces the escaped form, while blanks inside a value are written
    // plainly.
    p.set_value(udb_section_generic, L"src", L" shop");
    p.set_value(udb_section_generic, L"dest", L"plain value");
    ASSERT_TRUE(p.store(path("out.tvr")));
    const std::string text = read_file(file("out.tvr"));
    EXPECT_NE(text.find("\r\n=src=\\sshop\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\ndest=plain value\r\n"), std::string::npos) << text;
}

// Lists, unlike keys, may repeat entries and may hold text that would read as a key, a header or a
// comment, in any section. get_list hands out the stored list itself, so assigning to it fills the
// profile.
TEST_F(Profile, ListsRoundTripWhateverTheyHold) {
    udb_profile p;
    p.get_list(udb_section_selected) = {L"orders", L"  padded  ", L"x=y", L"[t]",
                                        L"orders", L"#t",         L" ;t"};
    p.get_list(L"Extra") = {L"one"};
    ASSERT_TRUE(p.store(path("lists.tvr")));
    udb_profile back;
    ASSERT_TRUE(back.load(path("lists.tvr")));
    EXPECT_EQ(back.lists, p.lists);
}

// A load that finds no file, or finds a folder, throws a stop-level tk_exception. store reports
// its failures only by returning false.
TEST_F(Profile, MissingFileAndWriteFailuresAreReported) {
    udb_profile p;
    try {
        p.load(path("missing.tvr"));
        FAIL();
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.what(), "Profile " + dir.file("missing.tvr") +
                                " does not exist. Please verify the correct path/name was given.");
        EXPECT_EQ(e.level(), tk_level_stop);
    }
    try {
        p.load(wide(dir.path().string()));  // a folder is not a profile
        FAIL();
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.what(), "Profile " + dir.path().string() + " is a folder.");
    }
    EXPECT_FALSE(p.store(path("missing/out.tvr")));
    EXPECT_FALSE(p.store(wide(dir.path().string())));  // a folder cannot be replaced

    // A folder the user cannot write to (root writes anyway: drop rights).
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_exec |
                                                 std::filesystem::perms::others_read);
    // The group is given nothing and others only read and search rights, so a store run through
    // run_unprivileged must return false, seen here as 0.
    EXPECT_EQ(run_unprivileged([&] { return udb_profile().store(path("denied.tvr")) ? 1 : 0; }), 0);
}

// Read loosely, each of these left a setting at its default (the destructive
// mode 0 among them) or dropped the whole file without a word.
TEST_F(Profile, ALineThatCannotBeReadIsNamedWithItsFile) {
    // Each case is a file that must fail to load. Its message is the text that follows Profile and
    // the file's path.
    const std::string no_section =
        " is neither a section header nor a comment, and no section header comes before it.";
    // The NUL case passes its length, 34 bytes, because a literal read up to its NUL would stop
    // before the b.
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {"[Generic settings]\r\nsrc=\xFF\r\n", ": line 2 is not UTF-8 text."},
        {std::string("[Generic settings]\nmode=1\nsrc=a\0b\n", 34), ": line 3 holds a NUL byte."},
        {"x=1\n[Generic settings]\nmode=2\n", ": line 1" + no_section},
        {"; nightly\nplain\n[Generic settings]\n", ": line 2" + no_section},
        {"[Generic settings]\rmode=2\rsrc=a\r",
         ": line 1 holds a CR that is not followed by a line feed; lines end with CR LF or LF."},
        {"[Generic settings]\r\nmode=2\r\nsrc=a\rdest=b\r\n",
         ": line 3 holds a CR that is not followed by a line feed; lines end with CR LF or LF."},
        {"[Generic settings]\nmode=0\nsrc=a\nmode = 2\n",
         ": line 4 gives the key mode of the section [Generic settings] again (line 2 gave it "
         "first)."},
        {"[Generic settings]\nmode=0\n[Selected Tables]\nt\n[Generic settings]\nmode=2\n",
         ": line 6 gives the key mode of the section [Generic settings] again (line 2 gave it "
         "first)."},
        {"[Selected Tables]\nt\nt=SELECT 1\n",
         ": line 3 gives the key t of the section [Selected Tables] again (line 2 gave it first)."},
        {"", " holds no settings."},
        {"\r\n; only a comment\r\n[Generic settings]\r\n\r\n", " holds no settings."},
    };
    // Duplicate keys are refused even across repeated blocks of a section and between a bare name
    // and a key. A file with no key and no list entry holds no settings.
    for (const auto& c : cases) {
        write_file(file("bad.tvr"), c.content);
        udb_profile p;
        // Only a stop-level exception with exactly the expected message passes. A load that
        // returns lets ADD_FAILURE record the case, and the loop goes on.
        try {
            p.load(path("bad.tvr"));
            ADD_FAILURE() << c.message;
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level(), tk_level_stop);
            EXPECT_EQ(e.message(), "Profile " + file("bad.tvr") + c.message) << c.content;
        }
    }
}

}  // namespace
