/*
 * Tests ole_date, which reads a date, time or date-time text into a record with a kind, and
 * ole_guid_extractor, which pulls a GUID out of a guid-prefixed text. The rows show the kinds by
 * number: 1 for a date and time, 2 for a date and 3 for a time. The narrow print always carries a
 * date part, using 0000-00-00 for a time, while the wide print of a time shows the time alone.
 * Reparsing either print must give that same print back.
 */
#include "values/ole_date.hpp"

#include <gtest/gtest.h>

#include "values/ole_var.hpp"

namespace {

TEST(Date, ReadsEveryFormAndPrintsTheCanonicalOne) {
    // narrow and wide hold the expected to_string(true) and to_wstring(true) results.
    struct row {
        const char* text;
        int kind;
        const char* narrow;
        const wchar_t* wide;
    };
    // A midnight with no fraction reads as a date, and 24:00:00 after a date moves it to the next
    // day. An offset after the time is dropped without shifting the time. A fraction keeps up to
    // six digits and prints at least three, so .5 becomes .500. Two-digit years vary with their
    // place: 05-06-07 gives 2005-06-07, but 05-06-75 gives 1975-06-05.
    const row rows[] = {
        // PostgreSQL tables, read as to_char(..., 'DD-MM-YYYY HH24:MI:SS MS')
        {"14-12-2026 10:11:12 345", 1, "2026-12-14 10:11:12.345", L"2026-12-14 10:11:12.345"},
        {"29-02-2024 23:59:59 123", 1, "2024-02-29 23:59:59.123", L"2024-02-29 23:59:59.123"},
        {"01-01-2024 00:00:00 000", 2, "2024-01-01", L"2024-01-01"},
        {"01-01-2024 00:00:00 005", 1, "2024-01-01 00:00:00.005", L"2024-01-01 00:00:00.005"},
        {"02-03-0005 08:00:00 000", 1, "0005-03-02 08:00:00", L"0005-03-02 08:00:00"},
        {"00-00-0000 10:30:00 000", 3, "0000-00-00 10:30:00", L"10:30:00"},  // a time column
        // PostgreSQL query results (DateStyle ISO)
        {"2024-02-29 23:59:59.123", 1, "2024-02-29 23:59:59.123", L"2024-02-29 23:59:59.123"},
        {"2024-02-29 23:59:59.123456", 1, "2024-02-29 23:59:59.123456",
         L"2024-02-29 23:59:59.123456"},
        {"29-02-2024 23:59:59 000001", 1, "2024-02-29 23:59:59.000001",
         L"2024-02-29 23:59:59.000001"},
        {"2024-02-29 23:59:59.5+01", 1, "2024-02-29 23:59:59.500", L"2024-02-29 23:59:59.500"},
        {"2024-02-29 23:59:59+05:30", 1, "2024-02-29 23:59:59", L"2024-02-29 23:59:59"},
        {"10:30:00-08", 3, "0000-00-00 10:30:00", L"10:30:00"},
        {"2026-12-14", 2, "2026-12-14", L"2026-12-14"},
        {"2026-12-14 00:00:00", 2, "2026-12-14", L"2026-12-14"},
        {"0001-01-01", 2, "0001-01-01", L"0001-01-01"},
        {"0099-12-31", 2, "0099-12-31", L"0099-12-31"},
        {"9999-12-31 23:59:59.999", 1, "9999-12-31 23:59:59.999", L"9999-12-31 23:59:59.999"},
        {"02-03-0005", 2, "0005-03-02", L"0005-03-02"},
        {"24:00:00", 3, "0000-00-00 24:00:00", L"24:00:00"},
        {"2024-02-28 24:00:00", 2, "2024-02-29", L"2024-02-29"},
        {"2024-12-31 24:00:00", 2, "2025-01-01", L"2025-01-01"},
        // digits only, times, separators, two-digit years
        {"20261214", 2, "2026-12-14", L"2026-12-14"},
        {"20261214101112", 1, "2026-12-14 10:11:12", L"2026-12-14 10:11:12"},
        {"10:30", 3, "0000-00-00 10:30:00", L"10:30:00"},
        {"10:30:15.250", 3, "0000-00-00 10:30:15.250", L"10:30:15.250"},
        {"10:30:05.05", 3, "0000-00-00 10:30:05.050", L"10:30:05.050"},
        {"10:30:05.005", 3, "0000-00-00 10:30:05.005", L"10:30:05.005"},
        {"2026/12/14 03:04:05", 1, "2026-12-14 03:04:05", L"2026-12-14 03:04:05"},
        {"14.12.2026", 2, "2026-12-14", L"2026-12-14"},
        {"05-06-07", 2, "2005-06-07", L"2005-06-07"},
        {"75-06-07", 2, "1975-06-07", L"1975-06-07"},
        {"05-06-75", 2, "1975-06-05", L"1975-06-05"},
        // AM and PM
        {"2026/12/14 03:04:05 PM", 1, "2026-12-14 15:04:05", L"2026-12-14 15:04:05"},
        {"12:00 PM", 3, "0000-00-00 12:00:00", L"12:00:00"},
        {"12:00 AM", 3, "0000-00-00 00:00:00", L"00:00:00"},
        {"12:30:00am", 3, "0000-00-00 00:30:00", L"00:30:00"},
        {"11:59 pm", 3, "0000-00-00 23:59:00", L"23:59:00"},
        // US English forms
        {"12/14/2026 03:04:05", 1, "2026-12-14 03:04:05", L"2026-12-14 03:04:05"},
        {"12/14/2026 3:04 PM", 1, "2026-12-14 15:04:00", L"2026-12-14 15:04:00"},
        {"Dec 14, 2026", 2, "2026-12-14", L"2026-12-14"},
        {"14 December 2026 10:00", 1, "2026-12-14 10:00:00", L"2026-12-14 10:00:00"},
        {"Monday, December 14, 2026", 2, "2026-12-14", L"2026-12-14"},
        {"14-Sep-99", 2, "1999-09-14", L"1999-09-14"},
    };
    // The variant print and both reparses are compared with the narrow and wide prints, so a
    // record that prints canonically must print the same way again.
    for (const auto& r : rows) {
        ole_date d{std::string_view(r.text)};
        ASSERT_TRUE(d.is_valid()) << r.text;
        EXPECT_EQ(d.kind(), r.kind) << r.text;
        EXPECT_EQ(d.to_string(true), r.narrow) << r.text;
        EXPECT_EQ(d.to_wstring(true), r.wide) << r.text;
        // What the record holds prints the same when made a value, and the
        // writers' second parse of either print gives it back unchanged.
        EXPECT_EQ(d.to_variant().to_string(), r.narrow) << r.text;
        EXPECT_EQ(ole_date(std::string_view(r.narrow)).to_string(true), r.narrow) << r.text;
        EXPECT_EQ(ole_date(std::wstring_view(r.wide)).to_wstring(true), r.wide) << r.text;
    }
}

// Each refused text must leave an invalid record that prints as empty text and holds a default
// ole_systemtime. The list covers out-of-range fields, trailing words and half-finished forms
// alike.
TEST(Date, RefusesTextsOutsideTheForms) {
    for (const char* text : {
             "",
             "abc",
             "2026",
             "10:3",
             "2026-13-01",
             "2023-02-29",
             "2024-04-31",
             "0000-01-01",
             "10000-01-01",
             "25:00",
             "24:00:01",
             "10:60",
             "10:30:60",
             "13:00 PM",
             "00:30 PM",
             "2026-12-14 PM",
             "2026-12-14abc",
             "2026-12-14 10:11:12 x",
             "29-02-2024 23:59:59 12",
             "2026-12/14",
             "0044-03-15 BC",
             "10:30:15.",
             "12/14",
             "Dec 2026",
             "Smarch 3, 2026",
             "2026-12-14 10:11:12+5",
             "99999999999999",
             "infinity",
             "2026-12-14 10:11:12.5.5",
         }) {
        ole_date d{std::string_view(text)};
        EXPECT_FALSE(d.is_valid()) << text << " read as " << d.to_string(true);
        EXPECT_EQ(d.to_string(true), "") << text;
        EXPECT_EQ(d.date_time(), ole_systemtime{}) << text;
    }
    // A lone high surrogate makes a wide text invalid even though a valid date follows it.
    EXPECT_FALSE(ole_date(std::wstring_view(L"\xD800 2026-12-14")).is_valid());
}

// Records here are built from an ole_systemtime whose fields run year, month, day of week, day,
// hour, minute, second, milliseconds. A zero time makes the kind a date and a zero date makes it a
// time. Any other time, even 5 ms after midnight, makes it a date-time.
TEST(Date, RecordsFromOutsideRefineTheirKind) {
    struct row {
        ole_systemtime time;
        int kind;
        const char* narrow;
    };
    const row rows[] = {
        {{2026, 12, 0, 14, 0, 0, 0, 0}, 2, "2026-12-14"},
        {{2026, 12, 0, 14, 0, 0, 0, 5}, 1, "2026-12-14 00:00:00.005"},
        {{2026, 12, 0, 14, 9, 8, 7, 120}, 1, "2026-12-14 09:08:07.120"},
        {{0, 0, 0, 0, 9, 8, 7, 0}, 3, "0000-00-00 09:08:07"},
        {{5, 1, 0, 2, 0, 0, 0, 0}, 2, "0005-01-02"},  // no century for a year given as a number
    };
    for (const auto& r : rows) {
        ole_date d(r.time);
        EXPECT_EQ(d.kind(), r.kind) << r.narrow;
        EXPECT_EQ(d.to_string(true), r.narrow);
    }
    // Setting the date-time kind alone still prints a midnight as a date. Only
    // set_date_only_at_midnight(false) brings the zero time into the print.
    ole_date midnight(ole_systemtime{2026, 12, 0, 14, 0, 0, 0, 0});
    midnight.set_kind(ole_date::kind_date_time);
    EXPECT_EQ(midnight.to_string(true), "2026-12-14");
    midnight.set_date_only_at_midnight(false);
    EXPECT_EQ(midnight.to_string(true), "2026-12-14 00:00:00");
    // Passing false drops the milliseconds, and the date kind drops the time altogether.
    ole_date stamp(std::string_view("2026-12-14 10:11:12.345"));
    EXPECT_EQ(stamp.to_string(false), "2026-12-14 10:11:12");
    stamp.set_kind(ole_date::kind_date);
    EXPECT_EQ(stamp.to_string(true), "2026-12-14");
}

// The parse steps can be called on their own against a record already read.
TEST(Date, ParseStepsKeepTheirContracts) {
    ole_date d(std::string_view("2024-02-29 10:00:00"));
    EXPECT_EQ(d.date_time().day_of_week, 4);  // a Thursday
    // A null text breaks the precondition and throws rather than returning false.
    EXPECT_THROW(d.process_milliseconds(nullptr), tk_mail_assertion);
    // 07.25 sets the second to 7 and reads the fraction .25 as 250 milliseconds. A comma is
    // refused and leaves the milliseconds as they were.
    EXPECT_TRUE(d.process_milliseconds("07.25"));
    EXPECT_EQ(d.date_time().second, 7);
    EXPECT_EQ(d.date_time().milliseconds, 250);
    EXPECT_FALSE(d.process_milliseconds("7,5"));
    EXPECT_EQ(d.date_time().milliseconds, 250);
    // import_from_string refills the same record, and a failed read sets its kind to invalid.
    EXPECT_TRUE(d.import_from_string("2026-12-14"));
    EXPECT_EQ(d.kind(), ole_date::kind_date);
    EXPECT_FALSE(d.import_from_string("nonsense"));
    EXPECT_EQ(d.kind(), ole_date::kind_invalid);
    // Blanks around the text are ignored.
    EXPECT_EQ(ole_date(std::wstring_view(L" 2026-12-14 ")).to_string(true), "2026-12-14");
}

// Only guid or GUID may lead, not a mixed case. Braces are optional but must pair, and only blanks
// may surround the whole text. position is where the GUID starts, after the prefix and any brace.
// It is -1 when the text is invalid, and get_guid then gives empty text.
TEST(Guid, OnlyATextThatIsWhollyAGuidIsRewritten) {
    const std::wstring guid = L"6F9619FF-8B86-D011-B42D-00C04FC964FF";
    struct row {
        std::wstring text;
        int position;  // -1: not valid
    };
    const row rows[] = {
        {L"guid{" + guid + L"}", 5},
        {L"GUID{" + guid + L"}", 5},
        {L"guid" + guid, 4},
        {L"  guid{" + guid + L"}  ", 5},
        {L"{" + guid + L"}", -1},
        {guid, -1},
        {L"Guid{" + guid + L"}", -1},
        {L"guid{" + guid, -1},
        {L"guid{" + guid + L"}}", -1},
        {L"guid{{" + guid + L"}", -1},
        {L"guid " + guid, -1},
        {L"my guid{" + guid + L"}", -1},
        {L"guid{" + guid + L"} ok", -1},
        {L"guid{6F9619FF-8B86-D011-B42D-00C04FC964FG}", -1},
        {L"guid{6F9619FF8-B86-D011-B42D-00C04FC964FF}", -1},
        {L"guid", -1},
    };
    for (const auto& r : rows) {
        ole_guid_extractor g{std::wstring_view(r.text)};
        EXPECT_EQ(g.is_valid(), r.position >= 0) << std::string(r.text.begin(), r.text.end());
        EXPECT_EQ(g.position(), r.position);
        EXPECT_EQ(g.get_guid(), r.position >= 0 ? guid : L"");
    }
    // A narrow text keeps the GUID's letter case as given, and a byte that is not UTF-8 makes it
    // invalid.
    ole_guid_extractor narrow(std::string_view("guid{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    EXPECT_EQ(narrow.get_narrow_guid(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_FALSE(ole_guid_extractor(std::string_view("guid{\xFF}")).is_valid());
}

}  // namespace
