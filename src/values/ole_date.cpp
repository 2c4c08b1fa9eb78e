/*
 * Turns date and time text into an ole_systemtime with a kind (date, time, or date and time),
 * checks it, and prints it back in year-month-day order; it also picks a GUID out of a text that
 * begins with "guid". Text enters through a constructor; parse trims it and strips a trailing AM
 * or PM, then import_from_string tries each layout in a fixed order until one reads and passes
 * finish. time_, kind_ and clock_read_ are shared by every step, so each attempt starts cleared
 * and a failed one is cleared again before the next. read_iso is a separate strict reader that
 * writes only to its arguments.
 */
#include "values/ole_date.hpp"

#include <charconv>

#include "platform/utf.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date_us.hpp"
#include "values/ole_var.hpp"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c))
            return false;
    return true;
}

// Callers pass at most six digits, each checked beforehand, so the result fits in an int.
int number_of(std::string_view digits) {
    int v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

// 2000 and 2024 are leap years, 1900 is not.
bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; each caller checks the month before asking.
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// 0 is Sunday; proleptic Gregorian calendar, as PostgreSQL and MySQL use.
int day_of_week(int y, int m, int d) {
    // Worked: 2000-01-01 counts as year 1999 because January and February belong to the year
    // before here; 1999 + 499 - 19 + 4 + 0 + 1 = 2484, and 2484 % 7 = 6, a Saturday.
    static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3)
        --y;
    return (y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7;
}

bool date_is_zero(const ole_systemtime& t) {
    return t.year == 0 && t.month == 0 && t.day == 0;
}

bool date_in_range(const ole_systemtime& t) {
    // Years 1 to 9999 only; the day limit follows the month and leap year, so 2023-02-29 fails and
    // 2024-02-29 passes.
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= days_in_month(t.year, t.month);
}

void append_padded(std::string& out, int value, int width) {
    // Pads on the left to `width` digits: 7 at width 2 gives "07", while 2024 at width 2 stays
    // "2024".
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = r.ptr - buf; n < width; ++n)
        out += '0';
    out.append(buf, r.ptr);
}

struct date_number {
    std::string_view text;
    int value = 0;
};

// One to six digits at the front of `s`, taken off it.
bool take_number(std::string_view& s, date_number& n) {
    // Seven or more digits are refused, so a value always fits an int before read_date_format's
    // 65535 check.
    std::size_t len = 0;
    while (len < s.size() && is_digit(s[len]))
        ++len;
    if (len == 0 || len > 6)
        return false;
    n.text = s.substr(0, len);
    n.value = number_of(n.text);
    s.remove_prefix(len);
    return true;
}

int with_century(const date_number& year) {
    // Two digits or fewer get a century: 49 becomes 2049 and 50 becomes 1950; "099" has three
    // digits and stays 99.
    if (year.text.size() > 2)
        return year.value;
    return year.value < 50 ? year.value + 2000 : year.value + 1900;
}

std::uint16_t u16(int v) {
    return static_cast<std::uint16_t>(v);
}

}  // namespace

// -------------------------------------------------------------------- ole_date

ole_date::ole_date(std::string_view text) {
    // Parses at once; an unreadable text leaves kind_ invalid, which is_valid reports.
    tk_logger::write(tk_log_detail, "ole_date::ole_date('%s')", text);
    parse(text);
}

ole_date::ole_date(std::wstring_view text) {
    // Only the part before the first NUL is read; a text that cannot become UTF-8 is logged and
    // not parsed at all.
    auto narrow = platform::utf32_to_utf8(text.substr(0, text.find(L'\0')));
    if (!narrow) {
        tk_logger::write(tk_log_entry, L"Invalid date/time format: '%s'", text);
        return;
    }
    tk_logger::write(tk_log_detail, "ole_date::ole_date('%s')", *narrow);
    parse(*narrow);
}

