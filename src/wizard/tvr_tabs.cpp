/*
 * Runs the page that splits names between two sorted list boxes, available and selected, moved by
 * buttons or a double click. sel_tables_page moves plain names and, on read_selection, keeps the
 * selected table names in `names`. sel_tables_page_ex adds named queries: their texts live in
 * selected_queries or available_queries and follow their names between the lists.
 * tvr_sel_tables_page fills both lists from the converter singleton after reading the source's
 * tables on a worker, sets aside queries named like a source table, and keeps saved tables the
 * source lacks selected. It writes the choice back on Next or Back and remembers what it wrote
 * (seen_*), so a later visit can tell a change made elsewhere.
 */
#include "wizard/tvr_tabs.hpp"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "converter/tovrel_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_ctrl.hpp"
#include "wizard/tvr_qdlg.hpp"

namespace {

// Callers pass a valid index: a selection that is not wxNOT_FOUND, or 0 while the list has items.
std::wstring item_text(wxListBox* list, int index) {
    return list->GetString(static_cast<unsigned>(index)).ToStdWstring();
}

// Selects item `index`, or the last one when it is past the end.
void select_near(wxListBox* list, int index) {
    // With an empty list nothing is selected. Example: index 3 in a list left with 3 items selects
    // 2, the new last item.
    const int count = static_cast<int>(list->GetCount());
    if (count > 0)
        list->SetSelection(std::min(index, count - 1));
}

void focus_first(wxListBox* list) {
    list->SetFocus();
    if (list->GetCount() > 0)
        list->SetSelection(0);
}

// Name clashes ignore case; find_item and the map lookups compare exactly.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return tk_wstring::compare_nocase(a, b) == 0;
}

}  // namespace

// question_ is asked by check_selection when Next is pressed with nothing selected.
sel_tables_page::sel_tables_page(std::wstring question)
    : wizard_page(dialog_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 5 of 6",
                  L"Select tables to convert"),
      question_(std::move(question)) {
    tk_logger::write(tk_log_entry, "sel_tables_page::ctor");
}

void sel_tables_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, title_ctrl_id, wxString()), 0, wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // With wxLB_SORT an appended name lands at its sorted place, so the code selects the index
    // Append returns, not the last row.
    const long list_style = wxLB_SORT | wxLB_SINGLE | wxLB_HSCROLL;

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(new wxStaticText(body, available_label_id, wxString()), 0, wxBOTTOM, 4);
    // The labels are created blank; the page fills them through FindWindow with their ids.
    available_ = new wxListBox(body, available_ctrl_id, wxDefaultPosition, wxSize(200, 180), 0,
                               nullptr, list_style);
    left->Add(available_, 1, wxEXPAND);
    row->Add(left, 1, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(body, add_ctrl_id, "A&dd >"), 0, wxEXPAND | wxBOTTOM, 4);
    buttons->Add(new wxButton(body, add_all_ctrl_id, "Add a&ll >"), 0, wxEXPAND | wxBOTTOM, 4);
    buttons->Add(new wxButton(body, remove_ctrl_id, "< &Remove"), 0, wxEXPAND | wxBOTTOM, 4);
    buttons->Add(new wxButton(body, remove_all_ctrl_id, "< Re&move all"), 0, wxEXPAND | wxBOTTOM,
                 12);
    // Hidden until tvr_sel_tables_page::page_init shows it, once the lists are filled.
    auto* add_query = new wxButton(body, add_query_ctrl_id, "&Add Query");
    add_query->Hide();
    buttons->Add(add_query, 0, wxEXPAND);
    buttons->AddStretchSpacer();
    row->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxStaticText(body, selected_label_id, wxString()), 0, wxBOTTOM, 4);
    selected_ = new wxListBox(body, selected_ctrl_id, wxDefaultPosition, wxSize(200, 180), 0,
                              nullptr, list_style);
    right->Add(selected_, 1, wxEXPAND);
    row->Add(right, 1, wxEXPAND);
    column->Add(row, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    body->SetSizer(column);

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_add_query(); }, add_query_ctrl_id);
    // A double click on a selected name edits a query, or calls edit_table for a table.
    selected_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { on_edit_query(); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_add(); }, add_ctrl_id);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_add_all(); }, add_all_ctrl_id);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_del_all(); }, remove_all_ctrl_id);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_delete(); }, remove_ctrl_id);
    available_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { on_add(); });
}

