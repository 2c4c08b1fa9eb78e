/*
 * Tests the MySQL helpers declared in sql_util. It covers the mapping of column descriptions to
 * native type names for each server version, and the writing of texts, fields and defaults as SQL
 * literals. It also covers insert values, and the per-column plans that turn a value into what the
 * target column holds while collecting notes. A fixture owns a sql_engine whose server_version a
 * test sets before any call whose output depends on it; gtest builds a fresh fixture for each
 * test. Most tests run a table of cases through one function, streaming a case's text as the
 * failure message.
 */
#include "sql/sql_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sql/sql_engine.hpp"
#include "sql/sql_literal.hpp"
#include "tk/tk_utils.hpp"

namespace {

class sql_util_test : public ::testing::Test {
  protected:
    // The functions under test take no engine, yet their output changes when only this field's
    // server_version changes, as the per-version cases show.
    sql_engine engine;
};

// Builds a column named c. reserved carries per-type detail: for VT_DECIMAL it is precision times
// 256 plus scale, so 12*256+4 gives DECIMAL(12,4); for VT_DATE it is the udb_date_kind value or a
// plain kind such as 2.
t_ftd column(ole_vartype vt, std::uint32_t size = 0, std::int32_t reserved = 0,
             const ole_variant& def = ole_variant(), bool not_null = false) {
    return t_ftd(size, L"c", vt, not_null, false, def, reserved, L"");
}

// One column and the type name expected from it under each of three server versions.
struct type_case {
    t_ftd column;
    const wchar_t* current;  // 5.6.4 and later (and a new-syntax dump)
    const wchar_t* v5_0;     // 5.0.x: no fractional seconds
    const wchar_t* v4_0;     // the old rules
};

TEST_F(sql_util_test, column_types_by_server) {
    // Text sizes are weighed in bytes at 4 a character, so 16383 stays TEXT and 16384 needs
    // MEDIUMTEXT. Under the old rules, 16384 and 30000 still give TEXT and 4194304 gives
    // MEDIUMTEXT. Size 0 gives the LONG types under every version. Fractional-second precision is
    // written only in the current column; the 5.0 column drops it.
    const type_case cases[] = {
        {column(VT_I2), L"SMALLINT", L"SMALLINT", L"SMALLINT"},
        {column(VT_I4), L"INT", L"INT", L"INT"},
        {column(VT_UI8), L"BIGINT UNSIGNED", L"BIGINT UNSIGNED", L"BIGINT UNSIGNED"},
        {column(VT_BOOL), L"BIT", L"BIT", L"BIT"},
        {column(VT_CY), L"DECIMAL(19,4)", L"DECIMAL(19,4)", L"DECIMAL(19,4)"},
        {column(VT_DECIMAL, 0, 12 * 256 + 4), L"DECIMAL(12,4)", L"DECIMAL(12,4)", L"DECIMAL(12,4)"},
        {column(VT_DECIMAL, 0, 0), L"DOUBLE", L"DOUBLE", L"DOUBLE"},
        // a scale above the precision, which MySQL refuses: raised to the scale
        {column(VT_DECIMAL, 0, 3 * 256 + 5), L"DECIMAL(5,5)", L"DECIMAL(5,5)", L"DECIMAL(5,5)"},
        {column(VT_DATE, 0, udb_date_kind(udb_date_time, 3)), L"DATETIME(3)", L"DATETIME",
         L"DATETIME"},
        // as declared: 6 digits, or none
        {column(VT_DATE, 0, udb_date_kind(udb_date_time, 6)), L"DATETIME(6)", L"DATETIME",
         L"DATETIME"},
        {column(VT_DATE, 0, udb_date_kind(udb_date_time, 0)), L"DATETIME", L"DATETIME",
         L"DATETIME"},
        {column(VT_DATE, 0, udb_date_kind(udb_time_only, 6)), L"TIME(6)", L"TIME", L"TIME"},
        {column(VT_DATE, 0, udb_date_kind(udb_stamp_with_default, 3)), L"DATETIME(3)", L"DATETIME",
         L"DATETIME"},
        {column(VT_DATE, 0, 2), L"DATE", L"DATE", L"DATE"},
        {column(VT_DATE, 0, udb_date_kind(udb_time_only, 3)), L"TIME(3)", L"TIME", L"TIME"},
        // a date from a query has no kind: still a date and time, never CHAR(19)
        {column(VT_DATE, 0, udb_date_kind(0, 3)), L"DATETIME(3)", L"DATETIME", L"DATETIME"},
        {column(VT_DATE, 0, udb_date_kind(udb_date_only, 3), ole_variant(L"GetDate()")),
         L"TIMESTAMP(3)", L"TIMESTAMP", L"TIMESTAMP"},
        {column(VT_BSTR, 255), L"VARCHAR(255)", L"VARCHAR(255)", L"VARCHAR(255)"},
        {column(VT_BSTR, 256), L"TEXT", L"TEXT", L"TEXT"},
        // utf8mb4 takes 4 bytes a character: 16383 fit TEXT, 16384 do not
        {column(VT_BSTR, 16383), L"TEXT", L"TEXT", L"TEXT"},
        {column(VT_BSTR, 16384), L"MEDIUMTEXT", L"MEDIUMTEXT", L"TEXT"},
        {column(VT_BSTR, 30000), L"MEDIUMTEXT", L"MEDIUMTEXT", L"TEXT"},
        {column(VT_BSTR, 65536), L"MEDIUMTEXT", L"MEDIUMTEXT", L"MEDIUMTEXT"},
        {column(VT_BSTR, 4194304), L"LONGTEXT", L"LONGTEXT", L"MEDIUMTEXT"},
        {column(VT_BSTR, 0), L"LONGTEXT", L"LONGTEXT", L"LONGTEXT"},
        {column(VT_BLOB, 16), L"VARBINARY(16)", L"VARBINARY(16)", L"VARBINARY(16)"},
        {column(VT_BLOB, 256), L"BLOB", L"BLOB", L"BLOB"},
        {column(VT_BLOB, 70000), L"MEDIUMBLOB", L"MEDIUMBLOB", L"MEDIUMBLOB"},
        {column(VT_BLOB, 0), L"LONGBLOB", L"LONGBLOB", L"LONGBLOB"},
    };
    // Each case runs at 0x050604, at 0x050603 just below it, and at 0x040000. The failure message
    // names the case by its current type, since all three checks share it.
    for (const auto& c : cases) {
        engine.server_version = 0x050604;
        EXPECT_EQ(get_sql_native_type(c.column, false), c.current) << c.current;
        engine.server_version = 0x050603;
        EXPECT_EQ(get_sql_native_type(c.column, false), c.v5_0) << c.current;
        engine.server_version = 0x040000;
        EXPECT_EQ(get_sql_native_type(c.column, false), c.v4_0) << c.current;
    }
    // Put back to the current version, because the checks below rely on it.
    engine.server_version = 0x050604;
    // With the second argument true, the decimal is named without its precision and scale.
    EXPECT_EQ(get_sql_native_type(column(VT_DECIMAL, 0, 12 * 256 + 4), true), L"DECIMAL");
    // A variant type with no column mapping is refused by a tk_mail_assertion rather than given a
    // name.
    EXPECT_THROW(get_sql_native_type(column(VT_ERROR), false), tk_mail_assertion);
    // A type code with no known name yields a placeholder text instead of failing.
    EXPECT_EQ(get_mysql_type_name(99), L"<Unknown type>");
}

TEST_F(sql_util_test, literals_of_texts) {
    struct literal_case {
        std::string text;
        ole_vartype vt;
        std::string literal;
    };
    // Quote, backslash, NUL, CR, LF and 0x1A are escaped, the last as \Z. VT_EMPTY and VT_NULL
    // give NULL whatever the text. Numeric and binary types are written bare only when the text
    // parses as one: "0xZZ" and "nan" are quoted. A day-month-year date is reordered to
    // year-month-day, and a fraction is padded to 3 digits (.25 becomes .250).
    const literal_case cases[] = {
        {"it's\\x", VT_BSTR, "'it\\'s\\\\x'"},
        {std::string("a\0b\r\n\x1A", 6), VT_BSTR, "'a\\0b\\r\\n\\Z'"},
        {"", VT_BSTR, "''"},
        {"anything", VT_EMPTY, "NULL"},
        {"x", VT_NULL, "NULL"},
        {"12.5", VT_R8, "12.5"},
        {"-1.5e+003", VT_R8, "-1.5e+003"},
        {".5", VT_R8, ".5"},
        // a text that is not a number is never written bare
        {"1; DROP TABLE t", VT_I4, "'1; DROP TABLE t'"},
        {"nan", VT_R8, "'nan'"},
        {"0x00FF", VT_BINARY, "0x00FF"},
        {"12", VT_BLOB, "12"},
        {"0xZZ", VT_BINARY, "'0xZZ'"},
        {"14-12-2026 10:00:00", VT_DATE, "'2026-12-14 10:00:00'"},
        {"2026-12-14 10:00:00.25", VT_DATE, "'2026-12-14 10:00:00.250'"},
        {"\xF0\x9F\x98\x80 it's", VT_BSTR, "'\xF0\x9F\x98\x80 it\\'s'"},
    };
    // The wide form of the NUL case is checked here with an explicit length of 3, because the loop
    // skips texts holding a NUL.
    EXPECT_EQ(to_mysql_wstr(std::wstring(L"a\0b", 3), VT_BSTR), L"'a\\0b'");
    for (const auto& c : cases) {
        EXPECT_EQ(to_mysql_str(c.text, c.vt), c.literal) << c.text;
        // Texts with a NUL are left out of the wide check because their conversion is not
        // compared; every other case must give the same literal in both encodings.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(to_mysql_wstr(tk_utf8_to_unicode(c.text), c.vt),
                      tk_utf8_to_unicode(c.literal))
                << c.text;
        }
    }
}

