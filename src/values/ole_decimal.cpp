/*
 * Holds exact decimals as a sign, a scale and a magnitude of two base-10^38 parts, high() above
 * low_, and converts them from and to text, doubles, floats, integers, currency and the 16-byte
 * OLE DECIMAL layout. Text goes through read_decimal, which never rounds: it folds any exponent
 * into significant digits and a scale, and reports overflow or inexact instead. Conversions to
 * whole numbers and to currency round half away from zero in scaled_down, then check the range in
 * signed_in_range or unsigned_in_range. Doubles and floats go through printed text, and currency
 * converts through a decimal of scale 4.
 */
#include "values/ole_decimal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// ten_to[k] is 10^k for k from 0 to 38; 10^38 is the largest power of ten below 2^128, so each
// part holds up to 38 digits.
constexpr std::array<ole_uint128, 39> make_powers() {
    std::array<ole_uint128, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}
constexpr std::array<ole_uint128, 39> ten_to = make_powers();

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits are built lowest first and then reversed; 40 bytes cover the at most 39 digits of a
// 128-bit value.
std::string digits_of(ole_uint128 m) {
    if (m == 0)
        return "0";
    char buf[40];
    int n = 0;
    while (m != 0) {
        buf[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    std::string s;
    s.reserve(static_cast<std::size_t>(n));
    while (n > 0)
        s += buf[--n];
    return s;
}

// Up to 38 digits, so that the value stays below 10^38.
ole_uint128 value_of(std::string_view digits) {
    ole_uint128 m = 0;
    for (char c : digits)
        m = m * 10 + static_cast<unsigned>(c - '0');
    return m;
}

// Applies the sign to magnitude q and checks it against [min, max]; a zero, even a negative one,
// is 0 and is still checked, so it overflows when min is above 0.
ole_num_status signed_in_range(bool negative, ole_uint128 q, std::int64_t min, std::int64_t max,
                               std::int64_t& out) {
    std::int64_t v = 0;
    if (q != 0 && negative) {
        if (min >= 0)
            return ole_num_status::overflow;
        // |min| without negating min itself.
        ole_uint128 limit = static_cast<ole_uint128>(static_cast<std::uint64_t>(-(min + 1))) + 1;
        if (q > limit)
            return ole_num_status::overflow;
        // q equal to |min| maps straight to min, since 2^63 itself does not fit an int64_t when
        // min is INT64_MIN.
        v = q == limit ? min : -static_cast<std::int64_t>(q);
    } else if (q != 0) {
        if (max < 0 || q > static_cast<ole_uint128>(max))
            return ole_num_status::overflow;
        v = static_cast<std::int64_t>(q);
    }
    if (v < min || v > max)
        return ole_num_status::overflow;
    out = v;
    return ole_num_status::ok;
}

ole_num_status unsigned_in_range(bool negative, ole_uint128 q, std::uint64_t max,
                                 std::uint64_t& out) {
    // A negative zero passes as 0; any other negative value overflows.
    if (q != 0 && negative)
        return ole_num_status::overflow;
    if (q > max)
        return ole_num_status::overflow;
    out = static_cast<std::uint64_t>(q);
    return ole_num_status::ok;
}

std::uint64_t magnitude_of(std::int64_t v) {
    // INT64_MIN gives 2^63: min + 1 is negated first, so nothing overflows.
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

// A decimal text as its significant digits (no leading zeros; none for 0),
// sign and scale.
struct decimal_text {
    // The value is digits × 10^-scale, with no sign or point inside digits.
    std::string digits;
    int scale = 0;
    bool negative = false;
};

// Reads `text` as ole_decimal::parse does, within `max_digits` significant
// digits and ole_decimal::max_scale decimals. `out` is unchanged on failure.
ole_num_status read_decimal(std::string_view text, long long max_digits, decimal_text& out) {
    constexpr long long max_scale = ole_decimal::max_scale;
    // Only spaces are trimmed; a tab at either end leaves the text invalid.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (ole_is_nonfinite_word(text))
        return ole_num_status::nonfinite;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string digits;
    long long frac_len = 0;
    std::size_t i = 0;
    // Digits on both sides of the '.' go into one string and frac_len counts the second side:
    // "12.50" gives "1250" and 2. Either side may be empty, not both: ".5" and "5." read, "." does
    // not.
    while (i < text.size() && is_digit(text[i]))
        digits += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            digits += text[i++];
            ++frac_len;
        }
    }
    if (digits.empty())
        return ole_num_status::invalid;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg_exp = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            neg_exp = text[i] == '-';
            ++i;
        }
        if (i >= text.size() || !is_digit(text[i]))
            return ole_num_status::invalid;
        while (i < text.size() && is_digit(text[i])) {
            // Accumulation stops once the exponent reaches 10^9, so a huge exponent stays large
            // without overflowing and later ends as overflow, as inexact, or for a zero as a
            // clamped scale.
            if (exponent < 1000000000LL)
                exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (neg_exp)
            exponent = -exponent;
    }
    if (i != text.size())
        return ole_num_status::invalid;

    // value = digits * 10^e
    long long e = exponent - frac_len;
    // A zero keeps only its scale, clamped to 0..max_scale, and loses its sign: "-0.00" gives no
    // digits at scale 2.
    auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        out = decimal_text{{}, static_cast<int>(std::clamp<long long>(-e, 0, max_scale)), false};
        return ole_num_status::ok;
    }
    std::string_view d = std::string_view(digits).substr(first);
    auto len = static_cast<long long>(d.size());
    // "1.5e3" gives digits "15", frac_len 1, e 2, so "1500" at scale 0; a positive e only appends
    // zeros.
    if (e >= 0) {
        if (len + e > max_digits)
            return ole_num_status::overflow;
        out = decimal_text{std::string(d) + std::string(static_cast<std::size_t>(e), '0'), 0,
                           negative};
        return ole_num_status::ok;
    }
    long long scale = -e;
    // The whole-number digits alone, len - scale, must fit max_digits at any scale.
    if (len - scale > max_digits)
        return ole_num_status::overflow;
    // Digits beyond the significant digits or decimals kept can go only when
    // they are zeros: a value is never rounded here.
    long long drop = std::max({scale - max_scale, len - max_digits, 0LL});
    // A drop longer than the digits would make len - drop negative, and the nonzero value cannot
    // be kept.
    if (drop > len)
        return ole_num_status::inexact;
    std::string_view kept = d.substr(0, static_cast<std::size_t>(len - drop));
    // Were max_scale 3, "1.2300" gives "12300" at scale 4 with drop 1, so "1230" at scale 3;
    // "1.2345" is inexact.
    if (d.substr(kept.size()).find_first_not_of('0') != std::string_view::npos)
        return ole_num_status::inexact;
    out = decimal_text{std::string(kept), static_cast<int>(scale - drop), negative};
    return ole_num_status::ok;
}

