/*
 * Turns source column descriptions (t_ftd) into MySQL column types and DEFAULT literals, turns
 * server field type codes, flags and cell text back into ole_variant values, and writes values as
 * SQL literals. to_mysql_str and to_mysql_wstr share one rule in literal_of: NULL, then empty
 * text, then dates reprinted, binaries bare or quoted, text quoted and numbers bare. The field
 * overload of to_mysql_str writes binary bytes as hexadecimal itself, and append_fld_str hands the
 * work to sql_column_plan and raises the notes it returns. Fractional seconds in types and
 * defaults depend on the server_version held by the sql_engine singleton, so the same column can
 * give different results as that state changes.
 */
#include "sql/sql_util.hpp"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <map>
#include <type_traits>

#include "sql/sql_engine.hpp"
#include "sql/sql_literal.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date.hpp"

namespace {

// Built once, on the first call, as a function-local static. Its keys are the type_index values
// below, and get_mysql_type_name looks them up, so a key and its enum value must stay equal.
const std::map<int, std::wstring>& mysql_type_names() {
    static const std::map<int, std::wstring> names = {
        {0, L"BINARY"},      {1, L"BIT"},
        {2, L"TINYINT"},     {3, L"TINYINT UNSIGNED"},
        {4, L"SMALLINT"},    {5, L"SMALLINT UNSIGNED"},
        {6, L"INT"},         {7, L"INT UNSIGNED"},
        {8, L"BIGINT"},      {9, L"BIGINT UNSIGNED"},
        {10, L"FLOAT"},      {11, L"DECIMAL"},
        {12, L"DOUBLE"},     {13, L"CHAR"},
        {14, L"VARBINARY"},  {15, L"VARCHAR"},
        {16, L"DATETIME"},   {17, L"DATE"},
        {18, L"TIME"},       {19, L"TIMESTAMP"},
        {20, L"LONGBLOB"},   {21, L"TINYBLOB"},
        {22, L"BLOB"},       {23, L"MEDIUMBLOB"},
        {24, L"TEXT"},       {25, L"LONGTEXT"},
        {26, L"MEDIUMTEXT"}, {27, L"TINYTEXT"}};
    return names;
}

// Indexes into mysql_type_names. Keys 0, 13, 21 and 27 have names in the map but no entry here,
// and this file never produces them.
enum type_index {
    t_bit = 1,
    t_tinyint = 2,
    t_tinyint_u = 3,
    t_smallint = 4,
    t_smallint_u = 5,
    t_int = 6,
    t_int_u = 7,
    t_bigint = 8,
    t_bigint_u = 9,
    t_float = 10,
    t_decimal = 11,
    t_double = 12,
    t_varbinary = 14,
    t_varchar = 15,
    t_datetime = 16,
    t_date = 17,
    t_time = 18,
    t_timestamp = 19,
    t_longblob = 20,
    t_blob = 22,
    t_mediumblob = 23,
    t_text = 24,
    t_longtext = 25,
    t_mediumtext = 26
};

constexpr std::uint32_t medium_limit = 0xFFFFFF;  // bytes of a MEDIUMTEXT / MEDIUMBLOB
constexpr std::uint32_t text_limit = 0xFFFF;      // bytes of a TEXT / BLOB

// Case-insensitive match on getdate() or getutcdate() only. get_sql_native_type uses it to pick
// TIMESTAMP, and make_mysql_def_val uses it to decide on fractional digits.
bool is_date_default_now(const std::wstring& text) {
    return tk_wstring::compare_nocase(text, L"getdate()") == 0 ||
           tk_wstring::compare_nocase(text, L"getutcdate()") == 0;
}

// Accepts an optional sign, digits with an optional fraction (at least one digit in all), and an
// optional exponent that must have digits; anything else, blanks included, is refused. Traced:
// "1.e3" passes with one digit before the point and one exponent digit, while "1e", ".", "+" and
// "" fail.
template <typename C>
bool is_number(std::basic_string_view<C> t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t exponent = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == t.size();
}

// Each character that sql_escape_letter maps to a letter becomes a backslash and that letter, and
// every other character is copied as is. The cast to the unsigned type keeps a char above 0x7F or
// a wide character from reaching the lookup as a negative value.
template <typename C>
std::basic_string<C> quote_text(std::basic_string_view<C> text) {
    using unsigned_c = std::make_unsigned_t<C>;
    std::basic_string<C> out;
    out.reserve(text.size() + 2);
    out += C('\'');
    for (C c : text) {
        if (const char letter = sql_escape_letter(static_cast<unsigned_c>(c))) {
            out += C('\\');
            out += C(letter);
        } else {
            out += c;
        }
    }
    out += C('\'');
    return out;
}

// A binary text written bare: 0x followed by hexadecimal digits, or decimal digits.
template <typename C>
bool is_binary_number(const std::basic_string<C>& t) {
    // At least two characters are needed, so a lone digit such as "7" is quoted instead of written
    // bare. "0x" alone fails, and "0x4F" or "123" pass.
    if (t.size() < 2 || t[0] < '0' || t[0] > '9')
        return false;
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        if (t.size() == 2)
            return false;
        for (std::size_t i = 2; i < t.size(); ++i) {
            const C c = t[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        }
        return true;
    }
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
    }
    return true;
}