// Both lists are emptied and refilled from `names` only; the caller appends queries afterwards.
void sel_tables_page::do_page_init() {
    tk_logger::write(tk_log_entry, "sel_tables_page::do_page_init");
    available_->Clear();
    selected_->Clear();
    for (const auto& name : names)
        available_->Append(wxString(name));
    if (available_->GetCount() > 0)
        available_->SetSelection(0);
}

// Moves an available item to the selected list. For a query, do_add_query moves its text between
// the maps as well.
void sel_tables_page::move_item_extent(int index) {
    const std::wstring name = item_text(available_, index);
    selected_->Append(wxString(name));
    available_->Delete(static_cast<unsigned>(index));
    if (is_query(name))
        do_add_query(name);
}

// Moves a selected item back. A table the source lacks (is_missing) leaves both lists; a query
// always goes back, its text with it.
void sel_tables_page::move_item(int index) {
    const std::wstring name = item_text(selected_, index);
    // A table the source does not have has no place among its tables.
    if (is_query(name) || !is_missing(name))
        available_->Append(wxString(name));
    selected_->Delete(static_cast<unsigned>(index));
    if (is_query(name))
        deselect_query(name);
}

// Searches only the available list, with an exact match; returns -1 when the name is absent.
int sel_tables_page::find_item(const std::wstring& name) const {
    for (unsigned i = 0; i < available_->GetCount(); ++i)
        if (available_->GetString(i).ToStdWstring() == name)
            return static_cast<int>(i);
    return -1;
}

// After the move the next item takes the same index. Example: with 5 items and index 4 moved, 4
// remain and select_near picks index 3. With nothing selected, index 0 is chosen.
void sel_tables_page::on_add() {
    tk_logger::write(tk_log_entry, "sel_tables_page::on_add");
    const int index = available_->GetSelection();
    if (index != wxNOT_FOUND)
        move_item_extent(index);
    select_near(available_, index == wxNOT_FOUND ? 0 : index);
    if (available_->GetCount() == 0)
        focus_first(selected_);
}

// Always takes index 0, because every move shifts the remaining items up.
void sel_tables_page::on_add_all() {
    tk_logger::write(tk_log_entry, "sel_tables_page::on_add_all");
    while (available_->GetCount() > 0)
        move_item_extent(0);
    focus_first(selected_);
}

void sel_tables_page::on_delete() {
    tk_logger::write(tk_log_entry, "sel_tables_page::on_delete");
    const int index = selected_->GetSelection();
    if (index != wxNOT_FOUND)
        move_item(index);
    select_near(selected_, index == wxNOT_FOUND ? 0 : index);
    if (selected_->GetCount() == 0)
        focus_first(available_);
}

void sel_tables_page::on_del_all() {
    tk_logger::write(tk_log_entry, "sel_tables_page::on_del_all");
    while (selected_->GetCount() > 0)
        move_item(0);
    focus_first(available_);
}

// Moves each name found in the available list; the query texts in the map are not used here.
void sel_tables_page::set_selection(const std::map<std::wstring, std::wstring>& selection) {
    for (const auto& [name, query] : selection)
        if (int index = find_item(name); index >= 0)
            move_item_extent(index);
}

// The question is asked only when there was something to choose and nothing was chosen; No keeps
// the page. When both lists are empty, nothing is asked.
bool sel_tables_page::check_selection() {
    if (available_->GetCount() > 0 && selected_->GetCount() == 0 &&
        !wizard_shell::question(question_, wxNO_DEFAULT))
        return false;
    read_selection();
    return true;
}

