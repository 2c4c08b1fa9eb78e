#pragma once
// Steps 1 and 2 of the wizard: the PostgreSQL connection page (134), the
// MySQL connection page (123) for a conversion into a server and the dump
// options page (102) for a conversion into a dump file. Each fills its
// controls from the converter on activation and writes them back on Next
// and Back.

#include <string>

#include "gui2/g_wiz_pg.hpp"

// Control ids shared by the connection pages.
inline constexpr int tvr_user_id = 1012;
inline constexpr int tvr_password_id = 1013;
inline constexpr int tvr_host_id = 1014;
inline constexpr int tvr_port_id = 1015;

class pgs_settings_page : public wizard_page {
  public:
    static constexpr int page_id = 134;
    static constexpr int database_id = 1002;

    pgs_settings_page();

    bool page_init() override;
    // Stores host, port, user and password in the converter; the database
    // to connect to stays in the page. A port that is not a number is
    // shown and nothing is stored (false).
    bool store_settings();
    // Connects; a refused connection is shown with the server's message
    // and keeps the page. Goes to the MySQL page or the dump page by the
    // scenario.
    int on_next() override;
    // Stores what was typed (a wrong port keeps the page).
    int on_back() override;
    void on_help() override;

    const std::string& pgs_db() const { return pgs_db_; }

  protected:
    void create_controls(wxWindow* body) override;

  private:
    std::string pgs_db_;
};

class mysql_settings_page : public wizard_page {
  public:
    static constexpr int page_id = 123;
    static constexpr int local_id = 1329;
    static constexpr int remote_id = 1330;

    mysql_settings_page();

    bool page_init() override;
    void on_local();
    void on_remote();
    // Local stores an empty host and port (the client library's defaults).
    // Remote with a port that is not a number: shown, nothing stored (false).
    bool store_settings();
    // Connects; a refused connection is shown with the server's message
    // and keeps the page (an authentication method the client lacks also
    // opens its help topic).
    int on_next() override;
    // Back to the PostgreSQL page, passing over the dump page.
    int on_back() override;
    void on_help() override;

  protected:
    void create_controls(wxWindow* body) override;
};

class dump_page : public wizard_page {
  public:
    static constexpr int page_id = 102;
    static constexpr int new_syntax_id = 1329;
    static constexpr int old_syntax_id = 1330;
    static constexpr int crlf_id = 1331;
    static constexpr int lf_id = 1332;
    static constexpr int lock_id = 1202;
    static constexpr int create_db_id = 1203;
    static constexpr int create_table_id = 1204;
    static constexpr int comments_id = 1205;

    dump_page();

    bool page_init() override;
    // A check box was clicked (it has already changed its state): CREATE
    // DATABASE can be asked for only together with CREATE TABLE.
    void on_check(int id);
    // Stores the options and the MySQL version whose rules the dump follows.
    void store_settings();
    // Next goes to the databases page, passing over the MySQL page.
    int on_next() override;
    int on_back() override;
    void on_help() override;

  protected:
    void create_controls(wxWindow* body) override;
};
