/*
 * Writes a migration's output as a MySQL dump file instead of sending it to a server. dmp_database
 * stands in for a database and turns table, index, foreign key and view requests into SQL text,
 * while dmp_recordset turns appended records into multi-row INSERT statements on the same file.
 * The constructor sets the shared sql_engine's syntax settings, checks the database name, opens
 * the output (usually as a temporary file beside the link-resolved target) and writes the header.
 * close() writes the footer, flushes, and only then moves the temporary file into place; the
 * destructor and the failure paths remove it instead. Every write goes through
 * dmp_database::write, which throws on error, and a recordset keeps one INSERT open until it would
 * pass the statement limit or finish() runs.
 */
#include "sql/sql_dump.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <utility>

#include "platform/atomic_file.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_fk.hpp"
#include "sql/sql_init.hpp"
#include "sql/sql_tab.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "sql/sql_view.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

dump_options::dump_options() {
    tk_logger::write(tk_log_entry, "dump_options::ctor1");
}

// A nonzero line_break selects a bare LF and zero selects CRLF; le_ caches this string once in the
// constructor.
std::string dump_options::get_line_break() const {
    return line_break != 0 ? "\n" : "\r\n";
}
// Wide twin of get_line_break, used where statements are built as wide strings so their line ends
// match le_.
std::wstring dump_options::get_wline_break() const {
    return line_break != 0 ? L"\n" : L"\r\n";
}

// The file is opened and its header written inside the dmp_database constructor, so a bad path or
// name throws from here rather than from a later write.
std::unique_ptr<dmp_database> sql_engine::create_dump(const std::wstring& path,
                                                      const dump_options& options) {
    tk_logger::write(tk_log_entry, L"sql_engine::create_dump (%s)", path);
    tk_logger::write(tk_log_milestone, L"Creating MySQL dump file '%s'", path);
    return std::make_unique<dmp_database>(path, options);
}

namespace {

// The versioned comment is skipped by servers before 4.1.3, which have no
// session time zone.
constexpr const char* time_zone_header =
    "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;";
// Written by close() after the body, undoing the session time zone that time_zone_header saved and
// set at the top of the file.
constexpr const char* time_zone_footer = "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;";

// An explicit db_name wins; otherwise the name part of the dump's path, as tk_file_name splits it,
// becomes the database name.
std::wstring database_name(const std::wstring& path, const dump_options& options) {
    if (!options.db_name.empty())
        return tk_utf8_to_unicode(options.db_name);
    return tk_utf8_to_unicode(tk_file_name(tk_unicode_to_utf8(path)).name);
}

}  // namespace