// Only table names go into `names`; selected queries stay in selected_queries.
void sel_tables_page::read_selection() {
    names.clear();
    for (unsigned i = 0; i < selected_->GetCount(); ++i) {
        const std::wstring name = selected_->GetString(i).ToStdWstring();
        if (!is_query(name))
            names.push_back(name);
    }
}

// A query whose name is in neither list is appended to the selected list with its text. Otherwise
// a name found in the available list is moved; a name already selected changes nothing.
void sel_tables_page_ex::set_selection(const std::map<std::wstring, std::wstring>& selection) {
    for (const auto& [name, query] : selection) {
        if (!query.empty() && find_item(name) < 0 &&
            selected()->FindString(wxString(name), true) == wxNOT_FOUND) {
            selected()->Append(wxString(name));
            selected_queries[name] = query;
        } else if (int index = find_item(name); index >= 0) {
            move_item_extent(index);
        }
    }
}

// A name counts as a query while either map holds it, whichever list shows it.
bool sel_tables_page_ex::is_query(const std::wstring& name) const {
    return selected_queries.count(name) != 0 || available_queries.count(name) != 0;
}

// Moves the pair from available_queries to selected_queries. A name that is already selected, or
// that is unknown, changes nothing.
void sel_tables_page_ex::do_add_query(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"sel_tables_page_ex::do_add_query(%s)", name);
    if (selected_queries.count(name) != 0)
        return;
    auto it = available_queries.find(name);
    if (it == available_queries.end())
        return;
    tk_logger::write(tk_log_entry, L"Adding pair: '%s','%s'", name, it->second);
    selected_queries.insert(*it);
    available_queries.erase(it);
}

void sel_tables_page_ex::deselect_query(const std::wstring& name) {
    auto it = selected_queries.find(name);
    if (it == selected_queries.end())
        return;
    available_queries.insert(*it);
    selected_queries.erase(it);
}

// `own` is skipped, so a query may keep its own name or change only its case. Example: own "q1",
// name "Q1": the entry "q1" equals own and is passed over. The lists, both maps and source_tables
// are all checked.
bool sel_tables_page_ex::is_name_taken(const std::wstring& name, const std::wstring& own) const {
    auto taken = [&](const std::wstring& other) { return other != own && same_name(other, name); };
    for (wxListBox* list : {available(), selected()})
        for (unsigned i = 0; i < list->GetCount(); ++i)
            if (taken(list->GetString(i).ToStdWstring()))
                return true;
    for (const auto* queries : {&selected_queries, &available_queries})
        for (const auto& entry : *queries)
            if (taken(entry.first))
                return true;
    return std::any_of(source_tables.begin(), source_tables.end(), taken);
}

// The dialog reopens, filled with the name and text just typed, until the name is free or the user
// cancels. After a cancel the caller ignores name and query.
bool sel_tables_page_ex::ask_query(std::wstring& name, std::wstring& query,
                                   const std::wstring& own) {
    for (;;) {
        set_query_dlg dialog(wxGetActiveWindow(), query_converter(), name, query);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        name = dialog.name;
        query = dialog.query;
        // A query named like a table would take the table's place in the
        // run (or be dropped with it), so every name in sight is refused.
        if (!is_name_taken(name, own))
            return true;
        wizard_shell::message(L"Duplicate table name. Try again.");
    }
}

// An empty `own` excludes no name, so the new query may not reuse any existing one.
void sel_tables_page_ex::on_add_query() {
    tk_logger::write(tk_log_entry, "sel_tables_page::on_add_query");
    std::wstring name;
    std::wstring query;
    if (!ask_query(name, query, std::wstring()))
        return;
    // The map entry is created before the list item, so is_query knows the name as soon as it is
    // shown.
    selected_queries[name] = query;
    selected()->SetSelection(selected()->Append(wxString(name)));
}

