#include "converter/tovrel_conv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "converter/error_handler.hpp"
#include "converter/stop_watch.hpp"
#include "pgs/pgs_db.hpp"
#include "sql/sql_vali.hpp"
#include "platform/secret.hpp"
#include "platform/settings_store.hpp"
#include "platform/system.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_prof.hpp"

tovrel_convertor::tovrel_convertor(converter_form form_) : form(form_) {
    direct = 1;
    tk_logger::write(tk_log_entry, "tovrel_convertor::ctor");
    if (form == converter_form::gui) {
        convert_views = 1;
        serialize(0);
    } else {
        schema.clear();
        // The new MySQL rules for a dump until a connection reads the real version.
        mysql_converter_impl::engine().server_version = sql_ver_new_rules;
    }
    pgs_converter_impl::engine().case_sensitive = true;
}

tovrel_convertor::~tovrel_convertor() {
    tk_logger::write(tk_log_entry, "tovrel_convertor::dtor");
    if (form == converter_form::gui && remember_settings) {
        try {
            serialize(1);
        } catch (const std::exception& e) {
            tk_logger::write(tk_log_milestone, "Settings not stored: %s", e.what());
        }
    }
    settings_key.close();
}

bool tovrel_convertor::test_query(const std::wstring& query) {
    return pgs_converter_impl::test_query(src, query);
}

void tovrel_convertor::check_dest() {
    tk_logger::write(tk_log_detail, "tovrel_convertor::check_dest()");
    drop_dest_at_run = false;
    if (direct) {
        if (mode == mode_overwrite_database && sql_is_system_database(dest))
            throw tk_exception(L"The MySQL system database '" + dest +
                                   L"' cannot be overwritten. Specify a different destination "
                                   L"name.",
                               tk_level_stop);
        check_dest_privileges();
        if (mode == mode_overwrite_database && is_mysql_base_exist(dest)) {
            // The wizard asks before a database is replaced; one that was
            // not confirmed under this name (it appeared since, or the
            // name changed) stays.
            if (form == converter_form::gui && !overwrite_is_confirmed())
                throw conv_unchanged_refusal(
                    L"The MySQL database '" + dest +
                        L"' exists and was not confirmed to be overwritten; "
                        L"nothing was changed. Go back to the databases page "
                        L"and choose what to do with it.",
                    tk_level_stop);
            drop_dest_at_run = true;
        }
        return;
    }
    common_check_dest(dest);
    if (form == converter_form::gui && !overwrite_is_confirmed() &&
        tk_is_file_exist(dest, tk_file_exist_plain))
        throw conv_unchanged_refusal(
            L"The dump file '" + dest +
                L"' exists and was not confirmed to be replaced; nothing was "
                L"changed. Go back to the databases page and confirm it.",
            tk_level_stop);
}

bool tovrel_convertor::overwrite_is_confirmed() const {
    return !overwrite_confirmed.name.empty() && overwrite_confirmed.name == dest &&
           (overwrite_confirmed.direct != 0) == (direct != 0);
}

void tovrel_convertor::carry_out_overwrite() {
    const bool confirmed_here = overwrite_is_confirmed();
    const confirmed_overwrite confirmed = std::exchange(overwrite_confirmed, {});
    drop_dest_at_run = false;
    // The login's rights are checked as for the console, before anything
    // is dropped or written.
    if (direct)
        check_dest_privileges();
    // A destination that exists now but was not confirmed under its name
    // (it appeared since the databases page, or the name changed) stays.
    if (!confirmed_here) {
        if (direct && mode == mode_overwrite_database && is_mysql_base_exist(dest))
            throw conv_unchanged_refusal(
                L"The MySQL database '" + dest +
                    L"' exists and was not confirmed to be overwritten; nothing "
                    L"was changed. Go back to the databases page and choose what "
                    L"to do with it.",
                tk_level_stop);
        if (!direct && tk_is_file_exist(dest, tk_file_exist_plain))
            throw conv_unchanged_refusal(
                L"The dump file '" + dest +
                    L"' exists and was not confirmed to be replaced; nothing was "
                    L"changed. Go back to the databases page and confirm it.",
                tk_level_stop);
    }
    tk_logger::write(tk_log_detail, L"tovrel_convertor::carry_out_overwrite(%s)", confirmed.name);
    if (confirmed.name.empty() || !direct || !confirmed.direct || mode != mode_overwrite_database ||
        confirmed.name != dest)
        return;
    if (sql_is_system_database(dest))
        throw tk_exception(L"The MySQL system database '" + dest +
                               L"' cannot be overwritten. Specify a different destination name.",
                           tk_level_stop);
    drop_dest_at_run = is_mysql_base_exist(dest);
}