dmp_database::dmp_database(const std::wstring& path, const dump_options& options)
    : udb_database(path, udb_mode_read_only, false),
      path_(tk_unicode_to_utf8(path)),
      options_(options),
      le_(options.get_line_break()) {
    tk_logger::write(tk_log_entry, L"dmp_database::ctor(%s)", path);
    sql_engine& engine = sql_engine::instance();
    // The engine is one shared instance, and the definition building in create_table reads
    // server_version and engine_for from it, so these settings must be in place before any
    // statement is built.
    engine.server_version = options_.new_syntax ? dmp_new_syntax_version : dmp_old_syntax_version;
    // A TEXT column's default only where the loading server takes it.
    engine.text_defaults =
        options_.new_syntax ? sql_text_defaults::mariadb_comment : sql_text_defaults::left_out;
    engine.long_unique =
        options_.new_syntax ? sql_long_unique::mariadb_comment : sql_long_unique::none;
    // A dump does not know the server that will load it: the character set
    // and collation every server from 5.5.3 on knows, whatever server the
    // engine met before.
    engine.charset = L"utf8mb4";
    engine.collation = L"utf8mb4_bin";
    // Reset so close_lock does not write an UNLOCK TABLES for a lock this file never took.
    engine.tables_locked = 0;
    tk_logger::write(tk_log_detail, "b_new_ver=%d", options_.new_syntax);

    // The database is named only when both create_db and create_table are set; otherwise db stays
    // empty and the two name checks below are skipped.
    const bool database_statements = options_.create_db && options_.create_table;
    const std::wstring db = database_statements ? database_name(path, options_) : std::wstring();
    // The first statements of the file would be DROP DATABASE on this name, so a system database
    // is refused before anything is opened.
    if (database_statements && sql_is_system_database(db))
        throw tk_exception(L"The dump file would drop the system database '" + db +
                               L"'; choose another database name",
                           tk_level_stop);
    // Checked as a server checks the destination it creates: a name the
    // client refuses on the file's first statements would load nothing.
    if (database_statements && !engine.create_dn_validator()->is_acceptable(db))
        throw tk_exception(L"The dump file would create the database '" + db +
                               L"', a name MySQL refuses; choose another database name",
                           tk_level_stop);

    struct stat existing {};
    // An existing path that is not a regular file is written in place, with no temporary file;
    // temp_path_ then stays empty and close() ends after fclose.
    if (::stat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // Cleared so fail reports the error of fopen and not a value left over from an earlier
        // call.
        errno = 0;
        file_.reset(std::fopen(path_.c_str(), "wb"));
        if (!file_) {
            tk_logger::write(tk_log_entry, "Failed to open file");
            fail("Cannot create the dump file", errno);
        }
    } else {
        // A link is written through: its target gets the new file.
        std::filesystem::path target;
        // rc carries an error number, which fail puts into the exception.
        if (const int rc = platform::follow_links(path_, target); rc != 0)
            fail("Cannot create the dump file", rc);
        target_path_ = target.string();
        int fd = -1;
        // Fills temp_path_, fd and target_mode_; commit_temp later takes the same temp_path_,
        // target_path_ and target_mode_.
        if (const int rc = platform::create_temp_beside(target_path_, temp_path_, fd, target_mode_);
            rc != 0) {
            tk_logger::write(tk_log_entry, "Failed to create the temporary file");
            fail("Cannot create the dump file", rc);
        }
        file_.reset(::fdopen(fd, "wb"));
        if (!file_) {
            // Saved first because close may overwrite errno; no FILE owns fd yet, so it is closed
            // by hand, and discard removes the temporary file.
            const int rc = errno;
            ::close(fd);
            discard();
            fail("Cannot create the dump file", rc);
        }
    }
    // A constructor that throws never runs the destructor, so this catch is the only place the
    // half-written temporary file is removed before the error goes on.
    try {
        write_head(database_statements, db);
    } catch (...) {
        discard();
        throw;
    }
}

// Emits the header comments, the session settings that the footer restores, and, when asked, the
// DROP, CREATE and USE of the database so the rest of the file runs inside it.
void dmp_database::write_head(bool database_statements, const std::wstring& db) {
    const sql_engine& engine = sql_engine::instance();

    if (options_.comments) {
        std::string shown = path_;
        // The path is shown with forward slashes only; it and the creator pass through
        // sql_comment_safe before they go into a "#" comment line.
        std::replace(shown.begin(), shown.end(), '\\', '/');
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        write("# File name: " + tk_unicode_to_utf8(sql_comment_safe(tk_utf8_to_unicode(shown))) +
              le_);
        // Month, day, year; tm_mon counts from zero and tm_year from 1900, hence the corrections.
        write(tk::format("# Creation date: %02d/%02d/%04d", local.tm_mon + 1, local.tm_mday,
                         local.tm_year + 1900) +
              le_);
        write("# Created by " +
              tk_unicode_to_utf8(sql_comment_safe(tk_utf8_to_unicode(options_.creator))) + le_);
        write("# " + std::string(50, '-') + le_);
        write(std::string(options_.new_syntax
                              ? "# MySQL dump for MySQL 8.0 / MariaDB 10.4 and later"
                              : "# MySQL dump for MySQL 3.x servers") +
              le_);
        if (options_.new_syntax)
            write("# No statement is longer than 16 MiB (the server's max_allowed_packet)" + le_);
    }
    // Old servers know neither utf8mb4 nor sql_mode; the versioned comment
    // is skipped by servers before 4.1.1.
    const std::wstring charset = options_.new_syntax ? engine.charset : L"utf8";
    // Old syntax falls back to utf8, since old servers lack utf8mb4; le_ first leaves a blank line
    // after the comments.
    write(le_ + "SET NAMES " + tk_unicode_to_utf8(charset) + ";" + le_);
    write(std::string("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='") + sql_session_mode +
          "' */;" + le_);
    // TIMESTAMP columns take the UTC wall times as they are.
    write(std::string(time_zone_header) + le_);

    if (database_statements) {
        std::wstring create = L"CREATE DATABASE " + quoted(db) + L" character set " + charset;
        // Old syntax gets no collate clause, only the character set.
        if (options_.new_syntax && !engine.collation.empty())
            create += L" collate " + engine.collation;
        write(le_ + "DROP DATABASE IF EXISTS " + tk_unicode_to_utf8(quoted(db)) + ";" + le_);
        write_line(create + L";");
        write("USE " + tk_unicode_to_utf8(quoted(db)) + ";" + le_);
    }
}

