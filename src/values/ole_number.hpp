#pragma once
// Locale-independent reading and printing of numbers for cell values.
//
// Every function here works in the C conventions whatever the process locale
// (the GUI toolkit changes it): '.' is the decimal point, there are no group
// separators. Readers are strict: the whole text must be the number, apart
// from leading and trailing blanks (the space character).

#include <cstdint>
#include <string>
#include <string_view>

enum class ole_num_status {
    ok,
    invalid,    // the text is not a number of the expected form
    overflow,   // a number, but out of the range of the target
    nonfinite,  // NaN or an infinity where only finite numbers fit
    inexact,    // the target would drop significant digits
};

// A decimal integer: optional sign, at least one digit. A magnitude above
// 2^64 - 1 gives overflow; "-0" reads as 0, not negative.
struct ole_integer_text {
    ole_num_status status = ole_num_status::invalid;
    bool negative = false;
    std::uint64_t magnitude = 0;
};
ole_integer_text ole_read_integer(std::string_view text);

// The magnitude and sign above as a signed value within [min, max].
ole_num_status ole_integer_in_range(const ole_integer_text& n, std::int64_t min, std::int64_t max,
                                    std::int64_t& out);
ole_num_status ole_integer_in_range(const ole_integer_text& n, std::uint64_t max,
                                    std::uint64_t& out);

// True when the text (blanks around, optional sign) is one of the words of
// a non-finite number: NaN, Inf, Infinity, in any case.
bool ole_is_nonfinite_word(std::string_view text);

// A floating-point number: optional sign, digits with an optional point,
// optional exponent; also NaN, Inf and Infinity (PostgreSQL's and C's
// spellings). Correctly rounded to the target type. A finite number beyond
// the type's range gives overflow; one too small for it reads as the nearest
// value (zero or a subnormal).
ole_num_status ole_read_double(std::string_view text, double& out);
ole_num_status ole_read_float(std::string_view text, float& out);

// "%.<digits>e" with an exponent of at least three digits (1.5 with 6
// digits: "1.500000e+000"). Only for finite values.
std::string ole_print_scientific(double value, int digits);

// The shortest text that reads back as the same value ("0.1", "1e+20");
// NaN and the infinities print as PostgreSQL writes them: "NaN",
// "Infinity", "-Infinity".
std::string ole_print_shortest(double value);
std::string ole_print_shortest(float value);

std::string ole_print_integer(std::int64_t value);
std::string ole_print_integer(std::uint64_t value);

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3) and checks the range.
ole_num_status ole_round_to_integer(double value, std::int64_t min, std::int64_t max,
                                    std::int64_t& out);
ole_num_status ole_round_to_integer(double value, std::uint64_t max, std::uint64_t& out);