namespace {

// Whether the existing database `dest` holds a table a run of `names` (the
// selected tables and queries; none: every table of the source) may
// replace: one named as an entry, or as the entry's name past its schema,
// in any letter case. False when its tables cannot be read.
bool holds_a_table_of(sql_engine& engine, const std::wstring& dest,
                      const std::vector<std::wstring>& names) {
    std::vector<std::string> tables;
    try {
        tables = engine.query_column("SHOW TABLES FROM " +
                                     tk_unicode_to_utf8(mysql_quote_name(dest)));
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot read the tables of the destination: %s",
                         e.message());
        return false;
    }
    if (names.empty())
        return !tables.empty();
    for (const std::string& table : tables) {
        const std::wstring held = tk_utf8_to_unicode(table);
        for (const std::wstring& name : names) {
            const auto dot = name.rfind(L'.');
            if (tk_wstring::compare_nocase(held, name) == 0 ||
                (dot != std::wstring::npos &&
                 tk_wstring::compare_nocase(held, std::wstring_view(name).substr(dot + 1)) == 0))
                return true;
        }
    }
    return false;
}

}  // namespace

void tovrel_convertor::check_dest_privileges() {
    // Every mode may create the database and its tables, and reads each
    // table it writes (opening a table's writer reads its columns and keys,
    // which SHOW COLUMNS gives only a login that may read the table; modes
    // 3 and 4 look rows up by their key). Over an existing database, mode
    // 0 drops it first; mode 1 drops the tables it replaces, and swaps a
    // new table in with RENAME TABLE, which takes ALTER and DROP on the old
    // table and INSERT on its new name, rows or none; mode 4 updates the
    // rows it finds. A database that does not exist yet has no table to
    // drop, rename or update: there every mode writes as mode 2 does; so
    // does mode 1 where no table of the selection is there to replace.
    sql_engine& engine = mysql_converter_impl::engine();
    const bool existing = is_mysql_base_exist(dest);
    bool replaces_tables = false;
    if (mode == mode_overwrite_tables && existing) {
        std::vector<std::wstring> names = table_list;
        for (const auto& entry : selected)
            names.push_back(entry.first);
        replaces_tables = holds_a_table_of(engine, dest, names);
    }
    std::vector<std::string> wanted{"CREATE"};
    if (!tab_def || replaces_tables)
        wanted.emplace_back("INSERT");
    wanted.emplace_back("SELECT");
    if ((mode == mode_overwrite_database && existing) || replaces_tables)
        wanted.emplace_back("DROP");
    if (replaces_tables)
        wanted.emplace_back("ALTER");
    if (mode == mode_synchronize && !tab_def && existing)
        wanted.emplace_back("UPDATE");
    std::string login;
    const auto missing = engine.missing_privileges(dest, wanted, login);
    if (!missing.empty()) {
        std::string names;
        for (const auto& privilege : missing)
            names += (names.empty() ? "" : ", ") + privilege;
        throw conv_unchanged_refusal("The MySQL login " + login + " lacks the " + names +
                                         (missing.size() > 1 ? " privileges" : " privilege") +
                                         " on the database '" + tk_unicode_to_utf8(dest) +
                                         "' that this run needs; nothing was changed. Ask for the "
                                         "privilege or choose another destination.",
                                     tk_level_stop);
    }
    // A server in read-only mode refuses every write of a login that may
    // not write past it.
    std::string privilege;
    if (!engine.read_only_refuses(privilege, login))
        return;
    if (privilege.empty())
        throw conv_unchanged_refusal(
            "The MySQL server is in super_read_only mode, which refuses every "
            "write of the login " +
                login + "; nothing was changed. Choose a server that takes writes.",
            tk_level_stop);
    throw conv_unchanged_refusal(
        "The MySQL server is in read_only mode, and the MySQL login " + login + " lacks the " +
            privilege +
            " privilege that writes there; nothing was changed. Ask for the "
            "privilege or choose a server that takes writes.",
        tk_level_stop);
}

