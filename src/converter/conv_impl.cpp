/*
 * Holds the connection settings of the converter's PostgreSQL and MySQL sides, writes them to and
 * reads them from a profile, and connects each side's engine with them. Passwords go into a
 * profile protected through platform::secret_box and are opened again on load. A password that
 * does not open leaves the field empty and is recorded in unreadable_password instead of failing
 * the load. The store_*_settings calls replace any loaded settings and drop that record. Port
 * texts pass through conv_port_number, and common_check_dest checks a dump destination before
 * anything is read.
 */
#include "converter/conv_impl.hpp"

#include <charconv>
#include <stdexcept>

#include "pgs/pgs_db.hpp"
#include "platform/secret.hpp"
#include "platform/system.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_prof.hpp"

namespace {

constexpr const char* msg_invalid_port = "Invalid port number";

std::wstring wide(const std::string& text) {
    return tk_utf8_to_unicode(text);
}

std::string narrow(const std::wstring& text) {
    return tk_unicode_to_utf8(text);
}

// Any non-empty password is logged as the same mask, so the log shows whether one was given but
// not its length.
std::string masked(const std::string& password) {
    return password.empty() ? std::string() : std::string("********");
}

}  // namespace

// Only the canonical decimal form of 1 to 65535 passes: from_chars must consume the whole text,
// and to_string of the value must give the text back. So "080", " 80", "80x", "0", "-5" and
// "65536" all give nullopt, as does a number too large for int.
std::optional<int> conv_port_number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535 ||
        std::to_string(value) != text)
        return std::nullopt;
    return value;
}

// Any failure of the secret box becomes a level-stop tk_exception carrying its reason; the
// store_profile methods catch it, log it and return false.
std::string conv_protect_password(const std::string& clear) {
    try {
        return platform::secret_box().protect(clear);
    } catch (const std::exception& e) {
        throw tk_exception("Cannot protect the password for this user: " + std::string(e.what()),
                           tk_level_stop);
    }
}

namespace {

// The password of a stored value: a protected one opened, any other taken
// as clear text; nothing for a protected value that does not open, which
// is never used.
std::optional<std::string> open_password(const std::string& stored) {
    std::string clear;
    if (platform::secret_box().unprotect(stored, clear) == platform::secret_status::failed)
        return std::nullopt;
    return clear;
}

// Why a stored password is not used, after "the stored <what>".
constexpr const char* unreadable_reason =
    " cannot be read by this user (it was saved by another user or is damaged).";

}  // namespace

// Unlike load_password, this treats a value that does not open as an error: it throws a level-stop
// exception built from `what` that asks for the password again.
std::string conv_unprotect_password(const std::string& stored, const char* what) {
    std::optional<std::string> clear = open_password(stored);
    if (!clear)
        throw tk_exception(
            std::string("The stored ") + what + unreadable_reason + " Enter the password again.",
            tk_level_stop);
    return *clear;
}

// The location `where` comes first, so the message points at the profile section and key that hold
// the password.
std::string conv_unreadable_password::text() const {
    return where + ": the stored " + what + unreadable_reason;
}

namespace {

// A profile's stored password into `password`; one that does not open
// leaves it empty and is recorded in `unreadable`.
void load_password(const udb_profile& profile, const wchar_t* section, const std::wstring& stored,
                   const char* what, const char* option, std::string& password,
                   std::optional<conv_unreadable_password>& unreadable) {
    std::optional<std::string> clear = open_password(narrow(stored));
    // The reset comes first so that loading a profile again, once its password opens, clears an
    // earlier record.
    unreadable.reset();
    if (!clear)
        unreadable = conv_unreadable_password{what, option, profile.where(section, L"password")};
    // A password that does not open empties the field instead of keeping an earlier one; the
    // agent's take_unreadable_passwords then fills it from the option or refuses the run.
    password = clear.value_or(std::string());
}

}  // namespace

// ---- PostgreSQL part ----

pgs_converter_impl::pgs_converter_impl() {
    tk_logger::write(tk_log_entry, "pgs_converter_impl::ctor");
}

pgs_converter_impl::~pgs_converter_impl() = default;

void pgs_converter_impl::store_pgs_settings(const std::string& new_host,
                                            const std::string& new_user,
                                            const std::string& new_password, int new_port) {
    host = new_host;
    user = new_user;
    password = new_password;
    port = new_port;
    // Settings given directly take the place of a profile password that did not open, so its
    // record is dropped.
    unreadable_password.reset();
}

void pgs_converter_impl::connect_pgs_server(const std::wstring& database) {
    tk_logger::write(tk_log_entry, L"pgs_converter_impl::connect_pgs_server(%s)", database);
    // An empty database name connects without naming one; tvragent_main relies on this to tell a
    // missing source database from a refused login.
    engine_.connect(host, user, password, narrow(database), port);
}

