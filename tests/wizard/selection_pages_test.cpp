// The conversion options page and the table and query selection page with
// its query dialog, shown in a frame of the test's own on a source database
// of the test server.

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "converter/conv_fixture.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/gui_fixture.hpp"
#include "pgs/pgs_engine.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_qdlg.hpp"
#include "wizard/tvr_shel.hpp"
#include "wizard/tvr_tabs.hpp"

using namespace gui_test;

namespace {

std::vector<std::wstring> items(wxWindow* list_window) {
    auto* list = dynamic_cast<wxListBox*>(list_window);
    std::vector<std::wstring> out;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        out.push_back(list->GetString(i).ToStdWstring());
    return out;
}

// Once the list is shown, GTK lays out its rows and scrolls it where the
// selection asked: the row at its top is known then. A moment more lets
// a later scroll come.
bool top_row_known(wxListBox& list) {
    if (!pump_until([&] { return list.GetTopItem() != wxNOT_FOUND; }))
        return false;
    pump(20);
    return true;
}

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

using conv_test::private_config;

class selection_pages : public gui_fixture {
  protected:
    void SetUp() override {
        gui_fixture::SetUp();
        if (IsSkipped())
            return;
        pg.run(R"(
            CREATE SCHEMA sales;
            CREATE TABLE public.orders (id int PRIMARY KEY);
            CREATE TABLE public.items (id int);
            CREATE TABLE public."Notes" (id int);
            CREATE TABLE sales.regions (id int);
            INSERT INTO public.items SELECT generate_series(1, 3);
        )");
        converter.emplace(converter_form::gui);
        const auto& login = pg.login();
        converter->store_pgs_settings(login.host, login.user, login.password,
                                      static_cast<int>(login.port));
        converter->src = wide(pg.name());
        converter->connect_pgs_server(converter->src);
        converter->schema = L"public";
    }
    void TearDown() override {
        converter.reset();
        gui_fixture::TearDown();
    }

    // Shows a frame with the options page (when asked) and the tables page
    // from its first page; `act` runs on the shown frame, which is then
    // cancelled. Answers for dialogs that `act` opens are scripted before.
    // `before_frame` scripted answers are for boxes the first page_init
    // shows before the frame appears; the options page's schema list is
    // fetched there, behind the waiting dialog.
    void run_pages(bool with_options, const std::function<void(wxDialog&)>& act,
                   std::size_t before_frame = 0) {
        auto shell = std::make_unique<wizard_shell>(tvr_title(), 0, 0, 0);
        if (with_options)
            options = dynamic_cast<conv_settings_page*>(
                &shell->add_page(std::make_unique<conv_settings_page>()));
        tables = dynamic_cast<tvr_sel_tables_page*>(
            &shell->add_page(std::make_unique<tvr_sel_tables_page>()));
        hook.script.insert(hook.script.begin() + static_cast<std::ptrdiff_t>(before_frame),
                           answer(
                               wxID_NONE,
                               [&](wxDialog& d) {
                                   act(d);
                                   click(&d, wxID_CANCEL);
                               },
                               true, false));
        if (with_options)
            hook.script.insert(hook.script.begin() + static_cast<std::ptrdiff_t>(before_frame),
                               answer(0, nullptr, true, false));
        else
            hook.script.push_front(tables_wait());
        hook.script.push_back({wxID_YES});
        shell->run();
        options = nullptr;
        tables = nullptr;
    }

    // The waiting dialog of the tables page's reads, answered unseen (its
    // worker ends it).
    static answer tables_wait() { return answer(0, nullptr, false); }
    // Next from the options page to the tables page.
    void to_tables() {
        hook.script.push_front(tables_wait());
        wizard_shell::instance().next_or_back(true);
    }

