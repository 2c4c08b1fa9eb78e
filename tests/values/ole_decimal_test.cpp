/*
 * Checks the exact decimal type, the ten-thousandths money type and the shared number-text helpers
 * against tables of inputs and expected results. Most tests loop over a row table. Each row parses
 * text with ole_decimal::parse or ole_currency::parse, then compares the status code and the
 * printed or raw result, streaming the input so a failing row is named. The decimal tests cover
 * values up to 38 digits and wider values up to 65 digits. Conversions of those wider values to
 * integers, floats, money and the 16-byte image must stay within each target's range. The integer,
 * floating and printing helpers come last, with strict whole-text reading and half-away-from-zero
 * rounding.
 */
#include "values/ole_decimal.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "values/ole_number.hpp"

namespace {

using st = ole_num_status;

// Parses in, checks the status against expect, and returns what d prints afterwards. The returned
// text only carries meaning for calls that expect ok.
std::string decimal_text(std::string_view in, st expect = st::ok) {
    ole_decimal d;
    EXPECT_EQ(ole_decimal::parse(in, d), expect) << in;
    return d.to_string();
}

// The output keeps the input's scale, so trailing zeros after the point stay, as in 1.50. A
// leading plus, surrounding spaces and leading zeros go, and negative zero prints without its
// sign. An exponent is folded into the digits, so 1.5E-3 gets scale 4 and prints 0.0015.
TEST(Decimal, ReadsAndPrintsExactlyWithItsScale) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        // numeric(38,0) and numeric(38,38) at their limits, as PostgreSQL prints them
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
        {"-12345678901234567890123456789012345678", "-12345678901234567890123456789012345678"},
        {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
        {"-1234567890123456789.0123456789012345678", "-1234567890123456789.0123456789012345678"},
        {"1.50", "1.50"},
        {"0.000", "0.000"},
        {"-0.00", "0.00"},
        {"+7", "7"},
        {" 42 ", "42"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1e3", "1000"},
        {"1.5E-3", "0.0015"},
        {"00012.3400", "12.3400"},
        // more than 38 decimals: only zeros may go
        {"1.0000000000000000000000000000000000000000000000",
         "1.00000000000000000000000000000000000000"},
        // numeric(65,30) at its limits, 65-digit integers and the widest scale
        {"99999999999999999999999999999999999.999999999999999999999999999999",
         "99999999999999999999999999999999999.999999999999999999999999999999"},
        {"-99999999999999999999999999999999999.999999999999999999999999999999",
         "-99999999999999999999999999999999999.999999999999999999999999999999"},
        {"-0.000000000000000000000000000001", "-0.000000000000000000000000000001"},
        {"12345678901234567890123456789012345678901234567890123456789012345",
         "12345678901234567890123456789012345678901234567890123456789012345"},
        {"-99999999999999999999999999999999999999999999999999999999999999999",
         "-99999999999999999999999999999999999999999999999999999999999999999"},
        {"1e64", "10000000000000000000000000000000000000000000000000000000000000000"},
        {"-123456789012345678901234567.00000000000000000000000000000000000001",
         "-123456789012345678901234567.00000000000000000000000000000000000001"},
        // 10^38 and its neighbours, where the digits go over 128 bits
        {"100000000000000000000000000000000000000", "100000000000000000000000000000000000000"},
        {"100000000000000000000000000000000000001", "100000000000000000000000000000000000001"},
        {"99999999999999999999999999999999999999.9", "99999999999999999999999999999999999999.9"},
        // more than 65 digits: only zeros may go
        {"99999999999999999999999999999999999999999999999999999999999999999.000",
         "99999999999999999999999999999999999999999999999999999999999999999"},
        {"-99999999999999999999999999999999999.9999999999999999999999999999990",
         "-99999999999999999999999999999999999.999999999999999999999999999999"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(decimal_text(r.in), r.out) << r.in;
}

// Every row must fail. The statuses separate malformed text (invalid), NaN and infinities
// (nonfinite), too many integer digits (overflow) and nonzero digits that would have to be dropped
// (inexact). 1e-50 is inexact because its only digit lies past the 38th decimal.
TEST(Decimal, RefusesWhatItCannotHold) {
    struct row {
        const char* in;
        st status;
    };
    const row rows[] = {
        {"100000000000000000000000000000000000000000000000000000000000000000",
         st::overflow},  // 66 digits
        {"-999999999999999999999999999999999999999999999999999999999999999999.0", st::overflow},
        {"1e65", st::overflow},
        // digits that would be rounded away: never rounded silently
        {"99999999999999999999999999999999999999999999999999999999999999999.5", st::inexact},
        {"-99999999999999999999999999999999999.9999999999999999999999999999991", st::inexact},
        {"0.123456789012345678901234567890123456785", st::inexact},
        {"-0.1234567890123456789012345678901234567849", st::inexact},
        {"9.999999999999999999999999999999999999999", st::inexact},
        {"1e-50", st::inexact},
        {"0.000000000000000000000000000000000000005", st::inexact},
        {"NaN", st::nonfinite},
        {"-Infinity", st::nonfinite},
        {"", st::invalid},
        {"abc", st::invalid},
        {"1.2.3", st::invalid},
        {"1e", st::invalid},
        {"--1", st::invalid},
        {"0x10", st::invalid},
        {"1,5", st::invalid},
        {"12 34", st::invalid},
    };
    for (const auto& r : rows) {
        // Seeding d with 7 makes any partial write by a failing parse visible, so parse may only
        // store its result once the whole text has been accepted.
        ole_decimal d = ole_decimal::from_integer(std::int64_t{7});
        EXPECT_EQ(ole_decimal::parse(r.in, d), r.status) << r.in;
        EXPECT_EQ(d.to_string(), "7") << "unchanged after a failure: " << r.in;
    }
}

TEST(Decimal, RoundsToIntegersHalfAwayFromZeroWithinRange) {
    struct row {
        const char* in;
        std::int64_t min, max;
        st status;
        std::int64_t out;
    };
    constexpr auto i32min = std::numeric_limits<std::int32_t>::min();
    constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    const row rows[] = {
        {"2.5", i32min, i32max, st::ok, 3},
        {"-2.5", i32min, i32max, st::ok, -3},
        {"2.4999999999999999999", i32min, i32max, st::ok, 2},
        {"-2.7", i32min, i32max, st::ok, -3},
        {"-0.4", i32min, i32max, st::ok, 0},
        {"2147483647.4", i32min, i32max, st::ok, i32max},
        {"2147483647.5", i32min, i32max, st::overflow, 0},
        {"-2147483648.49", i32min, i32max, st::ok, i32min},
        {"-9223372036854775808", i64min, i64max, st::ok, i64min},
        {"9223372036854775808", i64min, i64max, st::overflow, 0},
        {"99999999999999999999999999999999999999", i64min, i64max, st::overflow, 0},
        // more than 38 digits, the fraction alone up to 38 of them
        {"2.50000000000000000000000000000000000001", i32min, i32max, st::ok, 3},
        {"-2.49999999999999999999999999999999999999", i32min, i32max, st::ok, -2},
        {"9223372036854775807.4999999999999999999999999999999999999", i64min, i64max, st::ok,
         i64max},
        {"9223372036854775807.5000000000000000000000000000000000000", i64min, i64max, st::overflow,
         0},
        {"-9223372036854775808.49999999999999999999999999999999999999", i64min, i64max, st::ok,
         i64min},
        {"100000000000000000000000000000000000000", i64min, i64max, st::overflow, 0},
        {"-99999999999999999999999999999999999.999999999999999999999999999999", i64min, i64max,
         st::overflow, 0},
        {"-99999999999999999999999999999999999999999999999999999999999999999", i64min, i64max,
         st::overflow, 0},
    };
    for (const auto& r : rows) {
        ole_decimal d;
        // ASSERT stops the test if a row's text no longer parses, since its integer check would
        // then mean nothing.
        ASSERT_EQ(ole_decimal::parse(r.in, d), st::ok) << r.in;
        std::int64_t out = 0;
        EXPECT_EQ(d.to_integer(r.min, r.max, out), r.status) << r.in;
        // out is compared only on success; refused rows carry 0 without the test requiring
        // to_integer to leave out alone.
        if (r.status == st::ok) {
            EXPECT_EQ(out, r.out) << r.in;
        }
    }
    // The unsigned overload takes only an upper bound, so zero is the lower limit. -0.6 rounds to
    // -1 and overflows, while 18446744073709551615.4 rounds down to UINT64_MAX and fits.
    ole_decimal d;
    std::uint64_t u = 0;
    ASSERT_EQ(ole_decimal::parse("18446744073709551615.4", d), st::ok);
    EXPECT_EQ(d.to_integer(std::numeric_limits<std::uint64_t>::max(), u), st::ok);
    EXPECT_EQ(u, std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(ole_decimal::parse("-0.6", d), st::ok);
    EXPECT_EQ(d.to_integer(std::numeric_limits<std::uint64_t>::max(), u), st::overflow);
    ASSERT_EQ(ole_decimal::parse("18446744073709551615.49999999999999999999999999999999999999", d),
              st::ok);
    EXPECT_EQ(d.to_integer(std::numeric_limits<std::uint64_t>::max(), u), st::ok);
    EXPECT_EQ(u, std::numeric_limits<std::uint64_t>::max());
    // 10^38 is the first value with 39 digits, beyond the 38-digit form. It must be range-checked
    // like the others.
    ASSERT_EQ(ole_decimal::parse("100000000000000000000000000000000000000", d), st::ok);
    EXPECT_EQ(d.to_integer(std::numeric_limits<std::uint64_t>::max(), u), st::overflow);
}

// from_double and from_float go through the shortest text that reads back as the same binary
// value. That is why 0.1 becomes exactly 0.1 and not the long expansion of the binary fraction,
// and why the float overload does the same at float precision. A value too wide for the decimal
// gives overflow, as 1e300 does, and NaN gives nonfinite.
TEST(Decimal, FloatingValuesPassThroughTheirShortestText) {
    ole_decimal d;
    ASSERT_EQ(ole_decimal::from_double(0.1, d), st::ok);
    EXPECT_EQ(d.to_string(), "0.1");
    ASSERT_EQ(ole_decimal::from_float(0.1f, d), st::ok);
    EXPECT_EQ(d.to_string(), "0.1");
    ASSERT_EQ(ole_decimal::from_double(-1.25e20, d), st::ok);
    EXPECT_EQ(d.to_string(), "-125000000000000000000");
    EXPECT_EQ(ole_decimal::from_double(1e300, d), st::overflow);
    EXPECT_EQ(ole_decimal::from_double(std::nan(""), d), st::nonfinite);

    // Correctly rounded back, also where digit-by-digit arithmetic would drift.
    for (const char* text : {"0.1", "12345678901234567890.5",
                             "-12345678901234567890123456789.012345678", "0.30000000000000004",
                             "99999999999999999999999999999999999.999999999999999999999999999999",
                             "-99999999999999999999999999999999999999999999999999999999999999999",
                             "100000000000000000000000000000000000000"}) {
        ASSERT_EQ(ole_decimal::parse(text, d), st::ok) << text;
        // to_double must match the standard library's strtod on the same text. Rows such as
        // 0.30000000000000004 and the 65-digit values would show any drift from building the
        // double one digit at a time.
        EXPECT_EQ(d.to_double(), std::strtod(text, nullptr)) << text;
    }
    // Just above the halfway point between 2^53 and 2^53 + 2: the 53rd digit
    // decides, so the value must not be cut to 38 digits first.
    ASSERT_EQ(ole_decimal::parse("9007199254740993.0000000000000000000000000000000000001", d),
              st::ok);
    // At this size doubles lie 2 apart, so 9007199254740993 on its own is a tie and would round to
    // even, giving 2^53 = 9007199254740992. Only the final nonzero digit lifts the value above
    // halfway, so it rounds up to 9007199254740994.
    EXPECT_EQ(d.to_double(), 9007199254740994.0);
}

// to_ole_bytes writes the 16-byte form of the OLE DECIMAL type, whose coefficient has 96 bits. So
// 2^96 - 1 still fits and 2^96 gives overflow, even though both parse as decimals.
TEST(Decimal, OleMemoryImage) {
    ole_decimal d;
    ASSERT_EQ(ole_decimal::parse("-1.5", d), st::ok);
    std::array<std::uint8_t, 16> image{};
    ASSERT_EQ(d.to_ole_bytes(image), st::ok);
    const std::array<std::uint8_t, 16> expected = {14, 0, 1, 0x80, 0, 0, 0, 0,
                                                   15, 0, 0, 0,    0, 0, 0, 0};
    EXPECT_EQ(image, expected);
    ASSERT_EQ(ole_decimal::parse("79228162514264337593543950335", d), st::ok);  // 2^96 - 1
    EXPECT_EQ(d.to_ole_bytes(image), st::ok);
    ASSERT_EQ(ole_decimal::parse("79228162514264337593543950336", d), st::ok);
    EXPECT_EQ(d.to_ole_bytes(image), st::overflow);
}

// Decimals wider than 38 digits still convert, but only where the target can hold the rounded
// result. The exact halfway point between FLT_MAX and 2^128 is a tie, and FLT_MAX has an odd
// coefficient, so ties-to-even rounds up to 2^128 and overflows. One less stays at FLT_MAX.
TEST(Decimal, WideValuesConvertOnlyWithinTheTargetRange) {
    struct float_row {
        const char* in;
        st status;
        float out;  // 7 when unchanged
    };
    const float_row floats[] = {
        {"340282346638528859811704183484516925440", st::ok, FLT_MAX},
        // halfway between the largest float and 2^128, which it rounds to
        {"340282356779733661637539395458142568448", st::overflow, 7},
        {"340282356779733661637539395458142568447", st::ok, FLT_MAX},
        {"-99999999999999999999999999999999999999999999999999999999999999999", st::overflow, 7},
        {"-99999999999999999999999999999999999.999999999999999999999999999999", st::ok, -1e35f},
    };
    for (const auto& r : floats) {
        ole_decimal d;
        ASSERT_EQ(ole_decimal::parse(r.in, d), st::ok) << r.in;
        // f starts at 7 so a refused conversion shows whether it wrote to f; the rows expect 7
        // after every refusal.
        float f = 7;
        EXPECT_EQ(d.to_float(f), r.status) << r.in;
        EXPECT_EQ(f, r.out) << r.in;
    }

    struct currency_row {
        const char* in;
        st status;
        std::int64_t raw;
    };
    // Money holds the value times 10000, so its limits are INT64_MAX and INT64_MIN divided by
    // 10000. to_currency rounds to four decimals, halves away from zero. So ...5807499... stays at
    // ...5807 (INT64_MAX), ...58075 rounds to ...5808 and overflows, and -...58084999... rounds to
    // -...5808 (INT64_MIN).
    const currency_row amounts[] = {
        {"922337203685477.58074999999999999999999999999999999999", st::ok,
         std::numeric_limits<std::int64_t>::max()},
        {"922337203685477.58075000000000000000000000000000000000", st::overflow, 0},
        {"-922337203685477.58084999999999999999999999999999999999", st::ok,
         std::numeric_limits<std::int64_t>::min()},
        {"100000000000000000000000000000000000000", st::overflow, 0},
        {"-99999999999999999999999999999999999.999999999999999999999999999999", st::overflow, 0},
    };
    for (const auto& r : amounts) {
        ole_decimal d;
        ASSERT_EQ(ole_decimal::parse(r.in, d), st::ok) << r.in;
        ole_currency c;
        EXPECT_EQ(d.to_currency(c), r.status) << r.in;
        if (r.status == st::ok) {
            EXPECT_EQ(c.raw(), r.raw) << r.in;
        }
    }

    ole_decimal d;
    std::array<std::uint8_t, 16> image{};
    // The 39-digit value 10^38 has no 16-byte image either.
    ASSERT_EQ(ole_decimal::parse("100000000000000000000000000000000000000", d), st::ok);
    EXPECT_EQ(d.to_ole_bytes(image), st::overflow);

    // Equal only with the same digits above 10^38 too.
    ole_decimal a, b;
    ASSERT_EQ(ole_decimal::parse("1e38", a), st::ok);
    ASSERT_EQ(ole_decimal::parse("100000000000000000000000000000000000000", b), st::ok);
    EXPECT_EQ(a, b);
    ASSERT_EQ(ole_decimal::parse("100000000000000000000000000000000000001", a), st::ok);
    EXPECT_NE(a, ole_decimal::from_integer(std::int64_t{1}));
}

// make builds a decimal from a magnitude, a scale and a sign, and reports success as a bool. The
// rows show scale 38 accepted, scales 39 and -1 refused, and a magnitude of 10^38 refused; a
// negative zero prints without its sign. from_double, from_float and ole_currency::parse keep to
// the same 38 digits. magnitude() hands out the coefficient only when it fits.
TEST(Decimal, ValuesFromOtherKindsKeepTo38Digits) {
    // 10^38 is computed by repeated multiplication because no standard integer literal reaches it.
    ole_uint128 ten_to_38 = 1;
    for (int i = 0; i < 38; ++i)
        ten_to_38 *= 10;
    struct make_row {
        ole_uint128 magnitude;
        int scale;
        bool negative;
        const char* out;  // nullptr when refused
    };
    const make_row made[] = {
        {ten_to_38 - 1, 38, true, "-0.99999999999999999999999999999999999999"},
        {0, 2, true, "0.00"},
        {ten_to_38, 0, false, nullptr},
        {1, 39, false, nullptr},
        {1, -1, false, nullptr},
    };
    for (const auto& r : made) {
        // d starts as 7 so a refused make must visibly leave it alone.
        ole_decimal d = ole_decimal::from_integer(std::int64_t{7});
        EXPECT_EQ(ole_decimal::make(r.magnitude, r.scale, r.negative, d), r.out != nullptr)
            << r.scale;
        EXPECT_EQ(d.to_string(), r.out ? r.out : "7") << r.scale;
    }

    struct double_row {
        double in;
        st status;
        const char* out;
    };
    // 1e37 has 38 digits and is accepted, while 1e38 has 39 and overflows. 1e-38 needs scale 38,
    // the widest scale the rows accept.
    const double_row doubles[] = {
        {1e37, st::ok, "10000000000000000000000000000000000000"},
        {1e-38, st::ok, "0.00000000000000000000000000000000000001"},
        {1e38, st::overflow, ""},  // 39 digits
        {-1.5e40, st::overflow, ""},
    };
    for (const auto& r : doubles) {
        ole_decimal d;
        EXPECT_EQ(ole_decimal::from_double(r.in, d), r.status) << r.in;
        if (r.status == st::ok) {
            EXPECT_EQ(d.to_string(), r.out) << r.in;
        }
    }
    ole_decimal d;
    // FLT_MAX is about 3.4e38, 39 integer digits, so it overflows as well.
    EXPECT_EQ(ole_decimal::from_float(FLT_MAX, d), st::overflow);

    // Money read from a text keeps to 38 digits too, where a decimal read
    // first would round to an amount.
    ole_currency c;
    // This is the same text that the amounts table above turns into INT64_MAX through a parsed
    // decimal; read directly as money it is inexact.
    EXPECT_EQ(ole_currency::parse("922337203685477.58074999999999999999999999999999999999", c),
              st::inexact);
    EXPECT_EQ(ole_currency::parse("100000000000000000000000000000000000000", c), st::overflow);

    ole_uint128 m = 5;
    ASSERT_EQ(ole_decimal::parse("-99999999999999999999999999999999999999", d), st::ok);
    // For a 38-digit value magnitude() returns true and the coefficient, here 10^38 - 1 with the
    // sign dropped.
    EXPECT_TRUE(d.magnitude(m));
    EXPECT_TRUE(m == ten_to_38 - 1);
    ASSERT_EQ(ole_decimal::parse("100000000000000000000000000000000000000", d), st::ok);
    // m is reset to a marker so the check below proves that a false return from magnitude() leaves
    // m untouched.
    m = 5;
    EXPECT_FALSE(d.magnitude(m));
    EXPECT_TRUE(m == 5);
}

// parse stores the amount times 10000 as raw, rounding to the fourth decimal with halves away from
// zero. So 1.23455 becomes 12346 and -1.23455 becomes -12346. to_string drops trailing zeros,
// printing raw 125000 as 12.5.
TEST(Currency, TenThousandthsReadRoundedAndPrintedWithoutTrailingZeros) {
    struct row {
        const char* in;
        st status;
        std::int64_t raw;
        const char* out;
    };
    const row rows[] = {
        {"12.5", st::ok, 125000, "12.5"},
        {"-0.0001", st::ok, -1, "-0.0001"},
        {"7", st::ok, 70000, "7"},
        {"1.23455", st::ok, 12346, "1.2346"},
        {"-1.23455", st::ok, -12346, "-1.2346"},
        {"922337203685477.5807", st::ok, std::numeric_limits<std::int64_t>::max(),
         "922337203685477.5807"},
        {"-922337203685477.5808", st::ok, std::numeric_limits<std::int64_t>::min(),
         "-922337203685477.5808"},
        {"922337203685477.5808", st::overflow, 0, ""},
        {"1e20", st::overflow, 0, ""},
        {"NaN", st::nonfinite, 0, ""},
        {"12,5", st::invalid, 0, ""},
    };
    for (const auto& r : rows) {
        ole_currency c;
        EXPECT_EQ(ole_currency::parse(r.in, c), r.status) << r.in;
        if (r.status != st::ok)
            continue;
        EXPECT_EQ(c.raw(), r.raw) << r.in;
        EXPECT_EQ(c.to_string(), r.out) << r.in;
    }
}

// from_integer multiplies by 10000, so the largest whole amount is INT64_MAX / 10000 truncated,
// 922337203685477. One more, 922337203685478, overflows in both signs and for the unsigned
// overload. from_double yields raw 2 for 0.00015 even though the binary product noted below is
// just under 1.5.
TEST(Currency, ConversionsCheckRangeAndRoundHalfAwayFromZero) {
    ole_currency c;
    EXPECT_EQ(ole_currency::from_integer(std::int64_t{922337203685477}, c), st::ok);
    EXPECT_EQ(ole_currency::from_integer(std::int64_t{922337203685478}, c), st::overflow);
    EXPECT_EQ(ole_currency::from_integer(std::int64_t{-922337203685478}, c), st::overflow);
    EXPECT_EQ(ole_currency::from_integer(std::uint64_t{922337203685478}, c), st::overflow);
    ASSERT_EQ(ole_currency::from_double(0.00015, c), st::ok);
    EXPECT_EQ(c.raw(), 2);  // 0.00015 * 10000 is 1.4999999999999998 in binary floating point
    EXPECT_EQ(ole_currency::from_double(std::numeric_limits<double>::infinity(), c), st::nonfinite);

    struct row {
        std::int64_t raw;
        std::int64_t integer;
    };
    // Currency to_integer rounds halves away from zero: 2.5 gives 3, 2.4 gives 2, -2.7 and -2.5
    // give -3, and -0.4999 gives 0. out starts at 99 so an unwritten result would show.
    for (const row& r :
         {row{25000, 3}, row{24000, 2}, row{-27000, -3}, row{-25000, -3}, row{-4999, 0}}) {
        std::int64_t out = 99;
        EXPECT_EQ(ole_currency::from_raw(r.raw).to_integer(INT64_MIN, INT64_MAX, out), st::ok);
        EXPECT_EQ(out, r.integer) << r.raw;
    }
    EXPECT_EQ(ole_currency::from_raw(125000).to_double(), 12.5);
    // to_decimal keeps the four-decimal scale, so the trailing zeros that the currency printer
    // drops appear here.
    EXPECT_EQ(ole_currency::from_raw(125000).to_decimal().to_string(), "12.5000");
}

// ole_read_integer accepts only a whole text: optional surrounding spaces, one sign, then digits,
// with no fraction, suffix or inner space. The magnitude is an unsigned 64-bit value with a
// separate sign, and -0 reads as non-negative. A bad character outranks overflow, as the 20-digit
// row ending in x shows.
TEST(NumberText, IntegersAreWholeTextsWithinRange) {
    struct row {
        const char* in;
        st status;
        bool negative;
        std::uint64_t magnitude;
    };
    const row rows[] = {
        {"0", st::ok, false, 0},
        {" -17 ", st::ok, true, 17},
        {"+5", st::ok, false, 5},
        {"-0", st::ok, false, 0},
        {"18446744073709551615", st::ok, false, 18446744073709551615ULL},
        {"18446744073709551616", st::overflow, false, 0},
        {"99999999999999999999x", st::invalid, false, 0},
        {"12abc", st::invalid, false, 0},
        {"1.0", st::invalid, false, 0},
        {"", st::invalid, false, 0},
        {"-", st::invalid, false, 0},
        {"1 2", st::invalid, false, 0},
    };
    for (const auto& r : rows) {
        ole_integer_text n = ole_read_integer(r.in);
        EXPECT_EQ(n.status, r.status) << r.in;
        if (r.status != st::ok)
            continue;
        EXPECT_EQ(n.negative, r.negative) << r.in;
        EXPECT_EQ(n.magnitude, r.magnitude) << r.in;
    }
    // -9223372036854775808 has magnitude 2^63, which fits only because the lower bound allows it;
    // the same magnitude without a sign overflows.
    std::int64_t v = 0;
    EXPECT_EQ(
        ole_integer_in_range(ole_read_integer("-9223372036854775808"), INT64_MIN, INT64_MAX, v),
        st::ok);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(
        ole_integer_in_range(ole_read_integer("9223372036854775808"), INT64_MIN, INT64_MAX, v),
        st::overflow);
    EXPECT_EQ(ole_integer_in_range(ole_read_integer("-129"), -128, 127, v), st::overflow);
    std::uint64_t u = 0;
    // With the unsigned overload zero is the lower bound, so -1 overflows.
    EXPECT_EQ(ole_integer_in_range(ole_read_integer("-1"), UINT64_MAX, u), st::overflow);
}

// ole_read_double accepts decimal text, infinities and NaN. It rejects hex floats, commas, stray
// spaces and trailing text, and reports overflow past the largest double. Underflow becomes a zero
// that keeps its sign, with status ok.
TEST(NumberText, FloatingTextsAreStrictAndCorrectlyRounded) {
    double d = 0;
    EXPECT_EQ(ole_read_double("1.7976931348623157e+308", d), st::ok);
    EXPECT_EQ(d, DBL_MAX);
    EXPECT_EQ(ole_read_double("4.9406564584124654e-324", d), st::ok);  // the smallest subnormal
    EXPECT_EQ(d, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ole_read_double("-1e-400", d), st::ok);
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(std::signbit(d));
    EXPECT_EQ(ole_read_double("1e309", d), st::overflow);
    EXPECT_EQ(ole_read_double("-Infinity", d), st::ok);
    EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ole_read_double("nan", d), st::ok);
    EXPECT_TRUE(std::isnan(d));
    for (const char* bad : {"", "abc", "1.5x", "0x1p3", "1e", ". 5", "1,5", "--1"})
        EXPECT_EQ(ole_read_double(bad, d), st::invalid) << bad;

    float f = 0;
    // Read directly as a float: through a double first, this one rounds twice.
    EXPECT_EQ(ole_read_float("1.00000005960464477550", f), st::ok);
    EXPECT_EQ(f, 1.0000001f);
    EXPECT_EQ(ole_read_float("3.4028235e+38", f), st::ok);
    EXPECT_EQ(f, FLT_MAX);
    // 3.5e38 is above FLT_MAX, about 3.4028235e38, and gives overflow instead of an infinity.
    EXPECT_EQ(ole_read_float("3.5e38", f), st::overflow);
}

// ole_print_scientific prints the given number of fraction digits and a signed three-digit
// exponent, as in e+000. ole_print_shortest gives the shortest text that reads back to the same
// value of its own type, so 0.1f prints 0.1. NaN and infinities print as words.
TEST(NumberText, PrintedFormsHaveThreeExponentDigits) {
    EXPECT_EQ(ole_print_scientific(1.5, 6), "1.500000e+000");
    EXPECT_EQ(ole_print_scientific(0.1, 16), "1.0000000000000001e-001");
    EXPECT_EQ(ole_print_scientific(-2.5e-300, 16), "-2.5000000000000000e-300");
    EXPECT_EQ(ole_print_scientific(0.0, 16), "0.0000000000000000e+000");
    EXPECT_EQ(ole_print_shortest(0.1), "0.1");
    EXPECT_EQ(ole_print_shortest(1e20), "1e+20");
    EXPECT_EQ(ole_print_shortest(0.1f), "0.1");
    EXPECT_EQ(ole_print_shortest(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(ole_print_shortest(-std::numeric_limits<float>::infinity()), "-Infinity");
}

// ole_round_to_integer rounds halves away from zero and reports out-of-range values and NaN by
// status. 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, and fits; 2^63 itself
// overflows.
TEST(NumberText, RoundingToIntegersIsHalfAwayFromZero) {
    struct row {
        double in;
        st status;
        std::int64_t out;
    };
    const row rows[] = {
        {2.5, st::ok, 3},
        {-2.5, st::ok, -3},
        {2.9, st::ok, 3},
        {-2.9, st::ok, -3},
        {0.49999999999999994, st::ok, 0},  // adding 0.5 first would give 1
        {9223372036854774784.0, st::ok, 9223372036854774784LL},
        {9223372036854775808.0, st::overflow, 0},
        {std::numeric_limits<double>::quiet_NaN(), st::nonfinite, 0},
    };
    for (const auto& r : rows) {
        std::int64_t out = 0;
        EXPECT_EQ(ole_round_to_integer(r.in, INT64_MIN, INT64_MAX, out), r.status) << r.in;
        if (r.status == st::ok) {
            EXPECT_EQ(out, r.out) << r.in;
        }
    }
    std::uint64_t u = 0;
    // For the unsigned overload, -0.4 rounds to 0 and fits, -0.5 rounds to -1 and overflows, and
    // 2^64 is one past UINT64_MAX.
    EXPECT_EQ(ole_round_to_integer(-0.4, UINT64_MAX, u), st::ok);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(ole_round_to_integer(-0.5, UINT64_MAX, u), st::overflow);
    EXPECT_EQ(ole_round_to_integer(18446744073709551616.0, UINT64_MAX, u), st::overflow);
}

}  // namespace