std::unique_ptr<udb_database> tovrel_convertor::get_dest_base() {
    tk_logger::write(tk_log_entry, "tovrel_convertor::get_dest_base");
    sql_engine& mysql = mysql_converter_impl::engine();
    if (direct) {
        tk_logger::write(tk_log_entry, L"mysql_converter_impl::is_mysql_base_exist( %s )", dest);
        if (mysql.is_db_exist(dest)) {
            std::uint32_t open_mode = mode == mode_overwrite_database ? 164 : 40;
            if (mode == mode_synchronize)
                open_mode |= udb_mode_replace;
            return mysql.open_db(dest, open_mode, L"");
        }
        try {
            return mysql.create_db(dest);
        } catch (const tk_exception& e) {
            // A name the server refuses ("Incorrect database name") or a
            // database it cannot create: nothing was converted, and nothing
            // can be, so the run ends here.
            if (e.level() != tk_level_continue)
                throw;
            throw tk_exception(e.message(), tk_level_stop);
        }
    }
    dump.creator = tk_unicode_to_utf8(get_product_title());
    return mysql.create_dump(dest, dump);
}

void tovrel_convertor::get_all_tables(std::vector<std::wstring>& list) {
    tk_logger::write(tk_log_entry, "tovrel_convertor::get_all_tables");
    auto db = pgs_converter_impl::engine().open_db(src, 161, schema);
    if (schema.empty()) {
        tk_logger::write(tk_log_entry, "'Full replication' mode");
        list = db->get_table_names();
        return;
    }
    tk_logger::write(tk_log_entry, "'Selected schema' mode, simplify table names");
    list.clear();
    for (const auto& name : db->get_table_names())
        list.push_back(db->get_full_name_pair(name).second);
}

void tovrel_convertor::check_selection() {
    tk_logger::write(tk_log_entry, "tovrel_convertor::check_selection");
    const std::string where =
        (schema.empty() ? std::string() : "schema '" + tk_unicode_to_utf8(schema) + "' of ") +
        "database '" + tk_unicode_to_utf8(src) + "'";
    auto db = pgs_converter_impl::engine().open_db(src, 161, L"");
    // The table list of a schema that does not exist is as empty as that of
    // one without tables; only this tells the two apart.
    if (!schema.empty() && !db->is_schema_exist(schema))
        throw tk_exception("Schema '" + tk_unicode_to_utf8(schema) +
                               "' does not exist in database '" + tk_unicode_to_utf8(src) + "'.",
                           tk_level_stop);
    check_queries(*db);
    if (stop_requested())
        return;
    if (table_list.empty() && selected.empty()) {
        get_all_tables(table_list);
        if (table_list.empty())
            throw tk_exception("No table to convert: " + where + " holds no table.", tk_level_stop);
        return;
    }
    // Looked up as the run looks them up (see conversion_run::listed_name).
    auto exists = [&](const std::wstring& name) { return !db->find_entry(schema, name).empty(); };
    for (const auto& [name, query] : selected)
        if (!query.empty() || exists(name))
            return;
    for (const auto& name : table_list)
        if (exists(name))
            return;
    throw tk_exception(
        "No table to convert: none of the tables listed in " +
            (table_list_file.empty() ? std::string("the profile") : table_list_file) +
            " exists in " + where + ".",
        tk_level_stop);
}

void tovrel_convertor::check_queries(pgs_database& db) {
    // The run keeps one entry of a name, the query: a table of the same
    // name would be replaced by the query's rows. MySQL's table names are
    // compared without letter case here (lower_case_table_names), so a
    // table that differs only in case would meet the query there too.
    std::vector<std::wstring> tables = table_list;
    for (const auto& [name, query] : selected)
        if (query.empty())
            tables.push_back(name);
    auto lowered = [](std::wstring name) {
        tk_wstring::to_lower(name);
        return name;
    };
    // The checks are the first reads of the named queries: a stop cancels
    // the one in progress, and the caller ends as stopped before the run.
    const std::atomic<bool> reading_source{true};
    const stop_watch watch(*this, pgs_converter_impl::engine(), nullptr, reading_source);
    for (const auto& [name, query] : selected) {
        if (query.empty())
            continue;
        if (stop_requested())
            return;
        const std::wstring query_name = lowered(name);
        for (const auto& table : tables) {
            // A listed table the source lacks is told as missing by the
            // run and takes no name from the query.
            if (db.find_entry(schema, table).empty())
                continue;
            // Across schemas a table is written as schema.table.
            const std::wstring listed = schema.empty() ? db.find_listed(table) : std::wstring();
            const std::wstring written = listed.empty() ? table : db.joined_name(listed);
            if (lowered(table) == query_name || lowered(written) == query_name)
                throw tk_exception("Query " + tk_unicode_to_utf8(name) + " has the name of table " +
                                       tk_unicode_to_utf8(table) +
                                       " of the selection: rename the query or leave the table "
                                       "out.",
                                   tk_level_stop);
        }
        try {
            db.check_query(name, query);
        } catch (const tk_exception& e) {
            if (!stop_requested() || e.level() >= tk_level_internal)
                throw;
            return;
        }
    }
}