// For a query, the old entry is erased before the new one is inserted, so a rename leaves no stale
// key. The item is appended again, because the sorted list may place the new name elsewhere.
void sel_tables_page_ex::on_edit_query() {
    tk_logger::write(tk_log_entry, "sel_tables_page_ex::on_edit_query");
    const int index = selected()->GetSelection();
    if (index == wxNOT_FOUND) {
        tk_logger::write(tk_log_detail, "Nothing is selected!");
        return;
    }
    const std::wstring old_name = item_text(selected(), index);
    auto it = selected_queries.find(old_name);
    if (it == selected_queries.end()) {
        tk_logger::write(tk_log_detail, "It's not a query, show type mapping");
        edit_table(old_name);
        return;
    }
    std::wstring name = old_name;
    std::wstring query = it->second;
    if (!ask_query(name, query, old_name))
        return;
    selected_queries.erase(old_name);
    selected_queries[name] = query;
    selected()->Delete(static_cast<unsigned>(index));
    selected()->SetSelection(selected()->Append(wxString(name)));
}

namespace {

// In the converter's selected map, an empty text marks a table; only the entries with a text, the
// queries, are kept.
std::map<std::wstring, std::wstring> queries_of(const std::map<std::wstring, std::wstring>& map) {
    std::map<std::wstring, std::wstring> queries;
    for (const auto& [name, text] : map)
        if (!text.empty())
            queries.emplace(name, text);
    return queries;
}

}  // namespace

tvr_sel_tables_page::tvr_sel_tables_page()
    : sel_tables_page_ex(L"There are no tables selected. Continue anyway?") {}

// Queries typed in the dialog are tested through the converter singleton.
udb_converter& tvr_sel_tables_page::query_converter() {
    return tovrel_convertor::instance();
}

