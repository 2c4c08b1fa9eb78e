/*
 * Tests how ole_variant builds typed values from narrow and wide text, and how change_type
 * converts a held value to another kind. Each table row gives a source, a target kind and the
 * expected outcome. kind_and_text prints the kind name with the value, so one string checks both.
 * Refused conversions throw ole_cast_exception, ole_nonfinite_exception or ole_type_exception at
 * the continue level. check_changes also requires that a refused conversion leaves the variant
 * exactly as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "values/ole_date.hpp"
#include "values/ole_var.hpp"

namespace {

// value compares the printed result, and unchanged expects no exception with the variant still
// printing as before. The other three name the exception that must be thrown.
enum class outcome { value, unchanged, cast, nonfinite, type };

// Nonfinite numbers print as ? here, so rows do not depend on how the variant itself would spell
// NaN or infinity.
std::string kind_and_text(const ole_variant& v) {
    return std::string(ole_vartype_name(v.vt())) + " " + (v.is_nonfinite() ? "?" : v.to_string());
}

// Parses a decimal for the tables; a text that fails to parse is reported as a test failure, but d
// is still returned.
ole_decimal dec(const char* text) {
    ole_decimal d;
    EXPECT_EQ(ole_decimal::parse(text, d), ole_num_status::ok) << text;
    return d;
}

// An empty text becomes EMPTY for non-text kinds but an empty BSTR for text. A comma works as the
// decimal point for R8 and CY. Booleans accept words, t and f, and nonzero numbers such as 256.
// Binary kinds take hex with or without a 0x or \x prefix. Dates also take a day-first form with
// milliseconds after a space, and a trailing offset such as +01 does not shift the printed time.
TEST(FromString, ReadsTheTextsOfEachKind) {
    struct row {
        const char* text;
        ole_vartype kind;
        const char* expected;  // kind and printed value
    };
    const row rows[] = {
        {"", VT_I4, "EMPTY "},
        {"", VT_DATE, "EMPTY "},
        {"", VT_BSTR, "BSTR "},
        {"3,75", VT_R8, "R8 3.7500000000000000e+000"},
        {"12,5", VT_CY, "CY 12.5"},
        {"Yes", VT_BOOL, "BOOL 1"},
        {"TRUE", VT_BOOL, "BOOL 1"},
        {"False", VT_BOOL, "BOOL 0"},
        {"0", VT_BOOL, "BOOL 0"},
        {"256", VT_BOOL, "BOOL 1"},
        // PostgreSQL query results write booleans as t and f
        {"t", VT_BOOL, "BOOL 1"},
        {"f", VT_BOOL, "BOOL 0"},
        {"0x4142", VT_BLOB, "binary 0x4142"},
        {"4142", VT_BINARY, "binary 0x4142"},
        // PostgreSQL bytea: \x is a prefix, not a byte
        {"\\x4142", VT_BLOB, "binary 0x4142"},
        {"\\x00ff10", VT_BLOB, "binary 0x00FF10"},
        {"\\x", VT_BLOB, "binary "},
        {"2026-12-14", VT_DATE, "DATE 2026-12-14"},
        {"29-02-2024 23:59:59 123", VT_DATE, "DATE 2024-02-29 23:59:59.123"},
        {"2024-02-29 23:59:59.123", VT_DATE, "DATE 2024-02-29 23:59:59.123"},
        {"2024-02-29 23:59:59.123+01", VT_DATE, "DATE 2024-02-29 23:59:59.123"},
        {"-128", VT_I1, "I1 -128"},
        {"255", VT_UI1, "UI1 255"},
        {"-32768", VT_I2, "I2 -32768"},
        {"65535", VT_UI2, "UI2 65535"},
        {"2147483647", VT_I4, "I4 2147483647"},
        {"4294967295", VT_UI4, "UI4 4294967295"},
        {"-9223372036854775808", VT_I8, "I8 -9223372036854775808"},
        {"18446744073709551615", VT_UI8, "UI8 18446744073709551615"},
        {"-7", VT_INT, "INT -7"},
        {"7", VT_UINT, "UINT 7"},
        {"12345678901234567890123456789012345678", VT_DECIMAL,
         "DECIMAL 12345678901234567890123456789012345678"},
        {"-0.00000000000000000000000000000000000001", VT_DECIMAL,
         "DECIMAL -0.00000000000000000000000000000000000001"},
        // numeric(65,30) and numeric(65,0) at their limits
        {"99999999999999999999999999999999999.999999999999999999999999999999", VT_DECIMAL,
         "DECIMAL 99999999999999999999999999999999999.999999999999999999999999999999"},
        {"-99999999999999999999999999999999999.999999999999999999999999999999", VT_DECIMAL,
         "DECIMAL -99999999999999999999999999999999999.999999999999999999999999999999"},
        {"-0.000000000000000000000000000001", VT_DECIMAL,
         "DECIMAL -0.000000000000000000000000000001"},
        {"-12345678901234567890123456789012345678901234567890123456789012345", VT_DECIMAL,
         "DECIMAL -12345678901234567890123456789012345678901234567890123456789012345"},
        {"1e38", VT_DECIMAL, "DECIMAL 100000000000000000000000000000000000000"},
        {"1.7976931348623157e+308", VT_R8, "R8 1.7976931348623157e+308"},
        {"3.4028235e+38", VT_R4, "R4 3.40282347e+038"},
        {"caf\xC3\xA9", VT_BSTR, "BSTR caf\xC3\xA9"},
    };
    for (const auto& r : rows) {
        ole_variant v = ole_variant::from_string(r.text, r.kind);
        EXPECT_EQ(kind_and_text(v), r.expected) << "'" << r.text << "' as " << r.kind;
    }
    EXPECT_TRUE(ole_variant::from_string("NaN", VT_R8).is_nonfinite());
    EXPECT_EQ(ole_variant::from_string("-Infinity", VT_R4).r4(),
              -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ole_variant::from_string("12", VT_I4).signed_value(), 12);
    // The string is built with its length, so it holds a zero byte; reading stops there, and the x
    // after it does not make the text invalid.
    EXPECT_EQ(ole_variant::from_string(std::string("12\0x", 4), VT_I4).signed_value(), 12);
}

// Every row must throw. Range failures and malformed text give ole_cast_exception, NaN and
// infinities read into integer, decimal or money kinds give ole_nonfinite_exception, and EMPTY,
// NULL and ERROR targets give ole_type_exception. A value that does not fit, such as 70000 for I2,
// is refused instead of truncated.
TEST(FromString, RefusesTextsThatAreNotValuesOfTheKind) {
    struct row {
        const char* text;
        ole_vartype kind;
        outcome result;
    };
    const row rows[] = {
        {"70000", VT_I2, outcome::cast},  // would wrap to 4464
        {"256", VT_UI1, outcome::cast},
        {"-1", VT_UI4, outcome::cast},
        {"2147483648", VT_I4, outcome::cast},
        {"18446744073709551615", VT_I8, outcome::cast},
        {"18446744073709551616", VT_UI8, outcome::cast},
        {"abc", VT_I4, outcome::cast},
        {"12abc", VT_I4, outcome::cast},
        {"1.5", VT_I8, outcome::cast},
        {" ", VT_I4, outcome::cast},
        {"NaN", VT_I4, outcome::nonfinite},
        {"abc", VT_R8, outcome::cast},
        {"1e400", VT_R8, outcome::cast},
        {"1e39", VT_R4, outcome::cast},
        {"100000000000000000000000000000000000000000000000000000000000000000", VT_DECIMAL,
         outcome::cast},  // 66 digits
        {"99999999999999999999999999999999999999999999999999999999999999999.5", VT_DECIMAL,
         outcome::cast},
        {"NaN", VT_DECIMAL, outcome::nonfinite},
        {"Infinity", VT_CY, outcome::nonfinite},
        {"abc", VT_CY, outcome::cast},
        {"0x414", VT_BLOB, outcome::cast},  // odd length
        {"0xZZ", VT_BINARY, outcome::cast},
        {"\\x4G", VT_BLOB, outcome::cast},
        {"abc", VT_DATE, outcome::cast},
        {"2023-02-29", VT_DATE, outcome::cast},
        {"maybe", VT_BOOL, outcome::cast},
        {"x", VT_EMPTY, outcome::type},
        {"x", VT_NULL, outcome::type},
        {"x", VT_ERROR, outcome::type},
    };
    for (const auto& r : rows) {
        // std::to_string prints the kind's number, enough to name a failing row.
        std::string what = std::string("'") + r.text + "' as " + std::to_string(r.kind);
        try {
            ole_variant v = ole_variant::from_string(r.text, r.kind);
            // Reaching this line means no exception was thrown, which fails every row of this
            // table.
            ADD_FAILURE() << what << " gave " << kind_and_text(v);
        } catch (const ole_nonfinite_exception& e) {
            EXPECT_EQ(r.result, outcome::nonfinite) << what;
        } catch (const ole_cast_exception& e) {
            EXPECT_EQ(r.result, outcome::cast) << what;
            EXPECT_EQ(e.level(), tk_level_continue);
            // the detail quotes the text, cut after 64 bytes
            EXPECT_NE(e.detail().find(std::string_view(r.text).substr(0, 64)), std::string::npos)
                << e.detail();
        } catch (const ole_type_exception& e) {
            EXPECT_EQ(r.result, outcome::type) << what;
            EXPECT_EQ(e.level(), tk_level_continue);
        }
    }
}

// Wide text keeps embedded zero characters in a BSTR and prints as UTF-8, so é becomes C3 A9.
// Numbers parse as narrow text does, and an empty text gives EMPTY.
TEST(FromString, WideTexts) {
    EXPECT_EQ(ole_variant::from_wstring(std::wstring(L"ab\0cd", 5), VT_BSTR).wstr(),
              std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(ole_variant::from_wstring(L"\u00e9", VT_BSTR).to_string(), "\xC3\xA9");
    EXPECT_EQ(ole_variant::from_wstring(L"42", VT_I8).signed_value(), 42);
    EXPECT_EQ(ole_variant::from_wstring(L"", VT_I8).vt(), VT_EMPTY);
    EXPECT_THROW(ole_variant::from_wstring(L"4x", VT_I8), ole_cast_exception);
}

// The value is copied into a fresh variant before change_type, so the table itself is never
// changed.
struct change_row {
    ole_variant value;
    ole_vartype to;
    outcome result;
    const char* expected;  // kind and printed value after a conversion
};

// A row that expects an exception but completes normally, or that throws the wrong one, fails.
// After an exception the variant must print exactly as before, so change_type must not touch the
// kind or value when it refuses.
void check_changes(const std::vector<change_row>& rows) {
    for (const auto& r : rows) {
        const std::string before = kind_and_text(r.value);
        const std::string what = before + " to " + ole_vartype_name(r.to);
        ole_variant v = r.value;
        try {
            v.change_type(r.to);
            if (r.result == outcome::value)
                EXPECT_EQ(kind_and_text(v), r.expected) << what;
            else if (r.result == outcome::unchanged)
                EXPECT_EQ(kind_and_text(v), before) << what;
            else
                ADD_FAILURE() << what << " gave " << kind_and_text(v);
        } catch (const ole_nonfinite_exception&) {
            EXPECT_EQ(r.result, outcome::nonfinite) << what;
            EXPECT_EQ(kind_and_text(v), before) << what << ": changed by a refused conversion";
        } catch (const ole_cast_exception& e) {
            EXPECT_EQ(r.result, outcome::cast) << what << ": " << e.detail();
            EXPECT_EQ(e.level(), tk_level_continue);
            EXPECT_EQ(kind_and_text(v), before) << what << ": changed by a refused conversion";
        }
    }
}

// Floating and decimal values round halves away from zero before the range check, at every integer
// width. 254.5 rounds to 255 and fits UI1, and -0.4 rounds to 0 and fits UI4. -0.6 rounds to -1
// and 65535.5 rounds to 65536, both out of range.
TEST(ChangeType, FloatingValuesRoundHalfAwayFromZeroAtEveryWidth) {
    check_changes({
        {ole_variant(2.5), VT_I4, outcome::value, "I4 3"},
        {ole_variant(-2.5), VT_I4, outcome::value, "I4 -3"},
        {ole_variant(2.4), VT_I4, outcome::value, "I4 2"},
        {ole_variant(2.9), VT_I8, outcome::value, "I8 3"},
        {ole_variant(-2.5), VT_I8, outcome::value, "I8 -3"},
        {ole_variant(2.9), VT_UI8, outcome::value, "UI8 3"},
        {ole_variant(2.5f), VT_I2, outcome::value, "I2 3"},
        {ole_variant(-2.5), VT_I1, outcome::value, "I1 -3"},
        {ole_variant(254.5), VT_UI1, outcome::value, "UI1 255"},
        {ole_variant(-0.4), VT_UI4, outcome::value, "UI4 0"},
        {ole_variant(-0.6), VT_UI4, outcome::cast, ""},
        {ole_variant(70000.0), VT_I2, outcome::cast, ""},  // would keep the low 16 bits
        {ole_variant(1e20), VT_I4, outcome::cast, ""},
        {ole_variant(1e20), VT_I8, outcome::cast, ""},
        {ole_variant(std::numeric_limits<double>::quiet_NaN()), VT_I4, outcome::nonfinite, ""},
        {ole_variant(std::numeric_limits<float>::infinity()), VT_I8, outcome::nonfinite, ""},
        {ole_variant(dec("2.5")), VT_I4, outcome::value, "I4 3"},
        {ole_variant(dec("-2.5")), VT_I2, outcome::value, "I2 -3"},
        {ole_variant(dec("65535.5")), VT_UI2, outcome::cast, ""},
        {ole_variant(dec("9223372036854775807.4")), VT_I8, outcome::value,
         "I8 9223372036854775807"},
        {ole_variant(dec("9223372036854775808")), VT_I8, outcome::cast, ""},
    });
}

// Money converts to integers with the same rounding, so raw -25000 (-2.5) becomes -3 and is
// refused for UI8. Signed and unsigned 64-bit values cross only when the value fits the other
// kind. 2^53 prints exactly as 9.0071992547409920e+015. Integers do not convert to DATE or BLOB.
TEST(ChangeType, SixtyFourBitValuesAndMoney) {
    check_changes({
        {ole_variant(std::int64_t{5}), VT_CY, outcome::value, "CY 5"},
        {ole_variant(std::int64_t{922337203685478}), VT_CY, outcome::cast, ""},
        {ole_variant(ole_currency::from_raw(25000)), VT_I8, outcome::value, "I8 3"},
        {ole_variant(ole_currency::from_raw(24000)), VT_I8, outcome::value, "I8 2"},
        {ole_variant(ole_currency::from_raw(-27000)), VT_I8, outcome::value, "I8 -3"},
        {ole_variant(ole_currency::from_raw(-25000)), VT_UI8, outcome::cast, ""},
        {ole_variant(std::int64_t{2}), VT_BOOL, outcome::value, "BOOL 1"},
        {ole_variant(std::int64_t{0}), VT_BOOL, outcome::value, "BOOL 0"},
        {ole_variant(std::int64_t{-1}), VT_UI8, outcome::cast, ""},  // would be 2^64 - 1
        {ole_variant(std::numeric_limits<std::uint64_t>::max()), VT_I8, outcome::cast, ""},
        {ole_variant(std::uint64_t{9223372036854775807ULL}), VT_I8, outcome::value,
         "I8 9223372036854775807"},
        {ole_variant(std::int64_t{70000}), VT_I2, outcome::cast, ""},
        {ole_variant(std::int64_t{-129}), VT_I1, outcome::cast, ""},
        {ole_variant(std::uint64_t{4294967295ULL}), VT_UI4, outcome::value, "UI4 4294967295"},
        {ole_variant(std::int64_t{-5}), VT_INT, outcome::value, "INT -5"},
        {ole_variant(std::int64_t{-5}), VT_BSTR, outcome::value, "BSTR -5"},
        {ole_variant(std::numeric_limits<std::uint64_t>::max()), VT_BSTR, outcome::value,
         "BSTR 18446744073709551615"},
        {ole_variant(std::numeric_limits<std::int64_t>::min()), VT_DECIMAL, outcome::value,
         "DECIMAL -9223372036854775808"},
        {ole_variant(std::int64_t{1} << 53), VT_R8, outcome::value, "R8 9.0071992547409920e+015"},
        {ole_variant(std::int64_t{5}), VT_DATE, outcome::cast, ""},
        {ole_variant(std::int64_t{5}), VT_BLOB, outcome::cast, ""},
        {ole_variant(true), VT_I8, outcome::value, "I8 1"},  // true is 1 in every number kind
        {ole_variant(true), VT_UI8, outcome::value, "UI8 1"},
        {ole_variant(L"12"), VT_I8, outcome::cast, ""},
        {ole_variant(ole_systemtime{2024, 1, 1, 1, 0, 0, 0, 0}), VT_UI8, outcome::cast, ""},
    });
}

TEST(ChangeType, BetweenNumbersBooleansAndText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // R4 accepts 3.4028235e+38 although it lies slightly above FLT_MAX, because it rounds down to
    // FLT_MAX. NaN passes to R4 but is refused for decimal, money and boolean. 1e-50 has no digit
    // within 38 decimals. 12.34567 becomes 12.3457 as money, and wide text to money accepts a
    // comma. Decimals wider than 38 digits print in full and convert to floats within range.
    // Integer and money targets refuse them, and as booleans any nonzero value is true.
    check_changes({
        {ole_variant(L"12"), VT_I4, outcome::unchanged, ""},
        {ole_variant(static_cast<short>(7)), VT_I4, outcome::value, "I4 7"},
        {ole_variant(ole_currency::from_raw(25000)), VT_I4, outcome::value, "I4 3"},
        // narrower integer kinds are range-checked, never passed on too large
        {ole_variant(70000), VT_I2, outcome::cast, ""},
        {ole_variant(-1), VT_UI2, outcome::cast, ""},
        {ole_variant(4000000000u), VT_I4, outcome::cast, ""},
        {ole_variant(ole_currency::from_raw(100000000000000)), VT_I4, outcome::cast, ""},
        {ole_variant(true), VT_I2, outcome::value, "I2 1"},
        {ole_variant(5), VT_R8, outcome::value, "R8 5.0000000000000000e+000"},
        {ole_variant(true), VT_I1, outcome::value, "I1 1"},
        {ole_variant(true), VT_UI1, outcome::value, "UI1 1"},
        {ole_variant(true), VT_R8, outcome::value, "R8 1.0000000000000000e+000"},
        // PostgreSQL prints the largest real as 3.4028235e+38: it still fits
        {ole_variant(3.4028235e+38), VT_R4, outcome::value, "R4 3.40282347e+038"},
        {ole_variant(-3.4028235e+38), VT_R4, outcome::value, "R4 -3.40282347e+038"},
        {ole_variant(std::numeric_limits<double>::infinity()), VT_BOOL, outcome::nonfinite, ""},
        {ole_variant(1e-50), VT_DECIMAL, outcome::cast, ""},
        {ole_variant(static_cast<short>(300)), VT_UI1, outcome::cast, ""},
        {ole_variant(-1), VT_UI1, outcome::cast, ""},
        {ole_variant(-1), VT_UINT, outcome::cast, ""},
        {ole_variant(1e300), VT_R4, outcome::cast, ""},
        {ole_variant(nan), VT_R4, outcome::value, "R4 ?"},
        {ole_variant(0.1), VT_DECIMAL, outcome::value, "DECIMAL 0.1"},
        {ole_variant(1e300), VT_DECIMAL, outcome::cast, ""},
        {ole_variant(nan), VT_DECIMAL, outcome::nonfinite, ""},
        {ole_variant(nan), VT_CY, outcome::nonfinite, ""},
        {ole_variant(nan), VT_BOOL, outcome::nonfinite, ""},
        {ole_variant(12.34567), VT_CY, outcome::value, "CY 12.3457"},
        {ole_variant(0.00015), VT_CY, outcome::value, "CY 0.0002"},
        {ole_variant(dec("12345678901234567890.5")), VT_R8, outcome::value,
         "R8 1.2345678901234567e+019"},
        {ole_variant(dec("1.50")), VT_CY, outcome::value, "CY 1.5"},
        {ole_variant(ole_currency::from_raw(125000)), VT_DECIMAL, outcome::value,
         "DECIMAL 12.5000"},
        {ole_variant(0.5), VT_BOOL, outcome::value, "BOOL 1"},
        {ole_variant(dec("0.000")), VT_BOOL, outcome::value, "BOOL 0"},
        {ole_variant(L"12.5"), VT_DECIMAL, outcome::value, "DECIMAL 12.5"},
        // beyond 38 digits: read from a text and printed exactly, elsewhere
        // only within the target's range
        {ole_variant(L"-99999999999999999999999999999999999.999999999999999999999999999999"),
         VT_DECIMAL, outcome::value,
         "DECIMAL -99999999999999999999999999999999999.999999999999999999999999999999"},
        {ole_variant(dec("12345678901234567890123456789012345678901234567890123456789012345")),
         VT_BSTR, outcome::value,
         "BSTR 12345678901234567890123456789012345678901234567890123456789012345"},
        {ole_variant(dec("99999999999999999999999999999999999.999999999999999999999999999999")),
         VT_R8, outcome::value, "R8 9.9999999999999997e+034"},
        {ole_variant(dec("100000000000000000000000000000000000000")), VT_R4, outcome::value,
         "R4 9.99999968e+037"},
        {ole_variant(dec("-99999999999999999999999999999999999999999999999999999999999999999")),
         VT_R4, outcome::cast, ""},
        {ole_variant(dec("100000000000000000000000000000000000000")), VT_I8, outcome::cast, ""},
        {ole_variant(dec("99999999999999999999999999999999999.999999999999999999999999999999")),
         VT_UI4, outcome::cast, ""},
        {ole_variant(dec("100000000000000000000000000000000000000")), VT_CY, outcome::cast, ""},
        {ole_variant(dec("100000000000000000000000000000000000000")), VT_BOOL, outcome::value,
         "BOOL 1"},
        {ole_variant(1e40), VT_DECIMAL, outcome::cast, ""},
        {ole_variant(L"12,5"), VT_CY, outcome::value, "CY 12.5"},
        {ole_variant(L"300"), VT_UI1, outcome::cast, ""},
        {ole_variant(L"abc"), VT_R8, outcome::cast, ""},
        {ole_variant(L""), VT_R8, outcome::cast, ""},
        {ole_variant(L"t"), VT_BOOL, outcome::value, "BOOL 1"},
        {ole_variant(L"NaN"), VT_CY, outcome::nonfinite, ""},
        {ole_variant(0.1), VT_BSTR, outcome::value, "BSTR 0.1"},
        {ole_variant(0.1f), VT_BSTR, outcome::value, "BSTR 0.1"},
        {ole_variant(nan), VT_BSTR, outcome::value, "BSTR NaN"},
        {ole_variant(-std::numeric_limits<double>::infinity()), VT_BSTR, outcome::value,
         "BSTR -Infinity"},
        {ole_variant(true), VT_BSTR, outcome::value, "BSTR 1"},
        {ole_variant(ole_currency::from_raw(-1)), VT_BSTR, outcome::value, "BSTR -0.0001"},
        {ole_variant(dec("1.50")), VT_BSTR, outcome::value, "BSTR 1.50"},
        {ole_variant(4294967295u), VT_BSTR, outcome::value, "BSTR 4294967295"},
        {ole_variant(5), VT_EMPTY, outcome::cast, ""},
        {ole_variant(5), VT_NULL, outcome::cast, ""},
        {ole_variant(5), VT_ERROR, outcome::cast, ""},
        {ole_variant(L"x"), VT_ERROR, outcome::cast, ""},
    });
}

// Dates print as year-month-day and time with milliseconds when nonzero, and a value with a zero
// date prints the time only. Dates convert neither to nor from numbers or binary. The day-first
// text with milliseconds after a space parses to the same moment as the ISO form.
TEST(ChangeType, DatesAndText) {
    const ole_systemtime moment{2026, 12, 1, 14, 10, 11, 12, 5};
    const ole_systemtime time_of_day{0, 0, 0, 0, 10, 30, 15, 250};
    check_changes({
        {ole_variant(moment), VT_BSTR, outcome::value, "BSTR 2026-12-14 10:11:12.005"},
        {ole_variant(time_of_day), VT_BSTR, outcome::value, "BSTR 10:30:15.250"},
        {ole_variant(moment), VT_I4, outcome::cast, ""},
        {ole_variant(moment), VT_R8, outcome::cast, ""},
        {ole_variant(moment), VT_BLOB, outcome::cast, ""},
        {ole_variant(L"2026-12-14 10:11:12"), VT_DATE, outcome::value, "DATE 2026-12-14 10:11:12"},
        {ole_variant(L"14-12-2026 10:11:12 005"), VT_DATE, outcome::value,
         "DATE 2026-12-14 10:11:12.005"},
        {ole_variant(L"not a date"), VT_DATE, outcome::cast, ""},
        {ole_variant(20261214), VT_DATE, outcome::cast, ""},
        {ole_variant(ole_variant::byte_array{0x41}), VT_DATE, outcome::cast, ""},
    });
}

// Numbers become their in-memory bytes, lowest byte first, so 258 gives 02 01 00 00 and the double
// 1.0 gives its IEEE 754 bytes. Wide text becomes its UTF-8 bytes. Decimals use the 16-byte image
// and are refused where it cannot hold them, as for 2^96 or a 65-digit value. Binary to BSTR needs
// valid UTF-8 with no zero byte.
TEST(ChangeType, BinaryValues) {
    check_changes({
        {ole_variant(258), VT_BLOB, outcome::value, "binary 0x02010000"},
        {ole_variant(L"AB"), VT_BLOB_OBJECT, outcome::value, "binary 0x4142"},
        {ole_variant(L"\u00e9"), VT_BINARY, outcome::value, "binary 0xC3A9"},
        {ole_variant(true), VT_BLOB, outcome::value, "binary 0xFFFF"},
        {ole_variant(static_cast<char>(-2)), VT_BLOB, outcome::value, "binary 0xFE"},
        {ole_variant(static_cast<unsigned short>(0x1234)), VT_BLOB, outcome::value,
         "binary 0x3412"},
        {ole_variant(1.0), VT_BLOB, outcome::value, "binary 0x000000000000F03F"},
        {ole_variant(1.0f), VT_BLOB, outcome::value, "binary 0x0000803F"},
        {ole_variant(ole_currency::from_raw(1)), VT_BLOB, outcome::value,
         "binary 0x0100000000000000"},
        {ole_variant(dec("-1.5")), VT_BLOB, outcome::value,
         "binary 0x0E000180000000000F00000000000000"},
        {ole_variant(dec("79228162514264337593543950336")), VT_BLOB, outcome::cast, ""},
        {ole_variant(dec("-99999999999999999999999999999999999.999999999999999999999999999999")),
         VT_BLOB, outcome::cast, ""},
        {ole_variant(ole_variant::byte_array{0x41, 0x42}), VT_BSTR, outcome::value, "BSTR AB"},
        {ole_variant(ole_variant::byte_array{}), VT_BSTR, outcome::value, "BSTR "},
        // the C after the zero byte would be lost
        {ole_variant(ole_variant::byte_array{0x41, 0x42, 0x00, 0x43}), VT_BSTR, outcome::cast, ""},
        {ole_variant(ole_variant::byte_array{0xFF, 0x41}), VT_BSTR, outcome::cast, ""},
        {ole_variant(ole_variant::byte_array{0x41}), VT_I4, outcome::unchanged, ""},
        {ole_variant(ole_variant::byte_array{0x41}), VT_BLOB, outcome::unchanged, ""},
        {ole_variant(ole_variant::byte_array{0x41}), VT_I8, outcome::cast, ""},
    });
}

// Binary prints as 0x plus two hex digits per byte, so 100000003 bytes give 2 + 200000006
// characters. The last three bytes print as 000000, as the test expects of a newly allocated
// array.
TEST(ChangeType, BinaryIsNeverCutAtAHundredMillionBytes) {
    ole_variant big;
    big.allocate_safe_array(100000003);
    std::string text = big.to_string();
    EXPECT_EQ(text.size(), 2 + 2 * 100000003u);
    EXPECT_EQ(text.substr(text.size() - 6), "000000");
}

// A default variant changed to any of these kinds keeps VT_EMPTY without throwing.
TEST(ChangeType, NullStaysNullInEveryColumn) {
    for (ole_vartype to : {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_DECIMAL,
                           VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_BLOB, VT_BINARY}) {
        ole_variant v;
        v.change_type(to);
        EXPECT_EQ(v.vt(), VT_EMPTY) << to;
    }
}

}  // namespace