    // A query dialog answer: types the name and the text, then clicks OK
    // (or the given button); the dialog itself decides whether it closes.
    static answer query_dialog(const std::wstring& name, const std::wstring& text,
                               int button = wxID_OK) {
        return answer(
            wxID_CANCEL,
            [=](wxDialog& d) {
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::name_ctrl_id))
                    ->SetValue(name);
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::query_ctrl_id))
                    ->SetValue(text);
                click(&d, button);
            },
            true, button != wxID_OK);
    }

    std::vector<std::wstring> messages() const {
        std::vector<std::wstring> out;
        for (const auto& shown : hook.shown)
            if (shown.kind == "message")
                out.push_back(shown.text);
        return out;
    }

    private_config config;
    tarnwell::test::pg_database pg{"wiz_", "pages"};
    std::optional<tovrel_convertor> converter;
    conv_settings_page* options = nullptr;
    tvr_sel_tables_page* tables = nullptr;
};

TEST_F(selection_pages, options_page_shows_and_stores_the_schema_and_flags) {
    converter->schema = L"sales";
    converter->tab_def = 1;
    converter->skip_idx = 0;
    run_pages(true, [&](wxDialog& d) {
        EXPECT_TRUE(screenshot(&d, "options"));
        auto* combo = dynamic_cast<wxComboBox*>(d.FindWindow(conv_settings_page::schema_ctrl_id));
        auto* tab_def =
            dynamic_cast<wxCheckBox*>(d.FindWindow(conv_settings_page::tab_def_ctrl_id));
        auto* skip = dynamic_cast<wxCheckBox*>(d.FindWindow(conv_settings_page::skip_idx_ctrl_id));
        EXPECT_EQ(combo->GetValue(), "sales");
        EXPECT_TRUE(tab_def->GetValue());
        EXPECT_FALSE(skip->GetValue());
        EXPECT_EQ(combo->GetCount(), 3u) << "listed before the page shows";
        EXPECT_EQ(combo->GetValue(), "sales") << "the list keeps the text";

        combo->SetValue("");
        tick(&d, conv_settings_page::tab_def_ctrl_id);
        tick(&d, conv_settings_page::skip_idx_ctrl_id);
        to_tables();
        EXPECT_EQ(converter->schema, L"");
        EXPECT_EQ(converter->tab_def, 0);
        EXPECT_EQ(converter->skip_idx, 1);
        EXPECT_EQ(wizard_shell::instance().current_page(), tables);
        // Empty schema: the tables page lists every schema's tables.
        EXPECT_EQ(items(d.FindWindow(sel_tables_page::available_ctrl_id)),
                  (std::vector<std::wstring>{L"public.items", L"public.Notes", L"public.orders",
                                             L"sales.regions"}));

        wizard_shell::instance().next_or_back(false);
        EXPECT_EQ(wizard_shell::instance().current_page(), options);
        combo->SetValue("sales");
        tick(&d, conv_settings_page::skip_idx_ctrl_id);
        wizard_shell::instance().next_or_back(false);  // the first page: stays, but stores
        EXPECT_EQ(converter->schema, L"sales");
        EXPECT_EQ(converter->skip_idx, 0);
    });
}

TEST_F(selection_pages, schema_list_has_an_empty_first_item_and_selects_the_stored_schema) {
    struct dropdown_case {
        const wchar_t* stored;
        const char* selected;
    };
    // The first item that begins with the stored schema, case ignored; none
    // or an empty schema selects the empty item.
    const dropdown_case cases[] = {
        {L"", ""}, {L"SALES", "sales"}, {L"pub", "public"}, {L"nowhere", ""}};
    // The waiting dialog, once on each visit before the page shows (the
    // first is scripted by run_pages).
    hook.script.push_back({0, nullptr, true, false});
    run_pages(true, [&](wxDialog& d) {
        auto* combo = dynamic_cast<wxComboBox*>(d.FindWindow(conv_settings_page::schema_ctrl_id));
        // GTK opens no empty list: the first mouse click opens it with the
        // names.
        EXPECT_EQ(click_list_open(*combo, "schema-list"), std::optional<unsigned>(3u));
        for (const auto& c : cases) {
            converter->schema = c.stored;
            options->on_dropdown();
            EXPECT_EQ(combo->GetString(0), "");
            EXPECT_EQ(combo->GetCount(), 3u) << "the empty item, public and sales";
            EXPECT_EQ(combo->GetStringSelection(), c.selected) << wxString(c.stored);
        }
        EXPECT_TRUE(screenshot(&d, "schema-listed"));
        // Next keeps the list; Back drops it, and a schema made meanwhile
        // shows on the next visit.
        to_tables();
        wizard_shell::instance().next_or_back(false);
        EXPECT_EQ(combo->GetCount(), 3u);
        options->on_back();
        EXPECT_FALSE(options->listed());
        pg.run("CREATE SCHEMA archive; CREATE TABLE archive.old (id int)");
        options->page_init();
        EXPECT_EQ(combo->GetCount(), 4u);
        EXPECT_EQ(combo->GetString(1), "archive");
        EXPECT_EQ(click_list_open(*combo), std::optional<unsigned>(4u));
    });
    EXPECT_EQ(hook.shown.size(), 5u)
        << "the frame, two waiting dialogs of the schemas, one of the tables, the Cancel question";
}

