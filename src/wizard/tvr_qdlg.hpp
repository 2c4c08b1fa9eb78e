#pragma once
// The query dialog (128, "Add Query"): the name a named query is converted
// under and its SELECT text, with a test of the text on the source.

#include <wx/dialog.h>

#include <string>

class udb_converter;
class wxTextCtrl;

class set_query_dlg : public wxDialog {
  public:
    static constexpr int dialog_id = 128;
    static constexpr int name_ctrl_id = 1019;
    static constexpr int query_ctrl_id = 1020;
    static constexpr int test_ctrl_id = 129;
    static constexpr std::size_t max_name = 2047;

    // `converter` tests the query; it must outlive the dialog.
    set_query_dlg(wxWindow* parent, udb_converter& converter, std::wstring name,
                  std::wstring query);

    // After OK: the name as typed and the query without its leading blanks.
    std::wstring name;
    std::wstring query;

    // Reads the query control into `query` without its leading blanks (tab,
    // line feed, carriage return, space). An empty text passes; otherwise
    // the rest must begin with "SELECT", case ignored.
    bool check_query();
    // OK: refuses an empty name, a text that is not a SELECT, an empty query
    // (each with its message; the dialog stays open).
    void on_ok();
    // Tests the text on the source without reading its rows, on a worker
    // thread while the waiting dialog animates; shows the outcome.
    void test_query();
    void on_cancel();

  private:
    udb_converter& converter_;
    wxTextCtrl* name_ctrl_ = nullptr;
    wxTextCtrl* query_ctrl_ = nullptr;
    bool query_filled_ = false;
};