// As ole_decimal::parse, within 38 significant digits.
ole_num_status read_narrow(std::string_view text, ole_decimal& out) {
    decimal_text t;
    auto st = read_decimal(text, ole_decimal::narrow_digits, t);
    if (st == ole_num_status::ok)
        ole_decimal::make(value_of(t.digits), t.scale, t.negative, out);
    return st;
}

// The magnitude high * 10^38 + low divided by 10^k (k <= 38) and rounded
// half away from zero; false when that is 10^38 or more.
bool scaled_down(ole_uint128 high, ole_uint128 low, int k, ole_uint128& q) {
    // low 125 with k 1 gives 12 remainder 5, and 5 × 2 >= 10 rounds to 13. With k 0 the divisor is
    // 1, so nothing rounds and any nonzero high fails.
    const ole_uint128 div = ten_to[static_cast<std::size_t>(k)];
    if (high >= div)
        return false;  // at least high * 10^(38 - k) >= 10^38
    // Below 10^38 (high * 10^(38 - k) <= 10^38 - 10^(38 - k)), one more for
    // the rounding still fits.
    q = high * ten_to[static_cast<std::size_t>(38 - k)] + low / div;
    if (k > 0 && (low % div) * 2 >= div)
        ++q;
    return true;
}

}  // namespace

bool ole_decimal::make(ole_uint128 magnitude, int scale, bool negative, ole_decimal& out) {
    // A negative zero is stored as positive, so a zero made here never prints as "-0".
    if (magnitude >= ten_to[narrow_digits] || scale < 0 || scale > max_scale)
        return false;
    out = ole_decimal();
    out.low_ = magnitude;
    out.scale_ = static_cast<std::uint8_t>(scale);
    out.negative_ = negative && magnitude != 0;
    return true;
}

