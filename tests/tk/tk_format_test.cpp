#include "tk/tk_format.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>

namespace {

TEST(Format, PrintfConventionsWithTypeSafeArguments) {
    EXPECT_EQ(tk::format("%02d:%02d:%02d ", 7, 5, 30), "07:05:30 ");
    EXPECT_EQ(tk::format("map size=%d", std::size_t{42}), "map size=42");
    EXPECT_EQ(tk::format("%I64d rows", std::int64_t{-9000000000}), "-9000000000 rows");
    EXPECT_EQ(tk::format("%08X", 0xBEEFu), "0000BEEF");
    EXPECT_EQ(tk::format("%08X", -1), "FFFFFFFF");  // a 32-bit value keeps its width
    EXPECT_EQ(tk::format("100%% of %s", "rows"), "100% of rows");
    EXPECT_EQ(tk::format("%.3f", 2.5), "2.500");
    EXPECT_EQ(tk::format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |");
    EXPECT_EQ(tk::format("%.2s", "abcdef"), "ab");
}

TEST(Format, TextsPrintWholeInEitherEncoding) {
    const std::wstring wide = L"Caf\u00e9 \U0001F600";
    EXPECT_EQ(tk::format("name=%s", wide), "name=Caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(tk::format(L"name=%s", std::string("Caf\xC3\xA9")), L"name=Caf\u00e9");
    EXPECT_EQ(tk::format(L"(%s)", L"wide"), L"(wide)");
    EXPECT_EQ(tk::format("%s", static_cast<const char*>(nullptr)), "(null)");
    // A text argument is never read as a format, even when it looks like one.
    EXPECT_EQ(tk::format("%s", "%s%d%n"), "%s%d%n");
    // A conversion that does not match the argument still prints it whole.
    EXPECT_EQ(tk::format("%d", "table"), "table");
    // Precision cuts at a character, never inside one.
    EXPECT_EQ(tk::format("%.2s", "a\xC3\xA9"), "a");
}

TEST(Format, MissingAndUnknownConversionsAreHarmless) {
    EXPECT_EQ(tk::format("a=%d b=%d", 1), "a=1 b=");
    EXPECT_EQ(tk::format("%y %d", 3), "%y 3");
    EXPECT_EQ(tk::format("trailing %"), "trailing %");
}

TEST(Format, NumbersIgnoreTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        << "the de_DE.UTF-8 locale is missing: scripts/install-deps generates it";
    EXPECT_EQ(tk::format("%.1f", 1.5), "1.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