// file_ still set means close() did not get past its flush, so the output is abandoned: discard
// closes the file and unlinks the temporary file, leaving any earlier target untouched.
dmp_database::~dmp_database() {
    if (file_)
        tk_logger::write(tk_log_milestone, "Dump file '%s' not completed: left out", path_);
    discard();
}

// noexcept because it runs in the destructor and in catch blocks. The FILE is closed before the
// unlink, and temp_path_ is cleared, so a second call does nothing.
void dmp_database::discard() noexcept {
    file_.reset();
    if (!temp_path_.empty())
        ::unlink(temp_path_.c_str());
    temp_path_.clear();
}

// Never returns; the path and error number go into the exception for the report.
void dmp_database::fail(const char* what, int error_number) const {
    throw tk_exception_ex(std::string(what) + " '" + path_ + "': ", tk_level_stop, error_number);
}

// Throws EBADF once the file is closed, including after close() has released it. written_ counts
// bytes handed to stdio.
void dmp_database::write(const std::string& text) {
    if (!file_)
        fail("Cannot write the dump file (it is closed)", EBADF);
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size())
        fail("Cannot write the dump file", errno);
    written_ += static_cast<std::int64_t>(text.size());
    // The file is flushed to disk before it takes its name; writing it back
    // as it grows keeps that last flush short (a dump of some hundred MiB
    // otherwise waits half a second for it).
    if (written_ - written_back_ >= writeback_step) {
        errno = 0;
        if (std::fflush(file_.get()) != 0)
            fail("Cannot write the dump file", errno);
        platform::start_writeback(::fileno(file_.get()), written_back_, written_ - written_back_);
        written_back_ = written_;
    }
}

void dmp_database::write_line(const std::wstring& text) {
    write(tk_unicode_to_utf8(text) + le_);
}

void dmp_database::close() {
    if (!file_)
        return;
    // The footer must follow any UNLOCK TABLES so the session settings are restored last.
    close_lock();
    write(std::string(time_zone_footer) + le_);
    write(std::string("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;") + le_);
    // Released first, so file_ is null from here on: the destructor no longer treats the dump as
    // unfinished, and write would fail with EBADF.
    std::FILE* file = file_.release();
    errno = 0;
    // Flush and close are checked apart so each failure reports its own errno; either one drops
    // the temporary file before throwing.
    const bool flushed = std::fflush(file) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (!flushed || !closed)
        discard();
    if (!flushed)
        fail("Cannot write the dump file", flush_error);
    if (!closed)
        fail("Cannot close the dump file", close_error);
    // Empty when the path was a non-regular file written in place, so there is nothing to move.
    if (temp_path_.empty())
        return;
    // Moves the finished temporary file onto the link-resolved target; temp_path_ is cleared
    // before rc is checked, so a later discard() does not touch that path.
    const int rc = platform::commit_temp(temp_path_, target_path_, target_mode_);
    temp_path_.clear();
    if (rc != 0)
        fail("Cannot put the dump file in place", rc);
}

// tables_locked is the engine-wide flag set wherever this file writes LOCK TABLES, so at most one
// UNLOCK is written per lock.
void dmp_database::close_lock() {
    sql_engine& engine = sql_engine::instance();
    if (engine.tables_locked) {
        engine.tables_locked = 0;
        write("UNLOCK TABLES;" + le_);
    }
}

std::wstring dmp_database::quoted(const std::wstring& name) const {
    return mysql_quote_by_version(name);
}

// Hands over the reports gathered so far and leaves the list empty, so each report is returned
// once.
std::vector<std::wstring> dmp_database::take_reports() {
    return std::exchange(reports_, {});
}

