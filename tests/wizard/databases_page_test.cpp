// The databases page and the overwrite dialog, with the test servers.

#include <wx/combobox.h>
#include <wx/radiobut.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "gui2/g_err_dlg.hpp"
#include "platform/secret.hpp"
#include "support/mysql_client.hpp"
#include "support/mysql_database.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using wizard_test::wizard_fixture;

namespace {

wxComboBox& combo(wizard_page& page) {
    return *dynamic_cast<wxComboBox*>(page.FindWindow(sel_file_page::source_id));
}

// Opens the source list with a mouse click; answers the items it held as
// it opened (nothing when it did not open).
std::optional<unsigned> drop_down(wizard_page& page, const std::string& label = "") {
    return gui_test::click_list_open(combo(page), label);
}

std::size_t count_kind(const std::vector<shown_dialog>& shown, const std::string& kind) {
    std::size_t n = 0;
    for (const auto& d : shown)
        n += d.kind == kind;
    return n;
}

bool mysql_has(const std::string& db) {
    return tarnwell::test::mysql_client().value(
               "SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" + db +
               "'") == "1";
}

}  // namespace

// The list comes from a worker behind the waiting dialog, once per visit,
// before the page shows: GTK opens no empty list, so the first mouse click
// on the arrow opens it with the names.
TEST_F(wizard_fixture, database_list_is_fetched_once_per_visit) {
    tarnwell::test::pg_database source("wiz_", "list");
    run_wizard([&] {
        walk_to_databases(true);
        EXPECT_TRUE(screenshot(&page(), "databases"));
        EXPECT_EQ(page().FindWindow(sel_file_page::dest_label_id)->GetLabel(),
                  "My&SQL database name:");
        EXPECT_FALSE(page().FindWindow(sel_file_page::browse_dest_id)->IsShown());
        const std::optional<unsigned> first = drop_down(page(), "databases-list");
        ASSERT_TRUE(first) << "the first click opened no list";
        EXPECT_EQ(*first, combo(page()).GetCount());
        EXPECT_GT(*first, 0u);
        EXPECT_EQ(drop_down(page()), first) << "no second fetch";
        EXPECT_NE(combo(page()).FindString(wxString::FromUTF8(source.name()), true), wxNOT_FOUND);
        EXPECT_EQ(combo(page()).FindString("template0", true), wxNOT_FOUND);
        pick_source(source.name());
        EXPECT_TRUE(screenshot(&page(), "databases-picked"));
        back();
        expect_list_fetch();
        expect_connect();
        next();
        ASSERT_EQ(current(), 106);
        EXPECT_EQ(combo(page()).GetValue(), wxString::FromUTF8(source.name()))
            << "a new visit lists again and keeps the text";
        const std::optional<unsigned> again = drop_down(page());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, combo(page()).GetCount());
        EXPECT_GT(*again, 0u);
    });
    EXPECT_EQ(count_kind(hook.shown, "dialog"), 6u)
        << "the wizard, two fetches, and the waits of the three connects";
}

