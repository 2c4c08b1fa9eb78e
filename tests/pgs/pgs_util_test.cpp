/*
 * Checks how pgs_util turns column descriptions and values into PostgreSQL text. It covers the
 * column type chosen for a t_ftd, the DEFAULT text, each value rendered in COPY text form and as
 * an SQL literal, the values refused with ole_cast_exception, and how fields and column names are
 * quoted. Every t_ftd comes from the column helper and is named c. Cases therefore differ only in
 * kind, size, dw_reserved, default and auto-increment.
 */
#include <gtest/gtest.h>

#include "pgs/pgs_util.hpp"
#include "tk/tk_utils.hpp"

namespace {

// An empty def gives a default-constructed ole_variant, so this helper cannot express a default
// that is an empty string.
t_ftd column(ole_vartype vt, std::uint32_t size = 0, std::int32_t dw_reserved = 0,
             const std::wstring& def = L"", bool auto_increment = false) {
    return t_ftd(size, L"c", vt, false, auto_increment,
                 def.empty() ? ole_variant() : ole_variant(def), dw_reserved, L"");
}

// Auto-increment overrides the kind: I2 and I4 become SERIAL, while I8 and UI4 become BIGSERIAL.
// Unsigned kinds widen so their whole range fits: UI2 becomes INTEGER, UI4 and UINT become BIGINT,
// and UI8 becomes NUMERIC(20). Strings of up to 32672 characters get VARCHAR with a trailing
// space. Longer or unsized strings become text, and dw_reserved 1 makes a string a uuid. The raw
// kind 31 is expected to give VARCHAR, like VT_BSTR.
TEST(PgsUtil, ColumnTypes) {
    const struct {
        ole_vartype vt;
        std::uint32_t size;
        std::int32_t dw;
        bool auto_increment;
        const wchar_t* type;
    } cases[] = {
        {VT_I2, 0, 0, false, L"SMALLINT"},
        // 8-bit kinds: a BOOLEAN would turn 5 into true.
        {VT_I1, 0, 0, false, L"SMALLINT"},
        {VT_UI1, 0, 0, false, L"SMALLINT"},
        {VT_I4, 0, 0, false, L"INTEGER"},
        {VT_UI2, 0, 0, false, L"INTEGER"},
        {VT_INT, 0, 0, false, L"INTEGER"},
        {VT_UI4, 0, 0, false, L"BIGINT"},
        {VT_I8, 0, 0, false, L"BIGINT"},
        {VT_UINT, 0, 0, false, L"BIGINT"},
        {VT_UI8, 0, 0, false, L"NUMERIC(20)"},
        {VT_R4, 0, 0, false, L"REAL"},
        {VT_R8, 0, 0, false, L"DOUBLE PRECISION"},
        {VT_CY, 0, 0, false, L"DECIMAL(19, 4)"},
        {VT_BOOL, 0, 0, false, L"BOOLEAN"},
        {VT_DECIMAL, 0, 0x0A02, false, L"DECIMAL(10,2)"},
        {VT_DECIMAL, 0, 0, false, L"NUMERIC"},
        {VT_DATE, 0, udb_date_only, false, L"pg_catalog.date"},
        {VT_DATE, 0, udb_date_kind(udb_time_only, 6), false, L"TIME"},
        {VT_DATE, 0, udb_date_kind(udb_date_time, 3), false, L"TIMESTAMP"},
        {VT_DATE, 0, udb_date_kind(udb_stamp_with_default, 6), false, L"TIMESTAMP"},
        {VT_BSTR, 40, 0, false, L"VARCHAR(40) "},
        {VT_BSTR, 32672, 0, false, L"VARCHAR(32672) "},
        {VT_BSTR, 32673, 0, false, L"pg_catalog.text"},
        {VT_BSTR, 0, 0, false, L"pg_catalog.text"},
        {VT_BSTR, 40, 1, false, L"pg_catalog.uuid"},
        {31, 10, 0, false, L"VARCHAR(10) "},
        {VT_BLOB, 0, 0, false, L"pg_catalog.bytea"},
        {VT_I4, 0, 0, true, L"SERIAL"},
        {VT_I2, 0, 0, true, L"SERIAL"},
        {VT_I8, 0, 0, true, L"BIGSERIAL"},
        {VT_UI4, 0, 0, true, L"BIGSERIAL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pgs_get_native_type(column(c.vt, c.size, c.dw, L"", c.auto_increment)), c.type)
            << c.vt << " " << tk_wstring_to_string(c.type);
    }
    // Kinds with no column type, here VT_BLOB_OBJECT and VT_ERROR, raise tk_mail_assertion instead
    // of getting a fallback type.
    EXPECT_THROW(pgs_get_native_type(column(VT_BLOB_OBJECT)), tk_mail_assertion);
    EXPECT_THROW(pgs_get_native_type(column(VT_ERROR)), tk_mail_assertion);
}

// An empty expected string means the default is dropped. Integers must be plain decimals without
// leading zeros, so 007 and 5x are dropped. VT_I8, VT_BLOB and comma decimals are dropped even
// when they look numeric. Booleans keep 0, 1 and true as quoted text but drop 2 and abc. Strings
// are cut to the column size (abcdef at size 3 gives 'abc') and have their quotes doubled. Date
// literals are quoted, while now() and current_timestamp become CURRENT_TIMESTAMP.
TEST(PgsUtil, Defaults) {
    const struct {
        ole_vartype vt;
        std::uint32_t size;
        std::int32_t dw;
        const wchar_t* def;
        const wchar_t* expected;
    } cases[] = {
        {VT_I4, 0, 0, L"42", L"42"},
        {VT_I4, 0, 0, L"-5", L"-5"},
        {VT_I4, 0, 0, L"007", L""},
        {VT_I4, 0, 0, L"5x", L""},
        {VT_I4, 0, 0, L"1); DROP TABLE t; --", L""},
        // 8-bit kinds are numbers, not booleans.
        {VT_I1, 0, 0, L"5", L"5"},
        {VT_UI1, 0, 0, L"200", L"200"},
        {VT_BOOL, 0, 0, L"1", L"'1'"},
        {VT_BOOL, 0, 0, L"true", L"'true'"},
        {VT_BOOL, 0, 0, L"0", L"'0'"},
        // Neither is a boolean: a DEFAULT 2 would make PostgreSQL refuse
        // the whole table.
        {VT_BOOL, 0, 0, L"2", L""},
        {VT_BOOL, 0, 0, L"abc", L""},
        {VT_R8, 0, 0, L"3.14", L"3.14"},
        {VT_R8, 0, 0, L"0.0", L"0.0"},
        {VT_R8, 0, 0, L"-1.5e+003", L"-1.5e+003"},
        {VT_R8, 0, 0, L"abc", L""},
        {VT_R8, 0, 0, L"random()", L""},
        {VT_DECIMAL, 0, 0x0A02, L"1,5", L""},
        {VT_DECIMAL, 0, 0x0A02, L"+,-", L""},
        {VT_I8, 0, 0, L"5", L""},
        {VT_BLOB, 0, 0, L"0x41", L""},
        {VT_BSTR, 3, 0, L"abcdef", L"'abc'"},
        {VT_BSTR, 10, 0, L"it's", L"'it''s'"},
        {VT_DATE, 0, 1, L"current_timestamp", L"CURRENT_TIMESTAMP"},
        // A literal stays that literal, also on a time stamp with a default.
        {VT_DATE, 0, udb_date_kind(udb_stamp_with_default, 6), L"2024-01-31 10:00:00",
         L"'2024-01-31 10:00:00'"},
        {VT_DATE, 0, udb_date_kind(udb_stamp_with_default, 6), L"now()", L"CURRENT_TIMESTAMP"},
        {VT_DATE, 0, udb_date_only, L"2024-01-31", L"'2024-01-31'"},
        {VT_DATE, 0, udb_date_only, L"tomorrow", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_pgs_def_val(column(c.vt, c.size, c.dw, c.def)), c.expected)
            << c.vt << " " << tk_wstring_to_string(c.def);
    }
    // With no default at all the result is also empty.
    EXPECT_EQ(make_pgs_def_val(column(VT_I4)), L"");
}

TEST(PgsUtil, ValuesInBothForms) {
    const struct {
        const wchar_t* text;
        ole_vartype vt;
        std::int32_t dw;
        const wchar_t* copy;
        const wchar_t* sql;
    } cases[] = {
        {L"a\tb\\c", VT_BSTR, 0, L"a\\tb\\\\c", L"'a\tb\\c'"},
        // Carriage returns are data.
        {L"x\r\ny", VT_BSTR, 0, L"x\\r\\ny", L"'x\r\ny'"},
        {L"O'Brien", VT_BSTR, 0, L"O'Brien", L"'O''Brien'"},
        {L"", VT_BSTR, 0, L"", L"''"},
        {L"12", VT_I4, 0, L"12", L"12"},
        {L"", VT_I4, 0, L"\\N", L"NULL"},
        {L"anything", VT_NULL, 0, L"\\N", L"NULL"},
        {L"1", VT_BOOL, 0, L"1", L"'1'"},
        {L"-1.5000000000000000e+000", VT_R8, 0, L"-1.5000000000000000e+000",
         L"-1.5000000000000000e+000"},
        // A numeric kind whose text is no number is still a literal.
        {L"1; DROP TABLE t", VT_I4, 0, L"1; DROP TABLE t", L"'1; DROP TABLE t'"},
        {L"0x4142", VT_BINARY, 0, L"\\\\x4142", L"pg_catalog.decode('4142','hex')"},
        {L"0x", VT_BLOB, 0, L"\\\\x", L"pg_catalog.decode('','hex')"},
        {L"2024-01-31 13:05:09.123456", VT_DATE, udb_date_time, L"2024-01-31 13:05:09.123456",
         L"'2024-01-31 13:05:09.123456'"},
        {L"2024-01-31", VT_DATE, udb_date_only, L"2024-01-31", L"'2024-01-31'"},
        {L"13:05:09.5", VT_DATE, udb_date_kind(udb_time_only, 6), L"13:05:09.500",
         L"'13:05:09.500'"},
    };
    // Both forms are checked from the same row, so each case pins the COPY and the SQL rendering
    // of one input together.
    for (const auto& c : cases) {
        EXPECT_EQ(to_pgs_str(c.text, c.vt, c.dw, pgs_form::copy), c.copy)
            << tk_wstring_to_string(c.text);
        EXPECT_EQ(to_pgs_str(c.text, c.vt, c.dw, pgs_form::sql), c.sql)
            << tk_wstring_to_string(c.text);
    }
}

// These inputs raise ole_cast_exception in both forms instead of being passed on. They are zero or
// impossible dates, non-date text, and a time part on a date-only column. They also include binary
// text without the 0x prefix, with a non-hex digit or with an odd digit count, and a string
// holding an embedded NUL.
TEST(PgsUtil, ValuesPostgresqlWouldChangeAreRowErrors) {
    const struct {
        std::wstring text;
        ole_vartype vt;
        std::int32_t dw;
    } cases[] = {
        {L"0000-00-00", VT_DATE, udb_date_time},
        {L"2024-02-30", VT_DATE, udb_date_only},
        {L"yesterday-ish", VT_DATE, udb_date_time},
        {L"2024-01-31 10:00:00", VT_DATE, udb_date_only},
        {L"x4142", VT_BINARY, 0},
        {L"0", VT_BINARY, 0},
        {L"0x41G2", VT_BLOB, 0},
        {L"0x414", VT_BLOB, 0},
        {L"1234", VT_BLOB, 0},
        {std::wstring(L"a\0b", 3), VT_BSTR, 0},
    };
    for (const auto& c : cases) {
        for (pgs_form form : {pgs_form::copy, pgs_form::sql})
            EXPECT_THROW(to_pgs_str(c.text, c.vt, c.dw, form), ole_cast_exception)
                << tk_wstring_to_string(c.text);
    }
}

// A udb_field is rendered as an SQL literal of its variant, and an empty variant gives NULL.
// pgs_quote_column lower-cases the name, doubles embedded double quotes and wraps it whole, so the
// dot stays inside one identifier.
TEST(PgsUtil, FieldsAndColumnNames) {
    udb_field text(L"t", 0, ole_variant(std::wstring(L"it's")), false, false);
    EXPECT_EQ(to_pgs_str(text), L"'it''s'");
    udb_field null_field(L"n", 0, ole_variant(), false, false);
    EXPECT_EQ(to_pgs_str(null_field), L"NULL");
    EXPECT_EQ(pgs_quote_column(L"My \"Col\".x"), L"\"my \"\"col\"\".x\"");
}

}  // namespace