ole_date::ole_date(const ole_systemtime& date_time) : kind_(kind_date_time), time_(date_time) {
    tk_logger::write(tk_log_detail, "ole_date::ole_date(SYSTEMTIME)");
    // A given SYSTEMTIME is refined like a parsed one: a zero date makes it a time, and exact
    // midnight with a full date makes it a date.
    refine_type();
}

void ole_date::clear() noexcept {
    time_ = ole_systemtime{};
    kind_ = kind_invalid;
    clock_read_ = false;
}

void ole_date::parse(std::string_view text) {
    clear();
    std::string t = tk_trim(text);
    tk_logger::write(tk_log_detail, "After tk_trim: %s", t);
    // A final AM or PM, after a digit or a blank, so that no word ending in
    // those letters is taken for one.
    enum { none, am, pm } meridiem = none;
    // Three characters are needed so that one can stand before the marker; "11:30 PM" becomes
    // "11:30", marked pm.
    if (t.size() > 2) {
        std::string tail = t.substr(t.size() - 2);
        char before = t[t.size() - 3];
        bool after_time = is_digit(before) || before == ' ';
        if (after_time && tk_string::compare_nocase(tail, "AM") == 0)
            meridiem = am;
        if (after_time && tk_string::compare_nocase(tail, "PM") == 0)
            meridiem = pm;
        if (meridiem != none)
            t = tk_trim(std::string_view(t).substr(0, t.size() - 2));
    }
    tk_logger::write(tk_log_detail, "Again buf1=%s", t);
    // After the marker is removed, four characters or fewer are refused before any layout is
    // tried; "11:30" has five and goes on.
    if (t.size() <= 4) {
        tk_logger::write(tk_log_entry, "Invalid date/time format: '%s'", text);
        return;
    }
    if (!import_from_string(t))
        return;
    // Without a marker the 24-hour result stands as read.
    if (meridiem == none)
        return;
    // 12 AM is midnight, 12 PM noon; a 12-hour time has hours 1 to 12 (0 AM
    // is accepted as midnight too).
    if (!clock_read_ || time_.hour > 12 || (meridiem == pm && time_.hour == 0)) {
        tk_logger::write(tk_log_entry, "Invalid date/time format: '%s'", text);
        clear();
        return;
    }
    // Reached only with a clock read and an hour of 0 to 12 (0 only for AM): "11:30 PM" becomes
    // 23:30, "12:15 PM" stays 12:15, "12:15 AM" becomes 0:15.
    if (meridiem == pm && time_.hour < 12)
        time_.hour = u16(time_.hour + 12);
    if (meridiem == am && time_.hour == 12)
        time_.hour = 0;
}

