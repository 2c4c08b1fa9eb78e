/*
 * Tests tk_logger through its static write. Lines are filtered by level, the file is emptied on
 * the first write after a start and appended to otherwise, and every line ends in CR LF. Wide text
 * becomes UTF-8, control characters in arguments become question marks, and lines from concurrent
 * threads stay whole. The logger is configured through tk_converter's set_logfile, start_log and
 * stop_log.
 */
#include "tk/tk_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"
#include "tk/tk_converter.hpp"

namespace {

// A logger as the programs build it: no name, off, minimum 3, no stamps.
class LogTest : public ::testing::Test {
  protected:
    temp_folder dir;
    tk_logger log{nullptr, false, 3, false};
    tk_converter conv;
};

TEST_F(LogTest, OffUntilALogFileIsChosen) {
    // With no name given, the file is named after the program, here tk_tests.log.
    EXPECT_EQ(log.file_name(), tk_logger::default_file_name());
    EXPECT_TRUE(log.file_name().ends_with("tk_tests.log"));
    tk_logger::write(tk_log_milestone, "nothing %d", 1);
    // A logger that is off writes nothing and does not even create its file.
    EXPECT_FALSE(std::filesystem::exists(log.file_name()));
}

TEST_F(LogTest, FirstCallEmptiesTheFileThenLevelsFilter) {
    const std::string path = dir.file("run.log");
    write_file(path, "old content\r\n");
    conv.set_logfile(path);
    tk_logger::write(tk_log_detail, "detail");  // empties, writes nothing
    EXPECT_EQ(read_file(path), "");
    // With minimum 3, the entry line is filtered out while the milestone line passes.
    tk_logger::write(tk_log_entry, "entry");
    tk_logger::write(tk_log_milestone, "table %s done, %d rows", "sales", 12);
    EXPECT_EQ(read_file(path), "table sales done, 12 rows\r\n");
}

TEST(LogStamps, MinimumOneWritesEveryLevelAndStampsLines) {
    temp_folder dir;
    // A named file, switched on, minimum 1, with stamps. Levels 1 to 3 are all written, each line
    // prefixed with HH:MM:SS and a space.
    tk_logger log(dir.file("all.log").c_str(), true, 1, true);
    for (int level = 1; level <= 3; ++level)
        tk_logger::write(level, "level %d", level);
    std::string text = read_file(dir.file("all.log"));
    EXPECT_TRUE(std::regex_match(text, std::regex("(\\d\\d:\\d\\d:\\d\\d level \\d\r\n){3}")))
        << text;
}

TEST_F(LogTest, WideLinesAreUtf8AndLongOnesAreCutAtACharacter) {
    const std::string path = dir.file("wide.log");
    conv.set_logfile(path);
    tk_logger::write(tk_log_milestone, L"table %s", L"B\u00e4ume\U0001F600");
    std::wstring longline(12000, L'\u00e9');
    tk_logger::write(tk_log_milestone, L"%s", longline);
    std::string expected = "table B\xC3\xA4ume\xF0\x9F\x98\x80\r\n";
    std::string cut;
    // The wide line is cut at wide_line_limit characters. Each é is two UTF-8 bytes, so the cut
    // falls between characters.
    for (std::size_t i = 0; i < tk_logger::wide_line_limit; ++i)
        cut += "\xC3\xA9";
    EXPECT_EQ(read_file(path), expected + cut + "\r\n");
}

TEST_F(LogTest, ControlCharactersOfTextArgumentsAreQuestionMarksAndOnlyTheFormatBreaksLines) {
    const std::string path = dir.file("ctl.log");
    conv.set_logfile(path);
    const std::string narrow = "bad\nError: x\r\t\x1b\xC2\x85\xC3\xA4";  // ... NEL, a-umlaut
    const std::wstring wide = L"bad\nError: y\u0085\u00e4";
    tk_logger::write(tk_log_milestone, "Converting table %s (%d records)", narrow, 1);
    tk_logger::write(tk_log_milestone, "Error:\n%s", narrow.c_str());
    tk_logger::write(tk_log_milestone, L"Column %s of %s", wide, L"t\n");
    tk_logger::write(tk_log_milestone, "null %s", static_cast<const char*>(nullptr));
    // Newline, carriage return, tab, escape and NEL in arguments each become one "?", while a
    // newline in the format itself stays. A null C string prints as "(null)".
    EXPECT_EQ(read_file(path),
              "Converting table bad?Error: x????\xC3\xA4 (1 records)\r\n"
              "Error:\nbad?Error: x????\xC3\xA4\r\n"
              "Column bad?Error: y?\xC3\xA4 of t?\r\n"
              "null (null)\r\n");
}

TEST_F(LogTest, OutsideTextIsNeverAFormat) {
    const std::string path = dir.file("fmt.log");
    conv.set_logfile(path);
    // Conversion-like text inside an argument is copied as it is and never parsed.
    tk_logger::write(tk_log_milestone, "query: %s", "SELECT '%s%n%d' FROM t");
    EXPECT_EQ(read_file(path), "query: SELECT '%s%n%d' FROM t\r\n");
}

TEST_F(LogTest, ASecondLogFileIsAppendedNotEmptied) {
    conv.set_logfile(dir.file("first.log"));
    tk_logger::write(tk_log_milestone, "one");
    write_file(dir.file("second.log"), "kept\r\n");
    // Choosing another file while the log is on appends to it, so its existing line is kept.
    conv.set_logfile(dir.file("second.log"));
    tk_logger::write(tk_log_milestone, "two");
    EXPECT_EQ(read_file(dir.file("first.log")), "one\r\n");
    EXPECT_EQ(read_file(dir.file("second.log")), "kept\r\ntwo\r\n");
}

// Each run's log: stopped between two runs, the log writes nothing, and
// started again it empties its file anew (the same file or another);
// started while on (a profile loaded, then the run) it goes on.
TEST_F(LogTest, AStoppedLogEmptiesItsFileWhenStartedAgain) {
    const std::string path = dir.file("run.log");
    write_file(path, "old\r\n");
    conv.set_logfile(path);
    tk_logger::write(tk_log_milestone, "checks");
    // start_log while the log is already on continues the same file, so "checks" stays.
    conv.start_log();
    tk_logger::write(tk_log_milestone, "first run");
    EXPECT_EQ(read_file(path), "checks\r\nfirst run\r\n");
    conv.stop_log();
    EXPECT_FALSE(log.enabled());
    // After stop_log, writes are dropped until the next start.
    tk_logger::write(tk_log_milestone, "paging");
    EXPECT_EQ(read_file(path), "checks\r\nfirst run\r\n");
    for (const char* name : {"run.log", "other.log"}) {
        SCOPED_TRACE(name);
        write_file(dir.file(name), "kept until the run\r\n");
        conv.set_logfile(dir.file(name));
        // Starting again after a stop empties the chosen file on the first write, whether it is
        // the same file or another.
        conv.start_log();
        tk_logger::write(tk_log_milestone, "next run");
        EXPECT_EQ(read_file(dir.file(name)), "next run\r\n");
        conv.stop_log();
    }
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    conv.set_logfile(dir.file("threads.log"));
    std::vector<std::thread> threads;
    // Eight threads each write 200 lines made of their digit, a colon and 200 copies of their own
    // letter.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            std::string payload(200, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i)
                tk_logger::write(tk_log_milestone, "%d:%s", t, payload);
        });
    for (auto& th : threads)
        th.join();
    std::string text = read_file(dir.file("threads.log"));
    std::size_t lines = 0;
    std::regex line("(\\d):([a-h]{200})\r\n");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        EXPECT_EQ((*it)[2].str(),
                  std::string(200, static_cast<char>('a' + std::stoi((*it)[1].str()))));
        ++lines;
    }
    EXPECT_EQ(lines, 1600u);
    // Each line is 204 bytes: a digit, a colon, 200 letters and CR LF. 8 × 200 = 1600 lines, and
    // the size check rules out stray or partial text between the regex matches.
    EXPECT_EQ(text.size(), 1600u * 204);
}

TEST(LogNoInstance, WritesWithoutALoggerReturnQuietly) {
    // With no logger alive, write returns without effect in both encodings.
    EXPECT_FALSE(tk_logger::exists());
    tk_logger::write(tk_log_milestone, "no logger %d", 1);
    tk_logger::write(tk_log_milestone, L"no logger %d", 1);
}

TEST(LogNoInstance, ANullFileNameIsAnInternalError) {
    tk_logger log(nullptr, false, 3, false);
    // Passing a null name to set_file is refused as an internal error.
    EXPECT_THROW(log.set_file(nullptr), tk_mail_assertion);
}

}  // namespace