// Picking a source proposes a destination; picking another database
// clears the selection of the one before, picking the same keeps it.
TEST_F(wizard_fixture, picking_a_source_proposes_the_destination) {
    tarnwell::test::pg_database source("wiz_", "pick");
    temp_folder dir;
    const std::string name = source.name();
    struct pick_case {
        const char* name;
        bool direct;
        std::string dest_before;
        std::string dest_after;
        std::wstring conv_src;
        bool queries_kept;
    };
    const std::string cwd = std::filesystem::current_path().string();
    const pick_case cases[] = {
        {"server mode", true, "old", name, L"other", false},
        {"dump mode, destination with a folder", false, dir.file("old.sql"),
         dir.file(name + ".sql"), L"other", false},
        {"dump mode, destination without a folder", false, "old.sql", cwd + "/" + name + ".sql",
         L"other", false},
        {"the same database again", true, "old", name, tk_utf8_to_unicode(name), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conv->direct = c.direct;
        conv->src.clear();
        conv->dest.clear();
        run_wizard([&] {
            walk_to_databases(c.direct);
            conv->src = c.conv_src;
            conv->available_queries = {{L"q", L"SELECT 1"}};
            type(sel_file_page::dest_id, c.dest_before);
            EXPECT_TRUE(drop_down(page()));
            pick_source(name);
            EXPECT_EQ(text(sel_file_page::dest_id), c.dest_after);
        });
        EXPECT_EQ(conv->available_queries.size(), c.queries_kept ? 1u : 0u);
    }
}

// Entries that are missing or wrong keep the page with their message.
TEST_F(wizard_fixture, next_checks_the_entries) {
    temp_folder dir;
    struct entry_case {
        const char* name;
        bool direct;
        std::string src;
        std::string dest;
        std::wstring message;
        // The servers are asked (behind the waiting dialog) before the
        // message.
        bool checks;
    };
    const entry_case cases[] = {
        {"no source", true, "", "x", L"You should enter PostgreSQL database name", false},
        {"no database", true, "postgres", "", L"You should enter MySQL database name", false},
        {"no dump file", false, "postgres", "", L"You should enter MySQL dump file name", false},
        {"unknown source", true, "tw_no_such_database_here", "x",
         L"PostgreSQL database does not exist", true},
        {"dump file in a missing folder", false, "postgres", dir.file("no/such/x.sql"),
         L"Destination " + tk_utf8_to_unicode(dir.file("no/such/x.sql")) +
             L" cannot be made: its folder " + tk_utf8_to_unicode(dir.file("no/such")) +
             L" does not exist.",
         true},
        {"a log file that is a folder", true, "postgres", "x",
         L"Logfile " + dir.path().wstring() + L" is a folder.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conv->direct = c.direct;
        conv->src.clear();
        conv->dest.clear();
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        run_wizard([&] {
            walk_to_databases(c.direct);
            combo(page()).ChangeValue(wxString::FromUTF8(c.src));
            type(sel_file_page::dest_id, c.dest);
            if (std::string(c.name).find("log file") != std::string::npos)
                type(sel_file_page::log_id, dir.path().string());
            if (c.checks)
                expect_database_checks();
            EXPECT_EQ(page().on_next(), page_stay);
        });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_NE(boxes()[0].find(c.message), std::wstring::npos) << wxString(boxes()[0]);
    }
}

// A log file the log writer refuses is shown on Back too, and the page stays.
TEST_F(wizard_fixture, refused_log_file_keeps_the_page_on_back) {
    temp_folder dir;
    hook.script.push_back({wxID_OK});
    run_wizard([&] {
        walk_to_databases(true);
        type(sel_file_page::log_id, dir.path().string());
        back();
        EXPECT_EQ(current(), 106);
    });
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], L"Logfile " + dir.path().wstring() + L" is a folder.");
}

// The log empties its file when it starts: a log file that is the dump
// file, by any spelling or through a link, is refused before it starts, so
// the dump file is neither created nor emptied, and nothing is asked.
TEST_F(wizard_fixture, log_file_that_is_the_dump_file_is_refused) {
    temp_folder dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string dump = dir.file("x.sql");
    struct clash_case {
        const char* name;
        std::string log;
        bool dump_exists;
    };
    const clash_case cases[] = {
        {"the same path", dump, false},
        {"another spelling", dir.file("sub/.././x.sql"), false},
        {"a link to the dump file", dir.file("link.log"), true},
    };
    std::filesystem::create_symlink(dump, dir.file("link.log"));
    conv->direct = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dump);
        if (c.dump_exists)
            std::ofstream(dump) << "keep me";
        conv->log_file.clear();
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        run_wizard([&] {
            walk_to_databases(false);
            combo(page()).ChangeValue("postgres");
            type(sel_file_page::dest_id, dump);
            type(sel_file_page::log_id, c.log);
            EXPECT_EQ(page().on_next(), page_stay);
        });
        ASSERT_EQ(boxes().size(), 1u) << "no question about the dump file";
        EXPECT_EQ(boxes()[0], tk_utf8_to_unicode("Logfile " + c.log + " is the dump file " + dump +
                                                 "; choose another log file."));
        EXPECT_EQ(std::filesystem::exists(dump), c.dump_exists);
        if (c.dump_exists) {
            std::ifstream in(dump);
            std::string content;
            std::getline(in, content);
            EXPECT_EQ(content, "keep me");
        }
    }
}

