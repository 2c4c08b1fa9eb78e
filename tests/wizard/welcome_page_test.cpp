// The welcome page: the scenario and Load Settings.

#include <wx/combobox.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_welc.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using wizard_test::wizard_fixture;

namespace {

// Reads the whole file in binary mode, so the "\r\n" endings written by the profile tests come
// back unchanged for byte-for-byte comparison; a file that cannot be opened gives an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes each "\r\n" as given instead of translating line endings, and the temporary
// stream flushes and closes at the end of the statement, before the wizard reads the file.
void write_all(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Each case starts from one value of direct, checks which radio the welcome page shows for it,
// picks the other radio, and follows the effect through two Next clicks. For example, direct 1
// shows radio 1329; picking 1330 stores 0, and the page after the PostgreSQL page is 102.
TEST_F(wizard_fixture, welcome_page_shows_and_stores_the_scenario) {
    struct scenario_case {
        std::uint8_t direct;
        int shown;   // the radio checked on entry
        int picked;  // the radio the user picks
        std::uint8_t stored;
        int step2;  // the page after the PostgreSQL page
    };
    const scenario_case cases[] = {
        {1, 1329, 1330, 0, 102},
        {0, 1330, 1329, 1, 123},
    };
    for (const auto& c : cases) {
        // Tags any failure with the starting direct value, so the two runs of the same body can be
        // told apart.
        SCOPED_TRACE(c.direct);
        conv->direct = c.direct;
        run_wizard([&] {
            // An ASSERT inside the lambda only leaves the lambda, so the run still ends and the
            // next case runs.
            ASSERT_EQ(current(), 103);
            EXPECT_TRUE(checked(c.shown));
            EXPECT_TRUE(screenshot(&page(), "welcome"));
            pick(c.picked);
            next();
            EXPECT_EQ(conv->direct, c.stored);
            EXPECT_EQ(current(), 134);
            // Queued before Next because Next on page 134 connects to the server; the shown wait
            // box reads "Connecting to PostgreSQL server".
            expect_connect();
            next();
            EXPECT_EQ(current(), c.step2);
        });
    }
}

// A profile saved from one set of settings, loaded on the welcome page over
// another, shows on every page the wizard passes.
TEST_F(wizard_fixture, loaded_profile_fills_every_page) {
    temp_folder dir;
    const std::string path = dir.file("saved.tvr");
    // Direct 0 is saved, so the loaded profile must show radio 1330, as in the second case of the
    // scenario test.
    conv->direct = 0;
    conv->store_pgs_settings(pg.host, pg.user, pg.password, static_cast<int>(pg.port));
    conv->dump.new_syntax = false;
    conv->dump.line_break = 1;
    conv->dump.lock_tables = false;
    conv->dump.comments = false;
    conv->src = L"shop";
    conv->dest = tk_utf8_to_unicode(dir.file("shop.sql"));
    conv->available_queries[L"q1"] = L"SELECT 1";
    ASSERT_TRUE(conv->save_profile_file(tk_utf8_to_unicode(path)));

    // Every saved setting is overwritten with a different value, so any field that shows a saved
    // value can only have got it from the loaded file.
    conv->direct = 1;
    conv->store_pgs_settings("elsewhere", "nobody", "x", 1);
    conv->dump = dump_options();
    conv->src.clear();
    conv->dest.clear();
    conv->available_queries.clear();

    // The scripted answer to the file dialog returns the saved profile's path.
    hook.script.push_back(answer::choose(tk_utf8_to_unicode(path)));
    run_wizard([&] {
        click(&page(), welcome_page::load_id);
        // Checked before Next, so the scenario radio must change as soon as the file loads, not
        // only when the page is left.
        EXPECT_TRUE(checked(1330)) << "the loaded scenario shows at once";
        next();
        ASSERT_EQ(current(), 134);
        EXPECT_EQ(text(1014), pg.host);
        EXPECT_EQ(text(1015), std::to_string(pg.port));
        EXPECT_EQ(text(1012), pg.user);
        EXPECT_EQ(text(1013), pg.password);
        expect_connect();
        next();
        ASSERT_EQ(current(), 102);
        // Page 102 shows the saved dump options as check boxes, which differ from the defaults set
        // by dump_options().
        EXPECT_TRUE(checked(1330));
        EXPECT_TRUE(checked(1332));
        EXPECT_FALSE(checked(1202));
        EXPECT_FALSE(checked(1205));
        EXPECT_TRUE(checked(1204));
        expect_list_fetch();
        next();
        ASSERT_EQ(current(), 106);
        EXPECT_EQ(std::string(dynamic_cast<wxComboBox*>(page().FindWindow(1302))->GetValue()),
                  "shop");
        EXPECT_EQ(text(1004), dir.file("shop.sql"));
    });
    // The shown list is in order, so index 1 is the profile file dialog and index 2 is the wait
    // box for the PostgreSQL connection.
    ASSERT_EQ(hook.shown.size(), 4u)
        << "the wizard, the file dialog, the connect's wait, the database list's wait";
    EXPECT_EQ(hook.shown[2].text, L"Connecting to PostgreSQL server. Please wait...");
    EXPECT_EQ(hook.shown[1].kind, "file");
    EXPECT_EQ(hook.shown[1].caption, L"Select Profile File");
    EXPECT_EQ(hook.shown[1].style, wxFD_OPEN);
    // The queries appear on no visited page, so they are checked on the converter after the run.
    EXPECT_EQ(conv->available_queries.at(L"q1"), L"SELECT 1");
}

// A profile written by hand with blanks around its values: the fields show
// the values without them (a host, a port, a user, a source, a destination
// and a schema once kept the blank after "=").
TEST_F(wizard_fixture, loaded_profile_drops_the_blanks_around_its_values) {
    temp_folder dir;
    const std::string path = dir.file("blanks.tvr");
    // Every value has a blank after "="; dest, the MySQL host and the MySQL port also have one
    // before the "\r\n".
    write_all(path,
              "[Generic settings]\r\nsrc= shop\r\ndest= shop_p \r\ndirect mode= 1\r\n"
              "mode= 2\r\n[pgs settings]\r\nhost= " +
                  pg.host + "\r\nuser= " + pg.user + "\r\npassword= " + pg.password +
                  "\r\nport= " + std::to_string(pg.port) +
                  "\r\nschema= archive\r\n[MySQL settings]\r\nhost= " + my.host +
                  " \r\nuser= " + my.user + "\r\npassword= " + my.password +
                  "\r\nport= " + std::to_string(my.port) + " \r\n");
    // Direct 0 and other logins are set beforehand, so radio 1329 and the logins shown can only
    // come from the file.
    conv->direct = 0;
    conv->store_pgs_settings("elsewhere", "nobody", "x", 1);
    conv->store_mysql_settings("", "nobody", "x", "");

    // The connection page shows the login of the server.
    auto expect_login = [&](const tarnwell::test::server_login& login, const char* label) {
        EXPECT_EQ(text(1014), login.host);
        EXPECT_EQ(text(1015), std::to_string(login.port));
        EXPECT_EQ(text(1012), login.user);
        EXPECT_EQ(text(1013), login.password);
        EXPECT_TRUE(screenshot(&page(), label));
    };
    hook.script.push_back(answer::choose(tk_utf8_to_unicode(path)));
    run_wizard([&] {
        click(&page(), welcome_page::load_id);
        EXPECT_TRUE(checked(1329));
        next();
        ASSERT_EQ(current(), 134);
        expect_login(pg, "postgres");
        expect_connect();
        next();
        // With direct mode 1, the page after the PostgreSQL login is 123, which shows the MySQL
        // login.
        ASSERT_EQ(current(), 123);
        expect_login(my, "mysql");
        // Both waits are queued before the single Next that leaves the MySQL page.
        expect_list_fetch();
        expect_connect();
        next();
        ASSERT_EQ(current(), 106);
        EXPECT_EQ(std::string(dynamic_cast<wxComboBox*>(page().FindWindow(1302))->GetValue()),
                  "shop");
        EXPECT_EQ(text(1004), "shop_p");
        EXPECT_TRUE(screenshot(&page(), "databases"));
    });
    // Schema and mode show on no visited page, so they are checked on the converter; the file's
    // "mode= 2" gives mode_skip_tables.
    EXPECT_EQ(conv->schema, L"archive");
    EXPECT_EQ(conv->mode, mode_skip_tables);
}

// A profile that cannot be read or that holds a value the converter
// refuses (a log file at the profile's own path too) is reported, and
// every setting and the profile stay as they were.
TEST_F(wizard_fixture, unusable_profile_is_reported_and_changes_nothing) {
    temp_folder dir;
    const std::string good = dir.file("good.tvr");
    // A profile with other settings than the converter's, to edit into the
    // failing cases.
    {
        tovrel_convertor& c = *conv;
        c.store_pgs_settings("otherhost", "otheruser", "", 5999);
        c.src = L"othersrc";
        c.direct = 0;
        c.set_mode(mode_merge);
        c.available_queries[L"from_profile"] = L"SELECT 2";
        ASSERT_TRUE(c.save_profile_file(tk_utf8_to_unicode(good)));
    }
    const std::string profile = read_all(good);
    // Replaces the first match only; a missing marker fails the test and leaves the text
    // unchanged, so that case still runs.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = profile;
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct bad_case {
        const char* name;
        std::string content;
        std::wstring message_part;
    };
    // Each case breaks exactly one thing in an otherwise loadable profile, so its message can only
    // come from that change.
    const bad_case cases[] = {
        {"a key before the first section", "host=x\r\n" + profile,
         L": line 1 is neither a section header nor a comment"},
        {"a mode of two digits", replaced("mode=3", "mode=33"), L"Invalid merge/overwrite mode"},
        {"a yes/no value of yes", replaced("direct mode=0", "direct mode=yes"),
         L"direct mode should be 0 or 1"},
        {"a key given twice", replaced("mode=3", "mode=3\r\nmode=0"), L"gives the key mode"},
        {"a port of 0", replaced("port=5999", "port=0"), L"Invalid port number"},
        {"a log file that is a folder", replaced("logfile=", "logfile=" + dir.path().string()),
         L" is a folder."},
        {"a log file that is the profile itself",
         replaced("logfile=", "logfile=" + dir.file("bad.tvr")), L"is the profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass, so a case that changes a setting cannot hide a change made by the
        // next one.
        conv->store_pgs_settings(pg.host, pg.user, pg.password, static_cast<int>(pg.port));
        conv->src = L"mine";
        conv->direct = 1;
        conv->set_mode(mode_skip_tables);
        conv->available_queries = {{L"mine", L"SELECT 1"}};
        conv->log_file.clear();
        // Every case writes to the same bad.tvr, and the last case points the log file at that
        // path.
        const std::string path = dir.file("bad.tvr");
        write_all(path, c.content);
        // Cleared so that boxes() holds only this case's message.
        hook.shown.clear();
        hook.script.push_back(answer::choose(tk_utf8_to_unicode(path)));
        // The second scripted answer closes the error box with OK.
        hook.script.push_back({wxID_OK});
        run_wizard([&] {
            click(&page(), welcome_page::load_id);
            EXPECT_TRUE(checked(1329));
        });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_NE(boxes()[0].find(c.message_part), std::wstring::npos) << wxString(boxes()[0]);
        EXPECT_EQ(conv->pgs_converter_impl::host, pg.host);
        EXPECT_EQ(conv->pgs_converter_impl::port, static_cast<int>(pg.port));
        EXPECT_EQ(conv->src, L"mine");
        EXPECT_EQ(conv->direct, 1);
        EXPECT_EQ(conv->mode, mode_skip_tables);
        EXPECT_EQ(conv->available_queries,
                  (std::map<std::wstring, std::wstring>{{L"mine", L"SELECT 1"}}));
        EXPECT_EQ(conv->log_file, "");
        // Comparing the bytes shows that a log opened at the profile's own path did not truncate
        // the file.
        EXPECT_EQ(read_all(path), c.content) << "the log did not empty the profile";
    }
}

// Back lays every page out as on its first visit: the pages with a header
// and the welcome page beside its picture once drew their controls shifted
// by the width of the picture (163 pixels), over it or beside an empty strip.
TEST_F(wizard_fixture, back_lays_out_every_page_as_its_first_visit) {
    // Records each page's layout and screenshot on the first forward pass, then compares them on
    // the way back.
    run_wizard([&] {
        std::map<int, std::vector<std::string>> first;
        auto record = [&] {
            pump();
            first[current()] = wizard_test::layout_of(page());
            EXPECT_TRUE(screenshot(shell->window(), "first-" + std::to_string(current())));
        };
        // Radio 1329 gives the route 103, 134, 123, 106, the same as direct 1 in the scenario
        // test.
        pick(1329);
        const int pages[] = {103, 134, 123, 106};
        for (int id : pages) {
            ASSERT_EQ(current(), id);
            record();
            // Page 123 needs both the list fetch and the connection queued before its Next.
            if (id == 123)
                expect_list_fetch();
            if (id == 134 || id == 123)
                expect_connect();
            // Page 106 is the last page visited, so there is no Next from it.
            if (id != 106)
                next();
        }
        // Goes from index 2 down to 0, stepping back from 106 to 123, then 134, then 103.
        for (int i = 2; i >= 0; --i) {
            back();
            ASSERT_EQ(current(), pages[i]);
            // Pending events are handled first, so the layout is final before it is measured.
            pump();
            EXPECT_TRUE(screenshot(shell->window(), "back-" + std::to_string(pages[i])));
            EXPECT_EQ(wizard_test::layout_of(page()), first[pages[i]]) << "page " << pages[i];
            // Back is disabled only on the welcome page, 103.
            EXPECT_EQ(shell->window()->FindWindow(wxID_BACKWARD)->IsEnabled(), pages[i] != 103)
                << "page " << pages[i];
        }
    });
}
