#pragma once
// Step 3 of the wizard: the databases page (106), which names the source
// database, the destination (a MySQL database or a dump file) and the log
// file, and the overwrite dialog (133) that asks what to do with a
// destination database that already exists.
//
// Nothing is destroyed here: an existing destination the user agrees to
// replace is recorded in the converter (its mode, and the confirmed name in
// tovrel_convertor::overwrite_confirmed), and the run acts on it when it
// starts, so the user may still go back or cancel.

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "gui2/g_wiz_pg.hpp"

class wxComboBox;

class overwrite_dlg3 : public wxDialog {
  public:
    static constexpr int dialog_id = 133;
    static constexpr int message_id = 1320;
    static constexpr int overwrite_db_id = 1329;
    static constexpr int overwrite_tables_id = 1330;
    static constexpr int skip_id = 1331;
    static constexpr int merge_id = 1332;
    static constexpr int synchronize_id = 1339;

    // Caption: the frame's title and " Warning". Help opens `help_id`. It
    // opens with the choice of the conversion mode `mode` checked (a mode
    // loaded from a profile, or chosen before), "Overwrite the entire
    // database" for mode 0 and any mode outside 0 to 4.
    overwrite_dlg3(wxWindow* parent, int help_id, const std::wstring& message, int mode);

    // After OK: the conversion mode of the checked choice (0 to 4).
    int choice() const { return choice_; }

  private:
    void on_ok();

    int help_id_;
    int choice_ = 0;
};

class sel_file_page : public wizard_page {
  public:
    static constexpr int page_id = 106;
    static constexpr int source_id = 1302;
    static constexpr int dest_label_id = 1312;
    static constexpr int dest_id = 1004;
    static constexpr int log_id = 1005;
    static constexpr int browse_dest_id = 1104;
    static constexpr int browse_log_id = 1105;

    sel_file_page();

    bool page_init() override;
    // Next checks the entries and asks about an existing destination.
    int on_next() override;
    // Back keeps what was typed; a log file the log writer refuses is shown
    // and keeps the page.
    int on_back() override;
    void on_help() override;

    // Fetches the server's databases on a worker, behind the waiting
    // dialog, into the combo's list (its text stays). page_init calls it
    // once per visit, before the page shows: GTK opens no empty list.
    void fill_list();
    // The combo's list drops down: selects the source (fills the list when
    // this visit has not).
    void on_dropdown();
    // A database was picked from the list: proposes a destination for it.
    void on_sel_change();
    void on_browse_dest();
    void on_browse_log();

    // The text of the source combo.
    std::wstring get_pgs_title() const;
    // Source, destination and log file into the converter; raises the log
    // writer's level-1 error for a log file it refuses, or one that is the
    // dump file. The log is not started here (the progress page starts it).
    void store_file_info();

    bool listed() const { return listed_; }

  protected:
    void create_controls(wxWindow* body) override;

  private:
    wxComboBox* combo_ = nullptr;
    bool listed_ = false;
};