// Writes one table's DROP and CREATE (when create_table is set), reports dropped keys and left-out
// defaults, may lock the table, records its renames and indexes for later foreign keys and views,
// and returns the recordset that writes its rows.
std::unique_ptr<udb_recordset> dmp_database::create_table(const std::wstring& table,
                                                          const udb_schema& schema,
                                                          const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, L"dmp_database::create_table(%s)", table);
    // A second create_table for a name already known is an internal error, not a replace.
    if (find_table(table) != std::wstring::npos)
        throw tk_mail_assertion("sql_dump", 400);
    // A lock held for the previous table must end before this table is dropped or created.
    close_lock();
    const std::string comment_name = tk_unicode_to_utf8(sql_comment_safe(table));
    if (options_.create_table) {
        if (options_.comments)
            write(le_ + "#" + le_ + "# Table structure for table '" + comment_name + "'" + le_ +
                  "#" + le_ + le_);
        delete_tab(table);
    }
    const sql_engine& engine = sql_engine::instance();
    sql_table_definition definition = sql_build_table_definition(
        table, schema, indexes,
        options_.new_syntax ? engine.engine_for(write_options) : std::wstring(L"MyISAM"));
    const std::wstring wle = options_.get_wline_break();
    std::wstring statement =
        L"CREATE TABLE " + quoted(table) + L" (" + wle + definition.body(wle) + wle + L")" +
        (options_.new_syntax ? L" ENGINE=" + definition.engine +
                                   sql_row_format_option(definition.engine, engine.server_version)
                             : std::wstring(L" TYPE=MyISAM")) +
        definition.auto_increment_option();
    // Dropped keys and left-out defaults are reported even when no CREATE TABLE is written; the
    // comment lines appear only with options_.comments.
    for (const auto* list : {&definition.dropped_keys, &definition.left_out_defaults}) {
        for (const auto& dropped : *list) {
            reports_.push_back(table + L": " + dropped);
            if (options_.comments)
                write("# " + tk_unicode_to_utf8(sql_comment_safe(table + L": " + dropped)) + le_);
        }
    }
    if (options_.create_table) {
        tk_logger::write(tk_log_detail, "Right before inserting CREATE TABLE statement");
        write_line(statement + L";");
        if (options_.new_syntax) {
            // utf8mb4_bin pads with blanks, so 'A' and 'A ' would be one key.
            // The binary collations without padding have other names on
            // MariaDB (10.2.2) and MySQL (8.0.17); each runs only its own
            // comment, older servers keep utf8mb4_bin.
            write_line(L"ALTER TABLE " + quoted(table) +
                       L" /*M!100202 CONVERT TO CHARACTER SET utf8mb4 COLLATE "
                       L"utf8mb4_nopad_bin*/ /*!80017 CONVERT TO CHARACTER SET utf8mb4 COLLATE "
                       L"utf8mb4_0900_bin*/;");
        }
    }
    if (options_.comments)
        write(le_ + "#" + le_ + "# Dumping data for table '" + comment_name + "'" + le_ + "#" +
              le_ + le_);
    // The lock stays until the next close_lock, which the next table, query, relationships, views
    // or close() writes.
    if (options_.lock_tables) {
        write("LOCK TABLES " + tk_unicode_to_utf8(quoted(table)) + " WRITE;" + le_);
        sql_engine::instance().tables_locked = 1;
    }
    // names_map gives the recordset its source field names and gives create_relationships its
    // mapped names; index_lists_ is keyed by the name passed here.
    table_names.push_back(table);
    names_map.add_fn_map(table, definition.renames);
    index_lists_[table] = indexes;
    return std::make_unique<dmp_recordset>(*this, table, definition.columns,
                                           std::move(definition.unique_columns));
}

bool dmp_database::delete_tab(const std::wstring& table) {
    tk_logger::write(tk_log_entry, L"dmp_database::delete_tab(%s)", table);
    // CASCADE is written after the table name; the base-class bookkeeping follows, and the result
    // is always true.
    write_line(L"DROP TABLE IF EXISTS " + quoted(table) + L" CASCADE;");
    udb_database::delete_tab(table);
    return true;
}

// A dump file cannot be read back, so opening an existing table is an internal error.
std::unique_ptr<udb_recordset> dmp_database::get_table(const std::wstring&, std::uint32_t) {
    throw tk_mail_assertion("sql_dump", 148);
}

// The statement is written verbatim with a ";" and no recordset is returned. The lock is released
// first because the statement may touch other tables.
std::unique_ptr<udb_recordset> dmp_database::query(const std::wstring& statement) {
    close_lock();
    write_line(statement + L";");
    return nullptr;
}

void dmp_database::delete_fk(const udb_relationship& fk) {
    tk_logger::write(tk_log_entry, L"dmp_database::delete_fk(%s)", fk.name);
    query(L"ALTER TABLE " + mysql_quote_name(fk.fk_table) + L" DROP FOREIGN KEY " +
          mysql_quote_name(fk.name));
}

