/*
 * Creates and opens MySQL databases for sql_engine and runs the statements of one database on the
 * engine's connection. A sql_database lists its base tables and views as it is built. do_query2
 * and query_append send UTF-8 text after the engine's settle call, and each result is either
 * drained or handed to a recordset. A table is replaced by building a new one under
 * replacement_name; swap_replacement then renames it into place, or, for a referenced table, drops
 * the old table first. When another session removed the table, take_name_of_gone steps in.
 */
#include "sql/sql_db.hpp"

#include <cstdio>
#include <iterator>

#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "sql/sql_view.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

std::unique_ptr<udb_database> sql_engine::create_db(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_engine::create_db (%s)", name);
    tk_logger::write(tk_log_milestone, "Creating MySQL database '%s'", name);
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    // With charset utf8mb4 and a collation, the text becomes CREATE DATABASE <quoted name>
    // character set utf8mb4 collate <collation>. Old servers get the bare statement.
    std::wstring statement = L"CREATE DATABASE " + mysql_quote_by_version(name);
    if (!is_old_version()) {
        statement += L" character set " + charset;
        if (!collation.empty())
            statement += L" collate " + collation;
    }
    execute(tk_unicode_to_utf8(statement));
    // Opening selects the new database on the connection, which the sql_database constructor needs
    // before it lists tables.
    return open_db(name, 2, {});
}

std::unique_ptr<udb_database> sql_engine::open_db(const std::wstring& name, std::uint32_t mode,
                                                  const std::wstring&) {
    tk_logger::write(tk_log_entry, "sql_engine::open_db (%s)", name);
    tk_logger::write(tk_log_milestone, "Opening MySQL database '%s'", name);
    settle();
    // A null connection or a refused select raises sql_exception. The third argument is not used.
    if (!mysql || mysql_select_db(mysql.get(), tk_unicode_to_utf8(name).c_str()) != 0)
        throw sql_exception();
    return std::make_unique<sql_database>(name, mysql.get(), mode);
}

sql_database::sql_database(const std::wstring& name_, MYSQL* connection, std::uint32_t mode_)
    : udb_database(name_, mode_, false), mysql(connection) {
    tk_logger::write(tk_log_entry, "sql_database::sql_database(%s, mode=%d)", name, mode);
    // lower_case_table_names 0 compares table names exactly; 1 and 2
    // ignore case. Servers before 4.0 do not have the variable.
    if (!sql_engine::instance().is_old_version()) {
        auto rule = sql_engine::instance().query_value("SELECT @@lower_case_table_names");
        // An empty answer counts as case-insensitive, the same as 1 or 2. On old servers
        // case_sensitive keeps the value udb_database gave it.
        case_sensitive = rule && *rule == "0";
    }
    init_tables();
    if (!(mode & udb_mode_no_views)) {
        try {
            init_views();
        } catch (const sql_exception& e) {
            tk_logger::write(tk_log_entry, "ERROR1:\n%s", e.message());
        }
    }
}

sql_database::~sql_database() {
    tk_logger::write(tk_log_entry, "sql_database::dtor");
}

void sql_database::init_tables() {
    tk_logger::write(tk_log_entry, "sql_database::init_tables");
    std::unique_ptr<udb_recordset> list;
    // A server_version of 0 takes the SHOW FULL TABLES branch, together with the newer servers.
    if (sql_engine::instance().server_version < sql_ver_show_full_tables &&
        sql_engine::instance().server_version != 0) {
        tk_logger::write(tk_log_entry, "Extracting tables in old way");
        sql_engine::instance().settle();
        // A null wildcard lists every table of the current database.
        sql_result_ptr result(mysql_list_tables(mysql, nullptr));
        if (!result)
            throw sql_exception();
        list = std::make_unique<sql_tmp_recordset>(std::move(result));
    } else {
        tk_logger::write(tk_log_entry, "Extracting tables in new way");
        // System-versioned tables are base tables too (MariaDB 10.3+).
        list = query(
            L"show full tables where Table_type='BASE TABLE' or Table_type='SYSTEM VERSIONED'");
    }
    // query gives null for a statement with no result set, and then no names are added.
    if (!list)
        return;
    for (list->reset(); !list->is_eof(); list->next()) {
        udb_record* row = list->get_item();
        const std::wstring table = (*row)[0].to_wstring();
        tk_logger::write(tk_log_entry, "Got table name: '%s'", table);
        table_names.push_back(table);
    }
}