bool ole_date::import_from_string(std::string_view t) {
    tk_logger::write(tk_log_detail, "ole_date::import_from_string");
    clear();
    // Layouts are tried in this order and the first that reads and passes finish wins;
    // "20240229133005" gives 2024-02-29 13:30:05.
    if (t.size() == 14 && all_digits(t)) {
        tk_logger::write(tk_log_detail, "Trying timestamp format (1)...");
        time_.year = u16(number_of(t.substr(0, 4)));
        time_.month = u16(number_of(t.substr(4, 2)));
        time_.day = u16(number_of(t.substr(6, 2)));
        time_.hour = u16(number_of(t.substr(8, 2)));
        time_.minute = u16(number_of(t.substr(10, 2)));
        time_.second = u16(number_of(t.substr(12, 2)));
        clock_read_ = true;
        if (finish(kind_date_time))
            return true;
        clear();
    }
    // Eight digits such as "20240229" give a date alone; clock_read_ stays false, so a trailing AM
    // or PM is then refused by parse.
    if (t.size() == 8 && all_digits(t)) {
        tk_logger::write(tk_log_detail, "Trying timestamp format (2)...");
        time_.year = u16(number_of(t.substr(0, 4)));
        time_.month = u16(number_of(t.substr(4, 2)));
        time_.day = u16(number_of(t.substr(6, 2)));
        if (finish(kind_date))
            return true;
        clear();
    }
    tk_logger::write(tk_log_detail, "Trying pure time format...");
    // read_time must take the whole text, so "13:45" passes and a date followed by a time does
    // not; the date stays zero from clear.
    if (read_time(t) && finish(kind_time))
        return true;
    clear();
    static constexpr char separators[] = {'-', '/', '.'};
    // '-' then '/' then '.': the first separator whose layout reads and validates is kept.
    for (int f = 0; f < 3; ++f) {
        tk_logger::write(tk_log_detail, "Trying datetime format #%d", f);
        if (read_date_format(t, separators[f])) {
            tk_logger::write(tk_log_detail, "Format #%d succeeded (%d items)", f,
                             clock_read_ ? 6 : 3);
            if (finish(clock_read_ ? kind_date_time : kind_date))
                return true;
        }
        clear();
    }
    bool has_time = false;
    // Last resort is ole_read_us_date, which also reports whether a time was read; finish may
    // still refine its result to a date or a time.
    if (ole_read_us_date(t, time_, has_time)) {
        clock_read_ = has_time;
        if (finish(kind_date_time)) {
            tk_logger::write(tk_log_detail, "Got datetime using Microsoft API");
            return true;
        }
    }
    clear();
    tk_logger::write(tk_log_entry, "Invalid date/time format: '%s'", t);
    return false;
}

// Sets the kind, rolls a date's 24:00:00 over to the next day, refines a
// date and time, and validates.
bool ole_date::finish(int kind) {
    // Worked rollover: 2023-12-31 24:00:00 becomes 2024-01-01 00:00:00, which refine_type then
    // turns into a date; 9999-12-31 24:00 rolls to year 10000 and fails is_valid.
    kind_ = kind;
    if (kind == kind_date_time && date_in_range(time_) && time_.hour == 24 && time_.minute == 0 &&
        time_.second == 0 && time_.milliseconds == 0 && time_.microseconds == 0) {
        time_.hour = 0;
        if (time_.day < days_in_month(time_.year, time_.month)) {
            ++time_.day;
        } else if (time_.month < 12) {
            time_.day = 1;
            ++time_.month;
        } else {
            time_.day = 1;
            time_.month = 1;
            ++time_.year;  // 10000 is out of range below
        }
    }
    if (kind == kind_date_time)
        refine_type();
    if (!is_valid())
        return false;
    // A zero date is a time of day and gets no weekday.
    if (!date_is_zero(time_))
        time_.day_of_week = u16(day_of_week(time_.year, time_.month, time_.day));
    return true;
}

