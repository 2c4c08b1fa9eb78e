#include "sql/sql_literal.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/utf.hpp"
#include "sql/sql_util.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date.hpp"

namespace {

constexpr int powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

void append_padded(std::string& out, int value, int width) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    for (auto n = end - buffer; n < width; ++n)
        out += '0';
    out.append(buffer, end);
}

bool has_date(const ole_systemtime& t) {
    return t.year != 0 || t.month != 0 || t.day != 0;
}

int fraction_of(const ole_systemtime& t) {
    return t.milliseconds * 1000 + t.microseconds;
}

// "YYYY-MM-DD", "hh:mm:ss" with `digits` digits of the fraction when it is
// not 0 (cut, not rounded), or both.
void print_date(std::string& out, const ole_systemtime& t, bool date, bool clock, int digits) {
    if (date) {
        append_padded(out, t.year, 4);
        out += '-';
        append_padded(out, t.month, 2);
        out += '-';
        append_padded(out, t.day, 2);
    }
    if (!clock)
        return;
    if (date)
        out += ' ';
    append_padded(out, t.hour, 2);
    out += ':';
    append_padded(out, t.minute, 2);
    out += ':';
    append_padded(out, t.second, 2);
    const int kept = fraction_of(t) / powers_of_ten[6 - digits];
    if (digits > 0 && kept != 0) {
        out += '.';
        append_padded(out, kept, digits);
    }
}

// `text` as a quoted MySQL string in UTF-8, appended to `out`. False, with
// `out` as it was, for a character UTF-8 cannot carry.
bool append_text_literal(std::string& out, std::wstring_view text) {
    const std::size_t start = out.size();
    // Four bytes at most for each character, two quotes; written in place.
    out.resize(start + text.size() * 4 + 2);
    char* p = out.data() + start;
    *p++ = '\'';
    for (const wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (const char letter = sql_escape_letter(c)) {
            *p++ = '\\';
            *p++ = letter;
        } else if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (!platform::is_code_point(c)) {
            out.resize(start);
            return false;
        } else {
            p = platform::put_utf8(c, p);
        }
    }
    *p++ = '\'';
    out.resize(static_cast<std::size_t>(p - out.data()));
    return true;
}

void append_quoted(std::string& out, std::wstring_view text) {
    if (!append_text_literal(out, text))
        out += tk_unicode_to_utf8(sql_quote_text(text));  // raises the conversion error
}

// `text`, a plain decimal number ("-12.345", no exponent), rounded half
// away from zero to `scale` digits after the point, as MySQL rounds a value
// into a DECIMAL or an integer column, into `rounded`. False, `rounded`
// untouched, when the column holds `text` as it is, when it is not such a
// number, or when the rounded value has more than `whole_digits` digits
// before the point (0: any number), which the server refuses with a warning
// of its own.
bool round_decimal(std::string_view text, int scale, int whole_digits, std::string& rounded) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    const std::size_t whole_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    std::string digits(text.substr(whole_start, i - whole_start));
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        fraction = text.substr(start, i - start);
    }
    if (i != text.size() || (digits.empty() && fraction.empty()))
        return false;
    const auto kept = static_cast<std::size_t>(scale);
    if (fraction.size() <= kept || fraction.find_first_not_of('0', kept) == std::string_view::npos)
        return false;
    digits.append(fraction.substr(0, kept));
    if (fraction[kept] >= '5') {
        std::size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9')
            digits[--k] = '0';
        if (k == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k - 1];
    }
    std::string head = digits.substr(0, digits.size() - kept);
    const auto first = head.find_first_not_of('0');
    head = first == std::string::npos ? "0" : head.substr(first);
    if (whole_digits > 0 && head != "0" && head.size() > static_cast<std::size_t>(whole_digits))
        return false;
    const std::string tail = digits.substr(digits.size() - kept);
    const bool zero = head == "0" && tail.find_first_not_of('0') == std::string::npos;
    rounded = (negative && !zero ? "-" : "") + head + (kept > 0 ? "." + tail : "");
    return true;
}

// The number at the start of `text` as MySQL reads a text into a numeric
// column (blanks, a sign, digits, a point and digits, an exponent), "0"
// when none; `whole` tells whether nothing but blanks follows it.
std::string number_prefix(std::string_view text, bool& whole) {
    auto digits = [&](std::size_t i) {
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i;
    };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    std::size_t i = start;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    std::size_t end = digits(i);
    bool any = end > i;
    if (end < text.size() && text[end] == '.') {
        const std::size_t after = digits(end + 1);
        any = any || after > end + 1;
        end = after;
    }
    if (any && end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t k = end + 1;
        if (k < text.size() && (text[k] == '-' || text[k] == '+'))
            ++k;
        if (digits(k) > k)
            end = digits(k);
    }
    std::size_t rest = any ? end : start;
    while (rest < text.size() && blank(text[rest]))
        ++rest;
    whole = any && rest == text.size();
    if (!any)
        return "0";
    std::string number(text.substr(start, end - start));
    if (number.back() == '.')
        number.pop_back();
    return number;
}