template <typename C>
std::basic_string<C> widen_ascii(const char* text) {
    return std::basic_string<C>(text, text + std::char_traits<char>::length(text));
}

// The shared rule of to_mysql_str and to_mysql_wstr; `date_print` reprints a
// date text canonically.
template <typename C, typename DatePrint>
std::basic_string<C> literal_of(std::basic_string<C> text, ole_vartype vt, DatePrint date_print) {
    // NULL is tested before emptiness, so an empty NULL still gives NULL, while an empty non-NULL
    // value of any type, date or binary included, gives ''.
    if (vt == VT_EMPTY || vt == VT_NULL) {
        tk_logger::write(tk_log_detail, "******* NULL VALUE ******");
        return widen_ascii<C>("NULL");
    }
    if (text.empty())
        return widen_ascii<C>("''");
    // A reprinted date is not returned here. It falls through to the number test below and is
    // quoted unless the reprint is a bare number.
    if (vt == VT_DATE) {
        text = date_print(text);
    } else if (ole_variant::is_binary(vt)) {
        tk_logger::write(tk_log_detail, "GOT BLOB");
        if (is_binary_number(text)) {
            tk_logger::write(tk_log_detail, "BLOB IS VALID");
            return text;
        }
        return quote_text(std::basic_string_view<C>(text));
    }
    // Text types are always quoted, and other types are written bare only when is_number accepts
    // them. For example, VT_I4 "42" gives 42, VT_BSTR "42" gives '42', and VT_R8 "1,5" gives
    // '1,5'.
    if (ole_variant::is_text(vt) || !is_number(std::basic_string_view<C>(text)))
        return quote_text(std::basic_string_view<C>(text));
    return text;
}

}  // namespace

bool sql_has_fractional_seconds() {
    const std::uint32_t v = sql_engine::instance().server_version;
    // A version of 0 counts as having fractional seconds, as does any version from
    // sql_ver_fractional up.
    return v == 0 || v >= sql_ver_fractional;
}

bool sql_is_number(std::string_view text) {
    return is_number(text);
}
bool sql_is_number(std::wstring_view text) {
    return is_number(text);
}
std::string sql_quote_text(std::string_view text) {
    return quote_text(text);
}
std::wstring sql_quote_text(std::wstring_view text) {
    return quote_text(text);
}

std::wstring get_mysql_type_name(int index) {
    const auto& names = mysql_type_names();
    auto it = names.find(index);
    // An unknown index does not raise: it is logged and gives the text "<Unknown type>", which the
    // caller then receives as a type name.
    if (it == names.end()) {
        tk_logger::write(tk_log_detail, "Type %d wasn't found", index);
        return L"<Unknown type>";
    }
    return it->second;
}

