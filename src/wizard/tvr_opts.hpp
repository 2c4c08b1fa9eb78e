#pragma once
// The conversion options page (109): the PostgreSQL schema to take (picked
// from the source database's schema list or typed; empty takes every
// schema), table definitions only, and no indexes.

#include <string>
#include <vector>

#include "gui2/g_wiz_pg.hpp"

class wxComboBox;

class conv_settings_page : public wizard_page {
  public:
    static constexpr int dialog_id = 109;
    static constexpr int schema_ctrl_id = 1302;
    static constexpr int tab_def_ctrl_id = 1228;
    static constexpr int skip_idx_ctrl_id = 1226;

    conv_settings_page();

    // Puts the converter's schema and flags into the controls; the schema
    // list is filled (fill_list) unless it was on this visit.
    bool page_init() override;
    // Stores the controls into the converter; a schema the source database
    // does not have is told, with the database's schemas, whose list opens,
    // and the page stays.
    int on_next() override;
    int on_back() override;
    void on_help() override;

    // Lists the source's schemas (on a worker thread while the waiting
    // dialog animates), with an empty item first. page_init calls it once a
    // visit, before the page shows: GTK opens no empty list.
    void fill_list();
    // Puts schemas_ into the list, after an empty item.
    void show_schemas();
    // The drop-down of the schema combo: selects the converter's schema
    // (fills the list when this visit has not).
    void on_dropdown();

    // The combo's text; empty when it cannot be read.
    std::wstring get_schema_title();
    // The controls into the converter.
    void store_file_info();

    bool listed() const { return listed_; }

  protected:
    void create_controls(wxWindow* body) override;

  private:
    // The list worker: the schemas of the converter's source database.
    void list_schemas();
    // False (after telling it) when the converter's schema is not one of
    // the source database's.
    bool schema_found();

    wxComboBox* combo_ = nullptr;
    std::vector<std::wstring> schemas_;
    bool listed_ = false;
};
