/*
 * Turns neutral column descriptors and values into PostgreSQL text. pgs_get_native_type picks a
 * column type, make_pgs_def_val a DEFAULT expression, and to_pgs_str writes one value either as a
 * COPY text field or as an SQL literal. make_pgs_def_val sends date and text defaults through
 * to_pgs_str in the SQL form, so defaults and row values follow the same quoting rules. Two
 * choices depend on the current engine: backslash doubling in literals depends on its connection,
 * and lower-casing of names depends on its case_sensitive flag. With no engine instance,
 * backslashes are not doubled and names are lower-cased.
 */
#include "pgs/pgs_util.hpp"

#include <cmath>
#include <cwchar>
#include <pqxx/pqxx>

#include "pgs/pgs_engine.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date.hpp"

namespace {

// Text columns up to this many characters are VARCHAR, longer ones TEXT.
constexpr std::uint32_t max_varchar = 32672;

// Only these six ASCII white-space characters count; no locale is consulted, so other Unicode
// spaces are kept.
bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v';
}

// Strips is_blank characters from both ends; an empty or all-blank text gives an empty string
// because b reaches e in the first loop.
std::wstring trimmed(const std::wstring& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b]))
        ++b;
    while (e > b && is_blank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Whether the engine's connection reads a backslash in '...' as an escape
// (standard_conforming_strings off). Asked of the client library's escaping,
// which knows the setting without a statement (a COPY may be open).
bool backslash_escapes() {
    pgs_engine* engine = pgs_engine::try_instance();
    if (!engine || !engine->is_connected())
        return false;
    try {
        // When escapes are on, the library's escaping of a lone backslash gives something other
        // than that backslash. A connection that is down, or any exception, counts as escapes off.
        return engine->conn().esc("\\") != "\\";
    } catch (const std::exception&) {
        return false;
    }
}

// The text as the inside of an SQL text literal.
std::wstring sql_literal_body(const std::wstring& text) {
    // The connection is consulted only when the text holds a backslash, so texts without one never
    // touch the engine.
    const bool backslashes = text.find(L'\\') != std::wstring::npos && backslash_escapes();
    std::wstring out;
    out.reserve(text.size() + 2);
    for (wchar_t c : text) {
        // A quote is written twice, and so is a backslash when escapes are on: it's becomes it''s.
        if (c == L'\'' || (backslashes && c == L'\\'))
            out += c;
        out += c;
    }
    return out;
}

// The text as a COPY text field: a backslash, a tab, a line feed or a
// carriage return in the data would end or change the field.
std::wstring copy_field_body(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 2);
    // Each special character becomes two characters: a tab in a<TAB>b becomes a backslash and t.
    // Every other character is copied as it is.
    for (wchar_t c : text) {
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'\t':
                out += L"\\t";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// VT_BOOL, VT_DATE and the text kinds are not listed, so their SQL values stay quoted even when
// they look like numbers.
bool is_numeric_kind(ole_vartype kind) {
    switch (kind) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// A number as the value printer writes it: may stand bare in SQL.
bool is_number_text(const std::wstring& text) {
    // Only which characters occur is checked, not their order. At least one digit is required:
    // 1.5e-3 and -7 pass, while 12a, "12 " and an empty text do not.
    if (text.empty())
        return false;
    bool digit = false;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9')
            digit = true;
        else if (c != L'+' && c != L'-' && c != L'.' && c != L'e' && c != L'E')
            return false;
    }
    return digit;
}

std::wstring form_null(pgs_form form) {
    return form == pgs_form::copy ? L"\\N" : L"NULL";
}

bool is_hex(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// The message carries the text narrowed to a byte string, and the exception leaves the current
// call.
[[noreturn]] void refuse(const char* what, const std::wstring& text) {
    throw ole_cast_exception(
        tk::format("%s cannot be stored in PostgreSQL: '%s'", what, tk_wstring_to_string(text)));
}

// PostgreSQL's boolean input words.
bool is_boolean_word(const std::wstring& text) {
    // Compared without regard to case, so TRUE and Off match; the caller trims blanks first.
    static const wchar_t* const words[] = {L"1",   L"0",  L"true", L"false", L"t",  L"f",
                                           L"yes", L"no", L"y",    L"n",     L"on", L"off"};
    for (const wchar_t* w : words)
        if (tk_wstring::compare_nocase(text, w) == 0)
            return true;
    return false;
}

// The integer rule of defaults: the text when it is a decimal integer
// written plainly, else none.
std::wstring integer_default(const std::wstring& text) {
    // The text round-trips through wcstoll and to_wstring. 42 prints back as 42 and is kept, while
    // 042, +42, 4.2 and " 42" print differently and give none. So does a value beyond long long,
    // which wcstoll clamps.
    const long long n = std::wcstoll(text.c_str(), nullptr, 10);
    return text == std::to_wstring(n) ? text : std::wstring();
}

// The floating-point rule of defaults: the text when the whole of it (blanks
// around aside) is one finite number; a comma or a second token would break
// the statement it goes into.
std::wstring number_default(const std::wstring& text) {
    // " 3.5 " gives 3.5. "1,5" fails the character check. "1.2.3" leaves end at ".3", short of the
    // text. "1e999" parses to infinity. Each of these gives none.
    const std::wstring t = trimmed(text);
    if (!is_number_text(t))
        return {};
    wchar_t* end = nullptr;
    const double v = std::wcstod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return {};
    return t;
}

}  // namespace

std::wstring pgs_quote_column(const std::wstring& name) {
    std::wstring n = name;
    pgs_engine* engine = pgs_engine::try_instance();
    // Without an engine instance, or when the engine isn't case-sensitive, the name is lower-cased
    // before pgs_quote_ident quotes it as one identifier.
    if (!engine || !engine->case_sensitive)
        tk_wstring::to_lower(n);
    return pgs_quote_ident(n);
}

std::wstring pgs_get_native_type(const t_ftd& column) {
    tk_logger::write(tk_log_detail, L"pgs_get_native_type(name=%s,vt=%d)", column.name,
                     column.vartype);
    // Auto increment is decided before the kind, so no other type rule applies to such a column.
    // VT_UI4, VT_I8, VT_UI8 and VT_UINT get BIGSERIAL, every other kind SERIAL.
    if (column.auto_increment) {
        tk_logger::write(tk_log_detail, L"'%s' is auto increment field", column.name);
        switch (column.vartype) {
            case VT_UI4:
            case VT_I8:
            case VT_UI8:
            case VT_UINT:
                return L"BIGSERIAL";
            default:
                return L"SERIAL";
        }
    }
    switch (column.vartype) {
        case VT_I2:
        case VT_I1:
        case VT_UI1:
            return L"SMALLINT";
        case VT_I4:
        case VT_UI2:
        case VT_INT:
            return L"INTEGER";
        case VT_R4:
            return L"REAL";
        case VT_R8:
            return L"DOUBLE PRECISION";
        case VT_CY:
            return L"DECIMAL(19, 4)";
        case VT_DATE:
            // Only the low byte of dw_reserved chooses. Any value other than date-only or
            // time-only gives TIMESTAMP.
            switch (column.dw_reserved & 0xFF) {
                // Types the grammar does not name itself (DATE, TEXT, UUID,
                // BYTEA) are named in pg_catalog: the login's search_path
                // may put a schema with a type of that name first.
                case udb_date_only:
                    return L"pg_catalog.date";
                case udb_time_only:
                    return L"TIME";
                default:
                    return L"TIMESTAMP";
            }
        case VT_BSTR:
        case 31:
            // The whole dw_reserved, not its low byte, must be 1 for the column to become a UUID.
            if (column.dw_reserved == 1) {
                tk_logger::write(tk_log_detail, "process VT_BLOB as UUID");
                return L"pg_catalog.uuid";
            }
            tk_logger::write(tk_log_detail, "process as text");
            // A size of 0 or one above max_varchar gives text. A size of 40 gives "VARCHAR(40) ",
            // with a trailing space.
            if (column.size == 0 || column.size > max_varchar)
                return L"pg_catalog.text";
            return tk::format(L"VARCHAR(%d) ", static_cast<int>(column.size));
        case VT_BOOL:
            return L"BOOLEAN";
        case VT_DECIMAL: {
            const int precision = column.get_precision();
            const int scale = column.get_scale();
            tk_logger::write(tk_log_detail, "Scale/precision for decimal column: (%d, %d)", scale,
                             precision);
            // DECIMAL(0,s) is refused; without a precision NUMERIC holds
            // any value.
            if (precision == 0)
                return L"NUMERIC";
            return tk::format(L"DECIMAL(%d,%d)", precision, scale);
        }
        case VT_UI4:
        case VT_I8:
        case VT_UINT:
            return L"BIGINT";
        case VT_UI8:
            // Above BIGINT's range.
            return L"NUMERIC(20)";
        case VT_BLOB:
            tk_logger::write(tk_log_detail, "process as binary");
            return L"pg_catalog.bytea";
        default:
            // Any kind not listed above raises tk_mail_assertion rather than returning a type.
            throw tk_mail_assertion("pgs_util", 154);
    }
}

std::wstring make_pgs_def_val(const t_ftd& column) {
    // The default is read as text first; an empty text means the column gets no DEFAULT.
    const std::wstring text = column.default_value.to_wstring();
    tk_logger::write(tk_log_detail, L"make_pgs_def_val(%s)", text);
    if (text.empty()) {
        tk_logger::write(tk_log_detail, "Got empty def value");
        return {};
    }
    switch (column.vartype) {
        case VT_BOOL:
            // The trimmed text is both checked and quoted, so " yes " becomes 'yes'; a word
            // outside the list is logged and dropped.
            if (is_boolean_word(trimmed(text)))
                return L"'" + sql_literal_body(trimmed(text)) + L"'";
            tk_logger::write(tk_log_entry, L"Invalid boolean def.value: '%s'", text);
            return {};
        case VT_I2:
        case VT_I4:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            // VT_I8 and VT_UI8 are not among these cases and reach the default case, so their
            // columns get no DEFAULT.
            return integer_default(text);
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL:
            return number_default(text);
        case VT_DATE:
            tk_logger::write(tk_log_detail, "Got DATE def value");
            // CURRENT_TIMESTAMP in any case, with blanks around it, is passed on as the bare
            // keyword rather than as a date literal.
            if (tk_wstring::compare_nocase(trimmed(text), L"CURRENT_TIMESTAMP") == 0) {
                tk_logger::write(tk_log_detail, "Special processing for CURRENT_TIMESTAMP");
                return L"CURRENT_TIMESTAMP";
            }
            try {
                // A date that parses becomes a quoted literal; a refused date is caught below
                // instead of leaving this function.
                return to_pgs_str(text, VT_DATE, column.dw_reserved, pgs_form::sql);
            } catch (const ole_cast_exception&) {
                // A time stamp's default that is no date (now(), ...) reads
                // the clock.
                if ((column.dw_reserved & 0xFF) == udb_stamp_with_default) {
                    tk_logger::write(tk_log_detail, "Special processing for CURRENT_TIMESTAMP");
                    return L"CURRENT_TIMESTAMP";
                }
                tk_logger::write(tk_log_entry, L"Date default '%s' is left out", text);
                return {};
            }
        case VT_BSTR: {
            tk_logger::write(tk_log_detail, L"Got BSTR or DATE def value: %s", text);
            std::wstring cut = text;
            // Cut to the column's size in characters: "abcdef" in a column of size 3 becomes
            // 'abc'. A size of 0 leaves the text whole.
            if (column.size > 0 && cut.size() > column.size)
                cut.resize(column.size);
            // The date kind 1 given here has no effect, because text kinds never read date_kind.
            return to_pgs_str(cut, VT_BSTR, 1, pgs_form::sql);
        }
        default:
            return {};
    }
}

std::wstring to_pgs_str(const std::wstring& text, ole_vartype kind, std::int32_t date_kind,
                        pgs_form form) {
    tk_logger::write(tk_log_detail, "to_pgs_str(%d,%d)", kind, date_kind);
    // The order of these checks matters: NULL kinds first, then empty text, and only then the
    // kind's own rule.
    if (kind == VT_NULL || kind == VT_EMPTY)
        return form_null(form);
    if (text.empty()) {
        // An empty text value stays an empty string rather than NULL: '' in SQL, and an empty
        // field in COPY, where \N alone marks NULL.
        if (kind == VT_BSTR)
            return form == pgs_form::copy ? std::wstring() : std::wstring(L"''");
        return form_null(form);
    }
    tk_logger::write(tk_log_detail, L"that_str=%s", text);
    switch (kind) {
        case VT_DATE: {
            tk_logger::write(tk_log_detail, "Got date, dw_reserved=%d", date_kind);
            ole_date d(text);
            if (!d.is_valid()) {
                tk_logger::write(tk_log_entry, "Date is not valid");
                refuse("A date that is not valid", text);
            }
            // Only the low byte of date_kind is compared, matching pgs_get_native_type's choice of
            // column type.
            const int wanted = date_kind & 0xFF;
            if (wanted == udb_date_only) {
                const ole_systemtime& t = d.date_time();
                // In a DATE column, any nonzero part of the time of day down to microseconds is
                // refused rather than dropped.
                if (t.hour || t.minute || t.second || t.milliseconds || t.microseconds)
                    refuse("A time of day in a DATE column", text);
            }
            // The kind is set only when it lies within ole_date's range; otherwise the date keeps
            // the kind it was parsed with.
            if (wanted >= ole_date::kind_date_time && wanted <= ole_date::kind_time)
                d.set_kind(wanted);
            const std::wstring written = d.to_wstring(true);
            tk_logger::write(tk_log_detail, L"d.to_wstring='%s'", written);
            // A printed zero date, or a date that prints as nothing, is refused.
            if (written.find(L"0000-00-00") != std::wstring::npos || written.empty()) {
                tk_logger::write(tk_log_detail, "0000-00-00 date has been found");
                refuse("The zero date", text);
            }
            return form == pgs_form::copy ? written : L"'" + written + L"'";
        }
        case VT_BLOB:
        case VT_BLOB_OBJECT:
        case VT_BINARY: {
            tk_logger::write(tk_log_detail, "GOT BLOB");
            // The value printer writes binary as 0x and two hexadecimal
            // digits a byte.
            bool valid = text.size() >= 2 && text[0] == L'0' &&
                         (text[1] == L'x' || text[1] == L'X') && text.size() % 2 == 0;
            for (std::size_t i = 2; valid && i < text.size(); ++i)
                valid = is_hex(text[i]);
            if (!valid)
                refuse("Binary data that is not 0x and hexadecimal digits", text.substr(0, 40));
            tk_logger::write(tk_log_detail, "BLOB IS VALID");
            if (form == pgs_form::copy)
                return L"\\\\x" + text.substr(2);
            // The SQL form rebuilds the bytes from the hexadecimal digits on the server with
            // pg_catalog.decode.
            return L"pg_catalog.decode('" + text.substr(2) + L"','hex')";
        }
        default:
            // Text and names in PostgreSQL cannot hold it; a statement would
            // end there.
            if (text.find(L'\0') != std::wstring::npos)
                refuse("A NUL character", text.substr(0, text.find(L'\0')) + L"\\0");
            // The COPY form is handled before the numeric check, so numbers go through
            // copy_field_body unchanged.
            if (form == pgs_form::copy)
                return copy_field_body(text);
            // A numeric kind whose text looks like a number stands bare. VT_I4 with 12 gives 12,
            // but "12 " gives '12 '.
            if (is_numeric_kind(kind) && is_number_text(text))
                return text;
            return L"'" + sql_literal_body(text) + L"'";
    }
}

std::wstring to_pgs_str(const udb_field& field) {
    tk_logger::write(tk_log_detail, "to_pgs_str(const udb_field *)");
    // Always the SQL form, with every date written as date and time whatever the column's own date
    // kind.
    return to_pgs_str(field.to_wstring(), field.get_type(), udb_date_time, pgs_form::sql);
}
