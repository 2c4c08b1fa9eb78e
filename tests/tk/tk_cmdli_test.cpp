/*
 * Tests ansi_cmd_line, a cursor over argv that matches each argument against an option table by
 * prefix. It yields the option's id and the text after the prefix, or -1 with the whole argument
 * when nothing matches. Unmatched arguments are also collected as positional.
 */
#include "tk/tk_cmdli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tk/tk_exception.hpp"

namespace {

const cmd_line_option options[] = {
    {0, "--dest="},    {1, "--dump"},       {16, "--silent"},
    {19, "--tab_def"}, {20, "--tab_file="}, {0, ""},
};

// Keeps the strings alive and builds a null-terminated argv of pointers into them, as main
// receives it. argc does not count the trailing null.
struct args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit args(std::vector<std::string> t) : text(std::move(t)) {
        for (auto& s : text)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
};

TEST(CmdLine, MatchesByPrefixInTableOrder) {
    // Prefix matching means "--dumpfile" gives id 1 with value "file", and "--silently" gives id
    // 16 with value "ly". "--dest=" with nothing after it gives an empty value.
    args a({"tvragent", "--dest=out.sql", "--dumpfile", "--silently", "--tab_definition",
            "--tab_file=t.txt", "stray", "--dest="});
    ansi_cmd_line cursor(a.argc(), a.argv.data(), options);
    std::vector<std::pair<int, std::string>> seen;
    while (cursor.has_more()) {
        seen.emplace_back(cursor.get_id(), cursor.get_value());
        cursor.advance();
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "out.sql"}, {1, "file"},   {16, "ly"}, {19, "inition"},
        {20, "t.txt"},  {-1, "stray"}, {0, ""}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cursor.positional(), std::vector<std::string>{"stray"});
    // Past the last argument, every accessor except has_more throws the internal-error exception.
    EXPECT_THROW(cursor.get_id(), tk_mail_assertion);
    EXPECT_THROW(cursor.get_value(), tk_mail_assertion);
    EXPECT_THROW(cursor.advance(), tk_mail_assertion);
}

TEST(CmdLine, ManyPositionalArgumentsAreKeptNotAnInternalError) {
    std::vector<std::string> text{"tvragent"};
    for (int i = 0; i < 40; ++i)
        text.push_back("extra" + std::to_string(i));
    args a(text);
    ansi_cmd_line cursor(a.argc(), a.argv.data(), options);
    while (cursor.has_more())
        cursor.advance();
    EXPECT_EQ(cursor.positional().size(), 40u);

    args none({"tvragent"});
    ansi_cmd_line empty(none.argc(), none.argv.data(), options);
    EXPECT_FALSE(empty.has_more());
}

}  // namespace