// h:mm, or h:mm:<seconds text> and an optional UTC offset; the whole text.
bool ole_date::read_time(std::string_view s) {
    // Reads one or two digits off the front of s, which it shortens; minutes, read below, need
    // exactly two.
    auto two_digits = [&](int& v) {
        std::size_t n = 0;
        while (n < s.size() && n < 2 && is_digit(s[n]))
            ++n;
        if (n == 0)
            return false;
        v = number_of(s.substr(0, n));
        s.remove_prefix(n);
        return true;
    };
    int h = 0, m = 0;
    if (!two_digits(h) || s.empty() || s.front() != ':')
        return false;
    s.remove_prefix(1);
    if (s.size() < 2 || !is_digit(s[0]) || !is_digit(s[1]))
        return false;
    m = number_of(s.substr(0, 2));
    s.remove_prefix(2);
    // A UTC offset starts at the first sign; the seconds never hold one.
    std::string_view offset;
    // Worked: "10:15:30+05:30" splits into ":30" and the offset "+05:30"; the offset is checked
    // for form only and does not change the time.
    if (auto sign = s.find_first_of("+-"); sign != std::string_view::npos) {
        offset = s.substr(sign);
        s = s.substr(0, sign);
    }
    if (!offset.empty()) {
        // After the sign come one to three two-digit groups, the second and third optionally after
        // ':': "+05", "+0530" and "+05:30:00" pass, "+5" and a bare "+" do not.
        std::string_view o = offset.substr(1);
        int parts = 0;
        while (!o.empty()) {
            if (parts > 0 && o.front() == ':')
                o.remove_prefix(1);
            if (o.size() < 2 || !is_digit(o[0]) || !is_digit(o[1]) || parts == 3)
                return false;
            o.remove_prefix(2);
            ++parts;
        }
        if (parts == 0)
            return false;
    }
    // Hour and minute are written before the seconds are checked, so the earlier time_ is kept to
    // put back if they fail.
    ole_systemtime keep = time_;
    time_.hour = u16(h);
    time_.minute = u16(m);
    time_.second = 0;
    time_.milliseconds = 0;
    time_.microseconds = 0;
    if (!s.empty()) {
        if (s.front() != ':' || !process_milliseconds(std::string(s.substr(1)).c_str())) {
            time_ = keep;
            return false;
        }
    }
    // Set only on success; parse needs it to accept AM or PM, and the caller of read_date_format
    // uses it to choose a date or a date and time.
    clock_read_ = true;
    return true;
}

bool ole_date::process_milliseconds(const char* seconds) {
    // A null pointer is an internal error rather than a parse failure.
    if (!seconds)
        throw tk_mail_assertion("ole_date", 422);
    tk_logger::write(tk_log_detail, "Got row sec: '%s'", seconds);
    std::string_view s(seconds);
    std::size_t n = 0;
    // One or two digits of seconds; any value up to 99 passes here and is checked in is_valid.
    while (n < s.size() && n < 2 && is_digit(s[n]))
        ++n;
    if (n == 0)
        return false;
    int sec = number_of(s.substr(0, n));
    std::string_view frac = s.substr(n);
    int ms = 0, us = 0;
    if (!frac.empty()) {
        if (frac.front() == '.') {
            // The digits themselves, not a float: ".05" is 50 ms.
            frac.remove_prefix(1);
            if (frac.empty() || !all_digits(frac))
                return false;
            // Only the first six digits count, filled with zeros on the right: ".05" gives 50 ms,
            // ".1234567" gives 123 ms and 456 microseconds.
            for (std::size_t i = 0; i < 3; ++i)
                ms = ms * 10 + (i < frac.size() ? frac[i] - '0' : 0);
            for (std::size_t i = 3; i < 6; ++i)
                us = us * 10 + (i < frac.size() ? frac[i] - '0' : 0);
        } else if (frac.front() == ' ') {
            // PostgreSQL's MS (three digits) or US (six digits) field.
            frac.remove_prefix(1);
            if ((frac.size() != 3 && frac.size() != 6) || !all_digits(frac))
                return false;
            // " 123" gives 123 ms and 0 microseconds, the empty rest reading as 0; " 123456" gives
            // 123 ms and 456 microseconds.
            ms = number_of(frac.substr(0, 3));
            us = number_of(frac.substr(3));
        } else {
            return false;
        }
    }
    time_.second = u16(sec);
    time_.milliseconds = u16(ms);
    time_.microseconds = u16(us);
    tk_logger::write(tk_log_detail, "Got sec: %d", sec);
    tk_logger::write(tk_log_detail, "Got msec: %d", ms);
    return true;
}