ole_decimal ole_decimal::from_integer(std::int64_t value) {
    ole_decimal d;
    // magnitude_of keeps INT64_MIN exact: its magnitude 2^63 fits low_.
    d.low_ = magnitude_of(value);
    d.negative_ = value < 0;
    return d;
}

ole_decimal ole_decimal::from_integer(std::uint64_t value) {
    ole_decimal d;
    d.low_ = value;
    return d;
}

ole_num_status ole_decimal::parse(std::string_view text, ole_decimal& out) {
    decimal_text t;
    auto st = read_decimal(text, max_digits, t);
    if (st != ole_num_status::ok)
        return st;
    // The last 38 digits make low_, the others high().
    std::string_view digits = t.digits;
    // A 40-digit text puts its first 2 digits in high() and its last 38 in low_, so the value is
    // high × 10^38 + low_.
    std::size_t split = digits.size() > 38 ? digits.size() - 38 : 0;
    out = ole_decimal();
    out.set_high(value_of(digits.substr(0, split)));
    out.low_ = value_of(digits.substr(split));
    out.scale_ = static_cast<std::uint8_t>(t.scale);
    out.negative_ = t.negative && !digits.empty();
    return ole_num_status::ok;
}

ole_num_status ole_decimal::from_double(double value, ole_decimal& out) {
    if (!std::isfinite(value))
        return ole_num_status::nonfinite;
    // The double is read from the text ole_print_shortest gives it, within 38 digits; the read's
    // status is returned as it is.
    return read_narrow(ole_print_shortest(value), out);
}

ole_num_status ole_decimal::from_float(float value, ole_decimal& out) {
    if (!std::isfinite(value))
        return ole_num_status::nonfinite;
    return read_narrow(ole_print_shortest(value), out);
}

std::string ole_decimal::to_string() const {
    std::string s;
    // With a high part, low_ is padded to its 38 digits: high 1 and low 5 print as 1, 37 zeros,
    // then 5.
    if (ole_uint128 h = high(); h != 0) {
        s = digits_of(h);
        std::string l = digits_of(low_);
        s.append(38 - l.size(), '0');
        s += l;
    } else {
        s = digits_of(low_);
    }
    if (scale_ > 0) {
        // Leading zeros leave one digit before the point, so low 5 at scale 3 prints "0.005";
        // trailing zeros are kept.
        if (s.size() <= scale_)
            s.insert(0, scale_ + 1 - s.size(), '0');
        s.insert(s.size() - scale_, 1, '.');
    }
    if (negative_)
        s.insert(0, 1, '-');
    return s;
}

double ole_decimal::to_double() const {
    double d = 0;
    ole_read_double(to_string(), d);  // below 10^65: always in range
    return d;
}

ole_num_status ole_decimal::to_float(float& out) const {
    float f = 0;
    // out is written only when the read is ok.
    auto st = ole_read_float(to_string(), f);
    if (st == ole_num_status::ok)
        out = f;
    return st;
}

ole_num_status ole_decimal::to_integer(std::int64_t min, std::int64_t max,
                                       std::int64_t& out) const {
    ole_uint128 q = 0;
    // Rounds to a whole number half away from zero before the range check: 2.5 gives 3 and -2.5
    // gives -3.
    if (!scaled_down(high(), low_, scale_, q))
        return ole_num_status::overflow;
    return signed_in_range(negative_, q, min, max, out);
}

ole_num_status ole_decimal::to_integer(std::uint64_t max, std::uint64_t& out) const {
    ole_uint128 q = 0;
    if (!scaled_down(high(), low_, scale_, q))
        return ole_num_status::overflow;
    return unsigned_in_range(negative_, q, max, out);
}