void dmp_database::delete_idx(const std::wstring& table, const udb_index& index) {
    tk_logger::write(tk_log_entry, L"dmp_database::delete_idx(%s.%s)", table, index.name);
    query(
        L"ALTER TABLE " + mysql_quote_name(table) + L" DROP " +
        (index.primary ? std::wstring(L"PRIMARY KEY") : L"INDEX " + mysql_quote_name(index.name)));
}

namespace {

// Each name is quoted and joined with ", " in the given order; an empty list gives an empty
// string.
std::wstring joined(const std::vector<std::wstring>& names) {
    std::wstring out;
    for (const auto& name : names)
        out += (out.empty() ? L"" : L", ") + mysql_quote_name(name);
    return out;
}

}  // namespace

void dmp_database::create_index(const std::wstring& table, const udb_index& index) {
    tk_logger::write(tk_log_entry, "dmp_database::create_index");
    // Its own LOCK TABLES for this table, with tables_locked set so a later close_lock writes the
    // UNLOCK.
    if (options_.lock_tables) {
        write("LOCK TABLES " + tk_unicode_to_utf8(mysql_quote_name(table)) + " WRITE;" + le_);
        sql_engine::instance().tables_locked = 1;
    }
    // A primary key is added by ALTER TABLE ... ADD PRIMARY KEY with the index name; any other
    // index becomes CREATE [UNIQUE] INDEX name ON table(fields).
    std::wstring statement =
        index.primary ? L"ALTER TABLE " + mysql_quote_name(table) + L" ADD PRIMARY KEY " +
                            mysql_quote_name(index.name) + L" ("
                      : L"CREATE " + std::wstring(index.unique ? L"UNIQUE " : L"") + L"INDEX " +
                            mysql_quote_name(index.name) + L" ON " + mysql_quote_name(table) + L"(";
    write_line(statement + joined(index.fields) + L");");
}

void dmp_database::create_relationships(const std::vector<udb_relationship>& fks) {
    tk_logger::write(tk_log_entry, "dmp_database::create_relationships(rels.size=%d)", fks.size());
    // Old syntax writes no foreign key statements at all, only a log line.
    if (!options_.new_syntax) {
        tk_logger::write(tk_log_entry, "This version of MySQL (%08X) doesn't support Foreign Keys",
                         sql_engine::instance().server_version);
        return;
    }
    close_lock();
    // With checks off, a key may point to a table or to rows that come later in the file; checks
    // are switched back on after the loop.
    write(le_ + "SET FOREIGN_KEY_CHECKS = 0;" + le_);
    // Callers pass the table name already quoted.
    auto lock = [this](const std::wstring& table) {
        if (options_.lock_tables) {
            write_line(L"LOCK TABLE " + table + L" WRITE;");
            sql_engine::instance().tables_locked = 1;
        }
    };
    for (const udb_relationship& fk : fks) {
        tk_logger::write(tk_log_entry, L"Processing FK '%s'", fk.name);
        // The table and field names are mapped to the names the tables were created with, so the
        // ALTER statements match the CREATE TABLE text.
        const std::wstring pk_table = names_map.get_tn_mapped_name(fk.pk_table, true);
        const std::wstring fk_table = names_map.get_tn_mapped_name(fk.fk_table, true);
        std::vector<std::wstring> pk_fields, fk_fields;
        for (const auto& f : fk.pk_fields)
            pk_fields.push_back(names_map.get_fn_mapped_name(fk.pk_table, f, true));
        for (const auto& f : fk.fk_fields)
            fk_fields.push_back(names_map.get_fn_mapped_name(fk.fk_table, f, true));
        auto kept = index_lists_.find(fk.pk_table);
        tk_logger::write(tk_log_detail, "udb_indexes::has_index_on_fields");
        // The lookup uses the unmapped referenced table and fields, as the indexes were stored in
        // create_table; when no index covers them, one is added on the mapped fields.
        if (kept != index_lists_.end() && kept->second.has_index_on_fields(fk.pk_fields)) {
            tk_logger::write(tk_log_entry, L"Child index for table '%s' exists", fk.pk_table);
        } else {
            lock(mysql_quote_name(pk_table));
            write_line(L"ALTER TABLE " + mysql_quote_name(pk_table) + L" ADD INDEX (" +
                       joined(pk_fields) + L");");
        }
        // fk_rule_clause throws when the rule cannot be written; the key is then reported and
        // commented, and the loop moves to the next key.
        std::wstring rule;
        try {
            rule = fk_rule_clause(fk.rule);
        } catch (const tk_exception& e) {
            // The key is left out rather than written with a rule it does
            // not have; the file says so where the key would stand.
            reports_.push_back(L"Foreign key '" + fk.name + L"': " +
                               tk_utf8_to_unicode(e.message()));
            write_line(L"-- " + sql_comment_safe(L"Foreign key " + fk.name + L" left out: " +
                                                 tk_utf8_to_unicode(e.message())));
            continue;
        }
        lock(mysql_quote_name(fk_table));
        // An unnamed key gets the server's own name: an empty CONSTRAINT
        // name is refused.
        write_line(
            L"ALTER TABLE " + mysql_quote_name(fk_table) + L" ADD " +
            (fk.name.empty() ? std::wstring() : L"CONSTRAINT " + mysql_quote_name(fk.name) + L" ") +
            L"FOREIGN KEY(" + joined(fk_fields) + L") REFERENCES " + mysql_quote_name(pk_table) +
            L"(" + joined(pk_fields) + L")" + rule + L";");
    }
    write("SET FOREIGN_KEY_CHECKS = 1;" + le_);
}