const char* nonfinite_name(const ole_variant& value) {
    const double d = value.vt() == VT_R4 ? value.r4() : value.r8();
    if (std::isnan(d))
        return "NaN";
    return d < 0 ? "-Infinity" : "Infinity";
}

}  // namespace

sql_column_plan::sql_column_plan(const t_ftd& column, bool fractional_seconds) : column_(&column) {
    if (column.vartype == VT_BSTR) {
        form_ = form::text;
    } else if (column.vartype == VT_DATE) {
        switch (column.get_date_kind()) {
            case udb_date_only:
                form_ = form::date;
                break;
            case udb_time_only:
                form_ = form::time;
                break;
            default:
                form_ = form::date_time;
                break;
        }
        if (fractional_seconds && form_ != form::date)
            fraction_digits_ = std::min(column.get_fraction_digits(), udb_max_fraction_digits);
        // A server without fractions would have every such value reported.
        fraction_once_ = !fractional_seconds;
    }
}

std::vector<sql_column_plan> sql_plan_columns(const udb_schema& schema, bool fractional_seconds) {
    std::vector<sql_column_plan> plans;
    plans.reserve(schema.size());
    for (std::size_t i = 0; i < schema.size(); ++i)
        plans.emplace_back(schema[i], fractional_seconds);
    return plans;
}

std::string sql_column_plan::note_prefix() const {
    return "column \"" + tk_unicode_to_utf8(column_->name) + "\": ";
}

const char* sql_column_plan::zero_literal() const noexcept {
    switch (form_) {
        case form::text:
            return "''";
        case form::date:
            return "'0000-00-00'";
        case form::time:
            return "'00:00:00'";
        case form::date_time:
            return "'0000-00-00 00:00:00'";
        default:
            return ole_variant::is_binary(column_->vartype) ? "X''" : "0";
    }
}

void sql_column_plan::append(std::string& out, const udb_field& value,
                             std::vector<sql_value_note>& notes) {
    if (value.is_null() || value.is_nonfinite()) {
        // MySQL would store its zero for a NULL in a NOT NULL column: it is
        // written as such, so the report says what the table holds.
        const char* written = null_literal();
        out += written;
        if (value.is_nonfinite()) {
            notes.push_back(
                {note_prefix() + nonfinite_name(value) + " written as " + written, true});
        } else if (!value.report.empty()) {
            // A value the reader could not read is told once, in the
            // reader's report, with what this writes (null_literal).
            notes.push_back({value.report + "; written as " + written, false, true});
        } else if (column_->b_not_null) {
            notes.push_back({note_prefix() + "no value for a NOT NULL column, written as " +
                             std::string(written)});
        }
        return;
    }
    switch (form_) {
        case form::text:
            if (value.vt() == VT_BSTR)
                append_quoted(out, value.wstr());
            else
                out += tk_unicode_to_utf8(to_mysql_wstr(value.to_wstring(), value.vt()));
            return;
        case form::date:
        case form::time:
        case form::date_time:
            if (value.vt() == VT_DATE) {
                append_date(out, value.date(), notes);
                return;
            }
            if (value.vt() == VT_BSTR) {
                const ole_date date(value.wstr());
                if (date.is_valid())
                    append_date(out, date.date_time(), notes);
                else
                    append_quoted(out, value.wstr());  // the server refuses or warns
                return;
            }
            break;
        default:
            break;
    }
    const ole_vartype vt = column_->vartype;
    if (value.vt() == VT_BINARY && !value.binary().empty() && !ole_variant::is_numeric(vt)) {
        const auto& bytes = value.binary();
        if (escaped_binary_) {
            // The introducer keeps the bytes from being read as utf8mb4.
            out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 10);
            out += "_binary'";
            for (const auto byte : bytes) {
                const auto c = static_cast<unsigned char>(byte);
                if (const char letter = sql_escape_letter(c)) {
                    out += '\\';
                    out += letter;
                } else {
                    out += static_cast<char>(c);
                }
            }
            out += '\'';
            return;
        }
        // 0x and the digits, as to_mysql_str writes them, straight into `out`.
        const std::size_t start = out.size();
        out.resize(start + 2 + 2 * bytes.size());
        out[start] = '0';
        out[start + 1] = 'x';
        // Writes the digits and the terminator at out[size()].
        tk_to_hex(bytes.size(), bytes.data(), out.data() + start + 2);
        return;
    }
    std::string literal = to_mysql_str(value);
    if (ole_variant::is_numeric(vt) && !ole_variant::is_numeric(value.vt())) {
        const std::string text = value.to_string();
        literal = to_mysql_str(text, vt);
        if (!literal.empty() && literal.front() == '\'' && literal != "''") {
            // MySQL stores the number the text starts with (0 for none) and
            // only warns: that number is written, the report names it.
            bool whole = false;
            std::string number = number_prefix(text, whole);
            std::vector<sql_value_note> rounded;
            fit_number(number, rounded);
            if (whole)
                notes.insert(notes.end(), rounded.begin(), rounded.end());
            else
                notes.push_back(
                    {note_prefix() + literal + " is not a number, written as " + number});
            out += number;
            return;
        }
    }
    // A float4 value is printed as the FLOAT it is; a BIT or BOOL column
    // takes what its type holds.
    if (ole_variant::is_numeric(vt) && vt != VT_BOOL && value.vt() != VT_R4)
        fit_number(literal, notes);
    if ((literal.empty() || literal == "''") && !ole_variant::is_binary(vt)) {
        if (!column_->b_not_null) {
            out += "NULL";
            return;
        }
        if (ole_variant::is_numeric(value.vt())) {
            out += '0';
            return;
        }
    }
    out += literal;
}

