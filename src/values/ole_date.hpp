#pragma once
// ole_date: a date, a time or a date and time read from any of the text
// forms that reach the engine, printed back in the one form MySQL reads.
// ole_guid_extractor: the GUID of a text written as guid{...}.
//
// Forms read, tried in this order (blanks around are ignored, and a final
// AM or PM, in any case, turns a 12-hour time into a 24-hour one):
//  - 14 digits YYYYMMDDhhmmss, 8 digits YYYYMMDD;
//  - a time h:mm[:ss[.fff]];
//  - three numbers separated by '-', '/' or '.' (the same both times),
//    optionally followed by blanks and a time. The year is the first number
//    when it has three or more digits (2026-12-14), the last one when that
//    has (14-12-2026, the form PostgreSQL tables are read in); with only
//    one- and two-digit numbers the order is year, month, day unless the
//    last number cannot be a day (05-06-75). A year written with one or two
//    digits gets a century (below 50: 2000s, else 1900s); a year written
//    with four digits is that year (0005 is year 5);
//  - the US English forms of values/ole_date_us.hpp.
// A time is h:mm, h:mm:ss, or h:mm:ss followed by a fraction (".05" is 50
// ms, ".000001" one microsecond; digits after the sixth are dropped) or by a
// blank and three digits of milliseconds or six of microseconds
// (PostgreSQL's "HH24:MI:SS MS" and "HH24:MI:SS US"), optionally followed by
// a UTC offset (+01, -08:00), which is not applied: PostgreSQL already gives
// the time in the session's time zone.
//
// Valid values: years 1 to 9999 with real month lengths (leap years of the
// Gregorian calendar), hours 0 to 23, minutes and seconds 0 to 59,
// milliseconds and microseconds 0 to 999. 24:00:00 is valid as a time of day; with a date it
// becomes 00:00:00 of the next day.

#include <cstdint>
#include <string>
#include <string_view>

#include "values/ole_types.hpp"

class ole_variant;

class ole_date {
  public:
    static constexpr int kind_invalid = 0;
    static constexpr int kind_date_time = 1;
    static constexpr int kind_date = 2;
    static constexpr int kind_time = 3;

    // Parses the text; a text that no form reads leaves kind_invalid.
    explicit ole_date(std::string_view text);
    // The same for wide text; text without a UTF-8 form is invalid.
    explicit ole_date(std::wstring_view text);
    // Kind date and time refined by refine_type (a midnight becomes a date,
    // a zero date a time). The record is taken as it is, not validated.
    explicit ole_date(const ole_systemtime& date_time);

    bool is_valid() const;
    // A VT_DATE value holding the record.
    ole_variant to_variant() const;
    // Date and time "YYYY-MM-DD hh:mm:ss", with the fraction when it is not
    // 0 and asked for: ".mmm" (three digits), or six digits when the
    // microseconds are not 0; a date "YYYY-MM-DD" (also a
    // date and time at exactly midnight while date_only_at_midnight is set);
    // a time "0000-00-00 hh:mm:ss[.mmm]"; an invalid value "".
    std::string to_string(bool with_milliseconds) const;
    // The same, but a time prints without the zero date: "hh:mm:ss[.mmm]".
    std::wstring to_wstring(bool with_milliseconds) const;

    // Steps of the parse, public as the writers of defaults use them.
    // import_from_string reads a trimmed text without AM/PM; true when the
    // result is valid, else the record is zero and the kind invalid.
    bool import_from_string(std::string_view text);
    // The seconds of a time with their fraction: "05", "05.05", "59 123".
    // False (the record unchanged) for any other text; a null text is an
    // internal error.
    bool process_milliseconds(const char* seconds);
    // A zero date makes a time; a date at exactly 00:00:00.000 a date.
    void refine_type();

    // The fixed forms PostgreSQL is asked for, read without trying any
    // other: "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.f]" and "hh:mm:ss[.f]" with
    // one to six fraction digits; a time may be 24:00:00. True with `out`
    // and `kind` set when the text is one of them and valid; false (both
    // unchanged) for any other text, which the full parser then reads.
    static bool read_iso(std::string_view text, ole_systemtime& out, int& kind);

    int kind() const noexcept { return kind_; }
    // Callers that know the column's kind (date, time, date and time) set it.
    void set_kind(int kind) noexcept { kind_ = kind; }
    const ole_systemtime& date_time() const noexcept { return time_; }
    bool date_only_at_midnight() const noexcept { return date_only_at_midnight_ != 0; }
    void set_date_only_at_midnight(bool on) noexcept { date_only_at_midnight_ = on ? 1 : 0; }

  private:
    void parse(std::string_view text);
    bool read_time(std::string_view text);
    bool read_date_format(std::string_view text, char separator);
    bool finish(int kind);
    void clear() noexcept;
    std::string print(bool with_milliseconds, bool time_with_zero_date) const;

    std::uint8_t date_only_at_midnight_ = 1;
    int kind_ = kind_invalid;
    ole_systemtime time_{};
    bool clock_read_ = false;  // the text held a time of day
};

// Finds the GUID of a text that is wholly the word guid or GUID followed by
// a GUID of 8-4-4-4-12 hexadecimal digits, bare or in braces. Any other text,
// even one that contains such a GUID among other words, is not valid, so
// that user text is never rewritten.
class ole_guid_extractor {
  public:
    // Narrow text is UTF-8; text that is not valid UTF-8 is not valid here.
    explicit ole_guid_extractor(std::string_view text);
    explicit ole_guid_extractor(std::wstring_view text);

    bool is_valid() const noexcept { return valid_; }
    // Position of the GUID's first digit in the trimmed text, -1 when not valid.
    int position() const noexcept { return position_; }
    // The 36 characters of the GUID, without braces; empty when not valid.
    std::wstring get_guid() const;
    std::string get_narrow_guid() const;

  private:
    void search();

    int position_ = -1;
    std::wstring text_;
    bool valid_ = false;
};