// Only texts starting with "select" become views. Each gets a name chosen as tables are, and a
// changed name goes into names_map before the text is refined, so this view and the ones after it
// see the mapping.
void dmp_database::create_views(const std::map<std::wstring, std::wstring>& views) {
    tk_logger::write(tk_log_entry, "dmp_database::create_views");
    sql_new_tn_validator validator({}, {});
    // A view cannot be created while LOCK TABLES holds other tables.
    close_lock();
    const std::set<std::wstring> losers = udb_case_losers(views);
    for (const auto& [name, text] : views) {
        tk_logger::write(tk_log_detail, L"Processing '%s'", name);
        tk_logger::write(tk_log_detail, L"\t'%s'", text);
        if (!tk_wstring::begins_with(text, L"select", false)) {
            tk_logger::write(tk_log_entry, "Skip non-select query");
            continue;
        }
        // Named as tables are, from the view's own name alone.
        const std::wstring view = udb_stable_name(validator, name, name, !losers.count(name));
        if (view != name) {
            names_map.add_tn_mapping(name, view);
            tk_logger::write(tk_log_entry, L"Store generated view name '%s'", view);
        }
        write_line(L"CREATE OR REPLACE VIEW " + mysql_quote_name(view) + L" AS " +
                   refine_view_in(text));
    }
}

// Rewrites names inside the view text through names_map.
std::wstring dmp_database::refine_view_in(const std::wstring& text) const {
    return dmp_refine_view_in(names_map, text);
}

// schema takes the columns of the built definition; unique_columns names the columns that form a
// key, which plan_columns matches case-insensitively.
dmp_recordset::dmp_recordset(dmp_database& database, const std::wstring& table,
                             const udb_schema& columns, std::vector<std::wstring> unique_columns)
    : udb_recordset(table, 1), database_(database), unique_columns_(std::move(unique_columns)) {
    tk_logger::write(tk_log_detail, L"dmp_recordset::dmp_recordset(%s)", table);
    schema = columns;
}

// Destructors must not throw, so a failed write of the pending batch or held-back rows is only
// logged.
dmp_recordset::~dmp_recordset() {
    tk_logger::write(tk_log_entry, "dmp_recordset::dtor");
    try {
        finish();
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Rows not written to the dump file: %s", e.what());
    }
}

// The pending batch goes out first, then each held-back row as its own statement. The head is the
// table's INSERT INTO ... VALUES text with INSERT replaced by INSERT IGNORE; head_ is always built
// before any row is held back.
void dmp_recordset::finish() {
    write_pending();
    if (held_back_.empty())
        return;
    // After every other row: a key value one of these rows was changed to
    // is then taken only if a row read as it was holds it, and IGNORE lets
    // the load go on without this row.
    std::vector<held_row> rows = std::exchange(held_back_, {});
    const std::string le = database_.options().get_line_break();
    for (const held_row& row : rows) {
        tk_logger::write(tk_log_entry, "Record #%d, its key value changed, written last",
                         row.record);
        database_.write("INSERT IGNORE" + head_.substr(std::string_view("INSERT").size()) +
                        row.values + ";" + le);
    }
}

