#pragma once
// The two server parts of the converter: the PostgreSQL source settings
// with its engine, and the MySQL destination settings with its engine and
// the dump options. Each owns its engine for the life of the converter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pgs/pgs_engine.hpp"
#include "sql/sql_dump.hpp"
#include "sql/sql_engine.hpp"

class udb_profile;

inline constexpr const wchar_t* conv_section_pgs = L"pgs settings";
inline constexpr const wchar_t* conv_section_mysql = L"MySQL settings";

// A password as a profile or the settings file keeps it: protected for the
// current user. Raises level 1 when the per-user key cannot be made, so a
// password is never stored in clear.
std::string conv_protect_password(const std::string& clear);
// The password of a stored value: a protected one opened, any other taken
// as clear text. A protected value that does not open (another user's
// key, damaged) raises level 1 naming `what`, with what the wizard's user
// does about it; it is never used.
std::string conv_unprotect_password(const std::string& stored, const char* what);

// A stored password of a profile that does not open for this user: the
// profile is loaded with that password empty.
struct conv_unreadable_password {
    const char* what;    // "PostgreSQL password"
    const char* option;  // the console's option that gives it: "--posgsp="
    std::string where;   // "Profile <file>: line <n>"
    // "<where>: the stored <what> cannot be read by this user (...)."
    std::string text() const;
};

// The port that `text` is written as exactly, as the command line takes it:
// decimal digits without a sign, blanks, leading zeros or anything after
// them, from 1 to 65535; nothing for any other text.
std::optional<int> conv_port_number(std::string_view text);

class pgs_converter_impl {
  public:
    pgs_converter_impl();
    ~pgs_converter_impl();

    std::wstring get_schema() const { return schema; }
    void store_pgs_settings(const std::string& new_host, const std::string& new_user,
                            const std::string& new_password, int new_port);

    // Connects with the stored settings; raises pgs_exception.
    void connect_pgs_server(const std::wstring& database);
    std::vector<std::wstring> get_databases();
    // The schemas of the database; an error only logs and gives what was read.
    std::vector<std::wstring> get_pgs_schemas(const std::wstring& database);
    // The query runs on the database (pgs_database::test_query): false
    // when the server refuses the query itself; any other failure (the
    // database cannot be opened, a lock, a lost connection) raises
    // tk_exception in its own words.
    bool test_query(const std::wstring& database, const std::wstring& query);

    bool store_profile(udb_profile& profile) const;
    // A port that is not a port number (conv_port_number) raises level 1
    // "Invalid port number". A stored password that does not open leaves
    // the password empty and is recorded in unreadable_password.
    bool load_profile(const udb_profile& profile);

    pgs_engine& engine() { return engine_; }

    // Set by load_profile when the profile's stored password does not open
    // for this user, cleared when a password is loaded or given.
    std::optional<conv_unreadable_password> unreadable_password;

    int port = 0;
    std::wstring schema = L"public";
    std::uint8_t no_schema = 0;
    std::string host;
    std::string user;
    std::string password;

  private:
    pgs_engine engine_;
};

class mysql_converter_impl {
  public:
    mysql_converter_impl();
    virtual ~mysql_converter_impl();

    // Stores the host, user and port trimmed and the password as given; an
    // empty one is not given (the client library's settings apply).
    void store_mysql_settings(const std::string& new_host, const std::string& new_user,
                              const std::string& new_password, const std::string& new_port);
    // A port given that is not a port number (conv_port_number) raises
    // level 1 "Invalid port number"; the server's refusal is sql_exception.
    void connect_mysql_server();
    // Before a run on the session opened earlier: a session the server has
    // closed since (a restart, its wait_timeout) is opened again with the
    // stored settings, as connect_mysql_server does (and raises as it does).
    void reconnect_mysql_if_lost();
    bool is_mysql_base_exist(const std::wstring& name);
    // A system database is refused (level 1).
    void del_mysql_base(const std::wstring& name);
    // A name the server would refuse raises level 1.
    void check_mysql_db_name(const std::wstring& name);

    bool store_profile(udb_profile& profile) const;
    // A stored password that does not open leaves the password empty and is
    // recorded in unreadable_password.
    bool load_profile(const udb_profile& profile);

    sql_engine& engine() { return engine_; }

    // As pgs_converter_impl::unreadable_password, for the MySQL password.
    std::optional<conv_unreadable_password> unreadable_password;

    dump_options dump;
    std::string host;
    std::string user;
    std::string password;
    std::string port;

  private:
    sql_engine engine_;
};

// Checks a dump-file path: not a folder, not a read-only file, in a folder
// that exists. Raises level 1.
void common_check_dest(const std::wstring& path);
