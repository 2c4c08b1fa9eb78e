// The platform helpers of the error dialog and the start-up check.

#include <wx/clipbrd.h>
#include <wx/platinfo.h>

#include "gui2/g_platform.hpp"
#include "gui_fixture.hpp"
#include "tk/tk_dllver.hpp"

using namespace gui_test;

// The expected link shows the rules: spaces become %20, each reserved character of the body is
// percent-encoded, a bare newline becomes CRLF (%0D%0A) while an existing CRLF stays one CRLF, and
// a known time adds a blank line and then year/month/day hour:minute with no zero padding.
TEST(bug_report_url, encodes_every_part_of_the_link) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    // tm_mon counts from 0 and tm_year from 1900, so the link shows a month one above this field
    // and the full year.
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    EXPECT_EQ(bug_report_url("support@quillmere.com", "Tool 1.0", "a&b=c?d#e\nline 2 100%", when),
              "mailto:support@quillmere.com?subject=Bug%20report%20on%20Tool%201.0"
              "&body=a%26b%3Dc%3Fd%23e%0D%0Aline%202%20100%25%0D%0A%0D%0A2026%2F3%2F7%209%3A5");
    // Non-ASCII text travels as percent-encoded UTF-8; no date when the clock is unknown.
    EXPECT_EQ(bug_report_url("a b@x.org", "", "\xC3\xA9\r\n", std::nullopt),
              "mailto:a%20b@x.org?subject=Bug%20report%20on%20&body=%C3%A9%0D%0A");
}

// The process-wide opener and support address are put back before the ASSERT, so a failed check
// cannot leave them changed for later tests.
TEST_F(gui_fixture, send_bug_hands_the_link_to_the_opener) {
    auto saved = mail_opener();
    std::vector<std::string> opened;
    mail_opener() = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    set_support_address("help@example.org");
    tk_send_bug("Tool 1.0", "it broke");
    // An opener that throws must not escape tk_send_bug; it records nothing, so only the first
    // send is in `opened`.
    mail_opener() = [](const std::string&) -> bool { throw std::runtime_error("no mailer"); };
    EXPECT_NO_THROW(tk_send_bug("Tool 1.0", "it broke"));
    mail_opener() = saved;
    set_support_address("support@quillmere.com");
    ASSERT_EQ(opened.size(), 1u);
    // rfind(..., 0) == 0 checks a prefix only, because the body also gets the current time
    // appended.
    EXPECT_EQ(
        opened[0].rfind(
            "mailto:help@example.org?subject=Bug%20report%20on%20Tool%201.0&body=it%20broke", 0),
        0u);
}

TEST_F(gui_fixture, clipboard_holds_the_text_after_the_copy) {
    tk_copy_to_clipboard2(L"Internal error: \xE9t\xE9 \U0001F600");
    // The locker opens the clipboard for this scope, and `!lock` is true when it could not be
    // opened.
    wxClipboardLocker lock;
    ASSERT_FALSE(!lock);
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    EXPECT_EQ(data.GetText().ToStdWstring(), L"Internal error: \xE9t\xE9 \U0001F600");
}

TEST_F(gui_fixture, dll_version_reads_the_toolkit_library) {
    const wxPlatformInfo& info = wxPlatformInfo::Get();
    // The expected value packs the major version into the high 16 bits and the minor into the low
    // 16, so major 3 and minor 0 give 3 << 16 = 196608.
    std::uint32_t gtk = static_cast<std::uint32_t>(info.GetToolkitMajorVersion()) << 16 |
                        static_cast<std::uint32_t>(info.GetToolkitMinorVersion());
    EXPECT_EQ(get_dll_version(L"libgtk-3.so.0"), gtk);
    EXPECT_GE(get_dll_version(L"libgtk-3.so.0"), 3u << 16);
    // Zero stands for a library that cannot be loaded, and also for one that loads without the
    // version exports.
    EXPECT_EQ(get_dll_version(L"libtarnwell-no-such-library.so"), 0u);
    EXPECT_EQ(get_dll_version(L"libc.so.6"), 0u) << "a library without the version exports";
}