// Appends the ";" and line break and writes the statement; the buffer is cleared even when the
// write throws, so a failed batch is never sent twice.
void dmp_recordset::write_pending() {
    if (pending_query_.empty())
        return;
    tk_logger::write(tk_log_entry, "Run SQL query: [%s]", pending_query_);
    // The statement is dropped whether or not it reached the file; clear()
    // keeps the buffer for the next statement.
    try {
        pending_query_ += ';';
        pending_query_ += database_.options().get_line_break();
        database_.write(pending_query_);
    } catch (...) {
        pending_query_.clear();
        throw;
    }
    pending_query_.clear();
}

// Done once per schema: when sources_ already has one entry per column, the cached plans stay.
// sources_ holds each column's original field name as names_map gives it, and in_key_ marks the
// columns listed in unique_columns_.
void dmp_recordset::plan_columns() {
    if (sources_.size() == schema.size())
        return;
    std::vector<std::wstring> sources;
    for (std::size_t i = 0; i < schema.size(); ++i)
        sources.push_back(database_.names_map.get_fn_orig_name(name, schema[i].name, true));
    sources_ = std::move(sources);
    plans_ = sql_plan_columns(schema, sql_has_fractional_seconds());
    in_key_.assign(schema.size(), false);
    for (std::size_t i = 0; i < schema.size(); ++i)
        for (const auto& column : unique_columns_)
            if (tk_wstring::compare_nocase(column, schema[i].name) == 0)
                in_key_[i] = true;
}

// Matching is exact first, by position and then by scanning; for example, if column 2's source is
// "Price" and record[2] is named "Price", it is taken directly. Only then does find_field decide,
// and null means the record lacks the field.
const udb_field* dmp_recordset::field_of(const udb_record& record, std::size_t i) const {
    const std::wstring& source = sources_[i];
    // By position when the record's field there is the column's (exactly,
    // as two source columns may differ only by case), else by name.
    if (i < record.size() && record[i].name == source)
        return &record[i];
    for (std::size_t k = 0; k < record.size(); ++k)
        if (record[k].name == source)
            return &record[k];
    if (record.find_field(source))
        return &record.get_field(source);
    return nullptr;
}

// Finds the column whose field is record[field], comparing addresses, and returns that column's
// NULL literal; an out-of-range index or an unmatched field gives an empty string.
std::string dmp_recordset::null_written_as(const udb_record& record, std::size_t field) {
    plan_columns();
    for (std::size_t i = 0; i < schema.size(); ++i)
        if (field < record.size() && field_of(record, i) == &record[field])
            return plans_[i].null_literal();
    return {};
}