std::vector<std::wstring> pgs_converter_impl::get_databases() {
    return engine_.get_contents();
}

std::vector<std::wstring> pgs_converter_impl::get_pgs_schemas(const std::wstring& database) {
    tk_logger::write(tk_log_entry, L"pgs_converter_impl::get_pgs_schemas(%s)", database);
    std::vector<std::wstring> list;
    // A failure to open the database or read its schemas is only logged, and the caller gets an
    // empty list.
    try {
        auto db = engine_.open_db(database, 1, L"");
        db->get_schema_info(list);
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot extract list of schemas: %s", e.what());
    }
    return list;
}

bool pgs_converter_impl::test_query(const std::wstring& database, const std::wstring& query) {
    tk_logger::write(tk_log_entry, "pgs_converter_impl::test_query");
    auto db = engine_.open_db(database, 1, L"");
    return db->test_query(query);
}

bool pgs_converter_impl::store_profile(udb_profile& profile) const {
    tk_logger::write(tk_log_entry, "pgs_converter_impl::store_profile");
    profile.add_section(conv_section_pgs);
    // Only non-empty values and a non-zero port are written, so loading this profile later keeps
    // the current settings for the missing keys. If the password cannot be protected the result is
    // false, and the values already set stay in the profile.
    if (!host.empty())
        profile.set_value(conv_section_pgs, L"host", wide(host));
    if (!user.empty())
        profile.set_value(conv_section_pgs, L"user", wide(user));
    if (!password.empty()) {
        try {
            profile.set_value(conv_section_pgs, L"password", wide(conv_protect_password(password)));
        } catch (const tk_exception& e) {
            tk_logger::write(tk_log_milestone, "%s", e.what());
            return false;
        }
    }
    if (!schema.empty())
        profile.set_value(conv_section_pgs, L"schema", schema);
    if (port != 0)
        profile.set_value(conv_section_pgs, L"port", std::to_wstring(port));
    return true;
}

bool pgs_converter_impl::load_profile(const udb_profile& profile) {
    tk_logger::write(tk_log_entry, "pgs_converter_impl::load_profile");
    auto get = [&](const wchar_t* key) { return profile.get_value(conv_section_pgs, key); };
    if (auto v = get(L"host"); !v.empty())
        host = narrow(v);
    if (auto v = get(L"user"); !v.empty())
        user = narrow(v);
    // The PostgreSQL side keeps its password and record when the key is empty; the MySQL side
    // always passes the stored value to load_password.
    if (auto v = get(L"password"); !v.empty())
        load_password(profile, conv_section_pgs, v, "PostgreSQL password", "--posgsp=", password,
                      unreadable_password);
    if (auto v = get(L"schema"); !v.empty())
        schema = v;
    // A stored port that is not canonical stops the load with level stop instead of being skipped;
    // for example "0080" is refused.
    if (auto v = get(L"port"); !v.empty()) {
        const auto number = conv_port_number(narrow(v));
        if (!number)
            throw tk_exception(msg_invalid_port, tk_level_stop);
        port = *number;
    }
    return true;
}

// ---- MySQL part ----

mysql_converter_impl::mysql_converter_impl() {
    tk_logger::write(tk_log_entry, "mysql_converter_impl::ctor");
}

mysql_converter_impl::~mysql_converter_impl() {
    tk_logger::write(tk_log_entry, "mysql_converter_impl::dtor");
}

void mysql_converter_impl::store_mysql_settings(const std::string& new_host,
                                                const std::string& new_user,
                                                const std::string& new_password,
                                                const std::string& new_port) {
    tk_logger::write(tk_log_detail, "mysql_converter_impl::store_mysql_settings(%s,%s,%s,%s)",
                     new_host, new_user, masked(new_password), new_port);
    // Host, user and port are trimmed here, so store_profile later writes the trimmed values.
    host = tk_trim(new_host);
    user = tk_trim(new_user);
    // Blanks at the ends of a password are part of it.
    password = new_password;
    unreadable_password.reset();
    port = tk_trim(new_port);
}

void mysql_converter_impl::connect_mysql_server() {
    tk_logger::write(tk_log_entry, "mysql_converter_impl::connect_mysql_server");
    // No port: 0, the client library's own (its option files, then
    // MYSQL_TCP_PORT, then 3306).
    const auto number = port.empty() ? std::optional<int>(0) : conv_port_number(port);
    // A MySQL port read from a profile is not checked on load, only here, so a bad one fails when
    // the connection is made.
    if (!number)
        throw tk_exception(msg_invalid_port, tk_level_stop);
    engine_.connect(host, user, password, *number);
}