// The dump file replaces its path when the run ends: the program's own
// files (the remembered settings, the key of the stored passwords, also
// before it exists) are refused on Next, with nothing asked or written.
TEST_F(wizard_fixture, dump_file_that_is_an_own_file_is_refused) {
    // The settings file exists from the first converter on; the key may not.
    const std::string own = tk_wstring_to_string(platform::default_secret_folder().wstring());
    struct clash_case {
        const char* name;
        std::string dump;
        std::string message;
    };
    const clash_case cases[] = {
        {"the settings file", own + "/settings",
         " is the remembered settings file " + own + "/settings"},
        {"the key file, by another spelling", own + "/../Tarnwell/key",
         " is the key file of the stored passwords " + own + "/key"},
    };
    conv->direct = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = read_file(own + "/settings");
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        run_wizard([&] {
            walk_to_databases(false);
            combo(page()).ChangeValue("postgres");
            type(sel_file_page::dest_id, c.dump);
            EXPECT_TRUE(screenshot(&page(), "databases-own-file"));
            EXPECT_EQ(page().on_next(), page_stay);
        });
        ASSERT_EQ(boxes().size(), 1u) << "nothing asked about the file";
        EXPECT_EQ(boxes()[0], tk_utf8_to_unicode("Dump file " + c.dump + c.message +
                                                 "; choose another dump file."));
        EXPECT_EQ(read_file(own + "/settings"), settings);
        EXPECT_FALSE(std::filesystem::exists(own + "/key"));
    }
}

// Each choice of the overwrite dialog becomes the mode; nothing is dropped
// before the run, which drops the database only under the confirmed name.
// The dialog opens with the mode already set checked.
TEST_F(wizard_fixture, overwrite_dialog_records_the_choice) {
    tarnwell::test::mysql_database dest("wiz_", "over");
    tarnwell::test::mysql_client().run("CREATE DATABASE `" + dest.name() + "`");
    struct choice_case {
        int radio;  // 0: Cancel
        std::int32_t mode;
        bool confirmed;
    };
    const choice_case cases[] = {
        {overwrite_dlg3::overwrite_db_id, mode_overwrite_database, true},
        {overwrite_dlg3::overwrite_tables_id, mode_overwrite_tables, false},
        {overwrite_dlg3::skip_id, mode_skip_tables, false},
        {overwrite_dlg3::merge_id, mode_merge, false},
        {overwrite_dlg3::synchronize_id, mode_synchronize, false},
        {0, mode_skip_tables, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        conv->set_mode(mode_skip_tables);
        conv->overwrite_confirmed = {};
        hook.shown.clear();
        bool preset = false;
        hook.script.push_back(
            {c.radio ? wxID_OK : wxID_CANCEL,
             [&](wxDialog& d) {
                 preset = dynamic_cast<wxRadioButton*>(d.FindWindow(overwrite_dlg3::skip_id))
                              ->GetValue();
                 if (!c.radio) {
                     d.EndModal(wxID_CANCEL);
                     return;
                 }
                 dynamic_cast<wxRadioButton*>(d.FindWindow(c.radio))->SetValue(true);
                 click(&d, wxID_OK);
             },
             true, false});
        run_wizard([&] {
            walk_to_databases(true);
            combo(page()).ChangeValue("postgres");
            type(sel_file_page::dest_id, dest.name());
            expect_database_checks();
            EXPECT_EQ(page().on_next(), c.radio ? page_neighbour : page_stay);
        });
        EXPECT_TRUE(preset);
        ASSERT_EQ(count_kind(hook.shown, "dialog"), 6u)
            << "the wizard, the waiting dialogs of the two connects, of the database list and "
               "of the checks, the overwrite dialog";
        EXPECT_EQ(hook.shown[hook.shown.size() - 2].text,
                  L"Checking the PostgreSQL and MySQL databases. Please wait...");
        const shown_dialog& shown = hook.shown.back();
        EXPECT_EQ(shown.caption, L"Tarnwell 2.5 Warning");
        EXPECT_EQ(shown.text,
                  L"The destination database already exists. Select one of the\noptions below. "
                  L"Click 'Help' button for more information.");
        EXPECT_EQ(conv->mode, c.mode);
        EXPECT_EQ(conv->overwrite_confirmed.name,
                  c.confirmed ? tk_utf8_to_unicode(dest.name()) : std::wstring());
        EXPECT_EQ(conv->overwrite_is_confirmed(), c.confirmed);
        EXPECT_TRUE(mysql_has(dest.name())) << "nothing is dropped before the run";
    }
}

// In dump mode an existing file is confirmed, never deleted by the page.
TEST_F(wizard_fixture, existing_dump_file_is_confirmed_not_deleted) {
    temp_folder dir;
    const std::string file = dir.file("exists.sql");
    std::ofstream(file) << "keep me";
    conv->direct = 0;
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        conv->overwrite_confirmed = {};
        hook.shown.clear();
        hook.script.push_back({yes ? wxID_YES : wxID_NO});
        run_wizard([&] {
            walk_to_databases(false);
            combo(page()).ChangeValue("postgres");
            type(sel_file_page::dest_id, file);
            expect_database_checks();
            EXPECT_EQ(page().on_next(), yes ? page_neighbour : page_stay);
        });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0], L"Destination file already exists. Overwrite?");
        EXPECT_TRUE(hook.shown.back().style & wxNO_DEFAULT);
        EXPECT_EQ(conv->overwrite_confirmed.name, yes ? tk_utf8_to_unicode(file) : std::wstring());
        EXPECT_EQ(conv->overwrite_is_confirmed(), yes);
        std::ifstream in(file);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "keep me");
    }
}