// Fills the labels and, when the converter's queries differ from what this page last stored, takes
// them. It then reads the source's tables, and tests those queries, on a worker. The lists are
// rebuilt, clashing queries are set aside, and saved tables are restored, missing ones included;
// any problem is reported in one message.
bool tvr_sel_tables_page::page_init() {
    tk_logger::write(tk_log_detail, "tvr_sel_tables_page::page_init");
    dynamic_cast<wxStaticText*>(FindWindow(title_ctrl_id))
        ->SetLabel("Select PostgreSQL tables to convert into MySQL format.");
    dynamic_cast<wxStaticText*>(FindWindow(available_label_id))->SetLabel("&Available tables:");
    dynamic_cast<wxStaticText*>(FindWindow(selected_label_id))->SetLabel("&Selected tables:");
    auto& c = tovrel_convertor::instance();

    // Queries the converter got elsewhere (a profile) replace the page's.
    const auto converter_selected = queries_of(c.selected);
    // Compared with what store_selection last wrote. On a first visit with queries already in the
    // converter, or after a profile was loaded, they differ.
    const bool queries_from_elsewhere =
        converter_selected != seen_selected_ || c.available_queries != seen_available_;
    if (queries_from_elsewhere) {
        selected_queries = converter_selected;
        available_queries = c.available_queries;
        // A name held in both maps is kept only as selected.
        for (const auto& [name, text] : selected_queries)
            available_queries.erase(name);
        seen_selected_ = converter_selected;
        seen_available_ = c.available_queries;
        // Queries set aside from the page's earlier set are dropped, because the converter's set
        // replaces them.
        set_aside_.clear();
    }

    names.clear();
    source_tables.clear();
    tables_listed_ = false;
    // The server is asked on a worker behind the waiting dialog, so the
    // window stays drawn through a wait (a lock another session holds on a
    // table a loaded query reads waits up to the run's lock wait), and a
    // stop signal ends it: the source's tables, then the queries a profile
    // brought, each but one named like a source table (set aside below).
    const std::map<std::wstring, std::wstring> to_test =
        queries_from_elsewhere ? selected_queries : std::map<std::wstring, std::wstring>();
    std::string list_error;
    std::wstring failing;
    std::wstring untested;
    // The waiting dialog is owned by the active window, or by this page when there is none.
    wxWindow* owner = wxGetActiveWindow();
    const bool answered = tvr_wait_on_source(
        owner ? owner : this, L"Reading the tables of the PostgreSQL database. Please wait...",
        [&](dlg_animation& waiting) {
            try {
                // When the tables cannot be read, no query is tested and tables_listed_ stays
                // false.
                c.get_all_tables(source_tables);
                tables_listed_ = true;
            } catch (const tk_exception& e) {
                list_error = e.what();
                source_tables.clear();
                return;
            }
            for (const auto& [name, text] : to_test) {
                // A stop is checked between queries, so a long list ends early.
                if (waiting.stopped())
                    return;
                // A query named like a source table is not tested; it is set aside below.
                if (std::any_of(source_tables.begin(), source_tables.end(),
                                [&](const std::wstring& t) { return same_name(t, name); }))
                    continue;
                waiting.set_text(L"Testing the query " + name +
                                 L" on the PostgreSQL server. Please wait...");
                // Queries that could not be tested (a lock another session
                // holds on a table one reads, a lost connection): each with why.
                try {
                    // A query that runs but is refused goes to `failing`; an exception puts it in
                    // `untested`, with its message.
                    if (!c.test_query(text))
                        failing += (failing.empty() ? L"" : L", ") + name;
                } catch (const tk_exception& e) {
                    untested += (untested.empty() ? L"" : L"; ") + name + L" (" +
                                tk_utf8_to_unicode(tk_without_full_stop(e.message())) + L")";
                }
            }
        });
    // tables_listed_ false makes on_back keep the converter's selection instead of storing empty
    // lists.
    if (!answered) {
        // A stop signal: the wizard closes; nothing found is shown or kept.
        tables_listed_ = false;
        source_tables.clear();
        do_page_init();
        return true;
    }
    // The page still opens, with no source tables; missing tables are then neither shown nor
    // reported.
    if (!list_error.empty()) {
        tk_logger::write(tk_log_milestone, "ERROR: %s", list_error);
        wizard_shell::error(list_error);
    }
    names = source_tables;
    do_page_init();
    // Layout is redone because the newly shown button takes space.
    show_ctrl(add_query_ctrl_id, true);
    Layout();

    // A query named like a source table (from a profile, or after the
    // schema changed) would be taken for the table: it is set aside, kept
    // with the unselected queries but neither listed nor converted, and
    // named to the user. One whose name is free again comes back.
    auto is_table = [&](const std::wstring& name) {
        return std::any_of(source_tables.begin(), source_tables.end(),
                           [&](const std::wstring& t) { return same_name(t, name); });
    };
    // Set-aside queries whose name no longer matches a table come back as unselected queries.
    for (auto it = set_aside_.begin(); it != set_aside_.end();) {
        if (is_table(it->first)) {
            ++it;
        } else {
            available_queries.insert(*it);
            it = set_aside_.erase(it);
        }
    }
    std::wstring clashes;
    // Both maps are scanned, so a selected query that clashes loses its selection. erase returns
    // the next iterator, which keeps the loop valid.
    for (auto* queries : {&available_queries, &selected_queries}) {
        for (auto it = queries->begin(); it != queries->end();) {
            if (!is_table(it->first)) {
                ++it;
                continue;
            }
            clashes += (clashes.empty() ? L"" : L", ") + it->first;
            set_aside_.insert(*it);
            it = queries->erase(it);
        }
    }
    if (!clashes.empty())
        wizard_shell::error(
            L"These queries have the name of a table of the source and are not "
            L"converted; define them again under another name: " +
            clashes);
    // Queries are appended after do_page_init, which emptied both lists.
    for (const auto& [name, text] : available_queries)
        available()->Append(wxString(name));
    for (const auto& [name, text] : selected_queries)
        selected()->Append(wxString(name));

    // The saved tables are the converter's table_list plus each selected entry with an empty text.
    std::vector<std::wstring> tables = c.table_list;
    for (const auto& [name, text] : c.selected)
        if (text.empty())
            tables.push_back(name);
    // A saved table the source does not have (renamed or dropped since)
    // stays selected, so that the run reports it as not converted rather
    // than ending as a plain success without it; Remove leaves it out.
    missing_.clear();
    std::wstring missing_names;
    for (const auto& name : tables) {
        tk_logger::write(tk_log_detail, L"Processing '%s'", name);
        // Names that are queries or already selected are skipped, so a name listed twice is shown
        // once.
        if (is_query(name) || selected()->FindString(wxString(name), true) != wxNOT_FOUND)
            continue;
        // A table the source has is moved across. One it lacks is kept selected only when the
        // tables were read; otherwise it is not shown.
        if (int index = find_item(name); index >= 0) {
            move_item_extent(index);
        } else if (tables_listed_) {
            tk_logger::write(tk_log_milestone, L"Table '%s' is not in the source database", name);
            selected()->Append(wxString(name));
            missing_.insert(name);
            missing_names += (missing_names.empty() ? L"" : L", ") + name;
        }
    }
    // The first available item is selected when nothing is.
    if (available()->GetCount() > 0 && available()->GetSelection() == wxNOT_FOUND)
        available()->SetSelection(0);
    // The list opens at its first row: a selection made while the page is
    // hidden scrolls the list as it first shows, one row down, past the
    // selected first table.
    if (available()->GetCount() > 0)
        available()->SetFirstItem(0);

    // What a selection from elsewhere (a profile) holds that the source
    // lacks is named once; the page's own selection was named before.
    std::wstring told;
    // Missing tables are reported only when the saved set differs from the one store_selection
    // last wrote, so the page's own stored choice is not reported again on every visit.
    if (!missing_names.empty() &&
        std::set<std::wstring>(tables.begin(), tables.end()) != seen_tables_)
        told = L"The source database has no table of these names of the selection: " +
               missing_names +
               L". They stay selected and the conversion reports them as not converted; remove "
               L"them to leave them out.";
    // Test results exist only for queries taken from elsewhere, and only when the table list was
    // read.
    if (queries_from_elsewhere && tables_listed_) {
        if (!failing.empty())
            told += (told.empty() ? L"" : L"\n\n") +
                    std::wstring(
                        L"The source database cannot run these queries of the "
                        L"selection: ") +
                    failing +
                    L". They stay selected and the conversion stops on them with nothing "
                    L"changed; edit or remove them.";
        if (!untested.empty())
            told += (told.empty() ? L"" : L"\n\n") +
                    std::wstring(L"These queries of the selection could not be tested: ") +
                    untested + L". They stay selected as they are.";
    }
    if (!told.empty())
        wizard_shell::error(told);
    return true;
}