TEST_F(sql_util_test, literals_of_fields) {
    const udb_field binary(L"b", 0, ole_variant(ole_variant::byte_array{0x00, 0xAB, 0x27}), false,
                           false);
    const udb_field empty_binary(L"b", 0, ole_variant(ole_variant::byte_array{}), false, false);
    EXPECT_EQ(to_mysql_str(binary), "0x00AB27");
    EXPECT_EQ(to_mysql_str(empty_binary), "X''");
    EXPECT_EQ(to_mysql_str(udb_field(L"n", 0, ole_variant(42), false, false)), "42");
    EXPECT_EQ(to_mysql_str(udb_field(L"b", 0, ole_variant(true), false, false)), "1");
    EXPECT_THROW(to_mysql_str(udb_field(L"r", 0, ole_variant(std::nan("")), false, false)),
                 ole_nonfinite_exception);
}

TEST_F(sql_util_test, defaults) {
    struct default_case {
        t_ftd column;
        const wchar_t* def;
    };
    // An integer default is kept only in plain form: "042", "-0", "4x" and "" are dropped to an
    // empty result, while a 20-digit unsigned or the smallest signed 64-bit value is kept. Date
    // functions such as sysdate become CURRENT_TIMESTAMP carrying the column's precision. A date
    // text is kept quoted only if it parses, and an empty text default is kept as ''.
    const default_case cases[] = {
        {column(VT_I4, 0, 0, ole_variant(L"42")), L"42"},
        {column(VT_I4, 0, 0, ole_variant(L"042")), L""},
        {column(VT_I4, 0, 0, ole_variant(L"4x")), L""},
        {column(VT_R8, 0, 0, ole_variant(L"0.0")), L"0.0"},
        {column(VT_R8, 0, 0, ole_variant(L"2.5e3")), L"2.5e3"},
        {column(VT_R8, 0, 0, ole_variant(L"abc")), L""},
        // a number followed by anything is not written into the statement
        {column(VT_R8, 0, 0, ole_variant(L"12) ENGINE=x")), L""},
        {column(VT_DATE, 0, udb_date_kind(udb_date_time, 3), ole_variant(L"sysdate")),
         L"CURRENT_TIMESTAMP(3)"},
        {column(VT_DATE, 0, udb_date_kind(udb_date_time, 6), ole_variant(L"sysdate")),
         L"CURRENT_TIMESTAMP(6)"},
        {column(VT_DATE, 0, 2, ole_variant(L"SysDate()")), L"CURRENT_TIMESTAMP"},
        {column(VT_DATE, 0, 1, ole_variant(L"2026-12-14 10:00:00")), L"'2026-12-14 10:00:00'"},
        {column(VT_DATE, 0, 1, ole_variant(L"not a date")), L""},
        {column(VT_BSTR, 10, 0, ole_variant(L"it's")), L"'it\\'s'"},
        {column(VT_BSTR, 10, 0, ole_variant(L"")), L"''"},  // an empty text is a default
        {column(VT_BSTR, 10, 0, ole_variant()), L""},
        {column(VT_I4, 0, 0, ole_variant(L"")), L""},
        // a bigint keeps its default like an int, however large
        {column(VT_I8, 0, 0, ole_variant(L"5")), L"5"},
        {column(VT_UI8, 0, 0, ole_variant(L"18446744073709551615")), L"18446744073709551615"},
        {column(VT_I8, 0, 0, ole_variant(L"-9223372036854775808")), L"-9223372036854775808"},
        {column(VT_I4, 0, 0, ole_variant(L"-0")), L""},
        {column(VT_R8, 0, 0, ole_variant(std::numeric_limits<double>::infinity())), L""},
    };
    // The loop runs with the server_version the engine was constructed with, under which the
    // precision is still written.
    for (const auto& c : cases)
        EXPECT_EQ(make_mysql_def_val(c.column), c.def) << c.column.default_value.to_wstring();
    // At this version the same kind of default loses its precision.
    engine.server_version = 0x050000;  // no fractional seconds
    EXPECT_EQ(make_mysql_def_val(column(VT_DATE, 0, 1, ole_variant(L"getdate()"))),
              L"CURRENT_TIMESTAMP");
}

