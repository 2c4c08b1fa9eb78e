/*
 * Checks the name rules and helpers built by sql_engine against expected results. The table,
 * column, index and database validators are each tried for acceptance and for the safe names they
 * produce. Each engine-based test sets engine.server_version before making its validators:
 * 0x050000 and 0 follow the new rules, and 0x040000 follows the old ones. The free quoting
 * functions also change their output with that version. The last test asks a live server for the
 * file-name byte length of each sample character and compares it with sql_file_name_bytes.
 */
#include "sql/sql_vali.hpp"

#include <gtest/gtest.h>

#include "sql/sql_engine.hpp"
#include "sql_server.hpp"

namespace {

// Expected results for one name, for both the table and the column validator.
struct name_case {
    const wchar_t* name;
    bool table_ok;   // new rules, table validator (all 14 characters)
    bool column_ok;  // new rules, column validator (first 8)
};

// Each test gets its own sql_engine, so a version set in one test does not carry into another.
class sql_vali_test : public ::testing::Test {
  protected:
    sql_engine engine;
};

TEST_F(sql_vali_test, new_rules_accept_and_refuse) {
    const std::wstring n64(64, L'a');
    // A hyphen takes 5 bytes of a file name, 'é' 3, '€' 5: 251 bytes and the
    // engine's suffix fill 255.
    const std::wstring hyphens_251 = std::wstring(50, L'-') + L"a";
    // 50 hyphens take 250 bytes, so one more letter gives 252, over the 251 a table allows; column
    // names have no file-name limit and still pass.
    const std::wstring hyphens_252 = std::wstring(50, L'-') + L"ab";
    // 51 × 5 = 255 bytes, over 251, although the name has only 51 characters.
    const std::wstring hyphens_51(51, L'-');
    // 64 × 3 = 192 bytes fits, and 64 characters is the longest accepted name.
    const std::wstring accents_64(64, L'\u00e9');
    const std::wstring euros_51(51, L'\u20ac');
    const name_case cases[] = {
        {n64.c_str(), true, true},
        {hyphens_251.c_str(), true, true},
        {hyphens_252.c_str(), false, true},  // the table's file name is too long
        {hyphens_51.c_str(), false, true},
        {accents_64.c_str(), true, true},
        {euros_51.c_str(), false, true},
        {L"#mysql50#x", false, true},  // the prefix of an old server's name
        {L"#MYSQL50#x", true, true},
        {L"x#mysql50#", true, true},
        {L"order-lines", true, true},
        {L"\u00f6\u00df", true, true},
        {L"a/b", false, true},  // slash: one of the last 6 characters
        {L"a+b", false, false},
        {L" orders", false, false},
        {L"orders ", false, false},
        {L"", false, false},
        {L"line\nbreak", false, false},  // control characters never
                                         // pass
        {L"tab\there", false, false},
        {L"del\x7f", false, false},
        {L"smile\U0001F600", false, false},  // beyond the BMP: never
        {L"\U0001D400", false, false},       // a letter beyond the BMP
    };
    engine.server_version = 0x050000;
    auto tables = engine.create_tn_validator({}, {});
    udb_schema schema;
    // The column validator is made from a schema; an empty one is enough here.
    auto columns = engine.create_fn_validator(schema);
    for (const auto& c : cases) {
        EXPECT_EQ(tables->is_acceptable(c.name), c.table_ok) << c.name;
        EXPECT_EQ(columns->is_acceptable(c.name), c.column_ok) << c.name;
    }
    // 65 bytes would fit a file name, so the refusal comes from the 64-character limit alone.
    EXPECT_FALSE(tables->is_acceptable(std::wstring(65, L'a')));
}

TEST_F(sql_vali_test, new_rules_safe_names_carry_no_control_character) {
    engine.server_version = 0x050000;
    // "taken" is passed as an existing name, so its safe name gets "00000" appended.
    auto tables = engine.create_tn_validator({L"taken"}, {});
    EXPECT_EQ(tables->get_safe_name(L"line\nbreak"), L"line_break");
    EXPECT_EQ(tables->get_safe_name(L" a/b "), L"a_b");
    EXPECT_EQ(tables->get_safe_name(L"taken"), L"taken00000");
    // Each character beyond the BMP becomes a single '_'.
    EXPECT_EQ(tables->get_safe_name(L"a\U0001F600b\U00020000"), L"a_b_");
    // The prefix loses its '#'; characters written as '@' codes give way to
    // '_' from the first on until the file name fits, and the end stays.
    EXPECT_EQ(tables->get_safe_name(L"#mysql50#x"), L"_mysql50#x");
    // 51 × 5 + 9 = 264 bytes. Each hyphen turned to '_' saves 4 bytes, so four turns give 248 ≤
    // 251, while three would leave 252.
    EXPECT_EQ(tables->get_safe_name(std::wstring(51, L'-') + L"_0123abcd"),
              std::wstring(4, L'_') + std::wstring(47, L'-') + L"_0123abcd");
    udb_indexes none;
    // The index validator also replaces a character beyond the BMP, while the space stays.
    EXPECT_EQ(engine.create_in_validator(none)->get_safe_name(L"\U0001F600 idx"), L"_ idx");
}

TEST_F(sql_vali_test, version_zero_follows_the_new_rules) {
    engine.server_version = 0;
    EXPECT_FALSE(engine.is_old_version());
    EXPECT_EQ(mysql_quote_by_version(L"orders"), L"`orders`");
    auto tables = engine.create_tn_validator({}, {});
    EXPECT_TRUE(tables->is_acceptable(L"order-lines"));
}

TEST_F(sql_vali_test, old_rules) {
    struct old_case {
        const wchar_t* name;
        bool ok;
        const wchar_t* safe;
    };
    // Reserved words get "00000" whatever their case, an all-digit name loses its first digit to
    // '_', and a hyphen becomes '_'.
    const old_case cases[] = {
        {L"\u00f6\u00df", true, nullptr},
        {L"$tmp", true, nullptr},
        {L"order-lines", false, L"order_lines"},
        {L"2024", false, L"_024"},
        {L"select", false, L"select00000"},
        {L"SELECT", false, L"SELECT00000"},
        {L"a\nb", false, L"a_b"},
        {L"\U0001D400b", false, L"_b"},  // a letter, but beyond the BMP
    };
    engine.server_version = 0x040000;
    auto tables = engine.create_tn_validator({}, {});
    for (const auto& c : cases) {
        EXPECT_EQ(tables->is_acceptable(c.name), c.ok) << c.name;
        if (c.safe) {
            EXPECT_EQ(tables->get_safe_name(c.name), c.safe) << c.name;
        }
    }
    auto databases = engine.create_dn_validator();
    // A leading digit refuses a database name, yet the table validator accepts "2fast" and refuses
    // only the all-digit "2024".
    EXPECT_FALSE(databases->is_acceptable(L"2fast"));
    EXPECT_TRUE(tables->is_acceptable(L"2fast"));
}

TEST_F(sql_vali_test, quoting) {
    const std::wstring n64(64, L'n');
    const std::wstring n65(65, L'n');
    EXPECT_EQ(mysql_quote_name(n64), L"`" + n64 + L"`");
    // mysql_quote_name cuts a name longer than 64 characters to 63, while the version-based quote
    // at 0x050000 keeps all 65.
    EXPECT_EQ(mysql_quote_name(n65), L"`" + n65.substr(0, 63) + L"`");
    EXPECT_EQ(mysql_quote_name(L"a`b"), L"`a``b`");
    engine.server_version = 0x050000;
    EXPECT_EQ(mysql_quote_by_version(L"a`b"), L"`a``b`");
    EXPECT_EQ(mysql_quote_by_version(n65), L"`" + n65 + L"`");
    engine.server_version = 0x040000;
    // Under the old version, names are left unquoted.
    EXPECT_EQ(mysql_quote_by_version(L"orders"), L"orders");
    // Each newline, carriage return and tab becomes one '?'.
    EXPECT_EQ(sql_comment_safe(L"a\nb\r\tc"), L"a?b??c");
}

// The bytes a name takes in a file name, as the server itself encodes it:
// every range of short codes at both ends, and characters around them.
TEST(sql_file_names, bytes_as_the_server_encodes_them) {
    std::vector<wchar_t> samples = {L'a',   L'Z',   L'0',   L'_',   L'$',   L'-',
                                    L' ',   L'#',   L'@',   L'.',   0x00BF, 0x00D7,
                                    0x0130, 0x01C5, 0x20AC, 0x4E2D, 0xFFFD};
    // Each range adds the characters one before, at, and one after both of its ends, so every
    // boundary is checked from both sides.
    for (const auto& [first, last] :
         std::initializer_list<std::pair<wchar_t, wchar_t>>{{0x00C0, 0x00D6},
                                                            {0x0250, 0x02AF},
                                                            {0x0386, 0x0386},
                                                            {0x03FB, 0x0481},
                                                            {0x0561, 0x0585},
                                                            {0x1E00, 0x1E9B},
                                                            {0x1FF6, 0x1FFC},
                                                            {0x2160, 0x217F},
                                                            {0x24B6, 0x24E9},
                                                            {0xFF21, 0xFF3A},
                                                            {0xFF41, 0xFF5A}})
        for (const int c : {first - 1, first + 0, last + 0, last + 1})
            samples.push_back(static_cast<wchar_t>(c));
    // All samples go into one query: CONCAT_WS joins the lengths with commas, in the same order as
    // the expected list.
    std::string select = "SELECT CONCAT_WS(','";
    std::string expected;
    for (const wchar_t c : samples) {
        char hex[9];
        // Eight hex digits make one UTF-32 code unit, e.g. L'a' gives "00000061", and the ninth
        // byte holds the terminator.
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(c));
        select +=
            std::string(", LENGTH(CONVERT(CONVERT(X'") + hex + "' USING utf32) USING filename))";
        expected +=
            (expected.empty() ? "" : ",") + std::to_string(sql_file_name_bytes(std::wstring(1, c)));
    }
    sql_test::client client;
    // The closing ")" ends the CONCAT_WS call opened at the start of the query.
    EXPECT_EQ(client.value(select + ")"), expected);
}

}  // namespace
