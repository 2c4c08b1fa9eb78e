#pragma once
// The last resort of the date parser: dates as a US English user writes
// them, read without any locale.
//
// Accepted: month/day/year with '/', '-' or '.' between the numbers
// (12/14/2026), or year first when the first number has three or more
// digits; English month names, full or of three letters (and "Sept"), in any
// case, as "Dec 14, 2026", "14 December 2026", "14-Dec-2026" or
// "2026 Dec 14"; an optional weekday name, which is not checked against the
// date; an optional time "h:mm[:ss[.fff]]" anywhere among the words. A year
// of one or two digits gets a century (below 50: 2000s, else 1900s). A text
// without a year is refused, so that no result depends on today's date.
//
// Ranges are not checked here: the caller validates the result.

#include <string_view>

#include "values/ole_types.hpp"

// True when the whole text has one of the forms above; `has_time` tells
// whether it held a time. `out` is all zero but the fields read.
bool ole_read_us_date(std::string_view text, ole_systemtime& out, bool& has_time);