void sql_database::init_views() {
    tk_logger::write(tk_log_entry, "sql_database::init_views");
    // The schema name is quoted as a text literal. A refusal raises sql_exception, which the
    // constructor only logs.
    auto list = query(
        LR"(SELECT table_name, view_definition
FROM information_schema.views
WHERE table_schema = )" +
        sql_quote_text(std::wstring_view(name)));
    if (!list)
        return;
    for (list->reset(); !list->is_eof(); list->next()) {
        udb_record* row = list->get_item();
        const std::wstring view = (*row)[0].to_wstring();
        tk_logger::write(tk_log_entry, "Got query name: '%s'", view);
        const std::wstring definition = (*row)[1].to_wstring();
        tk_logger::write(tk_log_entry, "Got query SQL: '%s'", definition);
        // Each definition is passed through sql_refine_view_out with the database name before it
        // is kept under the view's name.
        views.emplace(view, sql_refine_view_out(name, definition));
    }
}

sql_result_ptr sql_database::do_query2(const std::wstring& statement) {
    tk_logger::write(tk_log_detail, "sql_database::do_query2(%s)", statement);
    const std::string text = tk_unicode_to_utf8(statement);
    sql_engine::instance().settle();
    // A refused send returns null without reading a result, and so does a statement without rows;
    // callers tell the two apart by mysql_errno.
    if (sql_engine::instance().real_query(mysql, text) != 0)
        return nullptr;
    // mysql_use_result streams rows from the server, so the connection serves no other statement
    // until this result is read out or freed.
    return sql_result_ptr(mysql_use_result(mysql));
}

std::unique_ptr<udb_recordset> sql_database::query(const std::wstring& statement) {
    tk_logger::write(tk_log_entry, "sql_database::query(%s)", statement);
    sql_result_ptr result = do_query2(statement);
    // Checked before the null test, since a null result alone does not say whether the statement
    // failed.
    if (mysql_errno(mysql) != 0)
        throw sql_exception();
    if (!result)
        return nullptr;
    return std::make_unique<sql_tmp_recordset>(std::move(result));
}

bool sql_database::test_query(const std::wstring& statement) {
    tk_logger::write(tk_log_entry, "sql_database::query(%s)", statement);
    try {
        sql_result_ptr result = do_query2(statement);
        if (result) {
            // Every row is read, because an error in the middle of the rows appears only while
            // fetching.
            while (mysql_fetch_row(result.get())) {
            }
        }
        return mysql_errno(mysql) == 0;
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_entry, "%s", e.message());
        return false;
    }
}

void sql_database::query_append(const std::string& statement) {
    tk_logger::write(tk_log_entry, "sql_database::query_append( q_len=%d)", statement.size());
    tk_logger::write(tk_log_detail, "sql_database::do_query1(%s)", statement);
    sql_engine::instance().settle();
    if (sql_engine::instance().real_query(mysql, statement) != 0)
        throw sql_exception();
    // Any result is drained and freed so that the next statement can use the connection.
    sql_result_ptr rest(mysql_use_result(mysql));
    if (rest) {
        while (mysql_fetch_row(rest.get())) {
        }
    }
    // Catches an error met while reading the rows, after the send itself succeeded.
    if (mysql_errno(mysql) != 0)
        throw sql_exception();
}

bool sql_database::delete_tab(const std::wstring& table) {
    tk_logger::write(tk_log_entry, "sql_database::delete_tab (%s)", table);
    if (mode & udb_mode_read_only)
        throw tk_mail_assertion("sql_db", 470);
    if (!is_table_exist(table))
        throw tk_mail_assertion("sql_db", 471);
    query_append(
        tk_unicode_to_utf8(L"DROP TABLE IF EXISTS " + mysql_quote_name(table) + L" CASCADE"));
    // The name leaves the list only after the server's drop has succeeded.
    return udb_database::delete_tab(table);
}

std::wstring sql_database::replacement_name(const std::wstring& table) {
    // The same table always yields the same name, so a leftover of an earlier run is found and
    // dropped.
    return L"tvr_new_" + udb_name_hash(table);
}

std::wstring sql_database::backup_name(const std::wstring& table) {
    return L"tvr_old_" + udb_name_hash(table);
}

void sql_database::drop_leftover(const std::wstring& name) {
    query_append(tk_unicode_to_utf8(L"DROP TABLE IF EXISTS " + mysql_quote_name(name)));
    udb_database::delete_tab(name);
}

namespace {

// MySQL error 1146 (ER_NO_SUCH_TABLE) and 1051 (ER_BAD_TABLE_ERROR, of a
// DROP TABLE).
constexpr unsigned no_such_table = 1146;
// DROP TABLE reports a missing table with this code rather than no_such_table, which is why
// swap_referenced tests for it.
constexpr unsigned unknown_table = 1051;

}  // namespace

