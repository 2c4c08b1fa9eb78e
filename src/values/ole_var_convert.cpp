// Text to value (from_string) and value to value (change_type).
//
// change_type decides, in this order:
//  1. same kind, or an EMPTY or NULL value: unchanged;
//  2. a binary value asked for as binary (65, 70, 0x2011): unchanged;
//  3. from I8 or UI8: to any number kind or text by the rules below, any
//     other kind refused;
//  4. from DATE: to text (ole_date::to_wstring with milliseconds), any
//     other kind refused;
//  5. to I8 or UI8: from any number kind, anything else (text, dates,
//     binary) refused;
//  6. to I4, UI4, I2 or UI2: from every number kind converted and
//     range-checked, from any other kind unchanged (a text stays a text,
//     which the MySQL writer puts bare into number columns when it is a
//     number);
//  7. to DATE: a text is parsed by ole_date (not a date: refused), any
//     other kind refused;
//  8. from binary: to text when the bytes are UTF-8 text without a zero
//     byte (else refused), to any other kind unchanged;
//  9. to binary: the value's bytes in memory order (little-endian): 1 for
//     I1 and UI1, 2 for I2, UI2 and BOOL, 4 for I4, UI4, INT, UINT and R4,
//     8 for R8 and CY, the 16-byte OLE DECIMAL image, the UTF-8 bytes of a
//     text; any other kind refused;
// 10. every other pair: numbers, BOOL and text among themselves, by the
//     rules below; any other pair (ERROR, or a target that is not a number
//     or text kind) refused.
//
// Rules between numbers: an integer target takes the value when it is in
// range; floating values, money and decimals are rounded half away from
// zero (2.5 -> 3, -2.5 -> -3) and then range-checked. A number out of range
// is refused, never wrapped. NaN and infinities fit only R4, R8 and text
// (as NaN, Infinity, -Infinity); elsewhere they raise
// ole_nonfinite_exception. BOOL true is 1 in every number kind. Floating values
// become money and decimals through their shortest exact text (0.1 is
// 0.1). Text targets take the printed forms: integers in decimal, floating
// values in their shortest exact form, money without trailing zeros,
// decimals with their scale, BOOL 1 or 0. Text sources are read by the
// from_string reader of the target kind.
//
// A refused pair raises ole_cast_exception and leaves the value unchanged.

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/utf.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date.hpp"
#include "values/ole_number.hpp"
#include "values/ole_var.hpp"

struct ole_variant_access {
    using storage = ole_variant::storage;
    static ole_variant make(ole_vartype vt, storage slot) {
        return ole_variant(vt, std::move(slot));
    }
    static const storage& slot(const ole_variant& v) { return v.slot_; }
};

namespace {

using access = ole_variant_access;

bool is_signed_kind(ole_vartype vt) {
    return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_INT || vt == VT_I8;
}

bool is_unsigned_kind(ole_vartype vt) {
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8;
}

void signed_range(ole_vartype vt, std::int64_t& min, std::int64_t& max) {
    switch (vt) {
        case VT_I1:
            min = INT8_MIN;
            max = INT8_MAX;
            break;
        case VT_I2:
            min = INT16_MIN;
            max = INT16_MAX;
            break;
        case VT_I8:
            min = INT64_MIN;
            max = INT64_MAX;
            break;
        default:
            min = INT32_MIN;
            max = INT32_MAX;
            break;
    }
}

std::uint64_t unsigned_max(ole_vartype vt) {
    switch (vt) {
        case VT_UI1:
            return UINT8_MAX;
        case VT_UI2:
            return UINT16_MAX;
        case VT_UI8:
            return UINT64_MAX;
        default:
            return UINT32_MAX;
    }
}

// A user text in an error detail: at most 64 bytes, cut between characters.
std::string quoted(std::string_view text) {
    std::size_t cut = platform::utf8_boundary(text, 64);
    std::string q(1, '\'');
    q += text.substr(0, cut);
    if (cut < text.size())
        q += "...";
    return q + "'";
}

// The value for an error detail or a trace; never raises.
std::string value_text(const ole_variant& v) {
    const auto& slot = access::slot(v);
    switch (v.vt()) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_I8:
        case VT_BOOL:
            return ole_print_integer(std::get<std::int64_t>(slot));
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8:
            return ole_print_integer(std::get<std::uint64_t>(slot));
        case VT_R4:
            return ole_print_shortest(std::get<float>(slot));
        case VT_R8:
            return ole_print_shortest(std::get<double>(slot));
        case VT_CY:
            return std::get<ole_currency>(slot).to_string();
        case VT_DECIMAL:
            return std::get<ole_decimal>(slot).to_string();
        case VT_BSTR:
            return quoted(tk_wstring_to_string(std::get<std::wstring>(slot)));
        case VT_BINARY:
            return std::to_string(std::get<ole_variant::byte_array>(slot).size()) + " bytes";
        case VT_DATE:
            try {
                return ole_date(std::get<ole_systemtime>(slot)).to_string(true);
            } catch (...) {
                return {};
            }
        default:
            return {};
    }
}