TEST_F(sql_util_test, insert_values) {
    struct value_case {
        ole_variant value;
        t_ftd column;
        const char* literal;
    };
    // The value's own type decides the literal, not the column's: the integer 7 is written bare
    // into a text column. Wide text is escaped and encoded as UTF-8, so é becomes C3 A9 and €
    // becomes E2 82 AC.
    const value_case cases[] = {
        {ole_variant(), column(VT_I4), "NULL"},
        {ole_variant(L"12"), column(VT_I4), "12"},
        {ole_variant(L""), column(VT_BSTR, 10), "''"},
        {ole_variant(L"\U0001F600"), column(VT_BSTR, 10), "'\xF0\x9F\x98\x80'"},
        {ole_variant(ole_variant::byte_array{}), column(VT_BLOB), "X''"},
        {ole_variant(ole_variant::byte_array{1, 2}), column(VT_BLOB), "0x0102"},
        {ole_variant(7), column(VT_BSTR, 10), "7"},
        {ole_variant(std::wstring(L"a\\b'c\0d\re\nf\x1Ag\u00E9\u20AC", 15)), column(VT_BSTR, 20),
         "'a\\\\b\\'c\\0d\\re\\nf\\Zg\xC3\xA9\xE2\x82\xAC'"},
        {ole_variant(L"   "), column(VT_BSTR, 10), "'   '"},
        // a text that looks like a GUID is still the text it is
        {ole_variant(L" guid{6B29FC40-CA47-1067-B31D-00DD010662DA} "), column(VT_BSTR, 50),
         "' guid{6B29FC40-CA47-1067-B31D-00DD010662DA} '"},
        {ole_variant(L"guide to the 6B29FC40-CA47-1067-B31D-00DD010662DA"), column(VT_BSTR, 60),
         "'guide to the 6B29FC40-CA47-1067-B31D-00DD010662DA'"},
    };
    for (const auto& c : cases) {
        const udb_field field(L"f", 0, c.value, false, false);
        // Both forms must agree: the returned literal, and the same literal appended after
        // existing text without touching it.
        EXPECT_EQ(get_fld_append_str(field, c.column), c.literal) << c.literal;
        std::string appended = "x";
        append_fld_str(appended, field, c.column);
        EXPECT_EQ(appended, std::string("x") + c.literal);
    }
    // a lone surrogate has no UTF-8 form: refused, not written
    const udb_field lone(L"f", 0, ole_variant(std::wstring(1, wchar_t(0xD800))), false, false);
    // 0xD800 alone cannot be encoded, so building the literal throws tk_exception.
    EXPECT_THROW(get_fld_append_str(lone, column(VT_BSTR, 10)), tk_exception);
}