// The log file's Browse is a save dialog that asks before an existing file
// is taken; the dump file's Browse appends ".sql" and asks about the result.
TEST_F(wizard_fixture, browse_buttons_ask_before_an_existing_file) {
    temp_folder dir;
    std::ofstream(dir.file("old.log")) << "x";
    std::ofstream(dir.file("old.sql")) << "x";
    conv->direct = 0;
    hook.script.push_back(answer::choose(tk_utf8_to_unicode(dir.file("old.log"))));
    hook.script.push_back({wxID_YES});
    hook.script.push_back(answer::choose(tk_utf8_to_unicode(dir.file("old"))));
    hook.script.push_back({wxID_YES});
    run_wizard([&] {
        walk_to_databases(false);
        EXPECT_EQ(page().FindWindow(sel_file_page::dest_label_id)->GetLabel(),
                  "&Destination dump file path:");
        EXPECT_TRUE(page().FindWindow(sel_file_page::browse_dest_id)->IsShown());
        EXPECT_TRUE(screenshot(&page(), "databases-dump"));
        click(&page(), sel_file_page::browse_log_id);
        EXPECT_EQ(text(sel_file_page::log_id), dir.file("old.log"));
        click(&page(), sel_file_page::browse_dest_id);
        EXPECT_EQ(text(sel_file_page::dest_id), dir.file("old.sql"));
    });
    std::vector<std::wstring> captions;
    for (const auto& d : hook.shown)
        if (d.kind == "file") {
            captions.push_back(d.caption);
            EXPECT_EQ(d.style, wxFD_SAVE);
        }
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"Select Log File", L"Select Dump File"}));
    EXPECT_EQ(boxes().size(), 2u) << "each asked before replacing";
}

// A failure while listing (here: no connection to list on) is reported,
// closes the waiting dialog and leaves an empty list; the page stays
// usable. The report is kept without its dialog here: the waiting dialog is
// answered unseen, so the GUI thread has no loop to show a dialog from
// while the worker reports.
TEST_F(wizard_fixture, failed_list_fetch_leaves_the_page_usable) {
    error_handler::instance().silent = 1;
    hook.script.push_back({0, {}, false});  // the waiting dialog
    run_wizard([&] {
        auto& databases = dynamic_cast<sel_file_page&>(*shell->find_page(sel_file_page::page_id));
        databases.on_dropdown();
        EXPECT_EQ(combo(databases).GetCount(), 0u);
        EXPECT_TRUE(databases.listed());
        EXPECT_TRUE(databases.IsEnabled());
    });
    EXPECT_EQ(count_kind(hook.shown, "dialog"), 2u) << "the wizard and the waiting dialog";
    EXPECT_EQ(shell->errors_met(), 1u);
}