ole_num_status ole_decimal::to_currency(ole_currency& out) const {
    ole_uint128 q = 0;
    // At scale 4 or below the magnitude is multiplied up to four decimals; above 4 the extra
    // decimals are rounded off, so 1.23456 becomes 12346 ten-thousandths.
    if (scale_ <= 4) {
        // Anything above 2^63 is out of range whatever the multiplier.
        if (high() != 0 || low_ > (static_cast<ole_uint128>(1) << 63))
            return ole_num_status::overflow;
        q = low_ * ten_to[4 - scale_];
    } else if (!scaled_down(high(), low_, scale_ - 4, q)) {
        return ole_num_status::overflow;
    }
    std::int64_t raw = 0;
    auto st = signed_in_range(negative_, q, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), raw);
    if (st == ole_num_status::ok)
        out = ole_currency::from_raw(raw);
    return st;
}

ole_num_status ole_decimal::to_ole_bytes(std::array<std::uint8_t, 16>& out) const {
    // Only magnitudes below 2^96 fit: byte 2 takes the scale, byte 3 the sign bit 0x80, bytes 4 to
    // 7 the top 32 bits and 8 to 15 the low 64, each least significant byte first whatever the
    // host order.
    if (high() != 0 || low_ >> 96 != 0)
        return ole_num_status::overflow;
    auto hi = static_cast<std::uint32_t>(low_ >> 64);
    auto lo = static_cast<std::uint64_t>(low_);
    out.fill(0);
    out[0] = 14;  // the kind code shares the first word of an OLE DECIMAL
    out[2] = scale_;
    out[3] = negative_ ? 0x80 : 0;
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(hi >> (8 * i));
    for (int i = 0; i < 8; ++i)
        out[8 + i] = static_cast<std::uint8_t>(lo >> (8 * i));
    return ole_num_status::ok;
}

bool ole_decimal::magnitude(ole_uint128& out) const noexcept {
    if (high() != 0)
        return false;
    out = low_;
    return true;
}

ole_currency ole_currency::from_raw(std::int64_t ten_thousandths) {
    ole_currency c;
    c.value_ = ten_thousandths;
    return c;
}

ole_num_status ole_currency::from_integer(std::int64_t value, ole_currency& out) {
    // Bounding the magnitude by max / units keeps value * units from overflowing; the bound is the
    // same for both signs.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / units;
    if (value > limit || value < -limit)
        return ole_num_status::overflow;
    out.value_ = value * units;
    return ole_num_status::ok;
}

ole_num_status ole_currency::from_integer(std::uint64_t value, ole_currency& out) {
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max() / units;
    if (value > limit)
        return ole_num_status::overflow;
    out.value_ = static_cast<std::int64_t>(value) * units;
    return ole_num_status::ok;
}

ole_num_status ole_currency::parse(std::string_view text, ole_currency& out) {
    // The text is read within 38 digits, then rounded to currency; a failed read returns its own
    // status.
    ole_decimal d;
    auto st = read_narrow(text, d);
    return st == ole_num_status::ok ? d.to_currency(out) : st;
}

ole_num_status ole_currency::from_double(double value, ole_currency& out) {
    ole_decimal d;
    auto st = ole_decimal::from_double(value, d);
    return st == ole_num_status::ok ? d.to_currency(out) : st;
}

std::string ole_currency::to_string() const {
    std::uint64_t m = magnitude_of(value_);
    // The fraction is padded to four digits and trailing zeros trimmed: 500 units become "0500",
    // then ".05".
    std::string s = ole_print_integer(m / units);
    if (auto frac = m % units; frac != 0) {
        std::string f = ole_print_integer(frac);
        f.insert(0, 4 - f.size(), '0');
        f.erase(f.find_last_not_of('0') + 1);
        s += '.';
        s += f;
    }
    if (value_ < 0)
        s.insert(0, 1, '-');
    return s;
}

ole_decimal ole_currency::to_decimal() const {
    ole_decimal d;
    // The raw count becomes the magnitude at scale 4: raw -12500 gives -1.2500.
    ole_decimal::make(magnitude_of(value_), 4, value_ < 0, d);
    return d;
}

double ole_currency::to_double() const {
    // Conversions go through to_decimal, so to_integer rounds half away from zero as the decimal
    // does: 1.5 gives 2.
    return to_decimal().to_double();
}

ole_num_status ole_currency::to_integer(std::int64_t min, std::int64_t max,
                                        std::int64_t& out) const {
    return to_decimal().to_integer(min, max, out);
}

ole_num_status ole_currency::to_integer(std::uint64_t max, std::uint64_t& out) const {
    return to_decimal().to_integer(max, out);
}