// ---- settings file ----

namespace {

// A protected password value of the settings file, in either direction;
// `what` names it to the user.
bool serialize_password(tk_reg_key& key, const char* name, const char* what, std::string& password,
                        bool store) {
    if (store) {
        try {
            std::string stored = conv_protect_password(password);
            return key.serialize(name, stored, true);
        } catch (const tk_exception& e) {
            // Never stored in clear: the value is left as it was.
            tk_logger::write(tk_log_milestone, "%s", e.what());
            return false;
        }
    }
    std::string stored;
    if (!key.serialize(name, stored, false))
        return false;
    try {
        password = conv_unprotect_password(stored, what);
        return true;
    } catch (const tk_exception& e) {
        // Told, and the wizard goes on with the field empty for the user
        // to fill: there is nothing to continue or abort.
        password.clear();
        tk_logger::write(tk_log_milestone, "%s", e.what());
        if (error_handler* handler = error_handler::try_instance())
            handler->handle(tk_exception(e.message(), tk_level_stop), 1);
        return false;
    }
}

// Why the settings file `file` could not be opened with `code`, as the
// user is told it.
std::string settings_problem(const std::filesystem::path& file, std::uint32_t code, bool store) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        return "a folder is in its place";
    // The reason the system gives for a refused access, or 0.
    auto refused = [](const std::filesystem::path& path, int mode) {
        if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 || errno == ENOENT)
            return 0;
        return errno;
    };
    switch (code) {
        case platform::error_baddb:
            return "it is damaged or it is not a settings file of this program";
        case platform::error_access_denied:
            if (const int e = refused(file, R_OK))
                return "it may not be read (" + platform::error_text(e) + ")";
            if (const int e = store ? refused(file.parent_path(), W_OK | X_OK) : 0)
                return "its folder may not be written (" + platform::error_text(e) + ")";
            if (const int e = store ? refused(file, W_OK) : 0)
                return "it may not be written (" + platform::error_text(e) + ")";
            return "access denied";
        case platform::error_path_not_found:
            return "a part of its folder path is not a folder";
        case platform::error_disk_full:
            return "the disk is full";
        default:
            return "system error " + std::to_string(code);
    }
}

// Tells the user, once for the reading and once for the saving, that the
// remembered settings cannot be used; the run goes on with the settings it
// has. A file that is not there yet is nothing to read.
void report_settings_problem(const std::filesystem::path& file, std::uint32_t code, bool store) {
    std::string text;
    if (file.empty()) {
        text = store ? "The settings could not be saved: there is no home folder to keep them in."
                     : std::string();
    } else {
        std::error_code ec;
        if (!store && !std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
            return;
        text = store ? "The settings could not be saved in '" + file.string() +
                           "': " + settings_problem(file, code, true) +
                           ". They will not be offered at the next start."
                     : "The remembered settings could not be read from '" + file.string() +
                           "': " + settings_problem(file, code, false) +
                           ". The wizard starts with its default settings.";
    }
    if (text.empty())
        return;
    tk_logger::write(tk_log_milestone, "%s", text);
    if (error_handler* handler = error_handler::try_instance())
        handler->handle(tk_exception(text, tk_level_stop), 1);
}

bool serialize_flag(tk_reg_key& key, const char* name, std::uint8_t& field, bool store,
                    std::uint8_t fallback) {
    bool value = field != 0;
    if (!store)
        value = fallback != 0;
    const bool ok = key.serialize(name, value, store);
    if (!store)
        field = value ? 1 : 0;
    return ok;
}

}  // namespace