void sql_column_plan::fit_number(std::string& literal, std::vector<sql_value_note>& notes) const {
    const ole_vartype vt = column_->vartype;
    std::string written;
    std::string why;
    if (vt == VT_R4) {
        // MySQL reads the literal as a double and keeps the nearest float;
        // the shortest text of that float reads back as the same float.
        const char* begin = literal.c_str();
        char* end = nullptr;
        const double d = std::strtod(begin, &end);
        if (end == begin || *end != '\0' || !std::isfinite(d))
            return;
        const auto f = static_cast<float>(d);
        if (!std::isfinite(f))
            return;  // out of the column's range: the server says so
        char buffer[32];
        const auto last = std::to_chars(buffer, buffer + sizeof buffer, f).ptr;
        written.assign(buffer, last);
        if (std::strtod(written.c_str(), nullptr) == d)
            return;
        why = ": a FLOAT column keeps about 7 significant digits";
        // The double as its shortest text, not in the exponent form sent.
        literal.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
    } else if (ole_variant::is_integral(vt) || (vt == VT_DECIMAL && column_->get_precision() > 0)) {
        const int scale = vt == VT_DECIMAL ? column_->get_scale() : 0;
        const int whole_digits = vt == VT_DECIMAL ? column_->get_precision() - scale : 0;
        if (literal.find_first_of("eE") != std::string::npos) {
            // A double in exponent form: its shortest plain digits.
            char* end = nullptr;
            const double d = std::strtod(literal.c_str(), &end);
            if (*end != '\0' || !std::isfinite(d))
                return;
            char buffer[400];
            const auto last =
                std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
            if (last.ec != std::errc())
                return;
            const std::string plain(buffer, last.ptr);
            if (!round_decimal(plain, scale, whole_digits, written))
                return;
            literal = plain;
        } else if (!round_decimal(literal, scale, whole_digits, written)) {
            return;
        }
        why = vt == VT_DECIMAL ? tk::format(": the column keeps %d digits after the point", scale)
                               : std::string(": the column holds whole numbers");
    } else {
        // A DECIMAL without digits (a query's numeric column) is created
        // as a DOUBLE, which keeps what a double does.
        return;
    }
    notes.push_back({note_prefix() + literal + " written as " + written + why});
    literal = std::move(written);
}

void sql_column_plan::append_date(std::string& out, const ole_systemtime& t,
                                  std::vector<sql_value_note>& notes) {
    const bool date = has_date(t);
    const bool clock = form_ != form::date || !date;
    const std::size_t start = out.size();
    out += '\'';
    // A time without a date in a DATETIME column: MySQL reads the zero date.
    if (!date && form_ != form::time)
        out += "0000-00-00 ";
    print_date(out, t, date, clock, fraction_digits_);
    out += '\'';
    const bool day_cut = !clock && (t.hour || t.minute || t.second || fraction_of(t));
    const bool fraction_cut = clock && fraction_of(t) % powers_of_ten[6 - fraction_digits_] != 0;
    if (day_cut || (fraction_cut && !(fraction_once_ && fraction_reported_))) {
        std::string read = "'";
        print_date(read, t, date, true, udb_max_fraction_digits);
        read += '\'';
        std::string note = note_prefix() + read + " written as " + out.substr(start);
        if (day_cut) {
            note += ": a DATE column holds no time of day";
        } else if (fraction_once_) {
            fraction_reported_ = true;
            note += tk::format(
                ": the column keeps %d digits below the second; later such values "
                "of this column are not reported",
                fraction_digits_);
        } else {
            note += tk::format(": the column keeps %d digits below the second", fraction_digits_);
        }
        notes.push_back({std::move(note)});
    }
}

void sql_raise_notes(const std::vector<sql_value_note>& notes) {
    if (notes.empty())
        return;
    std::string detail;
    bool all_nonfinite = true;
    for (const auto& note : notes) {
        if (note.told)
            continue;
        detail += (detail.empty() ? "" : "; ") + note.text;
        all_nonfinite = all_nonfinite && note.nonfinite;
    }
    if (detail.empty())
        return;
    if (all_nonfinite)
        throw ole_nonfinite_exception(detail);
    throw ole_cast_exception(detail);
}