TEST_F(sql_util_test, column_plans_write_dates_exactly_and_note_every_change) {
    // Builds a date variant down to microseconds; zero year, month and day stand for a time of day
    // only.
    auto date = [](int y, int mo, int d, int h, int mi, int s, int ms, int us) {
        ole_systemtime t;
        t.year = std::uint16_t(y), t.month = std::uint16_t(mo), t.day = std::uint16_t(d);
        t.hour = std::uint16_t(h), t.minute = std::uint16_t(mi), t.second = std::uint16_t(s);
        t.milliseconds = std::uint16_t(ms), t.microseconds = std::uint16_t(us);
        return ole_variant(t);
    };
    const t_ftd stamp6 = column(VT_DATE, 0, udb_date_kind(udb_date_time, 6));
    const t_ftd stamp3 = column(VT_DATE, 0, udb_date_kind(udb_date_time, 3));
    const t_ftd time6 = column(VT_DATE, 0, udb_date_kind(udb_time_only, 6));
    const t_ftd day = column(VT_DATE, 0, udb_date_only);
    struct value_case {
        ole_variant value;
        const t_ftd& column;
        bool not_null;
        const char* literal;
        const char* note;  // empty: written as read
    };
    // A zero fraction is left out and a nonzero one is written to 6 digits. 24:00:00 passes for a
    // TIME column. A missing value in a NOT NULL column is written as that type's zero and noted.
    // NaN in a NOT NULL column becomes 0, and -Infinity in a nullable one becomes NULL, each
    // noted.
    const value_case cases[] = {
        {date(1, 1, 1, 0, 0, 0, 0, 1), stamp6, false, "'0001-01-01 00:00:00.000001'", ""},
        {date(9999, 12, 31, 23, 59, 59, 999, 999), stamp6, false, "'9999-12-31 23:59:59.999999'",
         ""},
        {date(2024, 3, 1, 0, 0, 0, 0, 0), stamp6, false, "'2024-03-01 00:00:00'", ""},
        {date(0, 0, 0, 24, 0, 0, 0, 0), time6, false, "'24:00:00'", ""},
        {date(0, 0, 0, 13, 4, 5, 6, 7), time6, false, "'13:04:05.006007'", ""},
        {date(2024, 3, 1, 10, 0, 0, 123, 456), stamp3, false, "'2024-03-01 10:00:00.123'",
         "column \"c\": '2024-03-01 10:00:00.123456' written as '2024-03-01 10:00:00.123': "
         "the column keeps 3 digits below the second"},
        {date(2024, 3, 1, 10, 0, 0, 0, 0), day, false, "'2024-03-01'",
         "column \"c\": '2024-03-01 10:00:00' written as '2024-03-01': a DATE column holds no "
         "time of day"},
        // MySQL stores its zero for a NULL in a NOT NULL column: the note says so
        {ole_variant(), stamp6, true, "'0000-00-00 00:00:00'",
         "column \"c\": no value for a NOT NULL column, written as '0000-00-00 00:00:00'"},
        {ole_variant(), time6, true, "'00:00:00'",
         "column \"c\": no value for a NOT NULL column, written as '00:00:00'"},
        {ole_variant(), column(VT_I4), true, "0",
         "column \"c\": no value for a NOT NULL column, written as 0"},
        {ole_variant(), column(VT_BSTR, 10), true, "''",
         "column \"c\": no value for a NOT NULL column, written as ''"},
        {ole_variant(std::nan("")), column(VT_R8), true, "0", "column \"c\": NaN written as 0"},
        {ole_variant(-std::numeric_limits<double>::infinity()), column(VT_R8), false, "NULL",
         "column \"c\": -Infinity written as NULL"},
    };
    for (const auto& c : cases) {
        // The shared columns are nullable and their names may differ, so each case copies its
        // column and sets both name and NOT NULL.
        t_ftd target = c.column;
        target.name = L"c";
        target.b_not_null = c.not_null;
        sql_column_plan plan(target, true);
        std::vector<sql_value_note> notes;
        std::string out;
        plan.append(out, udb_field(L"c", 0, c.value, false, false), notes);
        EXPECT_EQ(out, c.literal) << c.literal;
        // ASSERT rather than EXPECT, so notes[0] is read only when the count is right; an empty
        // note text means no note is expected.
        ASSERT_EQ(notes.size(), *c.note ? 1u : 0u) << c.literal;
        if (*c.note) {
            EXPECT_EQ(notes[0].text, c.note);
        }
    }
    // Dropped digits are noted for every value (an existing column may be
    // narrower than the source's); a server without fractional seconds
    // keeps none, and its column is noted once.
    sql_column_plan plan(stamp3, true);
    // The same stamp3 plan appends three values whose microseconds it cannot keep, and all three
    // are noted.
    std::vector<sql_value_note> notes;
    std::string out;
    for (int i = 0; i < 3; ++i)
        plan.append(out, udb_field(L"c", 0, date(2024, 3, 1, 10, 0, 0, 1, 1), false, false), notes);
    EXPECT_EQ(notes.size(), 3u);
    // Built with false, this plan writes no fractional seconds, as the output below shows.
    sql_column_plan old_server(stamp6, false);
    out.clear();
    notes.clear();
    for (int i = 0; i < 2; ++i)
        old_server.append(out, udb_field(L"c", 0, date(2024, 3, 1, 10, 0, 0, 500, 0), false, false),
                          notes);
    // 500 ms is dropped from both values, and appends simply concatenate with no separator.
    EXPECT_EQ(out, "'2024-03-01 10:00:00''2024-03-01 10:00:00'");
    ASSERT_EQ(notes.size(), 1u);
    // Two lossy values give one note, which says that later values of the column go unreported.
    EXPECT_NE(notes[0].text.find("later such values of this column are not reported"),
              std::string::npos);
    // Every note of a record is raised at once; NaN alone keeps its own kind.
    try {
        // Mixed notes raise ole_cast_exception with their texts joined by "; ". The second note
        // carries the true flag used for nonfinite values.
        sql_raise_notes({{"column \"a\": x"}, {"column \"b\": NaN written as NULL", true}});
        ADD_FAILURE() << "no report";
    } catch (const ole_nonfinite_exception&) {
        ADD_FAILURE() << "a date note is no NaN";
    } catch (const ole_cast_exception& e) {
        EXPECT_EQ(e.detail(), "column \"a\": x; column \"b\": NaN written as NULL");
    }
    // A lone flagged note raises ole_nonfinite_exception instead.
    EXPECT_THROW(sql_raise_notes({{"n", true}}), ole_nonfinite_exception);
}