bool tovrel_convertor::serialize(int direction) {
    tk_logger::write(tk_log_detail, "serialize( %d )", direction);
    const bool store = direction != 0;
    const platform::settings_key root = platform::settings_key::current_user();
    // Read with read rights only: a settings file that may not be written
    // is still read.
    const std::uint32_t rc =
        settings_key.create(&root, conv_settings_path, nullptr, platform::option_non_volatile,
                            store ? platform::key_all_access : platform::key_read);
    if (rc != platform::error_success) {
        report_settings_problem(root.file_of(conv_settings_path), rc, store);
        return false;
    }
    bool ok = true;
    auto text = [&](const char* name, auto& field) {
        ok &= settings_key.serialize(name, field, store);
    };
    ok &= serialize_flag(settings_key, "convert_views", convert_views, store, 1);
    text("dest", dest);
    ok &= serialize_flag(settings_key, "direct", direct, store, 1);
    text("log_file", log_file);
    text("myport", mysql_converter_impl::port);
    text("mysqlh", mysql_converter_impl::host);
    ok &= serialize_password(settings_key, "mysqlp", "MySQL password",
                             mysql_converter_impl::password, store);
    text("mysqlu", mysql_converter_impl::user);
    ok &= serialize_flag(settings_key, "no_schema", no_schema, store, 0);
    text("pgshost", pgs_converter_impl::host);
    ok &= serialize_password(settings_key, "pgspswd", "PostgreSQL password",
                             pgs_converter_impl::password, store);
    {
        std::uint32_t value = store ? static_cast<std::uint32_t>(pgs_converter_impl::port) : 0;
        ok &= settings_key.serialize("pgsport", value, store);
        pgs_converter_impl::port = static_cast<int>(value);
    }
    text("pgsuser", pgs_converter_impl::user);
    text("schema", schema);
    ok &= serialize_flag(settings_key, "skip_idx", skip_idx, store, 0);
    text("src", src);
    ok &= serialize_flag(settings_key, "tab_def", tab_def, store, 0);
    settings_key.close();
    return ok;
}

// ---- profiles ----

namespace {

// The keys of the settings sections, as this program writes them. A key it
// does not know (a misspelling, another letter case) would leave its setting
// at whatever it was, so it is refused.
struct settings_section {
    const wchar_t* name;
    std::initializer_list<const wchar_t*> keys;
    std::initializer_list<const wchar_t*> flags;  // keys whose value is 0 or 1
};

const settings_section settings_sections[] = {
    {udb_section_generic,
     {L"src", L"dest", L"logfile", L"mode"},
     {L"skip indexes", L"only definitions", L"direct mode", L"no schema"}},
    {conv_section_pgs, {L"host", L"user", L"password", L"schema", L"port"}, {}},
    {conv_section_mysql,
     {L"host", L"user", L"password", L"port"},
     {L"dump line break", L"dump new version", L"dump add lock to insert", L"dump insert comments",
      L"dump create database", L"dump create table"}},
};

bool listed(std::initializer_list<const wchar_t*> keys, const std::wstring& key) {
    for (const wchar_t* k : keys)
        if (key == k)
            return true;
    return false;
}

// Refuses, before anything is applied, a settings key this program does not
// know, a yes/no value other than 0 or 1 and a port the command line would
// refuse (blanks around a value do not count): read loosely, each of them
// used to turn a setting on, to leave the destructive mode 0 in force, or
// to reach another port than the one written. The mode is checked where it
// is read (udb_converter::load_profile), also before anything is applied.
void check_settings(const udb_profile& profile) {
    for (const settings_section& section : settings_sections) {
        auto found = profile.sections.find(section.name);
        if (found == profile.sections.end())
            continue;
        for (const auto& [key, raw] : found->second) {
            const std::wstring value = tk_trim(raw);
            const std::string where = profile.where(section.name, key);
            if (listed(section.flags, key)) {
                if (value != L"0" && value != L"1")
                    throw tk_exception(
                        tk::format("%s: %s should be 0 or 1, not \"%s\".", where, key, raw),
                        tk_level_stop);
            } else if (!listed(section.keys, key)) {
                throw tk_exception(
                    tk::format("%s: the section [%s] has no key \"%s\".", where, section.name, key),
                    tk_level_stop);
            } else if (key == L"port" && !value.empty() &&
                       !conv_port_number(tk_unicode_to_utf8(value))) {
                throw tk_exception(tk::format("%s: Invalid port number \"%s\"; it should be a "
                                              "number from 1 to 65535.",
                                              where, raw),
                                   tk_level_stop);
            }
        }
    }
}

}  // namespace

