#pragma once
// The exact number kinds of a cell value.
//
// ole_decimal (kind DECIMAL) holds up to 38 significant decimal digits
// exactly: a 128-bit magnitude below 10^38, a scale (digits after the point)
// from 0 to 38 and a sign, so every PostgreSQL numeric(p,s) with p up to 38
// survives unchanged. ole_currency (kind CY) is a signed 64-bit count of
// ten-thousandths.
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
    static constexpr int max_digits = 38;
    static constexpr int max_scale = 38;

    ole_decimal() = default;  // 0, scale 0

    // False (and `out` unchanged) unless magnitude < 10^38 and scale <= 38.
    // A zero magnitude is never negative.
    static bool make(ole_uint128 magnitude, int scale, bool negative, ole_decimal& out);
    static ole_decimal from_integer(std::int64_t value);
    static ole_decimal from_integer(std::uint64_t value);

    // Optional sign, digits with an optional '.', optional exponent; blanks
    // around. The value is kept exactly with its scale ("1.50" keeps scale
    // 2). Digits beyond 38 significant digits or 38 decimals are rounded off
    // the fraction; an integer part of more than 38 digits is overflow.
    // NaN and the infinities give nonfinite; `out` is unchanged on failure.
    static ole_num_status parse(std::string_view text, ole_decimal& out);

    // The shortest decimal form of the floating value, read as above
    // (0.1 becomes exactly 0.1).
    static ole_num_status from_double(double value, ole_decimal& out);
    static ole_num_status from_float(float value, ole_decimal& out);

    // Digits, with '.' and exactly `scale` decimals when the scale is not 0;
    // '-' before a negative value.
    std::string to_string() const;
    // Correctly rounded to the nearest double.
    double to_double() const;
    float to_float() const;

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

    ole_uint128 magnitude() const noexcept { return magnitude_; }
    int scale() const noexcept { return scale_; }
    bool negative() const noexcept { return negative_; }
    bool is_zero() const noexcept { return magnitude_ == 0; }

    // The same representation: magnitude, scale and sign (1.5 and 1.50 differ).
    friend bool operator==(const ole_decimal&, const ole_decimal&) = default;

  private:
    ole_uint128 magnitude_ = 0;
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
    // Read as ole_decimal::parse, then rounded to four decimals.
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