// `bare` drops only the suffix that `sized` adds (length, precision or fractional digits). The "
// BINARY" of a VARCHAR is added even when bare. A vartype not handled below raises
// tk_mail_assertion.
std::wstring get_sql_native_type(const t_ftd& column, bool bare) {
    tk_logger::write(tk_log_detail, "get_sql_native_type(%d,%d,%d)", column.vartype, column.size,
                     column.dw_reserved);
    const sql_engine& engine = sql_engine::instance();
    auto sized = [bare](int index, const std::wstring& size) {
        return bare ? get_mysql_type_name(index) : get_mysql_type_name(index) + size;
    };
    switch (column.vartype) {
        case VT_I2:
            return get_mysql_type_name(t_smallint);
        case VT_I4:
        case VT_INT:
            return get_mysql_type_name(t_int);
        case VT_R4:
            return get_mysql_type_name(t_float);
        case VT_R8:
            return get_mysql_type_name(t_double);
        case VT_CY:
            return sized(t_decimal, L"(19,4)");
        case VT_BOOL:
            return get_mysql_type_name(t_bit);
        case VT_I1:
            return get_mysql_type_name(t_tinyint);
        case VT_UI1:
            return get_mysql_type_name(t_tinyint_u);
        case VT_UI2:
            return get_mysql_type_name(t_smallint_u);
        case VT_UI4:
        case VT_UINT:
            return get_mysql_type_name(t_int_u);
        case VT_I8:
            return get_mysql_type_name(t_bigint);
        case VT_UI8:
            return get_mysql_type_name(t_bigint_u);
        case VT_DECIMAL: {
            const int p = column.get_precision();
            const int s = column.get_scale();
            tk_logger::write(tk_log_detail, "Scale/precision for decimal column: (%d, %d)", s, p);
            // A precision of 0 means none was given, and the column becomes DOUBLE instead of a
            // DECIMAL without digits. For example, p=5 and s=8 gives DECIMAL(8,8).
            if (p == 0)
                return get_mysql_type_name(t_double);
            // MySQL refuses a scale above the precision (error 1427): the
            // precision is raised to the scale, which keeps every value.
            return sized(t_decimal, tk::format(L"(%d,%d)", std::max(p, s), s));
        }
        case VT_DATE: {
            // Digits below the second survive only in types with fractional
            // seconds (5.6.4): as many as the column was declared with.
            const bool fractional = sql_has_fractional_seconds();
            const int digits = std::min(column.get_fraction_digits(), udb_max_fraction_digits);
            const std::wstring fsp =
                fractional && digits > 0 ? tk::format(L"(%d)", digits) : std::wstring();
            // This test comes before the date kind, so a column of any kind whose default is
            // getdate() or getutcdate() becomes TIMESTAMP.
            if (is_date_default_now(column.default_value.to_wstring())) {
                tk_logger::write(tk_log_detail, "Customize date type due to NOW() def.value");
                return sized(t_timestamp, fsp);
            }
            switch (column.get_date_kind()) {
                case udb_date_only:
                    return get_mysql_type_name(t_date);
                case udb_time_only:
                    if (fractional)
                        tk_logger::write(tk_log_detail,
                                         "MySQL ver >= 5.6.4, modern time can be used");
                    return sized(t_time, fsp);
                default:
                    // Kind 0 (a date from a query, of unknown kind) is a date and
                    // time too: a CHAR(19) would lose its type and milliseconds.
                    return sized(t_datetime, fsp);
            }
        }
        case VT_BSTR: {
            tk_logger::write(tk_log_detail, "process as text");
            // The limits of TEXT and MEDIUMTEXT are bytes; under the new rules
            // a character takes up to 4 of them (utf8mb4).
            const std::uint64_t n = column.size;
            // The byte count decides the TEXT size; VARCHAR depends on characters alone. With the
            // new rules, n=300 gives 1200 bytes, which is TEXT, and n=20000 gives 80000 bytes,
            // which is MEDIUMTEXT. With the old rules, n=20000 stays TEXT. The product is computed
            // in 64 bits, so n*4 cannot wrap.
            const std::uint64_t bytes = n * (engine.is_old_version() ? 1 : 4);
            if (n >= 1 && n <= 255) {
                std::wstring type = sized(t_varchar, tk::format(L"(%d)", n));
                if (engine.binary_strings)
                    type += L" BINARY";
                return type;
            }
            if (n == 0 || bytes > medium_limit)
                return get_mysql_type_name(t_longtext);
            if (bytes > text_limit)
                return get_mysql_type_name(t_mediumtext);
            return get_mysql_type_name(t_text);
        }
        case VT_BLOB: {
            tk_logger::write(tk_log_detail, "process as blob");
            const std::uint32_t n = column.size;
            // BLOB limits are bytes with no multiplier. n=255 gives VARBINARY(255), n=256 gives
            // BLOB, and a size of 0 (none given) gives LONGBLOB.
            if (n == 0 || n > medium_limit)
                return get_mysql_type_name(t_longblob);
            if (n > text_limit)
                return get_mysql_type_name(t_mediumblob);
            if (n > 255)
                return get_mysql_type_name(t_blob);
            return sized(t_varbinary, tk::format(L"(%d)", n));
        }
        default:
            throw tk_mail_assertion("sql_util", 494);
    }
}