bool tovrel_convertor::store_profile(udb_profile& profile) {
    if (!udb_converter::store_profile(profile) || !pgs_converter_impl::store_profile(profile) ||
        !mysql_converter_impl::store_profile(profile))
        return false;
    profile.set_value(udb_section_generic, L"direct mode", direct ? L"1" : L"0");
    profile.set_value(udb_section_generic, L"no schema", no_schema ? L"1" : L"0");
    return true;
}

bool tovrel_convertor::load_profile(const udb_profile& profile) {
    check_settings(profile);
    if (!udb_converter::load_profile(profile) || !pgs_converter_impl::load_profile(profile) ||
        !mysql_converter_impl::load_profile(profile))
        return false;
    if (auto v = tk_trim(profile.get_value(udb_section_generic, L"direct mode")); !v.empty())
        direct = v == L"1";
    return true;
}

bool tovrel_convertor::save_profile_file(const std::wstring& path) {
    udb_profile profile;
    profile.add_section(conv_section_pgs);
    profile.add_section(conv_section_mysql);
    return store_profile(profile) && profile.store(path);
}

bool tovrel_convertor::load_profile_file(const std::wstring& path) {
    udb_profile profile;
    profile.add_section(conv_section_pgs);
    profile.add_section(conv_section_mysql);
    if (!profile.load(path))
        return false;
    const bool names_log = !profile.get_value(udb_section_generic, L"logfile").empty();
    const bool held = std::exchange(hold_log, true);
    bool loaded = false;
    try {
        loaded = load_profile(profile);
    } catch (...) {
        hold_log = held;
        throw;
    }
    hold_log = held;
    if (loaded && !hold_log) {
        check_run_files({{tk_unicode_to_utf8(path), "profile"}});
        // A stored password that does not open for this user stops the run
        // before it starts: the log of the profile's earlier run stays.
        if (names_log && unreadable_passwords().empty())
            start_log();
    }
    return loaded;
}

std::vector<conv_unreadable_password> tovrel_convertor::unreadable_passwords() const {
    std::vector<conv_unreadable_password> list;
    if (pgs_converter_impl::unreadable_password)
        list.push_back(*pgs_converter_impl::unreadable_password);
    if (mysql_converter_impl::unreadable_password)
        list.push_back(*mysql_converter_impl::unreadable_password);
    return list;
}

std::vector<std::pair<std::string, const char*>> tovrel_convertor::own_files() {
    std::vector<std::pair<std::string, const char*>> files;
    const auto settings = platform::settings_key::current_user().file_of(conv_settings_path);
    if (!settings.empty())
        files.emplace_back(settings.string(), "remembered settings file");
    if (const auto folder = platform::default_secret_folder(); !folder.empty())
        files.emplace_back(platform::secret_box(folder).key_file().string(),
                           "key file of the stored passwords");
    return files;
}

void tovrel_convertor::check_run_files(
    const std::vector<std::pair<std::string, const char*>>& inputs) const {
    const auto own = own_files();
    auto refuse_if_same = [&](const char* role, const std::string& file, const std::string& path,
                              const char* what, const char* choice) {
        if (platform::is_same_file(file, path))
            throw tk_exception(std::string(role) + " " + file + " is the " + what + " " + path +
                                   "; choose another " + choice + ".",
                               tk_level_stop);
    };
    const std::string dump = direct ? std::string() : tk_unicode_to_utf8(dest);
    if (!log_file.empty()) {
        for (const auto& [path, what] : inputs)
            refuse_if_same("Logfile", log_file, path, what, "log file");
        if (!dump.empty())
            refuse_if_same("Logfile", log_file, dump, "dump file", "log file");
        for (const auto& [path, what] : own)
            refuse_if_same("Logfile", log_file, path, what, "log file");
    }
    if (!dump.empty()) {
        for (const auto& [path, what] : inputs)
            refuse_if_same("Dump file", dump, path, what, "dump file");
        for (const auto& [path, what] : own)
            refuse_if_same("Dump file", dump, path, what, "dump file");
    }
}