bool ole_date::read_date_format(std::string_view s, char separator) {
    date_number a, b, c;
    // Three numbers joined by the same separator, then either the end or blanks and a time that
    // read_time must take to the end.
    if (!take_number(s, a) || s.empty() || s.front() != separator)
        return false;
    s.remove_prefix(1);
    if (!take_number(s, b) || s.empty() || s.front() != separator)
        return false;
    s.remove_prefix(1);
    if (!take_number(s, c))
        return false;
    if (!s.empty()) {
        if (s.front() != ' ')
            return false;
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        if (!read_time(s))
            return false;
    }
    // The order of year, month and day follows the number of digits.
    date_number year = a, day = c;
    // Year first by default; the first number is the day only when it has one or two digits and
    // the last has three or more, or is above 31 with the first at most 31. "05/03/2024" gives
    // 2024-03-05, "24-03-05" gives 2024-03-05, "05.03.99" gives 1999-03-05.
    if (a.text.size() < 3 && (c.text.size() >= 3 || (c.value > 31 && a.value <= 31))) {
        year = c;
        day = a;
    }
    // Six digits can reach 999999, so values too large for the 16-bit fields are refused here;
    // month and day ranges are left to finish.
    if (year.value > 65535 || b.value > 65535 || day.value > 65535)
        return false;
    time_.year = u16(with_century(year));
    time_.month = u16(b.value);
    time_.day = u16(day.value);
    return true;
}

// Called on a date and time: a zero date makes it a time, and exact midnight with a full date
// makes it a date; otherwise the kind is kept.
void ole_date::refine_type() {
    tk_logger::write(tk_log_detail, "ole_date::refine_type(%d,%d,%d,%d,%d,%d)", time_.year,
                     time_.month, time_.day, time_.hour, time_.minute, time_.second);
    if (date_is_zero(time_)) {
        kind_ = kind_time;
    } else if (time_.hour == 0 && time_.minute == 0 && time_.second == 0 &&
               time_.milliseconds == 0 && time_.microseconds == 0 && time_.year != 0 &&
               time_.month != 0 && time_.day != 0) {
        kind_ = kind_date;
    }
}

// Strict fixed-width reader, apart from parse: "YYYY-MM-DD", the same followed by " hh:mm:ss", or
// "hh:mm:ss", each time with an optional '.' and one to six digits; on any refusal it returns
// false with `out` and `kind` untouched.
bool ole_date::read_iso(std::string_view s, ole_systemtime& out, int& kind) {
    auto digits = [&](std::size_t at, std::size_t n, int& v) {
        if (at + n > s.size())
            return false;
        v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (!is_digit(s[i]))
                return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    ole_systemtime t;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    std::size_t at = 0;
    // A date is assumed when '-' sits at indexes 4 and 7; any other text must be a bare time.
    const bool has_date = s.size() >= 10 && s[4] == '-' && s[7] == '-';
    if (has_date) {
        if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d))
            return false;
        t.year = u16(y);
        t.month = u16(mo);
        t.day = u16(d);
        if (!date_in_range(t))
            return false;
        if (s.size() == 10) {
            t.day_of_week = u16(day_of_week(y, mo, d));
            out = t;
            kind = kind_date;
            return true;
        }
        if (s[10] != ' ')
            return false;
        at = 11;
    }
    if (s.size() < at + 8 || s[at + 2] != ':' || s[at + 5] != ':' || !digits(at, 2, h) ||
        !digits(at + 3, 2, mi) || !digits(at + 6, 2, sec))
        return false;
    at += 8;
    // Worked: ".5" gives 5, filled to six places as 500000, so 500 ms and 0 microseconds;
    // ".000123" gives 0 ms and 123 microseconds.
    int fraction = 0, places = 0;
    if (at < s.size()) {
        if (s[at] != '.' || s.size() - at - 1 < 1 || s.size() - at - 1 > 6)
            return false;
        for (std::size_t i = at + 1; i < s.size(); ++i, ++places) {
            if (!is_digit(s[i]))
                return false;
            fraction = fraction * 10 + (s[i] - '0');
        }
        for (; places < 6; ++places)
            fraction *= 10;
    }
    // 24:00:00 ends a day: a time of day, never part of a date.
    const bool end_of_day = !has_date && h == 24 && mi == 0 && sec == 0 && fraction == 0;
    if ((h > 23 && !end_of_day) || mi > 59 || sec > 59)
        return false;
    t.hour = u16(h);
    t.minute = u16(mi);
    t.second = u16(sec);
    t.milliseconds = u16(fraction / 1000);
    t.microseconds = u16(fraction % 1000);
    if (has_date)
        t.day_of_week = u16(day_of_week(y, mo, d));
    out = t;
    kind = has_date ? kind_date_time : kind_time;
    return true;
}

