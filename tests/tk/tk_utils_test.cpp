/*
 * Checks the tk text helpers: conversions between wide strings and UTF-8 (ANSI forms included),
 * their C-string buffer variants, case-insensitive comparison and prefix tests, replacement,
 * lowering, trimming, splitting, sentence endings and hex output. Each test calls the free
 * functions or the static members of tk_string and tk_wstring directly. It compares their results,
 * and for failed conversions it checks the message, level and code of the exception.
 */
#include "tk/tk_utils.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "tk/tk_exception.hpp"

namespace {

TEST(TextConversion, RoundTripsAndStopsAtNul) {
    EXPECT_EQ(tk_unicode_to_utf8(L"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(tk_utf8_to_unicode("\xC3\xA9"), L"\u00e9");
    // The ANSI conversions yield the same UTF-8 bytes, including the four-byte sequence for a
    // character beyond 16 bits.
    EXPECT_EQ(tk_unicode_to_ansi(L"Stra\u00dfe \U0001F600"),
              "Stra\xC3\x9F"
              "e \xF0\x9F\x98\x80");
    EXPECT_EQ(tk_ansi_to_unicode("Stra\xC3\x9F"
                                 "e"),
              L"Stra\u00dfe");
    // Conversion stops at the first NUL, so everything after it is dropped.
    EXPECT_EQ(tk_unicode_to_utf8(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(tk_utf8_to_unicode(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(tk_wstring_to_string(L"ok"), "ok");
    // Unlike tk_unicode_to_utf8, this function answers an unconvertible text with an empty string
    // instead of raising.
    EXPECT_EQ(tk_wstring_to_string(std::wstring(1, static_cast<wchar_t>(0xDC00))), "");
}

TEST(TextConversion, InvalidInputRaisesALevelZeroErrorWithTheRightPrefix) {
    struct failing_case {
        std::function<void()> call;
        std::string prefix;
    };
    const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
    // Each call gets input that has no valid form in its target encoding.
    const failing_case cases[] = {
        {[&] { tk_unicode_to_utf8(lone_surrogate); }, "Cannot convert to UTF8 string: "},
        {[&] { tk_unicode_to_ansi(lone_surrogate); }, "Cannot convert to ANSI string: "},
        {[] { tk_utf8_to_unicode("bad \xFF byte"); }, "Cannot convert to UNICODE string: "},
        {[] { tk_ansi_to_unicode("\xC3"); }, "Cannot convert to UNICODE string: "},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.prefix;
        } catch (const tk_exception_ex& e) {
            // The message is the prefix followed by some detail. The error carries
            // tk_level_continue and errno's EILSEQ as its code.
            EXPECT_EQ(std::string(e.what()).substr(0, c.prefix.size()), c.prefix);
            EXPECT_GT(std::string(e.what()).size(), c.prefix.size());
            EXPECT_EQ(e.level(), tk_level_continue);
            EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EILSEQ));
        }
    }
}

TEST(TextConversion, CStringBuffersHoldEveryByte) {
    std::unique_ptr<char[]> narrow;
    // Four bytes per character: a buffer of two per character would overflow.
    ASSERT_TRUE(tk_to_narrow(L"\U0001F600\U0001F600", narrow));
    EXPECT_STREQ(narrow.get(), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    // A null source returns false.
    EXPECT_FALSE(tk_to_narrow(nullptr, narrow));
    std::unique_ptr<wchar_t[]> wide;
    ASSERT_TRUE(tk_to_wide("\xC3\xA9t\xC3\xA9", wide));
    EXPECT_STREQ(wide.get(), L"\u00e9t\u00e9");
    EXPECT_FALSE(tk_to_wide("\xFF", wide));
    EXPECT_STREQ(wide.get(), L"\u00e9t\u00e9");  // unchanged after a failure
}

TEST(TextCompare, CaseIsIgnoredPerCharacterOfAnyScript) {
    EXPECT_EQ(tk_wstring::compare_nocase(L"Table", L"tABLE"), 0);
    EXPECT_EQ(tk_wstring::compare_nocase(L"\u00c9T\u00c9", L"\u00e9t\u00e9"), 0);
    EXPECT_EQ(tk_string::compare_nocase("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"), 0);
    EXPECT_LT(tk_wstring::compare_nocase(L"abc", L"ABD"), 0);
    EXPECT_GT(tk_string::compare_nocase("abcd", "ABC"), 0);
    EXPECT_NE(tk_string::compare_nocase("a", "b"), 0);

    EXPECT_TRUE(tk_wstring::begins_with(L"Table", L"TA", false));
    // A true third argument asks for a case-sensitive test, so TA matches Table only when case is
    // ignored.
    EXPECT_FALSE(tk_wstring::begins_with(L"Table", L"TA", true));
    EXPECT_TRUE(tk_wstring::begins_with(L"Table", L"Ta", true));
    // An empty prefix always matches, and a prefix longer than the text never does.
    EXPECT_TRUE(tk_wstring::begins_with(L"Table", L"", true));
    EXPECT_FALSE(tk_wstring::begins_with(L"Tab", L"Table", false));
}

TEST(TextEdit, ReplaceLowerTrimSplit) {
    std::string banana = "banana";
    // replace_all edits its argument in place and returns it. Scanning continues past each
    // replacement, so 3 a's become 6 rather than looping.
    EXPECT_EQ(tk_string::replace_all(banana, "a", "aa"), "baanaanaa");
    EXPECT_EQ(banana, "baanaanaa");
    std::wstring wide = L"a''b";
    EXPECT_EQ(tk_wstring::replace_all(wide, L"'", L"''"), L"a''''b");

    std::string mixed =
        "\xC3\x84"
        "BC";  // ÄBC: only A to Z change
    EXPECT_EQ(tk_string::to_lower(mixed),
              "\xC3\x84"
              "bc");
    std::wstring wmixed = L"\u00c4BC";
    EXPECT_EQ(tk_wstring::to_lower(wmixed), L"\u00c4bc");
    std::string empty;
    EXPECT_EQ(tk_string::to_lower(empty), "");

    EXPECT_EQ(tk_trim("   "), "");
    // Only spaces are trimmed: a leading tab or a trailing newline stays.
    EXPECT_EQ(tk_trim("\tx"), "\tx");
    EXPECT_EQ(tk_trim("  a b  "), "a b");
    EXPECT_EQ(tk_trim_left(L"  a "), L"a ");
    EXPECT_EQ(tk_trim_right(L"  a \n"), L"  a \n");
    EXPECT_EQ(tk_trim(L"   "), L"");

    using list = std::vector<std::string>;
    EXPECT_EQ(tk_string::split("", ','), list{});
    // A trailing separator yields a final empty item, while an empty input yields no items at all.
    EXPECT_EQ(tk_string::split("a,b,", ','), (list{"a", "b", ""}));
    EXPECT_EQ(tk_string::split(",", ','), (list{"", ""}));
    EXPECT_EQ(tk_string::split("one", ','), list{"one"});
}

// A server's sentence that ends in a question mark ends once when the
// program's own sentence follows it (never "connections?. Nothing ...").
TEST(TextEdit, ASentenceEndsOnceWhateverItsOwnEnding) {
    const std::pair<const char*, const char*> cases[] = {
        {"Is the server running on that host and accepting TCP/IP connections?\n",
         "Is the server running on that host and accepting TCP/IP connections?"},
        {"Connection refused", "Connection refused."},
        {"Lock wait timeout exceeded; try restarting transaction.  ",
         "Lock wait timeout exceeded; try restarting transaction."},
        {"Stop!", "Stop!"},
    };
    // A trailing newline or spaces are cut, and a full stop is added only when the text does not
    // already end in ?, ! or a full stop.
    for (const auto& [text, sentence] : cases)
        EXPECT_EQ(tk_as_sentence(text), sentence) << text;
}

TEST(TextHex, UpperCaseDigitsHighNibbleFirst) {
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    char out[7];
    // out needs 2 characters per byte plus a terminator: 3 bytes give 7.
    tk_to_hex(3, bytes, out);
    EXPECT_STREQ(out, "00AB7F");
    EXPECT_EQ(tk_to_hex(bytes, 3), "00AB7F");
    EXPECT_EQ(tk_to_hex(bytes, 0), "");
    // A null output buffer raises an internal assertion.
    EXPECT_THROW(tk_to_hex(3, bytes, nullptr), tk_mail_assertion);
}

}  // namespace
