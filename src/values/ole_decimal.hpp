#pragma once
// The exact number kinds of a cell value.
//
// ole_decimal (kind DECIMAL) holds up to 65 significant decimal digits
// exactly, as MySQL's and MariaDB's DECIMAL does: a magnitude below 10^65, a
// scale (digits after the point) from 0 to 38 and a sign, so every
// PostgreSQL numeric(p,s) with p up to 65 and s up to 38 survives unchanged
// (DECIMAL(65,30), the widest destination column, needs scale 30). Only
// texts read by parse() and printed by to_string() use the digits beyond 38:
// a value built with make() or converted from a floating value or read as
// money keeps to 38 digits, and the OLE memory image to 96 bits.
// ole_currency (kind CY) is a signed 64-bit count of ten-thousandths.
//
// Texts are read and printed with '.' as the point whatever the locale.
// Conversions that lose integer digits fail with ole_num_status::overflow;
// rounding is always half away from zero.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "values/ole_number.hpp"

__extension__ typedef unsigned __int128 ole_uint128;

class ole_currency;

class ole_decimal {
  public:
    static constexpr int max_digits = 65;  // the significant digits of parse()
    // The significant digits of make(), from_double(), from_float() and
    // ole_currency::parse().
    static constexpr int narrow_digits = 38;
    static constexpr int max_scale = 38;

    ole_decimal() = default;  // 0, scale 0

    // False (and `out` unchanged) unless magnitude < 10^38 and scale <= 38.
    // A zero magnitude is never negative.
    static bool make(ole_uint128 magnitude, int scale, bool negative, ole_decimal& out);
    static ole_decimal from_integer(std::int64_t value);
    static ole_decimal from_integer(std::uint64_t value);

    // Optional sign, digits with an optional '.', optional exponent; blanks
    // around. The value is kept exactly with its scale ("1.50" keeps scale
    // 2). Digits beyond 65 significant digits or 38 decimals may only be
    // zeros, which go; any other digit there gives inexact (a value is never
    // rounded). An integer part of more than 65 digits is overflow. NaN and
    // the infinities give nonfinite; `out` is unchanged on failure.
    static ole_num_status parse(std::string_view text, ole_decimal& out);

    // The shortest decimal form of the floating value, read as above but
    // within 38 significant digits (0.1 becomes exactly 0.1; 1e50 is
    // overflow).
    static ole_num_status from_double(double value, ole_decimal& out);
    static ole_num_status from_float(float value, ole_decimal& out);

    // Digits, with '.' and exactly `scale` decimals when the scale is not 0;
    // '-' before a negative value.
    std::string to_string() const;
    // Correctly rounded to the nearest double (every value is in range).
    double to_double() const;
    // Correctly rounded to the nearest float; overflow (and `out` unchanged)
    // when the value rounds beyond the largest float (about 3.4028235e38).
    ole_num_status to_float(float& out) const;

    // Rounded half away from zero to an integer within the range.
    ole_num_status to_integer(std::int64_t min, std::int64_t max, std::int64_t& out) const;
    ole_num_status to_integer(std::uint64_t max, std::uint64_t& out) const;
    // Rounded half away from zero to four decimals.
    ole_num_status to_currency(ole_currency& out) const;

    // The 16-byte OLE DECIMAL memory image (little-endian): a 16-bit word
    // holding the kind code 14, the scale, the sign byte (0x80 when
    // negative), the high 32 and the low 64 bits of a 96-bit magnitude.
    // Overflow when the magnitude needs more than 96 bits.
    ole_num_status to_ole_bytes(std::array<std::uint8_t, 16>& out) const;

    // The magnitude when it is below 10^38, as every value make() builds;
    // false (and `out` unchanged) for a wider one.
    bool magnitude(ole_uint128& out) const noexcept;
    int scale() const noexcept { return scale_; }
    bool negative() const noexcept { return negative_; }
    bool is_zero() const noexcept { return low_ == 0 && high() == 0; }

    // The same representation: magnitude, scale and sign (1.5 and 1.50 differ).
    friend bool operator==(const ole_decimal&, const ole_decimal&) = default;

  private:
    // The magnitude is high() * 10^38 + low_. high() is below 10^27 < 2^90 and
    // is kept in 96 bits: a decimal then takes 32 bytes, no more room in a
    // cell value than a text.
    ole_uint128 high() const noexcept {
        return static_cast<ole_uint128>(high_top_) << 64 | high_bottom_;
    }
    void set_high(ole_uint128 high) noexcept {
        high_bottom_ = static_cast<std::uint64_t>(high);
        high_top_ = static_cast<std::uint32_t>(high >> 64);
    }

    ole_uint128 low_ = 0;  // below 10^38
    std::uint64_t high_bottom_ = 0;
    std::uint32_t high_top_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

class ole_currency {
  public:
    static constexpr std::int64_t units = 10000;  // ten-thousandths per unit

    ole_currency() = default;
    // The raw count of ten-thousandths.
    static ole_currency from_raw(std::int64_t ten_thousandths);
    static ole_num_status from_integer(std::int64_t value, ole_currency& out);
    static ole_num_status from_integer(std::uint64_t value, ole_currency& out);
    // Read as ole_decimal::parse within 38 significant digits, then rounded
    // to four decimals.
    static ole_num_status parse(std::string_view text, ole_currency& out);
    static ole_num_status from_double(double value, ole_currency& out);

    std::int64_t raw() const noexcept { return value_; }
    // The amount with '.' and no trailing zeros: 12.5, -0.0001, 7.
    std::string to_string() const;
    ole_decimal to_decimal() const;  // scale 4
    double to_double() const;
    // Rounded half away from zero to an integer within the range.
    ole_num_status to_integer(std::int64_t min, std::int64_t max, std::int64_t& out) const;
    ole_num_status to_integer(std::uint64_t max, std::uint64_t& out) const;

    friend bool operator==(const ole_currency&, const ole_currency&) = default;

  private:
    std::int64_t value_ = 0;
};