[[noreturn]] void refuse(ole_num_status st, const std::string& what) {
    if (st == ole_num_status::nonfinite)
        throw ole_nonfinite_exception(what);
    throw ole_cast_exception(what + (st == ole_num_status::overflow  ? ": out of range"
                                     : st == ole_num_status::inexact ? ": digits would be lost"
                                                                     : ": not a number"));
}

[[noreturn]] void refuse_pair(const ole_variant& v, ole_vartype to, const char* why = nullptr) {
    tk_logger::write(tk_log_detail, "VariantChangeType failed");
    std::string text = value_text(v);
    tk_logger::write(tk_log_detail, "to_string()=%s", text);
    std::string d =
        std::string(ole_vartype_name(v.vt())) + " " + text + " to " + ole_vartype_name(to);
    if (why)
        d += std::string(": ") + why;
    throw ole_cast_exception(d);
}

// ------------------------------------------------------------ text readers

std::string commas_as_points(std::string_view text) {
    std::string t(text);
    for (auto& c : t)
        if (c == ',')
            c = '.';
    return t;
}

ole_variant read_hex(std::string_view text, ole_vartype vt) {
    // PostgreSQL writes bytea as \x4142, MySQL and users as 0x4142; the
    // prefix is never a byte.
    if (text.size() % 2 != 0) {
        tk_logger::write(tk_log_entry, "Incorrect BLOB (size is odd)");
        throw ole_cast_exception(quoted(text) + " as " + ole_vartype_name(vt) +
                                 ": odd number of hexadecimal digits");
    }
    std::string_view digits = text;
    if (text.starts_with("\\x") || text.starts_with("0x") || text.starts_with("0X"))
        digits.remove_prefix(2);
    tk_logger::write(tk_log_detail, "Got BLOB size: %d", text.size());
    // The value of each hexadecimal digit, -1 for any other byte: a bytea of
    // a few MiB is decoded here for every row.
    static constexpr auto nibbles = [] {
        std::array<signed char, 256> table{};
        for (int c = 0; c < 256; ++c) {
            if (c >= '0' && c <= '9')
                table[c] = static_cast<signed char>(c - '0');
            else if (c >= 'a' && c <= 'f')
                table[c] = static_cast<signed char>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                table[c] = static_cast<signed char>(c - 'A' + 10);
            else
                table[c] = -1;
        }
        return table;
    }();
    auto nibble = [](char c) -> int { return nibbles[static_cast<unsigned char>(c)]; };
    ole_variant::byte_array bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int hi = nibble(digits[2 * i]);
        int lo = nibble(digits[2 * i + 1]);
        if ((hi | lo) < 0)
            throw ole_cast_exception(quoted(text) + " as " + ole_vartype_name(vt) +
                                     ": not hexadecimal");
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return access::make(VT_BINARY, std::move(bytes));
}

bool read_bool(std::string_view text, bool& out) {
    // PostgreSQL's own spellings (t and f in query results) and the words
    // of defaults and profiles.
    static constexpr const char* yes[] = {"yes", "true", "t", "y", "on"};
    static constexpr const char* no[] = {"no", "false", "f", "n", "off"};
    std::string t = tk_trim(text);
    for (const char* w : yes) {
        if (tk_string::compare_nocase(t, w) == 0) {
            out = true;
            return true;
        }
    }
    for (const char* w : no) {
        if (tk_string::compare_nocase(t, w) == 0) {
            out = false;
            return true;
        }
    }
    ole_integer_text n = ole_read_integer(t);
    if (n.status == ole_num_status::invalid)
        return false;
    out = n.status == ole_num_status::overflow || n.magnitude != 0;
    return true;
}