// Holds the tables kept selected although the source lacks them; move_item drops such a table
// instead of returning it to the available list.
bool tvr_sel_tables_page::is_missing(const std::wstring& name) const {
    return missing_.count(name) != 0;
}

// A No to the question keeps the page and stores nothing.
int tvr_sel_tables_page::on_next() {
    if (!check_selection())
        return page_stay;
    store_selection();
    return page_neighbour;
}

int tvr_sel_tables_page::on_back() {
    // The selection goes along, as every page stores what it holds on Back:
    // Next shows it again, unless an earlier page changed the converter's
    // (another source database, a profile). Without the source's tables the
    // lists show none of the converter's, which is kept as it is.
    if (!tables_listed_)
        return page_neighbour;
    read_selection();
    store_selection();
    return page_neighbour;
}

// Set-aside queries are stored among the available queries, so they survive. The seen_* values are
// set to exactly what was written, so the next page_init finds no change from elsewhere and tests
// nothing again.
void tvr_sel_tables_page::store_selection() {
    auto& c = tovrel_convertor::instance();
    c.table_list = names;
    c.selected = selected_queries;
    c.available_queries = available_queries;
    c.available_queries.insert(set_aside_.begin(), set_aside_.end());
    seen_selected_ = c.selected;
    seen_available_ = c.available_queries;
    seen_tables_ = std::set<std::wstring>(names.begin(), names.end());
}

// Opens help topic 1015.
void tvr_sel_tables_page::on_help() {
    wizard_shell::instance().display_help(1015);
}