ole_vartype mysql_field_to_vartype(int type, unsigned flags) {
    // The unsigned flag matters only for the four codes that test it. Codes 249 to 252 follow
    // blob_as_text, 253 follows the binary flag, and any unlisted code becomes VT_BSTR.
    const bool is_unsigned = (flags & sql_flag_unsigned) != 0;
    switch (type) {
        case 0:
        case 246:
            return VT_DECIMAL;
        case 1:
            return is_unsigned ? VT_UI1 : VT_I1;
        case 2:
            return is_unsigned ? VT_UI2 : VT_I2;
        case 3:
            return is_unsigned ? VT_UI4 : VT_I4;
        case 4:
            return VT_R4;
        case 5:
            return VT_R8;
        case 7:
        case 10:
        case 11:
        case 12:
            return VT_DATE;
        case 8:
            return is_unsigned ? VT_UI8 : VT_I8;
        case 9:
            return VT_I4;
        case 13:
            return VT_UI2;
        case 16:
            return VT_BOOL;
        case 249:
        case 250:
        case 251:
        case 252:
            return sql_engine::instance().blob_as_text ? VT_BSTR : VT_BLOB;
        case 253:
            return (flags & sql_flag_binary) ? VT_BLOB : VT_BSTR;
        default:
            return VT_BSTR;
    }
}

ole_variant get_variant(ole_vartype vt, const char* text) {
    tk_logger::write(tk_log_detail, "get_variant(char)");
    if (!text)
        return ole_variant();
    tk_logger::write(tk_log_detail, "Type=%d, src=%s", vt, text);
    if (vt == VT_BOOL)
        return ole_variant(text[0] != '\0' && text[0] != '0');
    return ole_variant::from_string(text, vt);
}

ole_variant get_variant(ole_vartype vt, const wchar_t* text) {
    tk_logger::write(tk_log_detail, "get_variant(wchar_t)");
    if (!text)
        return ole_variant();
    tk_logger::write(tk_log_detail, L"Type=%d, src=%s", vt, text);
    if (vt == VT_BOOL)
        return ole_variant(text[0] != L'\0' && text[0] != L'0');
    return ole_variant::from_wstring(text, vt);
}