bool sql_database::swap_replacement(const std::wstring& table, bool referenced) {
    tk_logger::write(tk_log_entry, "sql_database::swap_replacement(%s,%d)", table, referenced);
    const std::wstring created = replacement_name(table);
    // A referenced table is dropped and replaced instead of renamed, so the foreign keys of other
    // tables keep naming `table`.
    if (referenced)
        return swap_referenced(table, created);
    const std::wstring backup = backup_name(table);
    // A backup left by an earlier swap would make the RENAME fail, so it is dropped first.
    drop_leftover(backup);
    // One statement: no other session ever finds the table missing.
    try {
        query_append(tk_unicode_to_utf8(L"RENAME TABLE " + mysql_quote_name(table) + L" TO " +
                                        mysql_quote_name(backup) + L", " +
                                        mysql_quote_name(created) + L" TO " +
                                        mysql_quote_name(table)));
    } catch (const sql_exception& e) {
        // Only the low 16 bits hold the server's error number. A missing table with the
        // replacement still present goes to take_name_of_gone. Any other refusal, or a refusal
        // while `table` is still there, is raised again.
        if ((e.code() & 0xFFFFu) != no_such_table || !take_name_of_gone(table, created))
            throw;
        return false;
    }
    // Held to the end of the function, across the list update and the backup drop.
    const sql_engine::unstoppable whole(sql_engine::instance());
    // Only the replacement's name leaves the list; `table` stays listed and now names the new
    // rows.
    udb_database::delete_tab(created);
    try {
        query_append(tk_unicode_to_utf8(L"DROP TABLE " + mysql_quote_name(backup)));
    } catch (const sql_exception& e) {
        // A failed drop does not undo the swap: the backup stays, and its name is reported through
        // take_reports.
        reports_.push_back(table + L": the earlier rows remain in table " + backup + L": " +
                           tk_utf8_to_unicode(e.what()));
    }
    return true;
}

bool sql_database::is_missing(const std::wstring& name) {
    const std::optional<bool> held = holds_table(name);
    // An unknown answer counts as present, so callers never act on a guess that the table is gone.
    return held && !*held;
}

std::optional<bool> sql_database::holds_table(const std::wstring& table) noexcept {
    try {
        // LIMIT 0 returns no rows, yet the statement is refused when the table does not exist, and
        // that is all this asks.
        query_append(tk_unicode_to_utf8(L"SELECT 1 FROM " + mysql_quote_name(table) + L" LIMIT 0"));
    } catch (const sql_exception& e) {
        if ((e.code() & 0xFFFFu) == no_such_table)
            return false;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return true;
}

bool sql_database::take_name_of_gone(const std::wstring& table, const std::wstring& created) {
    // Acts only when `table` is missing and the replacement is still there; otherwise the caller's
    // refusal stands.
    if (!is_missing(table) || is_missing(created))
        return false;
    tk_logger::write(tk_log_milestone,
                     L"Table '%s' was dropped or renamed during the run: the new table takes its "
                     L"name",
                     table);
    // No table holds the name: the new one takes it, whatever comes.
    const sql_engine::unstoppable whole(sql_engine::instance());
    try {
        query_append(tk_unicode_to_utf8(L"RENAME TABLE " + mysql_quote_name(created) + L" TO " +
                                        mysql_quote_name(table)));
    } catch (const sql_exception& e) {
        // by_other is true: another session removed the old table, and the rows stay under the
        // replacement's name.
        throw sql_dropped_exception(e, true);
    }
    udb_database::delete_tab(created);
    return true;
}

bool sql_database::swap_referenced(const std::wstring& table, const std::wstring& created) {
    sql_engine& engine = sql_engine::instance();
    // The session normally runs with the checks off; they are put back as
    // they were found.
    const bool checks = engine.query_value("SELECT @@foreign_key_checks").value_or("0") != "0";
    if (checks)
        query_append("SET FOREIGN_KEY_CHECKS = 0");
    // Turns the checks back on only when they were on. A failure to do so is logged, not raised,
    // so it never hides the error being raised.
    const auto restore = [&] {
        if (!checks)
            return;
        try {
            query_append("SET FOREIGN_KEY_CHECKS = 1");
        } catch (const sql_exception& e) {
            tk_logger::write(tk_log_entry, "Cannot turn ON foreign key check: %s", e.message());
        }
    };
    try {
        // A refusal leaves the old table as it was.
        query_append(tk_unicode_to_utf8(L"DROP TABLE " + mysql_quote_name(table)));
    } catch (const sql_exception& e) {
        bool gone = false;
        try {
            // A DROP refused with unknown_table may mean that another session removed `table`.
            // Then the replacement takes the name and the result is false.
            gone = (e.code() & 0xFFFFu) == unknown_table && take_name_of_gone(table, created);
        } catch (const sql_exception&) {
            // A sql_dropped_exception from take_name_of_gone is also a sql_exception, so it too
            // passes here after the checks are restored.
            restore();
            throw;
        }
        restore();
        if (!gone)
            throw;
        return false;
    }
    // The old table is gone: the new one takes its name, whatever comes.
    const sql_engine::unstoppable whole(sql_engine::instance());
    try {
        query_append(tk_unicode_to_utf8(L"RENAME TABLE " + mysql_quote_name(created) + L" TO " +
                                        mysql_quote_name(table)));
    } catch (const sql_exception& e) {
        restore();
        // by_other is false: this swap dropped the old table, and the new rows stay under
        // replacement_name.
        throw sql_dropped_exception(e, false);
    }
    udb_database::delete_tab(created);
    restore();
    return true;
}

std::wstring sql_database::drop_replacement(const std::wstring& table) noexcept {
    const std::wstring created = replacement_name(table);
    try {
        // drop_leftover uses IF EXISTS, so an absent replacement normally succeeds here.
        drop_leftover(created);
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot drop the replacement of table '%s': %s", table,
                         e.what());
        try {
            // A read-only server refuses DROP TABLE IF EXISTS even of a
            // table that is not there.
            if (is_missing(created))
                return {};
            // The server's words about a replacement that is still there, for the caller to
            // report.
            return tk_utf8_to_unicode(e.what());
        } catch (const std::exception&) {
            // When even the check or the conversion raises, a fixed text still tells the caller
            // that the drop failed.
            return L"(no message)";
        }
    }
    return {};
}