bool ole_date::is_valid() const {
    tk_logger::write(tk_log_detail, "ole_date::is_valid");
    if (kind_ == kind_invalid)
        return false;
    // A zero date counts as time-only whatever the kind, so a date and time with a zero date is
    // checked as a time.
    bool time_only = kind_ == kind_time || date_is_zero(time_);
    if (date_is_zero(time_))
        tk_logger::write(tk_log_detail, "DATETIME is a pute time");
    if (!time_only) {
        if (time_.month < 1 || time_.month > 12) {
            tk_logger::write(tk_log_detail, "Invalid month");
            return false;
        }
        if (!date_in_range(time_)) {
            tk_logger::write(tk_log_detail, "Invalid day and/or year");
            return false;
        }
    } else if (kind_ == kind_date) {
        // A date kind with a zero date stands for no date, so it is refused.
        tk_logger::write(tk_log_detail, "Invalid day and/or year");
        return false;
    }
    bool clock = time_.hour <= 23 && time_.minute <= 59 && time_.second <= 59 &&
                 time_.milliseconds <= 999 && time_.microseconds <= 999;
    // 24:00:00 ends a day: a valid time of day, never part of a date.
    bool end_of_day = time_only && time_.hour == 24 && time_.minute == 0 && time_.second == 0 &&
                      time_.milliseconds == 0 && time_.microseconds == 0;
    // Hours must be 0 to 23, minutes and seconds 0 to 59, and milliseconds and microseconds at
    // most 999 each; a second of 60 is refused.
    if (!clock && !end_of_day) {
        tk_logger::write(tk_log_detail, "Invalid time");
        return false;
    }
    return true;
}

ole_variant ole_date::to_variant() const {
    tk_logger::write(tk_log_detail, "ole_date::to_variant");
    return ole_variant(time_);
}

// Prints year-month-day and hour:minute:second with zero padding; a fraction appears only when
// asked for and not zero.
std::string ole_date::print(bool with_milliseconds, bool time_with_zero_date) const {
    const auto& t = time_;
    std::string s;
    auto date = [&] {
        append_padded(s, t.year, 4);
        s += '-';
        append_padded(s, t.month, 2);
        s += '-';
        append_padded(s, t.day, 2);
    };
    auto clock = [&] {
        append_padded(s, t.hour, 2);
        s += ':';
        append_padded(s, t.minute, 2);
        s += ':';
        append_padded(s, t.second, 2);
        // Six fraction digits when any microseconds are set, otherwise three when milliseconds
        // are: 50 ms with 7 microseconds prints ".050007", 50 ms alone ".050".
        if (with_milliseconds && t.microseconds != 0) {
            s += '.';
            append_padded(s, t.milliseconds * 1000 + t.microseconds, 6);
        } else if (with_milliseconds && t.milliseconds != 0) {
            s += '.';
            append_padded(s, t.milliseconds, 3);
        }
    };
    switch (kind_) {
        case kind_date_time:
            tk_logger::write(tk_log_detail, "printing datetime...");
            date();
            // When date_only_at_midnight_ is set, an exact midnight prints as its date alone, so
            // "2024-03-05 00:00:00" prints as "2024-03-05".
            if (date_only_at_midnight_ && t.hour == 0 && t.minute == 0 && t.second == 0 &&
                t.milliseconds == 0 && t.microseconds == 0)
                break;
            s += ' ';
            clock();
            break;
        case kind_date:
            tk_logger::write(tk_log_detail, "printing date...");
            date();
            break;
        case kind_time:
            tk_logger::write(tk_log_detail, "printing time...");
            // to_string passes true and gets "0000-00-00 12:30:00"; to_wstring passes false and
            // gets "12:30:00".
            if (time_with_zero_date)
                s = "0000-00-00 ";
            clock();
            break;
        default:
            // An invalid value prints as an empty text.
            break;
    }
    return s;
}