// A remembered schema the chosen source database does not have once left
// the tables page empty without a word and the run converted nothing: Next
// says so, names the database's schemas and offers them in the list; the
// page stays. A schema of the database (the names compare exactly) goes on.
TEST_F(selection_pages, schema_the_database_does_not_have_is_told_with_its_schemas) {
    converter->schema = L"archive";
    hook.script.push_back({wxID_OK});  // the error box
    run_pages(true, [&](wxDialog& d) {
        auto* combo = dynamic_cast<wxComboBox*>(d.FindWindow(conv_settings_page::schema_ctrl_id));
        EXPECT_EQ(combo->GetValue(), "archive");
        wizard_shell::instance().next_or_back(true);
        EXPECT_EQ(wizard_shell::instance().current_page(), options);
        EXPECT_TRUE(screenshot(&d, "schema-offered"));
        EXPECT_EQ(combo->GetValue(), "archive");
        std::vector<std::wstring> offered;
        for (unsigned i = 0; i < combo->GetCount(); ++i)
            offered.push_back(combo->GetString(i).ToStdWstring());
        EXPECT_EQ(offered, (std::vector<std::wstring>{L"", L"public", L"sales"}));
        combo->Dismiss();
        combo->SetValue("Sales");
        hook.script.push_front({wxID_OK});
        wizard_shell::instance().next_or_back(true);
        EXPECT_EQ(wizard_shell::instance().current_page(), options) << "names compare exactly";
        combo->Dismiss();
        combo->SetValue("sales");
        to_tables();
        EXPECT_EQ(wizard_shell::instance().current_page(), tables);
        EXPECT_EQ(items(d.FindWindow(sel_tables_page::available_ctrl_id)),
                  (std::vector<std::wstring>{L"regions"}));
    });
    const auto boxes = messages();
    ASSERT_EQ(boxes.size(), 3u) << "two error boxes and the Cancel question";
    EXPECT_EQ(boxes[1].rfind(L"Schema 'Sales' does not exist in database", 0), 0u);
    EXPECT_EQ(boxes[0], L"Schema 'archive' does not exist in database '" + wide(pg.name()) +
                            L"'. Choose one of its schemas (public, sales) or leave the schema "
                            L"blank to convert tables from all schemas.");
}

TEST_F(selection_pages, tables_move_between_the_lists_and_next_stores_the_selection) {
    converter->table_list = {L"items"};
    run_pages(false, [&](wxDialog& d) {
        auto* available =
            dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::available_ctrl_id));
        auto* selected = dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::selected_ctrl_id));
        EXPECT_TRUE(d.FindWindow(sel_tables_page::add_query_ctrl_id)->IsShown());
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"Notes", L"orders"}));
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"items"}));
        EXPECT_TRUE(screenshot(&d, "tables"));

        available->SetSelection(1);  // orders
        click(&d, sel_tables_page::add_ctrl_id);
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"items", L"orders"}));
        EXPECT_EQ(available->GetStringSelection(), "Notes") << "the last item when past the end";
        click(&d, sel_tables_page::add_ctrl_id);
        EXPECT_EQ(available->GetCount(), 0u);
        EXPECT_EQ(selected->GetSelection(), 0);

        selected->SetSelection(2);  // orders, the last
        click(&d, sel_tables_page::remove_ctrl_id);
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"orders"}));
        EXPECT_EQ(selected->GetStringSelection(), "Notes");

        click(&d, sel_tables_page::add_all_ctrl_id);
        EXPECT_EQ(available->GetCount(), 0u);
        click(&d, sel_tables_page::remove_all_ctrl_id);
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"items", L"Notes", L"orders"}));
        EXPECT_EQ(available->GetSelection(), 0);

        // A double-click in the available list adds.
        available->SetSelection(2);
        wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, sel_tables_page::available_ctrl_id);
        dclick.SetEventObject(available);
        available->GetEventHandler()->ProcessEvent(dclick);
        click(&d, sel_tables_page::add_ctrl_id);  // Notes, now the last one
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"Notes", L"orders"}));
        wizard_shell::instance().next_or_back(true);
        EXPECT_EQ(converter->table_list, (std::vector<std::wstring>{L"Notes", L"orders"}));
        EXPECT_TRUE(converter->selected.empty());
    });
}