// Builds one "(v1, v2, ...)" row in row_ through the column plans, noting where each key column's
// value lies. A row too long for one statement is retried with escaped binary, then refused. A row
// with a changed key is held back for finish(); any other row is added to the open multi-row
// INSERT.
void dmp_recordset::append_record(udb_record& record) {
    tk_logger::write(tk_log_detail, "dmp_recordset::append_record");
    const sql_engine& engine = sql_engine::instance();
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", engine.server_version);
    row_.clear();
    row_ += '(';
    plan_columns();
    ++record_;
    notes_.clear();
    fields_.clear();
    key_spans_.clear();
    bool key_changed = false;
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const t_ftd& column = schema[i];
        const std::wstring& source = sources_[i];
        tk_logger::write(tk_log_detail, L"Name=%s, original name=%s", column.name, source);
        const udb_field* field = field_of(record, i);
        if (!field) {
            tk_logger::write(tk_log_detail, L"Field %s not found", source);
            // Any column whose field field_of cannot find stops the row here, before anything is
            // added to the pending statement.
            throw tk_exception(std::string("Generic error occurred while migrating the data.\n"
                                           "Contact to ") +
                                   sql_support_address + " for the solution.",
                               tk_level_continue);
        }
        if (i > 0)
            row_ += ", ";
        fields_.push_back(field);
        const std::size_t start = row_.size();
        const std::size_t noted = notes_.size();
        plans_[i].append(row_, *field, notes_);
        // A key column counts as changed when its field was changed or its plan added a note; the
        // value, which is still the end of row_, must also not be exactly "NULL".
        if (in_key_[i]) {
            key_spans_.emplace_back(start, row_.size());
            if ((field->changed || notes_.size() != noted) &&
                row_.compare(start, std::string::npos, "NULL") != 0)
                key_changed = true;
        }
    }
    row_ += ')';
    // Built once, from the first row, with the column names as created.
    if (head_.empty()) {
        head_ = "INSERT INTO " + tk_unicode_to_utf8(mysql_quote_by_version(name));
        head_ += '(';
        for (std::size_t i = 0; i < schema.size(); ++i) {
            if (i > 0)
                head_ += ", ";
            head_ += tk_unicode_to_utf8(mysql_quote_by_version(schema[i].name));
        }
        head_ += ") VALUES";
    }
    // The ";" and line end that close the statement.
    const std::size_t closing = 3;
    // Checked against a statement holding this row alone. For example, a 9 MiB binary value takes
    // over 18 MiB as hex, but as an escaped string it may fit within 16 MiB.
    if (head_.size() + row_.size() + closing > max_statement) {
        // Binary values in hex take twice their size: the row is written
        // again with them as escaped strings, which may fit. The notes of
        // the first pass stand (a note made once per column is not made
        // again).
        row_.assign(1, '(');
        key_spans_.clear();
        std::vector<sql_value_note> again;
        for (std::size_t i = 0; i < schema.size(); ++i) {
            if (i > 0)
                row_ += ", ";
            const std::size_t start = row_.size();
            // Escaping is switched on only for this pass and off again, so the next row starts
            // with hex.
            plans_[i].set_escaped_binary(true);
            plans_[i].append(row_, *fields_[i], again);
            plans_[i].set_escaped_binary(false);
            if (in_key_[i])
                key_spans_.emplace_back(start, row_.size());
        }
        row_ += ')';
        // Still too long: the row is neither queued nor held back, and row_ is cleared before the
        // exception reports it.
        if (head_.size() + row_.size() + closing > max_statement) {
            const std::size_t needed = head_.size() + row_.size() + closing;
            row_.clear();
            tk_logger::write(tk_log_entry, "Row of %d bytes over the dump's statement limit",
                             needed);
            // No server refused it: the code is the writer's own, so the
            // report keeps these words rather than a server's advice.
            throw sql_row_exception(
                name,
                {{record_, record_, 0x400000u,
                  "the row was not written to the dump file: its INSERT statement would take " +
                      std::to_string(needed) + " bytes, and no statement of a dump file is " +
                      "longer than " + std::to_string(max_statement) +
                      " bytes, so that the file loads into a server whose max_allowed_packet "
                      "is 16 MiB (MariaDB's default)"}},
                tk_level_continue);
        }
    }
    // The key is shown as name=value pairs cut from row_ by key_spans_; for example, key columns
    // id and code holding 5 and 'x' give "id=5, code='x'". The throw reports the row's untold
    // notes along with it, and the row goes only into held_back_.
    if (key_changed) {
        std::string key;
        for (std::size_t i = 0, k = 0; i < schema.size(); ++i) {
            if (!in_key_[i])
                continue;
            const auto [start, end] = key_spans_[k++];
            key += (key.empty() ? "" : ", ") + tk_unicode_to_utf8(schema[i].name) + "=" +
                   row_.substr(start, end - start);
        }
        held_back_.push_back({record_, row_});
        std::vector<sql_row_error> errors;
        std::string detail;
        for (const auto& note : notes_)
            if (!note.told)
                detail += (detail.empty() ? "" : "; ") + note.text;
        if (!detail.empty())
            errors.push_back({record_, record_, 0, std::move(detail)});
        errors.push_back(
            {record_, record_, 0x400000u,
             "a key value of the row was changed on the way (" + key +
                 "): the row is written after the table's other rows, by an INSERT IGNORE of its "
                 "own, which the load leaves out if another row holds that key value"});
        throw sql_row_exception(name, std::move(errors), tk_level_continue);
    }
    // Send before this row would take the statement past the limit.
    if (!pending_query_.empty() && pending_query_.size() + 2 + row_.size() > statement_limit)
        write_pending();
    if (pending_query_.empty()) {
        tk_logger::write(tk_log_detail, "Initialize new query...");
        pending_query_ += head_;
    } else {
        pending_query_ += ", ";
    }
    pending_query_ += row_;
    tk_logger::write(tk_log_detail, "*** FAST INSERT MODE ***");
    // A single row over statement_limit, though within max_statement, is sent alone at once.
    if (pending_query_.size() > statement_limit)
        write_pending();
    // Notes are raised only after the row is part of the pending statement, so a row with notes is
    // kept.
    sql_raise_notes(notes_);
}