// A number goes into an existing column that may be narrower than the
// source's: the value it holds is written, rounded as MySQL rounds (half
// away from zero), and noted; a value it holds exactly is not noted.
TEST_F(sql_util_test, column_plans_write_numbers_as_the_column_holds_them) {
    // 6<<8|2 is 1538: 6 in the high byte is the precision and 2 in the low byte is the scale.
    const t_ftd decimal = column(VT_DECIMAL, 0, 6 << 8 | 2);  // DECIMAL(6,2)
    const t_ftd integer = column(VT_I4);
    // Reserved 0 gives DOUBLE (see the type cases), so no digits are cut and nothing is noted.
    const t_ftd undeclared = column(VT_DECIMAL);  // a query's numeric: a DOUBLE
    const t_ftd single = column(VT_R4);
    struct value_case {
        ole_variant value;
        const t_ftd& column;
        const char* literal;  // empty: as to_mysql_str writes the value
        const char* note;     // empty: written as read
    };
    // Rounding goes half away from zero: -1.235 becomes -1.24 and 9.995 becomes 10.00. -0.004
    // becomes 0.00 with no sign. Values the column holds exactly, such as 1.5, 12.3400 or 2.000,
    // are written as read with no note. 1e300 into an integer, and 0.1 or 0.5 into FLOAT, fall
    // back to the plain literal. Leading and trailing spaces are trimmed, while a text with
    // trailing words is cut to its leading number and noted.
    const value_case cases[] = {
        {ole_variant(L"1.2345"), decimal, "1.23",
         "column \"c\": 1.2345 written as 1.23: the column keeps 2 digits after the point"},
        {ole_variant(L"-1.235"), decimal, "-1.24",
         "column \"c\": -1.235 written as -1.24: "
         "the column keeps 2 digits after the point"},
        {ole_variant(L"9.995"), decimal, "10.00",
         "column \"c\": 9.995 written as 10.00: the column keeps 2 digits after the point"},
        {ole_variant(L"-0.004"), decimal, "0.00",
         "column \"c\": -0.004 written as 0.00: the column keeps 2 digits after the point"},
        {ole_variant(L"1.5"), decimal, "1.5", ""},
        {ole_variant(L"1.2345"), undeclared, "1.2345", ""},
        {ole_variant(L"12.3400"), decimal, "12.3400", ""},
        // past the column's digits before the point: the server's warning says so
        {ole_variant(L"9999.995"), decimal, "9999.995", ""},
        {ole_variant(L"1.5"), integer, "2",
         "column \"c\": 1.5 written as 2: the column holds whole numbers"},
        {ole_variant(L"-2.5"), integer, "-3",
         "column \"c\": -2.5 written as -3: the column holds whole numbers"},
        {ole_variant(L"99.9"), integer, "100",
         "column \"c\": 99.9 written as 100: the column holds whole numbers"},
        {ole_variant(L"2.000"), integer, "2.000", ""},
        {ole_variant(2.5), integer, "3",
         "column \"c\": 2.5 written as 3: the column holds whole numbers"},
        {ole_variant(1e300), integer, "", ""},
        {ole_variant(3.141592653589793), single, "3.1415927",
         "column \"c\": 3.141592653589793 written as 3.1415927: a FLOAT column keeps about 7 "
         "significant digits"},
        {ole_variant(0.1), single, "", ""},
        {ole_variant(0.5), single, "", ""},
        {ole_variant(0.1f), single, "", ""},
        // a text MySQL reads as the number it starts with
        {ole_variant(L"12 apples"), integer, "12",
         "column \"c\": '12 apples' is not a number, written as 12"},
        {ole_variant(L"abc"), integer, "0", "column \"c\": 'abc' is not a number, written as 0"},
        {ole_variant(L"1.2345 kg"), decimal, "1.23",
         "column \"c\": '1.2345 kg' is not a number, written as 1.23"},
        {ole_variant(L" 7 "), integer, "7", ""},
        {ole_variant(L" 7.5 "), integer, "8",
         "column \"c\": 7.5 written as 8: the column holds whole numbers"},
    };
    for (const auto& c : cases) {
        sql_column_plan plan(c.column, true);
        std::vector<sql_value_note> notes;
        std::string out;
        const udb_field field(L"c", 0, c.value, false, false);
        plan.append(out, field, notes);
        // An empty expected literal means the plan must write exactly what to_mysql_str writes for
        // the field.
        EXPECT_EQ(out, *c.literal ? std::string(c.literal) : to_mysql_str(field)) << c.literal;
        // The streamed output shows what was written when the note count differs.
        ASSERT_EQ(notes.size(), *c.note ? 1u : 0u) << out;
        if (*c.note) {
            EXPECT_EQ(notes[0].text, c.note);
        }
    }
}
// The flag pointer chooses the outcome: with one, NaN and both infinities are written as NULL and
// the flag is set; without one, the same values throw ole_nonfinite_exception.
TEST_F(sql_util_test, nonfinite_values_become_null_and_are_flagged) {
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        const udb_field field(L"f", 0, ole_variant(v), false, false);
        bool flagged = false;
        EXPECT_EQ(get_fld_append_str(field, column(VT_R8), &flagged), "NULL");
        EXPECT_TRUE(flagged);
        EXPECT_THROW(get_fld_append_str(field, column(VT_R8)), ole_nonfinite_exception);
    }
    bool flagged = false;
    // A finite value leaves the flag false.
    get_fld_append_str(udb_field(L"f", 0, ole_variant(1.5), false, false), column(VT_R8), &flagged);
    EXPECT_FALSE(flagged);
}