// The list of available tables opens at its first row, the one selected,
// whether the page opens first or after Back and Next, with more tables
// than the list shows at once. It opened scrolled one row down, its first
// table selected but out of view.
TEST_F(selection_pages, available_list_opens_at_its_first_row) {
    std::string many;
    for (int i = 0; i < 24; ++i)
        many += "CREATE TABLE public.t" + std::to_string(10 + i) + " (id int);";
    pg.run("CREATE TABLE public.album (id int);" + many);
    converter->table_list = {L"items"};
    for (bool with_options : {false, true}) {
        SCOPED_TRACE(with_options ? "Next from the options page" : "the first page");
        run_pages(with_options, [&](wxDialog& d) {
            if (with_options)
                to_tables();
            auto* available =
                dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::available_ctrl_id));
            ASSERT_GT(available->GetCount(), 20u);
            ASSERT_TRUE(top_row_known(*available));
            EXPECT_TRUE(screenshot(&d, "available-list"));
            EXPECT_EQ(available->GetString(0), "album");
            EXPECT_EQ(available->GetSelection(), 0);
            EXPECT_EQ(available->GetTopItem(), 0) << "the first row at the top";
            if (!with_options)
                return;
            // Back and Next again: the list opens at its first row again.
            available->SetSelection(static_cast<int>(available->GetCount()) - 1);
            pump(20);
            wizard_shell::instance().next_or_back(false);
            to_tables();
            ASSERT_TRUE(top_row_known(*available));
            EXPECT_TRUE(screenshot(&d, "available-list-again"));
            EXPECT_EQ(available->GetTopItem(), 0) << "the first row at the top";
        });
    }
}

// Back keeps the tables where they were left, moved either way, without
// the question an empty selection asks on Next; a selection the converter
// lost meanwhile (another source database was picked) is not brought back.
TEST_F(selection_pages, back_and_next_keep_the_selected_tables) {
    converter->table_list = {L"items"};
    run_pages(true, [&](wxDialog& d) {
        auto& shell = wizard_shell::instance();
        auto back_and_next = [&] {
            shell.next_or_back(false);
            ASSERT_EQ(shell.current_page(), options);
            to_tables();
            ASSERT_EQ(shell.current_page(), tables);
        };
        to_tables();
        auto* available =
            dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::available_ctrl_id));
        auto* selected = dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::selected_ctrl_id));
        selected->SetStringSelection("items");
        click(&d, sel_tables_page::remove_ctrl_id);
        available->SetStringSelection("orders");
        click(&d, sel_tables_page::add_ctrl_id);
        available->SetStringSelection("Notes");
        click(&d, sel_tables_page::add_ctrl_id);
        back_and_next();
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"Notes", L"orders"}));
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"items"}));
        pump(20);  // the page drawn after the change
        EXPECT_TRUE(screenshot(&d, "tables-after-back"));

        click(&d, sel_tables_page::remove_all_ctrl_id);
        back_and_next();
        EXPECT_EQ(selected->GetCount(), 0u);

        click(&d, sel_tables_page::add_all_ctrl_id);
        shell.next_or_back(false);
        converter->clear_selection();
        to_tables();
        EXPECT_EQ(selected->GetCount(), 0u);
        EXPECT_EQ(available->GetCount(), 3u);
    });
    // Back asks nothing: the one box is Cancel's question.
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(selection_pages, empty_selection_asks_and_no_stays_on_the_page) {
    converter->table_list = {L"items"};
    hook.script.push_back({wxID_NO});
    hook.script.push_back({wxID_YES});
    run_pages(false, [&](wxDialog& d) {
        click(&d, sel_tables_page::remove_all_ctrl_id);
        EXPECT_EQ(tables->on_next(), page_stay);
        EXPECT_EQ(converter->table_list, (std::vector<std::wstring>{L"items"})) << "unchanged";
        EXPECT_EQ(tables->on_next(), page_neighbour);
        EXPECT_TRUE(converter->table_list.empty());
    });
    // The waiting dialog of the page's reads, the frame, the question.
    ASSERT_GE(hook.shown.size(), 4u);
    EXPECT_EQ(hook.shown[2].text, L"There are no tables selected. Continue anyway?");
    EXPECT_EQ(hook.shown[2].caption, L"Tarnwell 2.5 Question");
    EXPECT_TRUE(hook.shown[2].style & wxNO_DEFAULT);
}

