#include "sql/sql_literal.hpp"

#include <charconv>
#include <cmath>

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
        const char* written = column_->b_not_null ? zero_literal() : "NULL";
        out += written;
        if (value.is_nonfinite()) {
            notes.push_back(
                {note_prefix() + nonfinite_name(value) + " written as " + written, true});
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
    if (ole_variant::is_numeric(vt) && !ole_variant::is_numeric(value.vt()))
        literal = to_mysql_str(value.to_string(), vt);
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
    if (day_cut || (fraction_cut && !fraction_reported_)) {
        std::string read = "'";
        print_date(read, t, date, true, udb_max_fraction_digits);
        read += '\'';
        std::string note = note_prefix() + read + " written as " + out.substr(start);
        if (day_cut) {
            note += ": a DATE column holds no time of day";
        } else {
            fraction_reported_ = true;
            note += tk::format(
                ": the column keeps %d digits below the second; later such values "
                "of this column are not reported",
                fraction_digits_);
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
        detail += (detail.empty() ? "" : "; ") + note.text;
        all_nonfinite = all_nonfinite && note.nonfinite;
    }
    if (all_nonfinite)
        throw ole_nonfinite_exception(detail);
    throw ole_cast_exception(detail);
}
