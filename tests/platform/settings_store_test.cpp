/*
 * Tests a settings store that maps backslash-separated key paths to folders under a root, with one
 * settings file per key holding named 32-bit numbers and text values. Results come back as
 * system-style error codes. The fixture makes a temporary root and opens one key in SetUp. Tests
 * then reopen that key to see what the file really holds, write broken files by hand, and run
 * permission checks in a child process that drops root. Separate tests map errno values to codes
 * and check how the current user's root folder follows XDG_CONFIG_HOME and HOME.
 */
#include "platform/settings_store.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::settings_key;
using platform::settings_value;

// Used as both the user id and the group id that run_unprivileged switches to, and that
// WhatCannotBeWrittenIsAccessDenied hands its folder to.
constexpr uid_t nobody = 65534;

// A folder that the unprivileged user of run_unprivileged can reach.
class temp_root {
  public:
    // mkdtemp fills in the XXXXXX in place, hence the mutable string. Mode 0755 lets the
    // unprivileged child reach folders inside.
    temp_root() {
        std::string pattern = (fs::temp_directory_path() / "tarnwell-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::chmod(path_.c_str(), 0755);
    }
    // Owner rights are added back to every folder first, because tests leave some read-only and
    // remove_all would fail inside them. All errors are ignored.
    ~temp_root() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    temp_root(const temp_root&) = delete;
    temp_root& operator=(const temp_root&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Returns the file's bytes exactly, or an empty string when it cannot be opened.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with exactly these bytes.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Returns 0 when stat fails, so a missing path never matches an expected mode.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Returns only the direct entries' names, which lets a test catch leftover temporary files.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Runs `check` in a child process that, under root, first becomes the user
// nobody (root writes to read-only files anyway); the child's text answer
// comes back through a pipe. "setuid failed" when the drop did not happen.
std::string run_unprivileged(const std::function<std::string()>& check) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer;
        // Only a root process drops its privileges. Supplementary groups and the group go first,
        // because after setuid it could no longer change them. The last geteuid check catches a
        // drop that did not take.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 ||
                                 ::setuid(nobody) != 0 || ::geteuid() == 0)) {
            answer = "setuid failed";
        } else {
            try {
                answer = check();
            } catch (const std::exception& e) {
                answer = std::string("exception: ") + e.what();
            }
        }
        // _exit ends the child without running the parent's exit handlers or test teardown a
        // second time.
        ssize_t ignored = ::write(fds[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[256];
    // Reads until end of file, retrying reads cut short by a signal. The answer is whatever the
    // child wrote before exiting.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Reaps the child; its exit status is not used.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return answer;
}

class SettingsStore : public ::testing::Test {
  protected:
    temp_root dir;
    // The root is built after dir, its member order guaranteeing dir already exists.
    settings_key root = settings_key::root(dir.path() / "config");
    settings_key key;

    // The path's leading Software part does not become a folder; the remaining parts do.
    fs::path folder() const { return dir.path() / "config" / "Quillmere" / "Tarnwell"; }
    fs::path file() const { return folder() / "settings"; }

    // Creates or opens the fixture's key path under the root. how, when given, receives whether
    // the key was created or opened.
    std::uint32_t open(settings_key& out, std::uint32_t* how = nullptr,
                       std::uint32_t options = platform::option_non_volatile) {
        return root.create("Software\\Quillmere\\Tarnwell", options, platform::key_all_access, out,
                           how);
    }
    void SetUp() override { ASSERT_EQ(open(key), platform::error_success); }
};

// The first open makes a private file, and every folder from the key up to the temporary root,
// config included, is private too.
TEST_F(SettingsStore, KeyPathMapsToAPrivateFileAndReopens) {
    EXPECT_EQ(key.file(), file());
    EXPECT_EQ(mode_of(file()), 0600u);
    for (fs::path f = folder(); f != dir.path(); f = f.parent_path())
        EXPECT_EQ(mode_of(f), 0700u) << f;

    std::uint32_t how = 0;
    settings_key again;
    ASSERT_EQ(open(again, &how), platform::error_success);
    EXPECT_EQ(how, platform::opened_existing_key);

    // A fresh key elsewhere is reported as created, also below an opened key.
    settings_key sub;
    ASSERT_EQ(key.create("Sub\\Deeper", 0, platform::key_all_access, sub, &how),
              platform::error_success);
    EXPECT_EQ(how, platform::created_new_key);
    EXPECT_EQ(sub.file(), folder() / "Sub" / "Deeper" / "settings");
}

TEST_F(SettingsStore, KeyNamesThatCannotBeFoldersAreRefused) {
    const char* bad[] = {"",       "Software", "..",  "Software\\..", "a\\.\\b",
                         "a\\\\b", "\\a",      "a\\", "a/b",          "Software\\..\\..\\outside"};
    // Each attempt starts from a copy of the open key, so a refused create can be seen to leave
    // out untouched.
    settings_key before = key;
    for (const char* path : bad) {
        settings_key out = before;
        std::uint32_t rc = root.create(path, 0, platform::key_all_access, out, nullptr);
        if (std::string_view(path) == "Software") {
            // A lone "Software" is a key name like any other.
            EXPECT_EQ(rc, platform::error_success);
            continue;
        }
        EXPECT_EQ(rc, platform::error_invalid_parameter) << path;
        EXPECT_EQ(out.folder(), before.folder()) << path;
    }
    // The .. parts must not have made anything outside the root.
    EXPECT_FALSE(fs::exists(dir.path() / "outside"));
    // An option bit the store does not know makes the call fail.
    EXPECT_EQ(
        root.create("x", platform::option_non_volatile | 1, platform::key_all_access, key, nullptr),
        platform::error_invalid_parameter);
}

// Names and values hold separators, escapes, control bytes, a NUL, spaces and multi-byte
// characters, and each must survive a write and a fresh reopen.
TEST_F(SettingsStore, EveryNameAndValueRoundTripsThroughTheFile) {
    const std::vector<std::pair<std::string, settings_value>> cases = {
        {"zero", std::uint32_t{0}},
        {"max", std::uint32_t{0xFFFFFFFF}},
        {"seven", std::uint32_t{7}},
        {"empty", std::string()},
        {"lines", std::string("one\ntwo\r\nthree\n")},
        {"equals", std::string("a=b==c=")},
        {"backslashes", std::string("C:\\data\\\\run.log\\")},
        {"escapes as text", std::string("\\n \\x41 \\= \\")},
        {"controls", std::string("tab\there\x01\x1f\x7f")},
        {"nul inside", std::string("a\0b", 3)},
        {"spaces", std::string("  lead and trail  ")},
        {"unicode", std::string("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
        {"", std::string("the unnamed value")},
        {"na=me", std::uint32_t{1}},
        {"=", std::uint32_t{2}},
        {"back\\slash\\", std::string("x")},
        {"new\nline", std::string("y")},
        {" spaced name ", std::string("z")},
        {"dword x", std::string("looks like a line")},
        {"\xF0\x9F\x98\x80", std::uint32_t{3}},
    };
    for (const auto& [name, value] : cases)
        ASSERT_EQ(key.set(name, value), platform::error_success) << name;

    settings_key reread;
    ASSERT_EQ(open(reread), platform::error_success);
    for (const auto& [name, value] : cases) {
        settings_value got;
        ASSERT_EQ(reread.query(name, got), platform::error_success) << name;
        EXPECT_EQ(got, value) << name;
    }
    // Rewriting with the same content leaves the same bytes: one line per value.
    std::string before = slurp(file());
    ASSERT_EQ(key.set("seven", std::uint32_t{7}), platform::error_success);
    EXPECT_EQ(slurp(file()), before);

    // A value changes type when written with another.
    ASSERT_EQ(key.set("seven", std::string("7")), platform::error_success);
    settings_value got;
    ASSERT_EQ(key.query("seven", got), platform::error_success);
    EXPECT_EQ(got, settings_value(std::string("7")));
}

// A query for an absent name fails and leaves the caller's value untouched.
TEST_F(SettingsStore, MissingValuesAndInvalidTextLeaveEverythingAlone) {
    settings_value got = std::uint32_t{42};
    EXPECT_EQ(key.query("absent", got), platform::error_file_not_found);
    EXPECT_EQ(got, settings_value(std::uint32_t{42}));

    ASSERT_EQ(key.set("kept", std::string("yes")), platform::error_success);
    const std::string before = slurp(file());
    // Invalid UTF-8 in a value or a name is refused before anything is written.
    EXPECT_EQ(key.set("bad", std::string("\xC3\x28")), platform::error_no_unicode_translation);
    EXPECT_EQ(key.set("\xFF", std::uint32_t{1}), platform::error_no_unicode_translation);
    EXPECT_EQ(slurp(file()), before);

    // Neither a key that was never opened nor the root itself holds values.
    settings_key none;
    EXPECT_EQ(none.query("kept", got), platform::error_invalid_handle);
    EXPECT_EQ(none.set("kept", std::uint32_t{1}), platform::error_invalid_handle);
    EXPECT_EQ(root.set("kept", std::uint32_t{1}), platform::error_invalid_handle);

    // Access rights of the opened key are kept.
    settings_key reader;
    ASSERT_EQ(root.create("Software\\Quillmere\\Tarnwell", 0, platform::key_read, reader, nullptr),
              platform::error_success);
    EXPECT_EQ(reader.query("kept", got), platform::error_success);
    EXPECT_EQ(reader.set("kept", std::uint32_t{1}), platform::error_access_denied);
}

// A temporary file left by an earlier writer is cleared by later writes, so only the settings file
// remains, still private.
TEST_F(SettingsStore, WritesLeaveNoTemporaryFileAndClearAStaleOne) {
    spit(folder() / ".settings.tmp-Ab12Cd", "left by a writer that died");
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(key.set("n" + std::to_string(i), i), platform::error_success);
    EXPECT_EQ(entries(folder()), std::set<std::string>{"settings"});
    EXPECT_EQ(mode_of(file()), 0600u);
}

// Every malformed file makes open, query and set fail, and the file is left exactly as written.
TEST_F(SettingsStore, UnreadableFileIsAnErrorAndIsNeverOverwritten) {
    const std::string header = "# Tarnwell settings 1\n";
    const std::vector<std::string> broken = {
        "name=value\n",         // no header
        header + "dword n=1",   // last line cut short
        header + "dword n=\n",  // no number
        header + "dword n=-1\n",
        header + "dword n=4294967296\n",  // does not fit
        header + "dword n=12x\n",
        header + "dword n=+1\n",
        header + "text n=a\\qb\n",  // unknown escape
        header + "text n=a\\x4\n",  // short hex escape
        header + "text n=trailing\\\n",
        header + "text n=tab\there\n",  // raw control byte
        header + "text n=cr\r\n",
        header + "text n=\xC3\x28\n",  // not UTF-8
        header + "text no separator\n",
        header + "blob n=1\n",            // unknown type
        header + "text n=1\ntext n=2\n",  // the same name twice
        header + "\n",
    };
    for (const std::string& text : broken) {
        spit(file(), text);
        settings_key out;
        // The fixture's key was opened before the file broke, so its query and set below must
        // notice the change on disk.
        EXPECT_EQ(open(out), platform::error_baddb) << text;
        EXPECT_FALSE(out.is_open());
        settings_value got;
        EXPECT_EQ(key.query("n", got), platform::error_baddb) << text;
        EXPECT_EQ(key.set("n", std::uint32_t{1}), platform::error_baddb) << text;
        EXPECT_EQ(slurp(file()), text);
    }

    // The caller may ask for the unreadable file to be replaced.
    std::uint32_t how = 0;
    settings_key fresh;
    // With option_replace_unreadable the broken file becomes a header-only file, and this is
    // reported as a new key.
    ASSERT_EQ(open(fresh, &how, platform::option_replace_unreadable), platform::error_success);
    EXPECT_EQ(how, platform::created_new_key);
    EXPECT_EQ(slurp(file()), header);
    EXPECT_EQ(fresh.set("n", std::uint32_t{1}), platform::error_success);

    // A file of no bytes holds no values; a folder in the file's place is broken.
    spit(file(), "");
    settings_value got;
    EXPECT_EQ(key.query("n", got), platform::error_file_not_found);
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(key.query("n", got), platform::error_baddb);
}

TEST_F(SettingsStore, WhatCannotBeWrittenIsAccessDenied) {
    // The child works in a folder of its own, as the user it runs as.
    const fs::path own = dir.path() / "own";
    fs::create_directory(own);
    // Under root the folder is given to the user the child becomes, so that user can write in it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0);
    }

    // Each step appends its code and a space, and a same or changed after each file comparison.
    // The expected answer reads as follows. A read-only file refuses writes and all-access opens
    // but allows read-only opens and queries, and is left unchanged. A read-only folder refuses
    // both the write and the open. An unreadable file refuses queries and opens. A root folder
    // that cannot be written cannot hold a new key.
    std::string answer = run_unprivileged([&] {
        auto code = [](std::uint32_t rc) { return std::to_string(rc) + " "; };
        std::string out;
        settings_key root = settings_key::root(own / "config");
        settings_key k;
        out += code(root.create("Software\\Q\\T", 0, platform::key_all_access, k, nullptr));
        out += code(k.set("a", std::uint32_t{1}));
        const fs::path folder = own / "config" / "Q" / "T";
        const fs::path file = folder / "settings";
        const std::string before = slurp(file);

        // A read-only settings file.
        ::chmod(file.c_str(), 0400);
        out += code(k.set("a", std::uint32_t{2}));
        settings_key other;
        out += code(root.create("Software\\Q\\T", 0, platform::key_all_access, other, nullptr));
        out += code(root.create("Software\\Q\\T", 0, platform::key_read, other, nullptr));
        settings_value v;
        out += code(other.query("a", v));
        out += slurp(file) == before ? "same " : "changed ";

        // A read-only folder.
        ::chmod(file.c_str(), 0600);
        ::chmod(folder.c_str(), 0500);
        out += code(k.set("a", std::uint32_t{3}));
        out += code(root.create("Software\\Q\\T", 0, platform::key_all_access, other, nullptr));
        out += slurp(file) == before ? "same " : "changed ";
        ::chmod(folder.c_str(), 0700);

        // A settings file that cannot be read.
        ::chmod(file.c_str(), 0200);
        out += code(k.query("a", v));
        out += code(root.create("Software\\Q\\T", 0, platform::key_all_access, other, nullptr));
        ::chmod(file.c_str(), 0600);

        // A root whose folder cannot be written: the key cannot be made.
        fs::create_directory(own / "locked");
        ::chmod((own / "locked").c_str(), 0500);
        settings_key locked = settings_key::root(own / "locked");
        out += code(locked.create("Software\\Q\\T", 0, platform::key_all_access, other, nullptr));
        return out;
    });
    EXPECT_EQ(answer, "0 0 5 5 0 0 same 5 5 same 5 5 5 ");
}

TEST(SettingsErrors, ErrnoMapsToSystemCodes) {
    const std::pair<int, std::uint32_t> cases[] = {
        {0, platform::error_success},
        {ENOENT, platform::error_file_not_found},
        {ENOTDIR, platform::error_path_not_found},
        {EACCES, platform::error_access_denied},
        {EPERM, platform::error_access_denied},
        {EROFS, platform::error_access_denied},
        {ENOSPC, platform::error_disk_full},
        {EDQUOT, platform::error_disk_full},
        {EIO, platform::error_io_device},
        {EXDEV, platform::error_gen_failure},
    };
    // The test runs without any real file errors.
    for (auto [e, code] : cases)
        EXPECT_EQ(platform::error_from_errno(e), code) << e;
}

// Restores one environment variable at the end of a test.
class saved_env {
  public:
    // Remembers whether the variable was set. The destructor then either restores the value or
    // unsets it, and name_ must outlive the object.
    explicit saved_env(const char* name) : name_(name) {
        if (const char* v = std::getenv(name))
            value_ = v;
    }
    ~saved_env() {
        if (value_)
            ::setenv(name_, value_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    saved_env(const saved_env&) = delete;
    saved_env& operator=(const saved_env&) = delete;

  private:
    const char* name_;
    std::optional<std::string> value_;
};

// An absolute XDG_CONFIG_HOME is used as the root folder. A relative one, or none at all, falls
// back to HOME/.config, and the result is always a root key.
TEST(SettingsRoot, CurrentUserFollowsTheBaseDirectoryRules) {
    saved_env xdg("XDG_CONFIG_HOME"), home("HOME");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(settings_key::current_user().folder(), fs::path("/srv/cfg"));
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // ignored
    EXPECT_EQ(settings_key::current_user().folder(), fs::path("/home/someone/.config"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settings_key::current_user().folder(), fs::path("/home/someone/.config"));
    EXPECT_TRUE(settings_key::current_user().is_root());
}

}  // namespace
