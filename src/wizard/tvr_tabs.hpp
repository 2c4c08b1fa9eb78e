#pragma once
// The table and query selection page (127): the source's tables (available)
// and the tables and named queries to convert (selected), buttons that move
// names between the two lists, and Add Query, which defines a SELECT that
// is converted as a table of its own.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui2/g_wiz_pg.hpp"

class udb_converter;
class wxListBox;

// The two lists and the move buttons.
class sel_tables_page : public wizard_page {
  public:
    static constexpr int dialog_id = 127;
    static constexpr int title_ctrl_id = 1337;
    static constexpr int available_label_id = 1334;
    static constexpr int selected_label_id = 1312;
    static constexpr int available_ctrl_id = 1317;
    static constexpr int selected_ctrl_id = 1318;
    static constexpr int add_ctrl_id = 1101;
    static constexpr int add_all_ctrl_id = 1102;
    static constexpr int remove_ctrl_id = 1111;
    static constexpr int remove_all_ctrl_id = 1110;
    static constexpr int add_query_ctrl_id = 1114;

    // `question` is asked when Next finds nothing selected.
    explicit sel_tables_page(std::wstring question);

    // Empties both lists and puts every name of `names` into the available
    // one, its first item selected.
    void do_page_init();
    // Moves an item of the available list (by index) to the selected one.
    void move_item_extent(int index);
    // Moves an item of the selected list (by index) back; one the source
    // does not have (is_missing) leaves the lists.
    void move_item(int index);
    // The index of the available item equal to `name` (exact), -1 if none.
    int find_item(const std::wstring& name) const;

    void on_add();
    void on_add_all();
    void on_delete();
    void on_del_all();

    // Names of `selection` found in the available list move to the selected one.
    virtual void set_selection(const std::map<std::wstring, std::wstring>& selection);
    virtual bool is_query(const std::wstring&) const { return false; }
    // A selected table of a saved selection that the source does not have.
    virtual bool is_missing(const std::wstring&) const { return false; }
    virtual void do_add_query(const std::wstring&) {}
    virtual void deselect_query(const std::wstring&) {}
    // Add Query and a double-click on a selected item.
    virtual void on_add_query() {}
    virtual void on_edit_query() {}

    // Asks the question when tables are available and none is selected (No
    // answers false); fills `names` as read_selection does.
    bool check_selection();
    // Fills `names` with the selected tables that are not queries.
    void read_selection();

    wxListBox* available() const { return available_; }
    wxListBox* selected() const { return selected_; }

    // The page's list of table names.
    std::vector<std::wstring> names;

  protected:
    void create_controls(wxWindow* body) override;

  private:
    std::wstring question_;
    wxListBox* available_ = nullptr;
    wxListBox* selected_ = nullptr;
};

// Adds named queries: the selected ones and those the user defined and then
// removed from the selection. A name is in at most one of the two maps.
class sel_tables_page_ex : public sel_tables_page {
  public:
    using sel_tables_page::sel_tables_page;

    void set_selection(const std::map<std::wstring, std::wstring>& selection) override;
    bool is_query(const std::wstring& name) const override;
    void do_add_query(const std::wstring& name) override;
    void deselect_query(const std::wstring& name) override;
    // Opens the query dialog until it is cancelled or gives a name that no
    // table or query of either list, nor any table of the source, holds
    // (case ignored); adds the query to the selection.
    void on_add_query() override;
    // The same for the selected query: its own name may stay.
    void on_edit_query() override;
    // A selected table: nothing in this product.
    virtual void edit_table(const std::wstring&) {}

    std::map<std::wstring, std::wstring> selected_queries;
    std::map<std::wstring, std::wstring> available_queries;

  protected:
    // What the query dialog tests queries with.
    virtual udb_converter& query_converter() = 0;
    // Every table name of the source, as the page listed it.
    std::vector<std::wstring> source_tables;
    // `name` is held by an item of either list, a query or a source table,
    // case ignored; an entry exactly equal to `own` does not count.
    bool is_name_taken(const std::wstring& name, const std::wstring& own) const;

  private:
    // Shows the query dialog until the name is free; false after Cancel.
    bool ask_query(std::wstring& name, std::wstring& query, const std::wstring& own);
};

// This product's page: filled from the converter, written back on Next.
class tvr_sel_tables_page : public sel_tables_page_ex {
  public:
    tvr_sel_tables_page();

    // Lists the source's tables (an error is shown and the page keeps what
    // it has), the queries, and selects the converter's tables. A query
    // named like a source table is set aside with a message: kept among
    // the unselected queries but not listed. Queries of
    // the converter (a profile) replace the page's when they changed since
    // the page last saw them; otherwise the page keeps its own. Back
    // stores the selection, so Back and Next again show both lists as
    // they were left. A selected table the source does not have stays
    // selected (the run reports it as not converted; Remove drops it), and
    // a selected query the source cannot run stays too (the run stops on
    // it); both are named in a message when the selection came from
    // elsewhere than this page (a profile).
    bool page_init() override;
    bool is_missing(const std::wstring& name) const override;
    // The selection into the converter; -1 when the user declines an empty one.
    int on_next() override;
    // The selection into the converter as it is, without the question;
    // nothing when the source's tables could not be listed.
    int on_back() override;
    void on_help() override;

  protected:
    udb_converter& query_converter() override;

  private:
    // The selected tables (`names`) and both query maps into the converter.
    void store_selection();
    std::map<std::wstring, std::wstring> seen_selected_;
    std::map<std::wstring, std::wstring> seen_available_;
    // Queries named like a source table: neither listed nor converted.
    std::map<std::wstring, std::wstring> set_aside_;
    // The tables the page last stored in the converter.
    std::set<std::wstring> seen_tables_;
    // Selected tables the source does not have.
    std::set<std::wstring> missing_;
    // The last page_init read the source's tables.
    bool tables_listed_ = false;
};