// A new value of kind `vt` from a text that is not empty.
ole_variant read_text(std::string_view text, ole_vartype vt) {
    auto what = [&] { return quoted(text) + " as " + ole_vartype_name(vt); };
    bool nonfinite_word = ole_is_nonfinite_word(text);
    if (is_signed_kind(vt) || is_unsigned_kind(vt)) {
        if (nonfinite_word)
            refuse(ole_num_status::nonfinite, what());
        ole_integer_text n = ole_read_integer(text);
        ole_num_status st;
        if (is_signed_kind(vt)) {
            std::int64_t min = 0, max = 0, v = 0;
            signed_range(vt, min, max);
            st = ole_integer_in_range(n, min, max, v);
            if (st == ole_num_status::ok)
                return access::make(vt, v);
        } else {
            std::uint64_t v = 0;
            st = ole_integer_in_range(n, unsigned_max(vt), v);
            if (st == ole_num_status::ok)
                return access::make(vt, v);
        }
        refuse(st, what());
    }
    switch (vt) {
        case VT_R4: {
            float f = 0;
            auto st = ole_read_float(commas_as_points(text), f);
            if (st != ole_num_status::ok)
                refuse(st, what());
            return access::make(VT_R4, f);
        }
        case VT_R8: {
            double d = 0;
            auto st = ole_read_double(commas_as_points(text), d);
            if (st != ole_num_status::ok)
                refuse(st, what());
            return access::make(VT_R8, d);
        }
        case VT_CY: {
            tk_logger::write(tk_log_detail, "GOT VT_CY");
            ole_currency c;
            auto st = ole_currency::parse(commas_as_points(text), c);
            if (st != ole_num_status::ok) {
                tk_logger::write(tk_log_milestone, "VarCyFromStr failed: %08X",
                                 static_cast<int>(st));
                refuse(st, what());
            }
            return access::make(VT_CY, c);
        }
        case VT_DECIMAL: {
            tk_logger::write(tk_log_detail, "GOT VT_DECIMAL");
            ole_decimal d;
            auto st = ole_decimal::parse(commas_as_points(text), d);
            if (st != ole_num_status::ok) {
                tk_logger::write(tk_log_milestone, "VarDecFromStr failed: %08X",
                                 static_cast<int>(st));
                refuse(st, what());
            }
            return access::make(VT_DECIMAL, d);
        }
        case VT_DATE: {
            tk_logger::write(tk_log_detail, "GOT VT_DATE");
            ole_date d(text);
            if (!d.is_valid())
                throw ole_cast_exception(what() + ": not a date");
            return ole_variant(d.date_time());
        }
        case VT_BOOL: {
            bool b = false;
            if (nonfinite_word)
                refuse(ole_num_status::nonfinite, what());
            if (!read_bool(text, b))
                refuse(ole_num_status::invalid, what());
            return ole_variant(b);
        }
        case VT_BLOB:
        case VT_BLOB_OBJECT:
        case VT_BINARY:
            return read_hex(text, vt);
        case VT_BSTR: {
            ole_variant v;
            v.attach_string(text);
            return v;
        }
        default:
            throw ole_type_exception(what());
    }
}

// ------------------------------------------------------ number conversions

struct number {
    enum class kind { sint, uint, r4, r8, cy, dec, boolean } k;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    float f = 0;
    double d = 0;
    ole_currency cy;
    ole_decimal dec;
};

std::optional<number> number_of(const ole_variant& v) {
    const auto& slot = access::slot(v);
    number n{};
    switch (v.vt()) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_I8:
            n.k = number::kind::sint;
            n.i = std::get<std::int64_t>(slot);
            break;
        case VT_BOOL:
            // True is 1 in every number kind: -1 is the platform's own
            // encoding of true, not a value a database column holds.
            n.k = number::kind::boolean;
            n.i = std::get<std::int64_t>(slot) != 0 ? 1 : 0;
            break;
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8:
            n.k = number::kind::uint;
            n.u = std::get<std::uint64_t>(slot);
            break;
        case VT_R4:
            n.k = number::kind::r4;
            n.f = std::get<float>(slot);
            break;
        case VT_R8:
            n.k = number::kind::r8;
            n.d = std::get<double>(slot);
            break;
        case VT_CY:
            n.k = number::kind::cy;
            n.cy = std::get<ole_currency>(slot);
            break;
        case VT_DECIMAL:
            n.k = number::kind::dec;
            n.dec = std::get<ole_decimal>(slot);
            break;
        default:
            return std::nullopt;
    }
    return n;
}

