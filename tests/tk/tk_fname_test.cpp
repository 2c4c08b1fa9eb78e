/*
 * Tests the file-name helpers. tk_file_name splits a path into drive, folder, name and extension,
 * resolving relative paths against the working folder and an empty one against the program's path.
 * tk_make_file_name rebuilds paths, and the existence checks tell files from folders and writable
 * from read-only. tk_temp_chdir changes the working folder for a scope, and set_logfile refuses
 * unusable log files. Read-only checks go through run_unprivileged, because root may write
 * read-only files.
 */
#include "tk/tk_fname.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_folder.hpp"
#include "support/unprivileged.hpp"
#include "tk/tk_converter.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

namespace fs = std::filesystem;

namespace {

// Read afresh on each call so a test can compare it before and after steps that might move the
// working folder.
std::string cwd() {
    return fs::current_path().string();
}

TEST(FileName, SplitsAndRebuildsPaths) {
    struct split_case {
        std::string path, dir, name, ext;
    };
    // Only the last dot starts the extension, so "archive.tar.gz" keeps ".tar" in the name. ".."
    // is folded away, and a trailing slash leaves an empty name.
    const split_case cases[] = {
        {"/data/run.log", "/data/", "run", ".log"},
        {"/run.log", "/", "run", ".log"},
        {"/data/sub/../archive.tar.gz", "/data/", "archive.tar", ".gz"},
        {"/data/noext", "/data/", "noext", ""},
        {"/data/dir/", "/data/dir/", "", ""},
        {"run.log", cwd() + "/", "run", ".log"},
    };
    for (const auto& c : cases) {
        tk_file_name f(c.path);
        EXPECT_EQ(f.dir, c.dir) << c.path;
        EXPECT_EQ(f.name, c.name) << c.path;
        EXPECT_EQ(f.ext, c.ext) << c.path;
        EXPECT_EQ(f.drive, "");
        EXPECT_EQ(f.get_folder(), c.dir);
        EXPECT_EQ(f.get_full_path(), c.dir + c.name + c.ext);
    }
    // A long path has no length limit.
    std::string deep = "/" + std::string(300, 'd') + "/" + std::string(250, 'n') + ".sql";
    EXPECT_EQ(tk_file_name(deep).get_full_path(), deep);
}

TEST(FileName, EmptyPathIsTheProgramWithoutItsName) {
    tk_file_name f("");
    tk_file_name program(tk_get_program_name());
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.dir, program.dir);
    EXPECT_EQ(f.ext, program.ext);
    EXPECT_EQ(tk_get_program_folder(), program.dir);
    EXPECT_TRUE(tk_get_program_name().ends_with("/tk_tests"));
    const std::string program_name = tk_get_program_name();
    // The wide name is expected to widen each byte to one character, which matches only while the
    // program's path is plain ASCII.
    EXPECT_EQ(tk_get_program_wname(), std::wstring(program_name.begin(), program_name.end()));
}

TEST(FileName, WideNamesAndExtensions) {
    tk_file_wname f(L"/out/Gr\u00fc\u00dfe.sql");
    EXPECT_EQ(f.name, L"Gr\u00fc\u00dfe");
    EXPECT_EQ(f.dir, L"/out/");
    // set_ext adds the leading dot when it is missing and never doubles it. An empty extension
    // clears it.
    f.set_ext(L"sql");
    EXPECT_EQ(f.ext, L".sql");
    f.set_ext(L".sql");
    EXPECT_EQ(f.ext, L".sql");
    f.set_ext(L"");
    EXPECT_EQ(f.ext, L"");

    EXPECT_EQ(tk_make_file_name(L"/out/old.sql", L"sales", L"sql", false), L"/out/sales.sql");
    // When the last argument is true, only the bare name comes back, without folder or extension.
    EXPECT_EQ(tk_make_file_name(L"/out/old.sql", L"sales", L"sql", true), L"sales");
    const std::string here = cwd();
    // A relative source path takes its folder from the working folder, and an extension given with
    // its dot still gets only one dot.
    EXPECT_EQ(tk_make_file_name(L"old.sql", L"sales", L".sql", false),
              std::wstring(here.begin(), here.end()) + L"/sales.sql");
}

TEST(FileTests, FilesAndFoldersAreToldApart) {
    temp_folder dir;
    const std::string file = dir.file("a.txt");
    write_file(file, "x");
    const std::string before = cwd();
    EXPECT_TRUE(tk_is_file_exist(file, tk_file_exist_plain));
    EXPECT_TRUE(tk_is_file_exist(file, tk_file_exist_rw));
    EXPECT_TRUE(tk_is_file_exist(std::wstring(file.begin(), file.end()), tk_file_exist_plain));
    // A folder does not count as a file. tk_is_path_exist is the reverse test: true for folders,
    // including the empty path, and false for files.
    EXPECT_FALSE(tk_is_file_exist(dir.path().string(), tk_file_exist_plain));
    EXPECT_FALSE(tk_is_file_exist(dir.file("missing"), tk_file_exist_plain));

    EXPECT_TRUE(tk_is_path_exist(dir.path().string()));
    EXPECT_TRUE(tk_is_path_exist(""));
    EXPECT_TRUE(tk_is_path_exist(std::wstring(L"/")));
    EXPECT_FALSE(tk_is_path_exist(file));
    EXPECT_FALSE(tk_is_path_exist(dir.file("missing")));
    EXPECT_EQ(cwd(), before);
}