namespace {

template <typename C>
ole_variant cell_variant(int type, unsigned long length, unsigned flags, const C* data) {
    tk_logger::write(tk_log_detail, "get_variant(2), type=%d, lenght=%d", type, length);
    if (!data) {
        tk_logger::write(tk_log_detail, "process NULL-values");
        return ole_variant();
    }
    // A non-binary column, or any column when blob_as_text is set, is parsed from NUL-terminated
    // text. Otherwise exactly `length` units are copied, so zero bytes inside the value survive,
    // and each unit keeps only its low 8 bits.
    if (type >= 249 && type <= 253) {
        const bool binary = (flags & sql_flag_binary) != 0;
        if (sql_engine::instance().blob_as_text || !binary) {
            tk_logger::write(tk_log_detail, "Extract TEXT value");
            return get_variant(binary ? VT_BLOB : VT_BSTR, data);
        }
        tk_logger::write(tk_log_detail, "Extract BINARY value");
        ole_variant::byte_array bytes(length);
        for (unsigned long i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(data[i] & 0xFF);
        return ole_variant(bytes);
    }
    // All other codes go through mysql_field_to_vartype. For codes 249 to 252 the choice here can
    // differ from that function's, because it also looks at the binary flag.
    return get_variant(mysql_field_to_vartype(type, flags), data);
}

}  // namespace

ole_variant get_variant(int type, unsigned long length, unsigned flags, const char* data) {
    tk_logger::write(tk_log_detail, "get_variant(char)");
    return cell_variant(type, length, flags, data);
}

ole_variant get_variant(int type, unsigned long length, unsigned flags, const wchar_t* data) {
    tk_logger::write(tk_log_detail, "get_variant(wchar_t)");
    return cell_variant(type, length, flags, data);
}

std::string to_mysql_str(const std::string& text, ole_vartype vt) {
    tk_logger::write(tk_log_detail, "to_mysql_str(%s)", text);
    // ole_date reprints the date canonically in narrow text, and the wide overload converts that
    // text from UTF-8.
    return literal_of<char>(text, vt,
                            [](const std::string& t) { return ole_date(t).to_string(true); });
}

std::wstring to_mysql_wstr(const std::wstring& text, ole_vartype vt) {
    tk_logger::write(tk_log_detail, L"to_mysql_wstr(%s)", text);
    return literal_of<wchar_t>(text, vt, [](const std::wstring& t) {
        return tk_utf8_to_unicode(ole_date(t).to_string(true));
    });
}

std::string to_mysql_str(const udb_field& field) {
    tk_logger::write(tk_log_detail, "to_mysql_str");
    // Binary bytes never go through literal_of: they are written as 0x and two hexadecimal digits
    // per byte, so bytes 0x41 0x42 give "0x4142".
    if (field.vt() == VT_BINARY) {
        tk_logger::write(tk_log_detail, "special processing for BLOBs");
        const auto& bytes = field.binary();
        // X'' is the empty binary string; an empty value is not NULL.
        if (bytes.empty())
            return "X''";
        std::string literal(2 + 2 * bytes.size(), '\0');
        literal[0] = '0';
        literal[1] = 'x';
        // Writes the digits and the terminator at literal[size()].
        tk_to_hex(bytes.size(), bytes.data(), literal.data() + 2);
        return literal;
    }
    return to_mysql_str(field.to_string(), field.vt());
}

// An empty result means the column gets no default literal. A non-finite default counts as no text
// at all.
std::wstring make_mysql_def_val(const t_ftd& column) {
    const std::wstring text =
        column.default_value.is_nonfinite() ? std::wstring() : column.default_value.to_wstring();
    tk_logger::write(tk_log_detail, L"make_mysql_def_val(%d,%s)", column.vartype, text);
    if (text.empty()) {
        tk_logger::write(tk_log_detail, "Got empty def value");
        // An empty text is a default of its own, not the absence of one.
        if ((column.vartype == VT_BSTR && column.default_value.vt() == VT_BSTR) ||
            (ole_variant::is_binary(column.vartype) && column.default_value.vt() == VT_BINARY))
            return L"''";
        return {};
    }
    if (ole_variant::is_integral(column.vartype)) {
        // A plain decimal integer in canonical form, of any width: a
        // bigint's default is kept like an int's.
        const bool negative = text.front() == L'-';
        const std::wstring_view digits = std::wstring_view(text).substr(negative ? 1 : 0);
        // Only canonical decimal integers are kept: "0" and "-12" pass, while "007", "-0", "+5"
        // and "1.0" give no default.
        const bool canonical =
            !digits.empty() && digits.find_first_not_of(L"0123456789") == std::wstring_view::npos &&
            (digits.size() == 1 || digits.front() != L'0') && !(negative && digits == L"0");
        if (!canonical)
            return {};
        tk_logger::write(tk_log_detail, "Int/long default value is correct");
        return text;
    }
    switch (column.vartype) {
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL:
            // Only a valid number literal goes into the statement bare.
            return sql_is_number(std::wstring_view(text)) ? text : std::wstring();
        case VT_DATE: {
            tk_logger::write(tk_log_detail, "Got DATE def value");
            // getutcdate() does not reach this branch and is reprinted below as a date text.
            // sysdate and sysdate() are accepted here, and they get fractional digits only on a
            // column that is neither date-only nor time-only.
            if (tk_wstring::compare_nocase(text, L"getdate()") == 0 ||
                tk_wstring::compare_nocase(text, L"sysdate()") == 0 ||
                tk_wstring::compare_nocase(text, L"sysdate") == 0) {
                tk_logger::write(tk_log_detail, "Special processing for getdate()");
                // A type with fractional seconds needs the default at the
                // same precision (MySQL refuses a mismatch).
                const int kind = column.get_date_kind();
                const int digits = std::min(column.get_fraction_digits(), udb_max_fraction_digits);
                if (sql_has_fractional_seconds() && digits > 0 &&
                    (is_date_default_now(text) || (kind != udb_date_only && kind != udb_time_only)))
                    return tk::format(L"CURRENT_TIMESTAMP(%d)", digits);
                return L"CURRENT_TIMESTAMP";
            }
            // A text that ole_date cannot reprint gives an empty print, and then no default.
            const std::wstring print = ole_date(text).to_wstring(true);
            tk_logger::write(tk_log_detail, L"After canonization: %s", print);
            if (print.empty())
                return {};
            return sql_quote_text(std::wstring_view(print));
        }
        case VT_BSTR:
            tk_logger::write(tk_log_detail, L"Got BSTR def value: %s", text);
            return to_mysql_wstr(text, VT_BSTR);
        case VT_BLOB:
        case VT_BLOB_OBJECT:
            // The bytes as a hexadecimal literal (0x4142), written bare.
            if (column.default_value.vt() != VT_BINARY)
                return {};
            return text;
        default:
            return {};
    }
}

std::string get_fld_append_str(const udb_field& field, const t_ftd& column, bool* nonfinite) {
    // Same as append_fld_str, but into a new string.
    std::string out;
    append_fld_str(out, field, column, nonfinite);
    return out;
}

void append_fld_str(std::string& out, const udb_field& field, const t_ftd& column,
                    bool* nonfinite) {
    tk_logger::write(tk_log_detail, "get_fld_append_str");
    // The plan is built again on every call, with the current fractional-seconds support, and it
    // appends the literal before its notes are looked at.
    sql_column_plan plan(column, sql_has_fractional_seconds());
    std::vector<sql_value_note> notes;
    plan.append(out, field, notes);
    if (notes.empty())
        return;
    // Only the first note is looked at: when the caller passes `nonfinite` and that note is
    // non-finite, the flag is set and no note is raised, not even the later ones. Otherwise all
    // notes are raised, after the literal is already in `out`.
    if (nonfinite && notes.front().nonfinite)
        *nonfinite = true;
    else
        sql_raise_notes(notes);
}
