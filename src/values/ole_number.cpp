/*
 * Reads and prints the number texts declared in ole_number.hpp without consulting the locale.
 * Every reader first trims blanks and splits off one sign, then either scans digits by hand into a
 * 64-bit magnitude (ole_read_integer) or checks the form with float_syntax and hands it to
 * std::from_chars. ole_integer_in_range fits a scanned integer into a signed or unsigned range.
 * ole_round_to_integer does the same for a double, rounding half away from zero first. Printing
 * goes through std::to_chars, with special words for NaN and the infinities and a three-digit
 * exponent for the scientific form.
 */
#include "values/ole_number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only the space character is a blank here; a tab or newline stays in the text and makes it
// invalid.
std::string_view trim_blanks(std::string_view t) {
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    return t;
}

// Only `a` is folded to lower case, and only ASCII letters, so `b` must already be lower case:
// ("NaN", "nan") matches, ("nan", "NaN") does not.
bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// The sign is taken off; `body` is what follows it.
struct signed_text {
    bool negative = false;
    std::string_view body;
};

// At most one sign is removed: "--1" leaves body "-1", which every reader then rejects.
signed_text split_sign(std::string_view t) {
    signed_text s;
    s.body = t;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        s.negative = t.front() == '-';
        s.body.remove_prefix(1);
    }
    return s;
}

enum class special { none, nan, inf };

// Runs on the body after the sign is removed, so "-nan" and "+Infinity" are recognised too; the
// sign of a NaN is dropped by read_floating.
special special_word(std::string_view body) {
    if (same_nocase(body, "nan"))
        return special::nan;
    if (same_nocase(body, "inf") || same_nocase(body, "infinity"))
        return special::inf;
    return special::none;
}

// Checks digits[.digits][e[+-]digits] and gives the decimal exponent of the
// first significant digit (0 for 1.5, -3 for 0.0012, 5 for 1e5), so that a
// number out of range can be told to be too large or too small.
bool float_syntax(std::string_view body, bool& zero, long long& lead_exponent) {
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    long long first_sig = 0;  // exponent of the first nonzero digit
    bool seen_sig = false;
    // Counts integer digits from the first nonzero one: for "120" first_sig ends at 3, so lead is
    // 2; leading zeros as in "007" are not counted.
    while (i < body.size() && is_digit(body[i])) {
        if (!seen_sig && body[i] != '0')
            seen_sig = true;
        if (seen_sig)
            ++first_sig;
        ++int_digits;
        ++i;
    }
    // first_sig now counts integer digits from the first nonzero one.
    long long lead = seen_sig ? first_sig - 1 : 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        long long pos = 0;
        while (i < body.size() && is_digit(body[i])) {
            ++pos;
            if (!seen_sig && body[i] != '0') {
                seen_sig = true;
                lead = -pos;
            }
            ++frac_digits;
            ++i;
        }
    }
    // A text without digits, such as "." or "e5", is rejected, while ".5" and "5." are accepted.
    if (int_digits + frac_digits == 0)
        return false;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            neg = body[i] == '-';
            ++i;
        }
        if (i >= body.size() || !is_digit(body[i]))
            return false;
        while (i < body.size() && is_digit(body[i])) {
            // The exponent stops growing once it reaches 10^9, so a long run of exponent digits
            // cannot overflow a long long and still lies far outside any floating range.
            if (exponent < 1000000000LL)
                exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        if (neg)
            exponent = -exponent;
    }
    // Anything left over, such as "1.5x" or "1e5.0", makes the whole text invalid.
    if (i != body.size())
        return false;
    zero = !seen_sig;
    lead_exponent = lead + exponent;
    return true;
}

template <typename F>
ole_num_status read_floating(std::string_view text, F& out) {
    signed_text s = split_sign(trim_blanks(text));
    switch (special_word(s.body)) {
        case special::nan:
            out = std::numeric_limits<F>::quiet_NaN();
            return ole_num_status::ok;
        case special::inf:
            out = s.negative ? -std::numeric_limits<F>::infinity()
                             : std::numeric_limits<F>::infinity();
            return ole_num_status::ok;
        case special::none:
            break;
    }
    bool zero = false;
    long long lead = 0;
    if (!float_syntax(s.body, zero, lead))
        return ole_num_status::invalid;
    F value{};
    auto r = std::from_chars(s.body.data(), s.body.data() + s.body.size(), value,
                             std::chars_format::general);
    // from_chars reports out of range for values both too large and too small; the sign of lead
    // tells them apart. "1e400" has lead 400 and is overflow, "1e-400" has lead -400 and becomes
    // zero.
    if (r.ec == std::errc::result_out_of_range) {
        if (lead > 0)
            return ole_num_status::overflow;
        value = 0;  // too small even for a subnormal: the nearest value is zero
    } else if (r.ec != std::errc() || r.ptr != s.body.data() + s.body.size()) {
        return ole_num_status::invalid;
    }
    // The sign is applied only after conversion, so "-1e-400" gives negative zero.
    out = s.negative ? -value : value;
    return ole_num_status::ok;
}

