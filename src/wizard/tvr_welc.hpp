#pragma once
// The welcome page (103): the conversion scenario (into a MySQL server or
// into a dump file) and Load Settings, which reads a profile into the
// converter.

#include <string>

#include "gui2/g_wiz_pg.hpp"

class welcome_page : public wizard_page {
  public:
    static constexpr int page_id = 103;
    static constexpr int title_id = 1337;
    static constexpr int load_id = 1115;
    static constexpr int direct_id = 1329;
    static constexpr int dump_id = 1330;

    // `extension` is the profile extension without its dot; one that is
    // not 3 or 4 characters long is an internal error when Load Settings
    // is used.
    explicit welcome_page(std::wstring extension = L"tvr");

    bool page_init() override;
    // Checks the scenario radio that the converter's direct flag names.
    virtual void refresh();
    // Stores the scenario in the converter; goes to the PostgreSQL page.
    int on_next() override;
    void on_help() override;

    // Load Settings: asks for a profile file and loads it. A file that
    // cannot be read, or a setting in it the converter refuses, is shown
    // and leaves the converter's settings as they were.
    void on_load();

  protected:
    void create_controls(wxWindow* body) override;

  private:
    std::wstring extension_;
};