// A live session is kept; otherwise the method reconnects with the current settings and throws
// just as connect_mysql_server does.
void mysql_converter_impl::reconnect_mysql_if_lost() {
    if (engine_.is_alive())
        return;
    tk_logger::write(tk_log_milestone, "The MySQL session was closed: connecting again");
    connect_mysql_server();
}

bool mysql_converter_impl::is_mysql_base_exist(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"mysql_converter_impl::is_mysql_base_exist( %s )", name);
    return engine_.is_db_exist(name);
}

void mysql_converter_impl::del_mysql_base(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"mysql_converter_impl::del_mysql_base (%s)", name);
    engine_.db_delete(name);
}

void mysql_converter_impl::check_mysql_db_name(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"mysql_converter_impl::check_mysql_db_name(%s)", name);
    if (engine_.create_dn_validator()->is_acceptable(name))
        return;
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", engine_.server_version);
    // The server version only chooses which rule set the refusal text describes; both branches
    // throw with level stop.
    if (engine_.server_version >= sql_ver_new_rules)
        throw tk_exception(
            "Not a valid MySQL database name. Use alphanumeric characters\r\n(A-Z, a-z, 0-9), "
            "'_', '$' and spaces to compose new database name.",
            tk_level_stop);
    throw tk_exception(
        "Not a valid MySQL database name. It cannot consist only of numbers\nor start with a "
        "digit and must differ from any MySQL keyword. Use\nalphanumeric symbols (A-Z, a-z, "
        "0-9), '_' and '$' to compose\nnew database name.",
        tk_level_stop);
}

bool mysql_converter_impl::store_profile(udb_profile& profile) const {
    tk_logger::write(tk_log_entry, "mysql_converter_impl::store_profile");
    const wchar_t* s = conv_section_mysql;
    profile.add_section(s);
    // Host, user and port are written even when empty, unlike on the PostgreSQL side, and the dump
    // flags follow only after the password has been protected.
    profile.set_value(s, L"host", wide(host));
    profile.set_value(s, L"user", wide(user));
    try {
        profile.set_value(s, L"password", wide(conv_protect_password(password)));
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_milestone, "%s", e.what());
        return false;
    }
    profile.set_value(s, L"port", wide(port));
    auto flag = [](bool on) { return on ? L"1" : L"0"; };
    // Flags are written as "1" or "0"; line_break counts as on only when it equals exactly 1.
    profile.set_value(s, L"dump line break", flag(dump.line_break == 1));
    profile.set_value(s, L"dump new version", flag(dump.new_syntax));
    profile.set_value(s, L"dump add lock to insert", flag(dump.lock_tables));
    profile.set_value(s, L"dump insert comments", flag(dump.comments));
    profile.set_value(s, L"dump create database", flag(dump.create_db));
    profile.set_value(s, L"dump create table", flag(dump.create_table));
    return true;
}

bool mysql_converter_impl::load_profile(const udb_profile& profile) {
    tk_logger::write(tk_log_entry, "mysql_converter_impl::load_profile");
    auto get = [&](const wchar_t* key) { return profile.get_value(conv_section_mysql, key); };
    // Host is always replaced, by an empty text when the key is missing, while user and port keep
    // their values in that case.
    host = narrow(get(L"host"));
    if (auto v = get(L"user"); !v.empty())
        user = narrow(v);
    load_password(profile, conv_section_mysql, get(L"password"), "MySQL password",
                  "--mysqlp=", password, unreadable_password);
    if (auto v = get(L"port"); !v.empty())
        port = narrow(v);
    // A flag key that is missing or blank after trimming keeps the current value; any text other
    // than "1" turns the flag off, so "yes" gives false.
    auto flag = [&](const wchar_t* key, auto& field) {
        if (auto v = tk_trim(get(key)); !v.empty())
            field = v == L"1";
    };
    flag(L"dump line break", dump.line_break);
    flag(L"dump new version", dump.new_syntax);
    flag(L"dump add lock to insert", dump.lock_tables);
    flag(L"dump insert comments", dump.comments);
    flag(L"dump create database", dump.create_db);
    flag(L"dump create table", dump.create_table);
    return true;
}

void common_check_dest(const std::wstring& path) {
    const std::string name = narrow(path);
    tk_logger::write(tk_log_detail, "common_check_dest(%s)", name);
    // A folder, a file this user may not write, a missing folder, a
    // folder where the finished dump cannot take its name: said with the
    // path and why, before anything is read.
    const std::string problem = platform::file_problem(name, platform::file_use::replace);
    // An empty problem text means the destination can be used; any other text stops the program
    // before the source is read.
    if (!problem.empty())
        throw tk_exception(platform::file_problem_text("Destination", name, problem),
                           tk_level_stop);
}