TEST_F(selection_pages, query_names_must_be_new_to_both_lists_and_the_source) {
    converter->table_list = {L"orders"};
    converter->available_queries = {{L"Spare", L"SELECT 2"}};
    // Each taken name, then a free one.
    for (const wchar_t* taken : {L"ORDERS", L"notes", L"spare"}) {
        hook.script.push_back(query_dialog(taken, L"SELECT 1"));
        hook.script.push_back({wxID_OK});  // "Duplicate table name. Try again."
    }
    hook.script.push_back(query_dialog(L"recent", L" \t\r\n  select id FROM orders"));
    // The edit: a taken name, then a new case of its own name.
    hook.script.push_back(query_dialog(L"Notes", L"SELECT 3"));
    hook.script.push_back({wxID_OK});
    hook.script.push_back(query_dialog(L"Recent", L"SELECT 3"));
    run_pages(false, [&](wxDialog& d) {
        auto* available =
            dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::available_ctrl_id));
        auto* selected = dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::selected_ctrl_id));
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"items", L"Notes", L"Spare"}));
        click(&d, sel_tables_page::add_query_ctrl_id);
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"orders", L"recent"}));
        EXPECT_EQ(tables->selected_queries.at(L"recent"), L"select id FROM orders");

        selected->SetStringSelection("recent");
        wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, sel_tables_page::selected_ctrl_id);
        dclick.SetEventObject(selected);
        selected->GetEventHandler()->ProcessEvent(dclick);
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"orders", L"Recent"}));
        EXPECT_EQ(tables->selected_queries,
                  (std::map<std::wstring, std::wstring>{{L"Recent", L"SELECT 3"}}));
        EXPECT_TRUE(screenshot(&d, "query-added"));

        // Remove sends a query back; adding it again brings its text along.
        selected->SetStringSelection("Recent");
        click(&d, sel_tables_page::remove_ctrl_id);
        EXPECT_EQ(tables->available_queries.count(L"Recent"), 1u);
        available->SetStringSelection("Spare");
        click(&d, sel_tables_page::add_ctrl_id);
        wizard_shell::instance().next_or_back(true);
        EXPECT_EQ(converter->table_list, (std::vector<std::wstring>{L"orders"}));
        EXPECT_EQ(converter->selected,
                  (std::map<std::wstring, std::wstring>{{L"Spare", L"SELECT 2"}}));
        EXPECT_EQ(converter->available_queries,
                  (std::map<std::wstring, std::wstring>{{L"Recent", L"SELECT 3"}}));
    });
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(shown[i], L"Duplicate table name. Try again.");
}