template <typename T>
std::string chars_of(T value) {
    // 64 characters hold the shortest form of any double or float and every 64-bit integer.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

}  // namespace

ole_integer_text ole_read_integer(std::string_view text) {
    // n starts as invalid with magnitude 0, so an empty body or a non-digit returns that state
    // unchanged.
    ole_integer_text n;
    signed_text s = split_sign(trim_blanks(text));
    if (s.body.empty())
        return n;
    bool overflow = false;
    std::uint64_t m = 0;
    // Scanning goes on after an overflow, so a later non-digit still makes the result invalid
    // rather than overflow.
    for (char c : s.body) {
        if (!is_digit(c))
            return n;  // invalid, even after an overflow
        auto d = static_cast<std::uint64_t>(c - '0');
        // True exactly when m * 10 + d would exceed 2^64 - 1: with m = 1844674407370955161, d = 5
        // still fits (the maximum itself) and d = 6 overflows.
        if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            overflow = true;
        if (!overflow)
            m = m * 10 + d;
    }
    n.status = overflow ? ole_num_status::overflow : ole_num_status::ok;
    n.magnitude = overflow ? 0 : m;
    // "-0" gives m = 0 and so is not negative; the sign of an overflowing text is dropped with its
    // magnitude.
    n.negative = s.negative && m != 0 && !overflow;
    return n;
}

ole_num_status ole_integer_in_range(const ole_integer_text& n, std::int64_t min, std::int64_t max,
                                    std::int64_t& out) {
    if (n.status != ole_num_status::ok)
        return n.status;
    if (n.negative) {
        // |min| as unsigned, without negating min itself.
        std::uint64_t limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
        if (min >= 0 || n.magnitude > limit)
            return ole_num_status::overflow;
        // The magnitude equal to |min| maps to min directly, since 2^63 cannot be negated as a
        // signed value.
        out = n.magnitude == limit ? min : -static_cast<std::int64_t>(n.magnitude);
        return ole_num_status::ok;
    }
    // A negative max rejects every non-negative value, zero included.
    if (max < 0 || n.magnitude > static_cast<std::uint64_t>(max))
        return ole_num_status::overflow;
    out = static_cast<std::int64_t>(n.magnitude);
    return ole_num_status::ok;
}

ole_num_status ole_integer_in_range(const ole_integer_text& n, std::uint64_t max,
                                    std::uint64_t& out) {
    if (n.status != ole_num_status::ok)
        return n.status;
    if (n.negative || n.magnitude > max)
        return ole_num_status::overflow;
    out = n.magnitude;
    return ole_num_status::ok;
}

bool ole_is_nonfinite_word(std::string_view text) {
    return special_word(split_sign(trim_blanks(text)).body) != special::none;
}

ole_num_status ole_read_double(std::string_view text, double& out) {
    return read_floating(text, out);
}

ole_num_status ole_read_float(std::string_view text, float& out) {
    return read_floating(text, out);
}

std::string ole_print_scientific(double value, int digits) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits);
    std::string s(buf, r.ptr);
    // to_chars writes at least two exponent digits; the printed form has three.
    auto e = s.find('e');
    // For 1.5e7, to_chars writes "1.500000e+07": two digits after "e+", so one '0' is inserted,
    // giving "e+007".
    if (e != std::string::npos && s.size() - (e + 2) < 3)
        s.insert(e + 2, 3 - (s.size() - (e + 2)), '0');
    return s;
}

std::string ole_print_shortest(double value) {
    // A NaN prints as "NaN" whatever its sign bit.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    return chars_of(value);
}

std::string ole_print_shortest(float value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    return chars_of(value);
}

std::string ole_print_integer(std::int64_t value) {
    return chars_of(value);
}
std::string ole_print_integer(std::uint64_t value) {
    return chars_of(value);
}

ole_num_status ole_round_to_integer(double value, std::int64_t min, std::int64_t max,
                                    std::int64_t& out) {
    if (!std::isfinite(value))
        return ole_num_status::nonfinite;
    // std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    double r = std::round(value);
    // 2^63 is exact in a double; every double below it converts without loss.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return ole_num_status::overflow;
    auto i = static_cast<std::int64_t>(r);
    if (i < min || i > max)
        return ole_num_status::overflow;
    out = i;
    return ole_num_status::ok;
}

ole_num_status ole_round_to_integer(double value, std::uint64_t max, std::uint64_t& out) {
    if (!std::isfinite(value))
        return ole_num_status::nonfinite;
    double r = std::round(value);
    // The bound is 2^64. -0.4 rounds to -0.0, which is not below 0 and so reads as 0.
    if (r < 0 || r >= 18446744073709551616.0)
        return ole_num_status::overflow;
    auto u = static_cast<std::uint64_t>(r);
    if (u > max)
        return ole_num_status::overflow;
    out = u;
    return ole_num_status::ok;
}
