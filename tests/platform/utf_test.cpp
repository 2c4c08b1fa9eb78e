/*
 * Checks the UTF-8 and UTF-32 conversions both ways, including a character beyond the basic plane.
 * It covers the refusal of malformed bytes and out-of-range code points, the overloads that write
 * into a caller's buffer, and the boundary search that keeps a cut from splitting a multi-byte
 * character.
 */
#include "platform/utf.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsEveryPlaneAndRefusesInvalidInput) {
    const std::wstring text = L"a\u00e9\u20ac\U0001F600";
    auto utf8 = platform::utf32_to_utf8(text);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    auto back = platform::utf8_to_utf32(*utf8);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);

    for (const char* bad :
         {"\xC3", "\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_FALSE(platform::utf8_to_utf32(bad)) << bad;
    EXPECT_FALSE(platform::utf32_to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
    EXPECT_FALSE(platform::utf32_to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))));

    // Into buffers that held longer texts: nothing of those is left.
    std::wstring wide(50, L'x');
    ASSERT_TRUE(platform::utf8_to_utf32(*utf8, wide));
    EXPECT_EQ(wide, text);
    // A failed conversion leaves the buffer empty, with neither a partial result nor the earlier
    // text.
    EXPECT_FALSE(platform::utf8_to_utf32("ok \xC3", wide));
    EXPECT_TRUE(wide.empty());
    std::string narrow(50, 'x');
    ASSERT_TRUE(platform::utf32_to_utf8(text, narrow));
    EXPECT_EQ(narrow, *utf8);
    EXPECT_FALSE(platform::utf32_to_utf8(L"ok \xD800", narrow));
    EXPECT_TRUE(narrow.empty());
}

TEST(Utf, BoundaryNeverSplitsACharacter) {
    const std::string s = "ab\xC3\xA9";  // a b é
    // Byte 3 falls inside the two-byte é, so the boundary steps back to 2, and a limit past the
    // end gives the full length 4.
    EXPECT_EQ(platform::utf8_boundary(s, 3), 2u);
    EXPECT_EQ(platform::utf8_boundary(s, 4), 4u);
    EXPECT_EQ(platform::utf8_boundary(s, 10), 4u);
}

}  // namespace