TEST_F(selection_pages, query_dialog_checks_and_tests_its_query) {
    struct dialog_case {
        const wchar_t* name;
        const wchar_t* text;
        int button;
        const wchar_t* message;  // the box shown
    };
    const std::wstring syntax_error =
        L"You have an error in your query syntax. Make sure that it is a correct SQL "
        L"SELECT-statement. If the error persists, please contact ";
    const dialog_case cases[] = {
        {L"", L"SELECT 1", wxID_OK, L"Table name is empty!"},
        {L"q", L"SELEC", wxID_OK, L"The query must start with SELECT."},
        {L"q", L" \n\t ", wxID_OK, L"The query must start with SELECT."},
        {L"q", L"", wxID_OK, L"Query is empty!"},
        {L"q", L"SELEC", set_query_dlg::test_ctrl_id, L"The query must start with SELECT."},
        {L"q", L"\n  SELECT id FROM items", set_query_dlg::test_ctrl_id, L"The query is correct."},
        {L"q", L"SELECT nothing FROM items", set_query_dlg::test_ctrl_id, nullptr},
        {L"q", L"SELECT 1; DELETE FROM items", set_query_dlg::test_ctrl_id, nullptr},
        // Planned, not run: Test Query answers without waiting an hour.
        {L"q", L"SELECT pg_sleep(3600), id FROM items", set_query_dlg::test_ctrl_id,
         L"The query is correct."},
    };
    for (const auto& c : cases) {
        hook.shown.clear();
        const bool tested = c.button == set_query_dlg::test_ctrl_id;
        bool stayed_open = false;
        hook.script.push_back(answer(
            wxID_CANCEL,
            [&](wxDialog& d) {
                EXPECT_EQ(d.GetTitle(), "Add Query");
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::name_ctrl_id))
                    ->SetValue(c.name);
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::query_ctrl_id))
                    ->SetValue(c.text);
                click(&d, c.button);
                stayed_open = d.IsModal();
            },
            true, true));
        if (tested && std::wstring(c.text) != L"SELEC")
            hook.script.push_back({0, nullptr, true, false});  // the waiting dialog
        hook.script.push_back({wxID_OK});
        set_query_dlg dialog(nullptr, *converter, L"", L"");
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_TRUE(stayed_open) << wxString(c.text);
        const auto shown = messages();
        ASSERT_EQ(shown.size(), 1u) << wxString(c.text);
        if (c.message)
            EXPECT_EQ(shown[0], c.message) << wxString(c.text);
        else
            EXPECT_EQ(shown[0].rfind(syntax_error, 0), 0u) << wxString(shown[0]);
    }
    EXPECT_EQ(pg.rows("SELECT count(*) FROM items")[0][0], "3") << "no query wrote";
}

// Test Query while another session holds a lock on a table the query reads
// (LOCK TABLE ... IN ACCESS EXCLUSIVE MODE): the lock is waited for as the
// run's check waits for it (its bound shortened here), behind the waiting
// dialog, and the box then tells that wait, or the connection lost while
// it waited, in its own words. Both were told as a syntax error, which the
// same query did not have.
TEST_F(selection_pages, query_test_tells_a_lock_wait_or_a_lost_connection_as_such) {
    pg.run("CREATE TABLE qlock (id int, v text); INSERT INTO qlock VALUES (1, 'a');");
    pgs_engine& engine = converter->pgs_converter_impl::engine();
    const int wait = std::exchange(engine.lock_timeout_ms, 2000);
    pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    pqxx::work lock(holder);
    lock.exec0("LOCK TABLE qlock IN ACCESS EXCLUSIVE MODE");
    const struct {
        const char* label;
        bool end_session;  // ended while it waits, as pg_terminate_backend does
        std::wstring told;
    } cases[] = {
        {"lock-wait", false,
         L"Cannot read the query: another session holds a lock on a table it reads that did not "
         L"end within 2 seconds."},
        // The server's words, without its quote of the statement it was
        // running (the test's own SELECT around the user's, with a caret
        // that read as a fault of the query's text).
        {"lost-connection", true,
         L"The connection to the PostgreSQL server was lost while the query was tested: FATAL: "
         L"terminating connection due to administrator command."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hook.shown.clear();
        std::atomic<bool> testing{true};
        std::thread ender([&] {
            if (!c.end_session)
                return;
            pqxx::connection admin(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
            bool ended = false;
            while (testing && !ended) {
                pqxx::nontransaction w(admin);
                ended = !w.exec(
                              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              "datname = current_database() AND wait_event_type = 'Lock'")
                             .empty();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        hook.script.push_back(answer(
            wxID_CANCEL,
            [](wxDialog& d) {
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::name_ctrl_id))->SetValue("q");
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::query_ctrl_id))
                    ->SetValue("SELECT id, v FROM qlock");
                click(&d, set_query_dlg::test_ctrl_id);
            },
            true, true));
        hook.script.push_back({0, nullptr, true, false});  // the waiting dialog
        hook.script.push_back(seen_message_box(c.label));
        set_query_dlg dialog(nullptr, *converter, L"", L"");
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        testing = false;
        ender.join();
        const auto shown = messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.told);
        // The waiting dialog says what is done meanwhile.
        ASSERT_EQ(hook.shown.size(), 3u) << "the query dialog, the waiting dialog, the box";
        EXPECT_EQ(hook.shown[1].text,
                  L"Testing the query on the PostgreSQL server. Please wait...");
    }
    lock.abort();
    // The same query, the lock gone, is correct.
    hook.shown.clear();
    hook.script.push_back(
        query_dialog(L"q", L"SELECT id, v FROM qlock", set_query_dlg::test_ctrl_id));
    hook.script.push_back({0, nullptr, true, false});
    hook.script.push_back({wxID_OK});
    set_query_dlg dialog(nullptr, *converter, L"", L"");
    dialog.ShowModal();
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"The query is correct."});
    engine.lock_timeout_ms = wait;
}

