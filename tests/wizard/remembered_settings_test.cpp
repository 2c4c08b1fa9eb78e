// The settings the wizard remembers between its runs, as tovrel's entry
// reads them when it starts and saves them when it ends, with a settings
// file that can be read but not written, one that cannot be read, and a
// folder in its place.

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "converter/conv_fixture.hpp"
#include "gui2/g_err_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "gui2/gui_fixture.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_entry.hpp"

using namespace gui_test;

namespace {

constexpr const char* remembered = "# Tarnwell settings 1\ntext pgshost=db.example\n";

// The PostgreSQL page's host as the wizard shows it, one Next after the
// welcome page.
std::wstring host_shown(wxDialog& wizard) {
    wizard_shell::instance().next_or_back(true);
    auto* entry = dynamic_cast<wxTextEntry*>(wizard.FindWindow(tvr_host_id));
    return entry ? entry->GetValue().ToStdWstring() : L"<no host field>";
}

// A text field of the wizard's current page.
std::wstring text_of(wxDialog& wizard, int id) {
    auto* entry = dynamic_cast<wxTextEntry*>(wizard.FindWindow(id));
    return entry ? entry->GetValue().ToStdWstring() : L"<no field>";
}

struct remembered_settings : gui_fixture {
    conv_test::private_config config;
    gui_error_handler handler{error_items_mysql_count, error_items_mysql};
};

// Each case: the settings file as it is when the wizard starts; the host
// the PostgreSQL page shows (the remembered one, or the default); what the
// user is told when the wizard starts and when it ends (empty: nothing).
TEST_F(remembered_settings, what_cannot_be_read_or_saved_is_told_once_with_the_file) {
    const std::string file = config.settings_file();
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    auto immutable = [](const std::string& path, bool on) {
        return std::system(("chattr " + std::string(on ? "+i '" : "-i '") + path + "' 2>/dev/null")
                               .c_str()) == 0;
    };
    struct settings_case {
        const char* what;
        std::function<bool()> make;  // false: the case cannot be made here
        std::string host;
        std::string at_start;
        std::string at_end;
    };
    const settings_case cases[] = {
        {"a file that may be read, not written",
         [&] {
             write_file(file, remembered);
             return immutable(file, true);
         },
         "db.example", "", "it may not be written (Operation not permitted)"},
        {"garbage bytes",
         [&] {
             write_file(file, std::string("\x7f"
                                          "ELF\x02\x01\x01\x00\xff\xfe",
                                          10));
             return true;
         },
         "", "it is damaged or it is not a settings file of this program",
         "it is damaged or it is not a settings file of this program"},
        {"a truncated file",
         [&] {
             write_file(file, "# Tarnwell settings 1\ntext pgshost=db.exa");
             return true;
         },
         "", "it is damaged or it is not a settings file of this program",
         "it is damaged or it is not a settings file of this program"},
        {"a folder in its place",
         [&] {
             std::filesystem::create_directory(file);
             return true;
         },
         "", "a folder is in its place", "a folder is in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (!c.make()) {
            // chattr needs root and a file system that keeps the flag; the
            // converter's tests cover a read-only file without root's rights.
            std::cout << "[ SKIPPED  ] " << c.what << ": chattr is refused here\n";
            continue;
        }
        hook.shown.clear();
        if (!c.at_start.empty())
            hook.script.push_back({wxID_OK});
        std::wstring host = L"<not seen>";
        hook.script.push_back({wxID_CANCEL,
                               [&](wxDialog& d) {
                                   host = host_shown(d);
                                   pump(20);
                                   EXPECT_TRUE(screenshot(&d, "postgresql"));
                               },
                               true});
        if (!c.at_end.empty())
            hook.script.push_back({wxID_OK});
        EXPECT_EQ(tvr_run(L""), tvr_exit_ok);
        immutable(file, false);

        std::vector<std::wstring> messages;
        for (const auto& d : hook.shown)
            if (d.kind == "message")
                messages.push_back(d.text);
        std::vector<std::wstring> expected;
        if (!c.at_start.empty())
            expected.push_back(L"The remembered settings could not be read from '" +
                               tk_utf8_to_unicode(file) + L"': " + tk_utf8_to_unicode(c.at_start) +
                               L". The wizard starts with its default settings.");
        if (!c.at_end.empty())
            expected.push_back(L"The settings could not be saved in '" + tk_utf8_to_unicode(file) +
                               L"': " + tk_utf8_to_unicode(c.at_end) +
                               L". They will not be offered at the next start.");
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(host, tk_utf8_to_unicode(c.host));
        EXPECT_TRUE(hook.script.empty());
        hook.script.clear();
    }
}

// The file as the wizard leaves it on a plain start and end: written, and
// read back by the next start, without a word.
TEST_F(remembered_settings, a_sound_file_is_read_and_saved_silently) {
    std::filesystem::create_directories(
        std::filesystem::path(config.settings_file()).parent_path());
    write_file(config.settings_file(), remembered);
    for (int start = 0; start < 2; ++start) {
        hook.shown.clear();
        std::wstring host;
        hook.script.push_back({wxID_CANCEL, [&](wxDialog& d) { host = host_shown(d); }, true});
        EXPECT_EQ(tvr_run(L""), tvr_exit_ok);
        EXPECT_EQ(host, L"db.example");
        EXPECT_EQ(hook.shown.size(), 1u) << "the wizard only";
    }
}

// Passwords saved by another user (here: under another key) cannot be
// opened: each is named in words at the start, in a message box, and the
// wizard goes on with that field empty for the user to fill; the other
// settings are read. It used to ask Continue or Abort, and Abort ended the
// program before any window.
TEST_F(remembered_settings, a_stored_password_that_cannot_be_opened_is_told_and_left_empty) {
    {
        tovrel_convertor before(converter_form::gui);
        before.store_pgs_settings("db.example", "pg-user", "pg-secret", 5999);
        before.store_mysql_settings("my.example", "my-user", "my-secret", "3307");
    }
    // Another user's key.
    write_file(config.dir().file("Quillmere/Tarnwell/key"), std::string(32, 'k'));
    hook.script.push_back({wxID_OK});
    hook.script.push_back({wxID_OK});
    std::wstring pg_password = L"<not seen>", pg_host;
    std::string my_password = "<not seen>", my_host;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog& d) {
                               pg_host = host_shown(d);
                               pg_password = text_of(d, tvr_password_id);
                               pump(20);
                               EXPECT_TRUE(screenshot(&d, "postgresql"));
                               // The MySQL page comes after a connection.
                               const auto& c = tovrel_convertor::instance();
                               my_host = c.mysql_converter_impl::host;
                               my_password = c.mysql_converter_impl::password;
                           },
                           true});
    EXPECT_EQ(tvr_run(L""), tvr_exit_ok);
    std::vector<std::wstring> messages;
    for (const auto& d : hook.shown)
        if (d.kind == "message")
            messages.push_back(d.text);
    const std::wstring unreadable =
        L" cannot be read by this user (it was saved by another user or is damaged). Enter the "
        L"password again.";
    EXPECT_EQ(messages,
              (std::vector<std::wstring>{L"The stored MySQL password" + unreadable,
                                         L"The stored PostgreSQL password" + unreadable}));
    EXPECT_EQ(pg_host, L"db.example");
    EXPECT_EQ(pg_password, L"");
    EXPECT_EQ(my_host, "my.example");
    EXPECT_EQ(my_password, "");
}

}  // namespace