TEST(FileTests, ReadOnlyFileOpensForReadingOnly) {
    temp_folder dir;
    // 0711 on the folder lets the unprivileged user reach the file by its name without listing the
    // folder.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string file = dir.file("ro.txt");
    write_file(file, "x");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Bit 1 means the file exists and bit 2 that it opens read-write, so only 1 is expected. -1 or
    // 250 to 252 mean the child itself failed.
    int answer = run_unprivileged([&] {
        return (tk_is_file_exist(file, tk_file_exist_plain) ? 1 : 0) |
               (tk_is_file_exist(file, tk_file_exist_rw) ? 2 : 0);
    });
    EXPECT_EQ(answer, 1);
}

TEST(TempChdir, ChangesAndRestoresTheWorkingFolder) {
    temp_folder dir;
    const std::string before = cwd();
    {
        tk_temp_chdir change(dir.path().string());
        EXPECT_TRUE(change.changed);
        EXPECT_EQ(change.saved, before);
        // Canonical forms are compared so that two spellings of the same folder match.
        EXPECT_EQ(fs::canonical(cwd()), fs::canonical(dir.path()));
    }
    EXPECT_EQ(cwd(), before);
    {
        // A failed change reports changed as false and leaves nothing to restore.
        tk_temp_chdir failed(dir.file("missing"));
        EXPECT_FALSE(failed.changed);
    }
    EXPECT_EQ(cwd(), before);
}

class SetLogfile : public ::testing::Test {
  protected:
    temp_folder dir;
    // set_logfile configures this logger, which stays off until a file name is accepted.
    tk_logger log{nullptr, false, 3, false};
    tk_converter conv;

    // Returns the refusal's text, or "" when the name is accepted. Every refusal must be at level
    // stop.
    std::string message_of(const std::string& name) {
        try {
            conv.set_logfile(name);
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level(), tk_level_stop);
            return e.what();
        }
        return "";
    }
};

TEST_F(SetLogfile, RefusesFoldersAndMissingFoldersAndKeepsTheName) {
    EXPECT_EQ(message_of(dir.path().string()), "Logfile " + dir.path().string() + " is a folder.");
    // A refused name is still stored in log_file.
    EXPECT_EQ(conv.log_file, dir.path().string());
    EXPECT_EQ(message_of(dir.file("missing/run.log")),
              "Logfile " + dir.file("missing/run.log") + " cannot be made: its folder " +
                  dir.file("missing") +
                  " does not exist. Please verify the correct path/name was given.");
    EXPECT_FALSE(log.enabled());

    EXPECT_EQ(message_of(dir.file("run.log")), "");
    EXPECT_TRUE(log.enabled());
    EXPECT_EQ(log.file_name(), dir.file("run.log"));
    // An empty name clears log_file but leaves the logger on with its previous file.
    EXPECT_EQ(message_of(""), "");
    EXPECT_EQ(conv.log_file, "");
    EXPECT_TRUE(log.enabled());
    EXPECT_EQ(log.file_name(), dir.file("run.log"));
}

// Each refusal names the file and why, as a user without root's rights
// meets it.
TEST_F(SetLogfile, RefusesFilesTheUserMayNotWriteNamingWhy) {
    // The folder is opened as above so the unprivileged user can reach the files. "closed" stays
    // 0700, so that user cannot enter it.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string read_only = dir.file("ro.log");
    write_file(read_only, "x");
    fs::permissions(read_only,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string owners = dir.file("owners.log");
    write_file(owners, "x");
    // Only the owner may write owners.log. Unlike ro.log it is not read-only, but writing to it as
    // another user fails.
    fs::permissions(owners, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir.path() / "closed");
    fs::permissions(dir.path() / "closed", fs::perms::owner_all);
    const std::string hidden = dir.file("closed/run.log");
    const std::pair<std::string, std::string> cases[] = {
        {read_only, "Logfile " + read_only + " is a read-only file."},
        {owners, "Logfile " + owners + " cannot be written: Permission denied."},
        {hidden,
         "Logfile " + hidden + " is in a folder this user may not enter (Permission denied)."},
    };
    for (const auto& [file, expected] : cases) {
        // The child builds its own logger and converter. It answers 1 for the expected message, 2
        // for any other message, and 0 when the name is accepted.
        const int answer = run_unprivileged([&, &file = file, &expected = expected] {
            tk_logger child_log(nullptr, false, 3, false);
            tk_converter child;
            try {
                child.set_logfile(file);
            } catch (const tk_exception& e) {
                return std::string(e.what()) == expected ? 1 : 2;
            }
            return 0;
        });
        EXPECT_EQ(answer, 1) << expected;
    }
}

}  // namespace