// A profile's query that waits for another session's lock when the tables
// page tests it is named as not tested, with why, not as one the source
// cannot run.
TEST_F(selection_pages, a_profile_query_that_meets_a_lock_is_named_as_not_tested) {
    pg.run("CREATE TABLE qlock (id int, v text);");
    pgs_engine& engine = converter->pgs_converter_impl::engine();
    const int wait = std::exchange(engine.lock_timeout_ms, 2000);
    pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    pqxx::work lock(holder);
    lock.exec0("LOCK TABLE qlock IN ACCESS EXCLUSIVE MODE");
    converter->selected = {{L"orders", L""}, {L"qq", L"SELECT id, v FROM qlock"}};
    converter->table_list = {L"orders"};
    hook.script.push_back(seen_message_box("not-tested"));
    std::vector<std::wstring> selected;
    run_pages(true, [&](wxDialog& d) {
        to_tables();
        EXPECT_TRUE(screenshot(&d, "tables"));
        selected = items(d.FindWindow(sel_tables_page::selected_ctrl_id));
    });
    lock.abort();
    engine.lock_timeout_ms = wait;
    // Then the question as the test leaves the wizard.
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0],
              L"These queries of the selection could not be tested: qq (Cannot read the query: "
              L"another session holds a lock on a table it reads that did not end within 2 "
              L"seconds). They stay selected as they are.");
    EXPECT_EQ(selected, (std::vector<std::wstring>{L"orders", L"qq"}));
}

TEST_F(selection_pages, profile_queries_show_and_survive_back_and_next) {
    // "Items" would be taken for the table items: it is set aside.
    converter->selected = {{L"orders", L""},
                           {L"big_ones", L"SELECT id FROM items WHERE id > 1"},
                           {L"Items", L"SELECT 5"}};
    converter->table_list = {L"orders"};
    converter->available_queries = {{L"later", L"SELECT 1"}};
    converter->schema = L"public";
    hook.script.push_back({wxID_OK});  // the set-aside query named
    run_pages(true, [&](wxDialog& d) {
        to_tables();
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_NE(messages()[0].find(L"table of the source"), std::wstring::npos);
        EXPECT_NE(messages()[0].find(L"Items"), std::wstring::npos);
        auto* available =
            dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::available_ctrl_id));
        auto* selected = dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::selected_ctrl_id));
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"big_ones", L"orders"}));
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"items", L"later", L"Notes"}));
        EXPECT_TRUE(screenshot(&d, "profile-queries"));

        // Moves on this visit, then Back and Next: the queries and the
        // tables are where they were left.
        selected->SetStringSelection("big_ones");
        click(&d, sel_tables_page::remove_ctrl_id);
        available->SetStringSelection("later");
        click(&d, sel_tables_page::add_ctrl_id);
        wizard_shell::instance().next_or_back(false);
        to_tables();
        EXPECT_EQ(items(selected), (std::vector<std::wstring>{L"later", L"orders"}));
        EXPECT_EQ(items(available), (std::vector<std::wstring>{L"big_ones", L"items", L"Notes"}));

        available->SetStringSelection("items");
        click(&d, sel_tables_page::add_ctrl_id);
        wizard_shell::instance().next_or_back(true);
        EXPECT_EQ(converter->selected,
                  (std::map<std::wstring, std::wstring>{{L"later", L"SELECT 1"}}));
        EXPECT_EQ(
            converter->available_queries,
            (std::map<std::wstring, std::wstring>{
                {L"Items", L"SELECT 5"}, {L"big_ones", L"SELECT id FROM items WHERE id > 1"}}));
        EXPECT_EQ(converter->table_list, (std::vector<std::wstring>{L"items", L"orders"}));
    });
}