bool sql_database::is_referenced(const std::wstring& table) {
    // The name is quoted as a text literal and used twice in the look-up.
    const std::string quoted = sql_quote_text(tk_unicode_to_utf8(table));
    const auto count = sql_engine::instance().query_value(
        "SELECT COUNT(*) FROM information_schema.KEY_COLUMN_USAGE WHERE "
        "REFERENCED_TABLE_SCHEMA = DATABASE() AND REFERENCED_TABLE_NAME = " +
        quoted + " AND NOT (TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " + quoted + ")");
    // Counts references from any schema but leaves out the table's references to itself; an empty
    // answer counts as 0. Example: a key of order_lines on orders gives 1, so the result is true.
    return count.value_or("0") != "0";
}

std::unique_ptr<udb_recordset> sql_database::get_query(const std::wstring& name_,
                                                       const std::wstring& select, std::uint32_t) {
    tk_logger::write(tk_log_entry, "sql_database::get_query(%s,%s)", name_, select);
    // The recordset gets this database and its fk_cache; the options are not used.
    return std::make_unique<sql_recordset>(*this, name_, select, &fk_cache);
}

sql_database::sql_limited_query::sql_limited_query(sql_database& database, const std::wstring& text,
                                                   std::int64_t offset, std::int64_t count,
                                                   bool is_query, const std::wstring& order)
    : mysql_(database.connection()) {
    tk_logger::write(tk_log_detail, "sql_database::sql_limited_query::sql_limited_query(%s)", text);
    std::wstring statement = L"SELECT * FROM ";
    if (is_query) {
        tk_logger::write(tk_log_detail, "...as query");
        // A SELECT text becomes a derived table, which MySQL requires to have an alias. `order` is
        // not applied in this case.
        statement += L"(" + text + L") as temp___table";
    } else {
        tk_logger::write(tk_log_detail, "...as table");
        statement += mysql_quote_by_version(text);
        if (!order.empty())
            statement += L" ORDER BY " + order;
    }
    // Example: table orders, offset 100, count 50 and order id give SELECT * FROM <quoted orders>
    // ORDER BY id LIMIT 100,50.
    statement += L" LIMIT " + std::to_wstring(offset) + L"," + std::to_wstring(count);
    result = database.do_query2(statement);
    if (mysql_errno(mysql_) != 0) {
        result.reset();
        throw sql_exception();
    }
    tk_logger::write(tk_log_detail, "sql_limited_query - at the end");
}

sql_database::sql_limited_query::~sql_limited_query() {
    tk_logger::write(tk_log_detail, "sql_database::sql_limited_query::~sql_limited_query");
}

void sql_database::sql_limited_query::store_to(sql_page* page) {
    tk_logger::write(tk_log_detail, "sql_database::sql_limited_query::store_to");
    if (!page)
        throw tk_mail_assertion("sql_db", 65);
    // Every place is emptied first, so places past the last row stay empty.
    for (auto& place : *page)
        place.reset();
    if (!result)
        return;
    // The column count and descriptions are read once; only the lengths change from row to row.
    const unsigned count = mysql_num_fields(result.get());
    const MYSQL_FIELD* columns = mysql_fetch_fields(result.get());
    for (auto& place : *page) {
        MYSQL_ROW row = mysql_fetch_row(result.get());
        // A null row ends the page: either the rows ran out or reading failed, and the error test
        // below tells the two apart.
        if (!row)
            break;
        place =
            std::make_unique<sql_record>(count, columns, mysql_fetch_lengths(result.get()), row);
    }
    if (mysql_errno(mysql_) != 0)
        throw sql_exception();
}