TEST_F(sql_util_test, result_cells) {
    // For code 253 the binary flag decides between text and blob; code 252 maps to a blob even
    // without the flag.
    EXPECT_EQ(mysql_field_to_vartype(1, sql_flag_unsigned), VT_UI1);
    EXPECT_EQ(mysql_field_to_vartype(8, 0), VT_I8);
    EXPECT_EQ(mysql_field_to_vartype(253, sql_flag_binary), VT_BLOB);
    EXPECT_EQ(mysql_field_to_vartype(253, 0), VT_BSTR);
    EXPECT_EQ(mysql_field_to_vartype(252, 0), VT_BLOB);
    EXPECT_EQ(mysql_field_to_vartype(246, 0), VT_DECIMAL);

    const char one[] = {1, 0};
    const char zero[] = {0, 0};
    // A one-byte cell is read as a boolean, so a first byte of 1 gives true and 0 gives false.
    EXPECT_TRUE(get_variant(16, 1, 0, one).to_bool());
    EXPECT_FALSE(get_variant(16, 1, 0, zero).to_bool());
    // A null data pointer gives a null variant, whatever the length.
    EXPECT_TRUE(get_variant(16, 1, 0, static_cast<const char*>(nullptr)).is_null());
    const char bytes[] = {'a', 0, 'b'};
    // The length, not a terminator, bounds the blob, so the embedded zero byte is kept among the 3
    // bytes.
    const ole_variant blob = get_variant(252, 3, sql_flag_binary, bytes);
    ASSERT_EQ(blob.vt(), VT_BINARY);
    EXPECT_EQ(blob.binary(), (ole_variant::byte_array{'a', 0, 'b'}));
    // Only 2 bytes are read, and they parse as the number 42.
    EXPECT_EQ(get_variant(3, 2, 0, "42").to_long(), 42);
    // The wide-text overload keeps the accented character as it is.
    EXPECT_EQ(get_variant(253, 2, 0, L"h\u00e9").wstr(), L"h\u00e9");
}

}  // namespace