ole_num_status to_signed(const number& n, std::int64_t min, std::int64_t max, std::int64_t& out) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
        case K::boolean:
            if (n.i < min || n.i > max)
                return ole_num_status::overflow;
            out = n.i;
            return ole_num_status::ok;
        case K::uint:
            if (max < 0 || n.u > static_cast<std::uint64_t>(max))
                return ole_num_status::overflow;
            out = static_cast<std::int64_t>(n.u);
            return ole_num_status::ok;
        case K::r4:
            return ole_round_to_integer(n.f, min, max, out);
        case K::r8:
            return ole_round_to_integer(n.d, min, max, out);
        case K::cy:
            return n.cy.to_integer(min, max, out);
        case K::dec:
            return n.dec.to_integer(min, max, out);
    }
    return ole_num_status::invalid;
}

ole_num_status to_unsigned(const number& n, std::uint64_t max, std::uint64_t& out) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
            if (n.i < 0 || static_cast<std::uint64_t>(n.i) > max)
                return ole_num_status::overflow;
            out = static_cast<std::uint64_t>(n.i);
            return ole_num_status::ok;
        case K::boolean:
            out = n.i != 0 ? 1 : 0;
            return ole_num_status::ok;
        case K::uint:
            if (n.u > max)
                return ole_num_status::overflow;
            out = n.u;
            return ole_num_status::ok;
        case K::r4:
            return ole_round_to_integer(n.f, max, out);
        case K::r8:
            return ole_round_to_integer(n.d, max, out);
        case K::cy:
            return n.cy.to_integer(max, out);
        case K::dec:
            return n.dec.to_integer(max, out);
    }
    return ole_num_status::invalid;
}

double to_double(const number& n) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
        case K::boolean:
            return static_cast<double>(n.i);
        case K::uint:
            return static_cast<double>(n.u);
        case K::r4:
            return n.f;
        case K::r8:
            return n.d;
        case K::cy:
            return n.cy.to_double();
        case K::dec:
            return n.dec.to_double();
    }
    return 0;
}

ole_num_status to_float(const number& n, float& out) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
        case K::boolean:
            out = static_cast<float>(n.i);
            break;
        case K::uint:
            out = static_cast<float>(n.u);
            break;
        case K::r4:
            out = n.f;
            break;
        case K::r8:
            // The largest double that rounds to a finite float, not FLT_MAX:
            // PostgreSQL prints the largest real as 3.4028235e+38.
            if (std::isfinite(n.d) && std::fabs(n.d) >= 0x1.ffffffp+127)
                return ole_num_status::overflow;
            out = static_cast<float>(n.d);
            break;
        case K::cy:
            return n.cy.to_decimal().to_float(out);
        case K::dec:
            return n.dec.to_float(out);
    }
    return ole_num_status::ok;
}

ole_num_status to_decimal(const number& n, ole_decimal& out) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
        case K::boolean:
            out = ole_decimal::from_integer(n.i);
            return ole_num_status::ok;
        case K::uint:
            out = ole_decimal::from_integer(n.u);
            return ole_num_status::ok;
        case K::r4:
            return ole_decimal::from_float(n.f, out);
        case K::r8:
            return ole_decimal::from_double(n.d, out);
        case K::cy:
            out = n.cy.to_decimal();
            return ole_num_status::ok;
        case K::dec:
            out = n.dec;
            return ole_num_status::ok;
    }
    return ole_num_status::invalid;
}

ole_num_status to_currency(const number& n, ole_currency& out) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
        case K::boolean:
            return ole_currency::from_integer(n.i, out);
        case K::uint:
            return ole_currency::from_integer(n.u, out);
        case K::cy:
            out = n.cy;
            return ole_num_status::ok;
        default: {
            ole_decimal d;
            auto st = to_decimal(n, d);
            return st == ole_num_status::ok ? d.to_currency(out) : st;
        }
    }
}

bool is_nonzero(const number& n) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
        case K::boolean:
            return n.i != 0;
        case K::uint:
            return n.u != 0;
        case K::r4:
            return n.f != 0;
        case K::r8:
            return n.d != 0;
        case K::cy:
            return n.cy.raw() != 0;
        case K::dec:
            return !n.dec.is_zero();
    }
    return false;
}

std::string to_text(const number& n) {
    using K = number::kind;
    switch (n.k) {
        case K::sint:
            return ole_print_integer(n.i);
        case K::boolean:
            return n.i != 0 ? "1" : "0";
        case K::uint:
            return ole_print_integer(n.u);
        case K::r4:
            return ole_print_shortest(n.f);
        case K::r8:
            return ole_print_shortest(n.d);
        case K::cy:
            return n.cy.to_string();
        case K::dec:
            return n.dec.to_string();
    }
    return {};
}

