/*
 * Reads US English date texts without any locale. The text splits at blanks and commas into
 * tokens: a token holding a colon is read as the one clock time, and each other token splits at
 * one kind of '/', '-' or '.' into parts. A part is then read as a number, as at most one month
 * name, or as an optional weekday name that comes first. Once all tokens are read, their count and
 * digit lengths decide which numbers are year, month and day, and a short year gets a century.
 * Fields are only capped to what the 16-bit record holds; real ranges are left to the caller.
 */
#include "values/ole_date_us.hpp"

#include <array>
#include <string>
#include <vector>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Lowers ASCII letters only; other bytes pass unchanged, so a word with non-ASCII letters never
// matches a name.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// 1 to 12, or 0 when the word is not a month.
int month_of(std::string_view word) {
    // A word matches a whole name or its first three letters: "Dec" and "DECEMBER" both give 12,
    // "May" is both at once, and "Sept" is the only four-letter short form taken.
    static constexpr std::array<const char*, 12> names = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    std::string w = lower(word);
    if (w == "sept")
        return 9;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string_view full = names[i];
        if (w == full || (w.size() == 3 && full.substr(0, 3) == w))
            return static_cast<int>(i) + 1;
    }
    return 0;
}

bool is_weekday(std::string_view word) {
    // The same matching as month_of: "Thu" and "thursday" match, "Thur" does not.
    static constexpr std::array<const char*, 7> names = {
        "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    std::string w = lower(word);
    for (std::string_view full : names)
        if (w == full || (w.size() == 3 && full.substr(0, 3) == w))
            return true;
    return false;
}

// digits counts leading zeros too, so "0005" has four digits and with_century keeps it as year 5.
struct number {
    int value = 0;
    std::size_t digits = 0;
};

// Up to six digits: more cannot be a day, a month or a year we can hold.
bool read_number(std::string_view s, number& n) {
    if (s.empty() || s.size() > 6)
        return false;
    n = number{};
    for (char c : s) {
        if (!is_digit(c))
            return false;
        n.value = n.value * 10 + (c - '0');
    }
    n.digits = s.size();
    return true;
}

// h:mm[:ss[.fff]]; digits beyond the third of the fraction are dropped.
bool read_clock(std::string_view s, ole_systemtime& out) {
    std::size_t i = 0;
    // field reads at most two digits and succeeds with at least min_digits, so hours take one or
    // two digits and minutes and seconds exactly two; "123:00" fails because the '3' is left where
    // a ':' is needed.
    auto field = [&](std::size_t min_digits, int& value) {
        std::size_t start = i;
        value = 0;
        while (i < s.size() && is_digit(s[i]) && i - start < 2)
            value = value * 10 + (s[i++] - '0');
        return i - start >= min_digits;
    };
    int h = 0, m = 0, sec = 0, ms = 0;
    if (!field(1, h) || i >= s.size() || s[i++] != ':' || !field(2, m))
        return false;
    if (i < s.size()) {
        if (s[i++] != ':' || !field(2, sec))
            return false;
        if (i < s.size()) {
            // After the seconds only a '.' with at least one digit may follow; any other
            // character, or a bare '.', fails the token.
            if (s[i++] != '.' || i >= s.size())
                return false;
            // scale goes 100, 10, 1, then 0, so ".05" gives 50 and ".1239" gives 123, the fourth
            // digit adding nothing.
            int scale = 100;
            for (; i < s.size(); ++i) {
                if (!is_digit(s[i]))
                    return false;
                ms += (s[i] - '0') * scale;
                scale /= 10;
            }
        }
    }
    out.hour = static_cast<std::uint16_t>(h);
    out.minute = static_cast<std::uint16_t>(m);
    out.second = static_cast<std::uint16_t>(sec);
    out.milliseconds = static_cast<std::uint16_t>(ms);
    return true;
}

int with_century(const number& year) {
    // 49 becomes 2049 and 50 becomes 1950; three or more written digits keep their value.
    if (year.digits > 2)
        return year.value;
    return year.value < 50 ? year.value + 2000 : year.value + 1900;
}

}  // namespace

bool ole_read_us_date(std::string_view text, ole_systemtime& out, bool& has_time) {
    // Both outputs are reset first, so fields the text does not give stay zero.
    out = ole_systemtime{};
    has_time = false;
    std::vector<number> numbers;
    int month = 0;
    bool weekday = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == ',') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != ',')
            ++i;
        std::string_view token = text.substr(start, i - start);
        // Any token with a colon is the clock; a second clock token fails the whole text.
        if (token.find(':') != std::string_view::npos) {
            if (has_time || !read_clock(token, out))
                return false;
            has_time = true;
            continue;
        }
        // A token such as 12/14/2026 or 14-Dec-2026 splits into its parts,
        // at one kind of separator.
        if (auto sep = token.find_first_of("/-."); sep != std::string_view::npos) {
            // Every separator in the token must be the first one found, so "12/14-2026" is
            // refused.
            for (char c : token)
                if ((c == '/' || c == '-' || c == '.') && c != token[sep])
                    return false;
        }
        std::size_t p = 0;
        // p <= size keeps the part after the last separator; a trailing or doubled separator gives
        // an empty part, which fails.
        while (p <= token.size()) {
            std::size_t q = token.find_first_of("/-.", p);
            if (q == std::string_view::npos)
                q = token.size();
            std::string_view part = token.substr(p, q - p);
            number n;
            if (part.empty())
                return false;
            if (is_digit(part.front())) {
                if (!read_number(part, n))
                    return false;
                numbers.push_back(n);
            } else if (is_alpha(part.front())) {
                // Only one month name is taken; a weekday name is taken once and only before any
                // number or month name, as in "Mon Dec 14 2026"; any other word fails.
                if (int m = month_of(part); m != 0 && month == 0) {
                    month = m;
                } else if (is_weekday(part) && !weekday && numbers.empty() && month == 0) {
                    weekday = true;
                } else {
                    return false;
                }
            } else {
                return false;
            }
            p = q + 1;
        }
    }
    number year, day;
    // With a month name the two numbers are day and year, year first only when the first has three
    // or more digits: "Dec 14, 2026" gives day 14 and year 2026, "2026 Dec 14" the reverse.
    if (month != 0) {
        if (numbers.size() != 2)
            return false;
        bool year_first = numbers[0].digits >= 3;
        year = year_first ? numbers[0] : numbers[1];
        day = year_first ? numbers[1] : numbers[0];
    } else {
        // Without a name, three numbers are month/day/year unless the first has three or more
        // digits: "12/14/2026" is December 14, "2026.12.14" is year, month, day.
        if (numbers.size() != 3)
            return false;
        if (numbers[0].digits >= 3) {
            year = numbers[0];
            month = numbers[1].value;
            day = numbers[2];
        } else {
            month = numbers[0].value;
            day = numbers[1];
            year = numbers[2];
        }
    }
    // The caps keep the 16-bit casts below from wrapping; a month of 13 or a day of 0 still
    // passes.
    if (year.digits == 0 || year.value > 65535 || month > 65535 || day.value > 65535)
        return false;
    out.year = static_cast<std::uint16_t>(with_century(year));
    out.month = static_cast<std::uint16_t>(month);
    out.day = static_cast<std::uint16_t>(day.value);
    return true;
}