std::string ole_date::to_string(bool with_milliseconds) const {
    tk_logger::write(tk_log_detail, "ole_date::to_string");
    return print(with_milliseconds, true);
}

std::wstring ole_date::to_wstring(bool with_milliseconds) const {
    tk_logger::write(tk_log_detail, "ole_date::to_wstring");
    std::string s = print(with_milliseconds, false);
    return std::wstring(s.begin(), s.end());  // ASCII only
}

// ------------------------------------------------------- ole_guid_extractor

ole_guid_extractor::ole_guid_extractor(std::string_view text) {
    // Cut at the first NUL and widened from UTF-8; a text that is not UTF-8 is logged and search
    // is not run.
    auto wide = platform::utf8_to_utf32(text.substr(0, text.find('\0')));
    if (!wide) {
        tk_logger::write(tk_log_detail, "ole_guid_extractor::ctor(%s)", text);
        return;
    }
    text_ = tk_trim(*wide);
    search();
}

ole_guid_extractor::ole_guid_extractor(std::wstring_view text) : text_(tk_trim(text)) {
    search();
}

void ole_guid_extractor::search() {
    tk_logger::write(tk_log_detail, L"ole_guid_extractor::ctor(%s)", text_);
    // Of the lengths 36 to 45 let through here, only 40 ("guid" and a bare GUID) and 42 (with
    // braces) can pass the checks below.
    if (text_.size() < 36) {
        tk_logger::write(tk_log_detail, "Text is too short for GUID");
        return;
    }
    if (text_.size() > 45) {
        tk_logger::write(tk_log_detail, "Text is too long for GUID");
        return;
    }
    auto lower = text_.find(L"guid");
    auto upper = text_.find(L"GUID");
    tk_logger::write(tk_log_detail, "Locating 'guid' (%d : %d)",
                     lower == std::wstring::npos ? -1 : static_cast<int>(lower),
                     upper == std::wstring::npos ? -1 : static_cast<int>(upper));
    // The word opens the text, and the GUID, bare or in braces, is all the rest.
    if (lower != 0 && upper != 0)
        return;
    // Only "guid" or "GUID" at the very start counts, so "Guid" is refused; after it comes either
    // a 36-character GUID or one in braces, 38 characters with both braces.
    std::wstring_view rest = std::wstring_view(text_).substr(4);
    std::size_t start = 4;
    if (!rest.empty() && rest.front() == L'{') {
        if (rest.size() != 38 || rest.back() != L'}')
            return;
        rest = rest.substr(1, 36);
        start = 5;
    }
    if (rest.size() != 36)
        return;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        wchar_t c = rest[i];
        // Dashes sit at offsets 8, 13, 18 and 23, giving groups of 8, 4, 4, 4 and 12 hexadecimal
        // digits of either case.
        bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        if (dash_place ? c != L'-' : !hex)
            return;
    }
    tk_logger::write(tk_log_detail, "GUID is valid");
    // position_ is where the 36 characters start in text_: 4 after the bare prefix, 5 after the
    // opening brace.
    position_ = static_cast<int>(start);
    valid_ = true;
}

std::wstring ole_guid_extractor::get_guid() const {
    // Empty unless search accepted the text; the prefix and braces are never part of the result.
    return valid_ ? text_.substr(static_cast<std::size_t>(position_), 36) : std::wstring();
}

std::string ole_guid_extractor::get_narrow_guid() const {
    std::wstring g = get_guid();
    return std::string(g.begin(), g.end());  // hexadecimal digits and dashes only
}