// Numbers, BOOL and text among themselves (steps 3, 5, 6 and 10).
ole_variant convert_value(const ole_variant& src, ole_vartype to) {
    if (src.vt() == VT_BSTR) {
        if (!ole_variant::is_numeric(to))
            refuse_pair(src, to);
        std::string text = tk_unicode_to_ansi(src.wstr());
        if (text.empty())
            refuse_pair(src, to, "not a number");
        return read_text(text, to);
    }
    std::optional<number> n = number_of(src);
    if (!n)
        refuse_pair(src, to);
    ole_num_status st = ole_num_status::ok;
    auto check = [&] {
        if (st == ole_num_status::ok)
            return;
        if (st == ole_num_status::nonfinite)
            throw ole_nonfinite_exception(std::string(ole_vartype_name(src.vt())) + " " +
                                          value_text(src) + " to " + ole_vartype_name(to));
        refuse_pair(src, to,
                    st == ole_num_status::inexact ? "digits would be lost" : "out of range");
    };
    if (is_signed_kind(to)) {
        std::int64_t min = 0, max = 0, v = 0;
        signed_range(to, min, max);
        st = to_signed(*n, min, max, v);
        check();
        return access::make(to, v);
    }
    if (is_unsigned_kind(to)) {
        std::uint64_t v = 0;
        st = to_unsigned(*n, unsigned_max(to), v);
        check();
        return access::make(to, v);
    }
    switch (to) {
        case VT_R4: {
            float f = 0;
            st = to_float(*n, f);
            check();
            return access::make(VT_R4, f);
        }
        case VT_R8:
            return access::make(VT_R8, to_double(*n));
        case VT_CY: {
            ole_currency c;
            st = to_currency(*n, c);
            check();
            return access::make(VT_CY, c);
        }
        case VT_DECIMAL: {
            tk_logger::write(tk_log_detail, "%s->VT_DECIMAL", ole_vartype_name(src.vt()));
            ole_decimal d;
            st = to_decimal(*n, d);
            check();
            return access::make(VT_DECIMAL, d);
        }
        case VT_BOOL: {
            if (!std::isfinite(to_double(*n)))
                st = ole_num_status::nonfinite;
            check();
            return ole_variant(is_nonzero(*n));
        }
        case VT_BSTR:
            return access::make(VT_BSTR, tk_ansi_to_unicode(to_text(*n)));
        default:
            refuse_pair(src, to);
    }
}

// ------------------------------------------------------------------ binary