// A named query as long as a profile holds (44 KB here, on one line) opens at
// a double click with its whole text, and OK gives the whole text back:
// nothing of it is cut.
TEST_F(selection_pages, a_long_query_opens_and_comes_back_whole) {
    std::wstring query = L"SELECT id FROM items WHERE id IN (";
    for (int i = 1; query.size() < 44 * 1024; ++i)
        query += std::to_wstring(i) + L", ";
    query += L"0)";
    converter->selected = {{L"long_one", query}};
    converter->table_list.clear();
    std::wstring shown;
    hook.script.push_back(answer(
        wxID_CANCEL,
        [&](wxDialog& d) {
            shown = dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::query_ctrl_id))
                        ->GetValue()
                        .ToStdWstring();
            click(&d, wxID_OK);
        },
        true, false));
    run_pages(false, [&](wxDialog& d) {
        auto* selected = dynamic_cast<wxListBox*>(d.FindWindow(sel_tables_page::selected_ctrl_id));
        ASSERT_TRUE(selected->SetStringSelection("long_one"));
        wxCommandEvent double_click(wxEVT_LISTBOX_DCLICK, sel_tables_page::selected_ctrl_id);
        double_click.SetEventObject(selected);
        double_click.SetInt(selected->GetSelection());
        selected->GetEventHandler()->ProcessEvent(double_click);
        wizard_shell::instance().next_or_back(true);
    });
    EXPECT_EQ(shown.size(), query.size());
    EXPECT_TRUE(shown == query) << "the dialog shows the whole query";
    EXPECT_EQ(hook.screenshots_drawn, (std::vector<bool>{true, true}));
    ASSERT_EQ(converter->selected.count(L"long_one"), 1u);
    EXPECT_TRUE(converter->selected.at(L"long_one") == query) << "OK keeps the whole query";
}

TEST_F(selection_pages, a_table_list_that_cannot_be_read_is_shown_and_the_page_stays) {
    converter->src = L"no_such_database_here";
    converter->available_queries = {{L"kept", L"SELECT 1"}};
    converter->table_list = {L"orders"};
    hook.script.push_back({wxID_OK});  // the error box
    run_pages(
        false,
        [&](wxDialog& d) {
            EXPECT_EQ(wizard_shell::instance().current_page(), tables);
            EXPECT_EQ(items(d.FindWindow(sel_tables_page::available_ctrl_id)),
                      (std::vector<std::wstring>{L"kept"}));
            // Back keeps the tables the page could not show.
            EXPECT_EQ(tables->on_back(), page_neighbour);
            EXPECT_EQ(converter->table_list, (std::vector<std::wstring>{L"orders"}));
        },
        1);
    // The waiting dialog of the page's reads, then the error box.
    ASSERT_GE(hook.shown.size(), 3u);
    EXPECT_EQ(hook.shown[1].kind, "message");
    EXPECT_NE(hook.shown[1].text.find(L"no_such_database_here"), std::wstring::npos)
        << wxString(hook.shown[1].text);
}

}  // namespace