template <typename T>
void append_le(ole_variant::byte_array& out, T bits, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

ole_variant bytes_of(const ole_variant& src, ole_vartype to) {
    const auto& slot = access::slot(src);
    ole_variant::byte_array raw;
    switch (src.vt()) {
        case VT_I1:
        case VT_I2:
        case VT_BOOL:
        case VT_I4:
        case VT_INT: {
            int width = src.vt() == VT_I1 ? 1 : (src.vt() == VT_I2 || src.vt() == VT_BOOL) ? 2 : 4;
            append_le(raw, static_cast<std::uint64_t>(std::get<std::int64_t>(slot)), width);
            break;
        }
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT: {
            int width = src.vt() == VT_UI1 ? 1 : src.vt() == VT_UI2 ? 2 : 4;
            append_le(raw, std::get<std::uint64_t>(slot), width);
            break;
        }
        case VT_R4: {
            std::uint32_t bits = 0;
            float f = std::get<float>(slot);
            std::memcpy(&bits, &f, sizeof bits);
            append_le(raw, bits, 4);
            break;
        }
        case VT_R8: {
            std::uint64_t bits = 0;
            double d = std::get<double>(slot);
            std::memcpy(&bits, &d, sizeof bits);
            append_le(raw, bits, 8);
            break;
        }
        case VT_CY:
            append_le(raw, static_cast<std::uint64_t>(std::get<ole_currency>(slot).raw()), 8);
            break;
        case VT_DECIMAL: {
            std::array<std::uint8_t, 16> image{};
            if (std::get<ole_decimal>(slot).to_ole_bytes(image) != ole_num_status::ok)
                refuse_pair(src, to, "more than 96 bits");
            raw.assign(image.begin(), image.end());
            break;
        }
        case VT_BSTR: {
            tk_logger::write(tk_log_detail, "VT_BSTR->binary");
            std::string text = src.to_string();  // the whole text, NULs included
            tk_logger::write(tk_log_detail, "char_buf=%s", text);
            raw.assign(text.begin(), text.end());
            break;
        }
        default:
            refuse_pair(src, to);
    }
    ole_variant::byte_array bytes;
    ole_variant::convert_to_byte_array(raw.data(), raw.size(), bytes);
    ole_variant out;
    out.attach_binary(bytes);
    return out;
}

ole_variant text_of_binary(const ole_variant& src) {
    const auto& bytes = src.binary();
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A zero byte would end the text at every later step: refused, not cut.
    if (raw.find('\0') != std::string_view::npos)
        refuse_pair(src, VT_BSTR, "holds a zero byte");
    auto wide = platform::utf8_to_utf32(raw);
    if (!wide)
        refuse_pair(src, VT_BSTR, "not UTF-8 text");
    return access::make(VT_BSTR, std::move(*wide));
}

// The converted value; nothing when the pair leaves the value unchanged.
std::optional<ole_variant> changed(const ole_variant& src, ole_vartype to) {
    const ole_vartype vt = src.vt();
    if (vt == VT_I8 || vt == VT_UI8) {
        tk_logger::write(tk_log_detail, "%s->%s", ole_vartype_name(vt), ole_vartype_name(to));
        if (ole_variant::is_numeric(to) || to == VT_BSTR)
            return convert_value(src, to);
        refuse_pair(src, to);
    }
    if (vt == VT_DATE) {
        if (to != VT_BSTR)
            refuse_pair(src, to);
        ole_variant out;
        out.attach_wstring(ole_date(src.date()).to_wstring(true));
        return out;
    }
    if (to == VT_I8 || to == VT_UI8) {
        if (!ole_variant::is_numeric(vt))
            refuse_pair(src, to);
        return convert_value(src, to);
    }
    if (to == VT_I4 || to == VT_UI4 || to == VT_I2 || to == VT_UI2) {
        // Every number is range-checked into the narrower kind, so 70000
        // never reaches a SMALLINT column; a text stays a text, which the
        // MySQL writer sends as a number only when it is one.
        if (ole_variant::is_numeric(vt))
            return convert_value(src, to);
        return std::nullopt;
    }
    if (to == VT_DATE) {
        if (vt != VT_BSTR)
            refuse_pair(src, to);
        ole_date d(src.wstr());
        if (!d.is_valid())
            refuse_pair(src, to, "not a date");
        return d.to_variant();
    }
    if (vt == VT_BINARY) {
        tk_logger::write(tk_log_detail, "src.vt is binary, a_type=%d", to);
        if (to == VT_BSTR)
            return text_of_binary(src);
        return std::nullopt;
    }
    if (ole_variant::is_binary(to)) {
        tk_logger::write(tk_log_detail, "a_type is binary, src.vt=%d", vt);
        return bytes_of(src, to);
    }
    return convert_value(src, to);
}

}  // namespace

ole_variant ole_variant::from_string(const std::string& text, ole_vartype vt) {
    std::string_view t(text);
    t = t.substr(0, t.find('\0'));
    tk_logger::write(tk_log_detail, "ole_variant::from_string('%s', 0x%08X)", t, vt);
    if (t.empty()) {
        ole_variant v;
        if (vt == VT_BSTR)
            v.attach_wstring(std::wstring_view());
        return v;
    }
    return read_text(t, vt);
}

ole_variant ole_variant::from_wstring(const std::wstring& text, ole_vartype vt) {
    tk_logger::write(tk_log_detail, "ole_variant::from_wstring");
    if (vt == VT_BSTR)
        return ole_variant(text);
    tk_logger::write(tk_log_detail, "=== RIGHT BEFORE W2A_EX ===");
    return from_string(tk_unicode_to_ansi(text), vt);
}

void ole_variant::change_type(ole_vartype vt) {
    tk_logger::write(tk_log_detail, "ole_variant::change_type(old=%d,new=%d)", vt_, vt);
    if (vt == vt_ || is_null() || (is_binary(vt) && vt_ == VT_BINARY)) {
        tk_logger::write(tk_log_detail, "Type cannot be changed");
        return;
    }
    std::optional<ole_variant> out = changed(*this, vt);
    if (out)
        ole_variant::operator=(std::move(*out));
}
