/*
 * Writes source records into a MySQL table as INSERT IGNORE batches, and turns what the server
 * changed or refused into errors for each record. append_record maps a record's fields to columns
 * once per field layout, prints the row through sql_column_plan, and gathers rows into a held
 * batch. send_ahead sends a batch without waiting, and settle reads its answer before anything
 * else goes; count_written and read_warnings then examine that answer. After match_rows_by, each
 * row goes alone with a key check, and match_row decides its fate on a duplicate key. raise_errors
 * throws the gathered errors; a lost connection or a statement-wide refusal stops every later
 * write.
 */
#include "sql/sql_tab.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "sql/sql_db.hpp"
#include "sql/sql_fk.hpp"
#include "sql/sql_init.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "sql/sql_view.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_names.hpp"

namespace {

// Server error numbers as SHOW WARNINGS and mysql_errno report them; read_warnings skips or sorts
// warnings by these.
constexpr unsigned er_dup_entry = 1062;
constexpr unsigned er_warn_deprecated_syntax = 1287;
constexpr unsigned er_net_packet_too_large = 1153;
constexpr unsigned er_no_default_for_field = 1364;
constexpr unsigned er_binlog_unsafe = 1592;
// Room for the packet header and the command byte under max_allowed_packet.
constexpr std::uint64_t packet_margin = 1024;

// Puts a server error number's low 16 bits under the 0x400000 base that the file's other row
// errors carry: 1062 becomes 0x400426.
std::uint32_t error_code(unsigned number) {
    return 0x400000u | (number & 0xFFFFu);
}

// One record or a range: (3, 3) gives "record #3", and (3, 7) gives "records #3 to #7".
std::string range_text(std::int64_t first, std::int64_t last) {
    if (first == last)
        return "record #" + std::to_string(first);
    return "records #" + std::to_string(first) + " to #" + std::to_string(last);
}

// Joins the names with commas in the order given, converted to UTF-8 for messages.
std::string join_names(const std::vector<std::wstring>& names) {
    std::wstring out;
    for (const auto& name : names)
        out += (out.empty() ? L"" : L", ") + name;
    return tk_unicode_to_utf8(out);
}

// One line per error, joined by newlines, such as "Table 't', records #3 to #7: message".
std::string row_message(const std::wstring& table, const std::vector<sql_row_error>& errors) {
    std::string text;
    for (const auto& error : errors) {
        if (!text.empty())
            text += "\n";
        text += "Table '" + tk_unicode_to_utf8(table) + "', " +
                range_text(error.first_record, error.last_record) + ": " + error.message;
    }
    return text;
}

// The column of that name: exact first, else ignoring case; null for none.
const t_ftd* find_column(const udb_schema& schema, const std::wstring& name) {
    // The exact pass runs over the whole schema first, so when both "Name" and "name" exist, a
    // request for "name" never lands on "Name".
    for (std::size_t i = 0; i < schema.size(); ++i)
        if (schema[i].name == name)
            return &schema[i];
    for (std::size_t i = 0; i < schema.size(); ++i)
        if (tk_wstring::compare_nocase(schema[i].name, name) == 0)
            return &schema[i];
    return nullptr;
}

// The key a duplicate-key message names: "... for key 'email'" (MySQL 8
// writes 'table.email').
std::string duplicate_key_name(const std::string& message, const std::wstring& table) {
    // Only the last " for key '" in the message counts. The closing quote is dropped, and a
    // leading "table." is removed only when it names exactly this table. For table t, "Duplicate
    // entry 'a' for key 't.email'" gives "email"; a message with no marker gives "".
    const std::string marker = " for key '";
    const auto at = message.rfind(marker);
    if (at == std::string::npos)
        return {};
    std::string key = message.substr(at + marker.size());
    if (!key.empty() && key.back() == '\'')
        key.pop_back();
    const std::string prefix = tk_unicode_to_utf8(table) + ".";
    if (key.starts_with(prefix))
        key.erase(0, prefix.size());
    return key;
}

// Exact, case-sensitive membership.
bool has_name(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Equal as sets with repeats counted. Order does not matter because both copies are sorted first.
bool same_columns(std::vector<std::wstring> a, std::vector<std::wstring> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// "Rows matched: 1  Changed: 0  Warnings: 0" after an UPDATE.
std::int64_t rows_matched(const char* info) {
    // Returns -1 without an info string or without the marker. Otherwise strtoll reads the digits
    // after the marker, so "Rows matched: 1  Changed: 0  Warnings: 0" gives 1.
    const std::string_view marker = "Rows matched: ";
    if (!info)
        return -1;
    const std::string_view text(info);
    const auto at = text.find(marker);
    if (at == std::string_view::npos)
        return -1;
    return std::strtoll(info + at + marker.size(), nullptr, 10);
}

// The column a warning names: "column 'c'" or "column `db`.`t`.`c`"; empty
// for none.
std::wstring warned_column(const std::string& message) {
    // Only the first "column " counts. The length check leaves room for the quote character that
    // follows it.
    const auto at = message.find("column ");
    if (at == std::string::npos || at + 8 > message.size())
        return {};
    const char quote = message[at + 7];
    if (quote != '\'' && quote != '`')
        return {};
    std::string name;
    // Each quoted part replaces the one before, and a '.' right after a closing quote moves on to
    // the next part, so `db`.`t`.`c` gives c. A doubled quote inside a part is one quote, so
    // 'it''s' gives it's. Anything after the last part is ignored.
    for (std::size_t i = at + 7; i < message.size() && message[i] == quote;) {
        // Each part of `db`.`t`.`c` in turn, a doubled quote inside read as one.
        name.clear();
        for (++i; i < message.size(); ++i) {
            if (message[i] == quote) {
                if (i + 1 < message.size() && message[i + 1] == quote) {
                    name += quote;
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            name += message[i];
        }
        if (i < message.size() && message[i] == '.')
            ++i;
        else
            break;
    }
    return tk_utf8_to_unicode(name);
}

// The `n`th literal of a row "(v1, v2, ...)" as the column plans write them
// (quoted texts with backslash escapes, _binary'...', bare words); empty
// when the row has fewer.
std::string_view nth_literal(std::string_view row, std::size_t n) {
    // Starts after the opening parenthesis. Inside a quoted literal, a backslash skips the next
    // byte; outside quotes, a literal ends at a comma or the closing parenthesis. The step over ",
    // " relies on make_row's separator. In "(1, 'a,b', NULL)", literal 1 is 'a,b' and literal 3 is
    // empty.
    std::size_t i = 1;
    for (std::size_t k = 0; i < row.size(); ++k) {
        const std::size_t start = i;
        bool quoted = false;
        for (; i < row.size(); ++i) {
            const char c = row[i];
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '\'')
                    quoted = false;
            } else if (c == '\'') {
                quoted = true;
            } else if (c == ',' || c == ')') {
                break;
            }
        }
        if (k == n)
            return row.substr(start, i - start);
        i += 2;  // ", "
    }
    return {};
}

// A literal as a report shows it: its first 200 bytes, cut before a
// character, then "...".
std::string shown_literal(std::string_view literal) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back until byte
    // `shown`, the first byte left out, starts a character. A two-byte character at bytes 199 and
    // 200 is left out whole, and 199 bytes are shown.
    std::size_t shown = 200;
    if (literal.size() <= shown)
        return std::string(literal);
    while (shown > 0 && (static_cast<unsigned char>(literal[shown]) & 0xC0) == 0x80)
        --shown;
    return std::string(literal.substr(0, shown)) + "...";
}

// "... at row 3" at the end of a warning: the row within the statement.
std::int64_t warning_row(const std::string& message) {
    // Only the last " at row " counts. Returns 0 when it is absent, else the 1-based row within
    // the statement: "... at row 3" gives 3.
    const auto at = message.rfind(" at row ");
    if (at == std::string::npos)
        return 0;
    return std::strtoll(message.c_str() + at + 8, nullptr, 10);
}

}  // namespace

// The message lists every error. An empty list gets one default entry, so errors_ always has a
// first entry.
sql_row_exception::sql_row_exception(std::wstring table, std::vector<sql_row_error> errors,
                                     int level)
    : sql_exception(row_message(table, errors), 0x400000u, level),
      table_(std::move(table)),
      errors_(std::move(errors)) {
    if (errors_.empty())
        errors_.push_back({});
}

// A refusal carries exactly one error at the continue level; raise_errors throws it in place of
// the gathered errors.
sql_write_refused_exception::sql_write_refused_exception(std::wstring table,
                                                         const sql_row_error& error)
    : sql_row_exception(std::move(table), {error}, tk_level_continue) {}

// A read-only database cannot create tables. An existing table is opened for appending when the
// mode allows it and is an internal error otherwise; a new table is created under its own name.
std::unique_ptr<udb_recordset> sql_database::create_table(const std::wstring& table,
                                                          const udb_schema& schema,
                                                          const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, "sql_database::create_table(%s)", table);
    if (mode & udb_mode_read_only)
        throw tk_mail_assertion("sql_db", 364);
    if (is_table_exist(table)) {
        if (mode & udb_mode_append)
            return get_table(table, udb_mode_append);
        throw tk_mail_assertion("sql_db", 371);
    }
    return create_as(table, table, schema, indexes);
}

// The new table is named replacement_name(table), and drop_leftover is called on that name before
// CREATE TABLE. Renames and reports are still filed under `table`.
std::unique_ptr<udb_recordset> sql_database::create_replacement(const std::wstring& table,
                                                                const udb_schema& schema,
                                                                const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, "sql_database::create_replacement(%s)", table);
    if (mode & udb_mode_read_only)
        throw tk_mail_assertion("sql_db", 364);
    const std::wstring created = replacement_name(table);
    drop_leftover(created);
    return create_as(table, created, schema, indexes);
}

std::unique_ptr<udb_recordset> sql_database::create_as(const std::wstring& table,
                                                       const std::wstring& created,
                                                       const udb_schema& schema,
                                                       const udb_indexes& indexes) {
    const sql_engine& engine = sql_engine::instance();
    // A server_version of 0 is taken as unknown. MyISAM is forced only for a known version no
    // later than sql_ver_myisam_only. The ENGINE keyword is used for any version after
    // sql_ver_type_keyword or an unknown one, and TYPE otherwise.
    const std::wstring table_engine =
        engine.server_version != 0 && engine.server_version <= sql_ver_myisam_only
            ? std::wstring(L"MyISAM")
            : engine.engine_for(write_options);
    sql_table_definition definition =
        sql_build_table_definition(table, schema, indexes, table_engine);
    std::wstring statement =
        L"CREATE TABLE " + mysql_quote_name(created) + L" (\n" + definition.body(L"\n") + L"\n)";
    statement +=
        (engine.server_version == 0 || engine.server_version > sql_ver_type_keyword ? L" ENGINE="
                                                                                    : L" TYPE=") +
        definition.engine + sql_row_format_option(definition.engine, engine.server_version) +
        definition.auto_increment_option();
    tk_logger::write(tk_log_entry, "Run SQL query: %s\n", statement);
    // The CREATE runs before any bookkeeping, so a failing statement leaves table_names, the name
    // map and the reports untouched.
    query_append(tk_unicode_to_utf8(statement));
    table_names.push_back(created);
    names_map.add_fn_map(table, definition.renames);
    // Each dropped key and each left-out default becomes one report line, "table: text", kept
    // until take_reports.
    for (const auto* list : {&definition.dropped_keys, &definition.left_out_defaults})
        for (const auto& dropped : *list)
            reports_.push_back(table + L": " + dropped);
    return get_table(created, 2);
}

// Hands over the reports and keeps none, so each report is taken once.
std::vector<std::wstring> sql_database::take_reports() {
    return std::exchange(reports_, {});
}

// Opening a table that does not exist is an internal error. Every table opened shares the
// database's foreign-key cache.
std::unique_ptr<udb_recordset> sql_database::get_table(const std::wstring& table,
                                                       std::uint32_t options) {
    tk_logger::write(tk_log_entry, "sql_database::get_table(%s)", table);
    if (!is_table_exist(table))
        throw tk_mail_assertion("sql_db", 121);
    tk_logger::write(tk_log_milestone, "Just before calling new sql_table");
    return std::make_unique<sql_table>(*this, table, &fk_cache, options);
}

// The structure-only base constructor describes the columns without counting or reading rows;
// initialize then refines them from the table's own definition.
sql_table::sql_table(sql_database& database_, const std::wstring& table,
                     std::vector<udb_relationship>* fk_cache_, std::uint32_t open_mode)
    : sql_recordset(database_, table, fk_cache_, structure_only{}),
      open_mode_(open_mode),
      row_per_statement_(database_.write_options.row_per_statement) {
    tk_logger::write(tk_log_entry, "sql_table::ctor");
    initialize(open_mode);
}

// finish can throw the run's last errors, which a destructor must not let out, so they are logged
// instead. The temporary key table made by remember_changed_key is dropped only if it was created.
sql_table::~sql_table() {
    tk_logger::write(tk_log_entry, "sql_table::dtor");
    try {
        finish();
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Table '%s': ERROR '%s'", name, e.what());
    }
    if (probe_.empty())
        return;
    try {
        database->query_append(
            tk_unicode_to_utf8(L"DROP TEMPORARY TABLE IF EXISTS " + mysql_quote_name(probe_)));
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot drop temporary table '%s': %s", probe_,
                         e.what());
    }
}

void sql_table::initialize(std::uint32_t open_mode) {
    tk_logger::write(tk_log_entry, "sql_table::initialize(%d)", open_mode);
    const sql_engine& engine = sql_engine::instance();
    // Rows are matched by name: invisible columns are listed here but not
    // in SELECT *, so positions may differ.
    if (auto columns = database->query(L"SHOW COLUMNS FROM " + mysql_quote_by_version(name))) {
        for (columns->reset(); !columns->is_eof(); columns->next()) {
            const udb_record& row = *columns->get_item();
            t_ftd* column = schema.find(row.get_field(L"Field").to_wstring());
            if (!column)
                continue;
            const std::string type = tk_unicode_to_utf8(row.get_field(L"Type").to_wstring());
            tk_logger::write(tk_log_entry, "Got type: %s", type);
            int p = 0, s = 0;
            // A varchar(n) column's size becomes n. A float(p,s) with 0 < s < p is treated as a
            // DECIMAL and packed as describe_columns packs one: FLOAT(7,2) gives 7<<8 | 2 = 1794.
            if (std::sscanf(type.c_str(), "varchar(%d)", &p) == 1) {
                tk_logger::write(tk_log_entry, "Refining size for varchar: %d", p);
                column->size = static_cast<std::uint32_t>(p);
            } else if (std::sscanf(type.c_str(), "float(%d,%d)", &p, &s) == 2) {
                tk_logger::write(tk_log_entry, "Refining type for FLOAT(%d,%d)", p, s);
                if (p != 0 && s != 0 && s < p) {
                    column->vartype = VT_DECIMAL;
                    column->dw_reserved = p << 8 | s;
                }
            }
            const udb_field& default_field = row.get_field(L"Default");
            const std::wstring extra = row.get_field(L"Extra").to_wstring();
            // A NOT NULL column without a default that a record leaves out
            // gets the zero of its type, with a warning for every statement
            // (an ENUM gets its first member without one).
            if (column->b_not_null && default_field.is_null() && type.rfind("enum(", 0) != 0 &&
                ci_find(extra, L"auto_increment") < 0 && ci_find(extra, L"generated") < 0)
                without_default_.push_back(column->name);
            // A NULL default reads as empty text here. Only a NOT NULL column, or a column with
            // non-empty default text, goes on to have its default read.
            const std::wstring default_text =
                default_field.is_null() ? std::wstring() : default_field.to_wstring();
            tk_logger::write(tk_log_entry, "Got default value: %s", default_text);
            if (column->b_not_null || !default_text.empty()) {
                tk_logger::write(tk_log_entry, "Default value's type: %08X", column->vartype);
                if (column->vartype == VT_DATE &&
                    (default_text.empty() || default_text == L"0000-00-00" ||
                     default_text == L"0000-00-00 00:00:00" || default_text == L"00000000000000")) {
                    // The column stays NOT NULL: a NULL is written as the
                    // zero date the server would store, and reported so.
                    tk_logger::write(tk_log_entry, "Skip empty def.values for date column");
                } else if (!default_field.is_null()) {
                    // An expression default (nextval(...), uuid()) may not
                    // read as a value; the column then keeps no default.
                    try {
                        // A DATE default is read from its text (VT_BSTR) rather than converted to
                        // a date; any other type is converted by its own vartype.
                        column->default_value =
                            get_variant(column->vartype == VT_DATE ? VT_BSTR : column->vartype,
                                        default_text.c_str());
                    } catch (const tk_exception& e) {
                        tk_logger::write(tk_log_entry, "Default not read: %s", e.message());
                    }
                }
            }
        }
    }
    // transactional_ keeps its initial value when the query returns no row. It decides later
    // whether a refused batch is resent row by row.
    if (auto status = database->query(LR"(SELECT e.TRANSACTIONS
FROM information_schema.tables t
JOIN information_schema.engines e ON e.ENGINE = t.ENGINE
WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = )" +
                                      sql_quote_text(std::wstring_view(name)))) {
        if (!status->is_eof())
            transactional_ = (*status->get_item())[0].to_wstring() == L"YES";
    }
    // True when open_mode has no bits outside 0x60, zero included. Only the columns are described;
    // indexes, key_ and foreign keys stay unread.
    if ((open_mode | 0x60) == 0x60) {
        tk_logger::write(tk_log_entry, "Mode=no_indexes, nothing to do");
        return;
    }
    // SHOW INDEX gives one row per column of a key. When indexes.is_acceptable_name accepts the
    // key's name, a new index with this column is added; otherwise the column is appended to the
    // index of that name.
    if (auto keys = database->query(L"SHOW INDEX FROM " + mysql_quote_name(name))) {
        for (keys->reset(); !keys->is_eof(); keys->next()) {
            const udb_record& row = *keys->get_item();
            const bool unique = row.get_field(L"Non_unique").to_wstring() == L"0";
            const std::wstring key = row.get_field(L"Key_name").to_wstring();
            const bool primary = key == L"PRIMARY";
            const std::wstring column = row.get_field(L"Column_name").to_wstring();
            tk_logger::write(tk_log_entry, "Got index '%s' (primary=%d, unique=%d)", key,
                             primary ? 1 : 0, unique ? 1 : 0);
            if (indexes.is_acceptable_name(key))
                add_index(udb_index(key, unique, primary, {column}));
            else
                indexes.get_index(key).fields.push_back(column);
        }
    }
    // When n_u_index marks an index, its columns become key_: the key that update() puts in its
    // WHERE and that update_tail leaves out of the SET.
    if (n_u_index >= 0)
        key_ = indexes[static_cast<std::size_t>(n_u_index)].fields;
    // Foreign keys are read only when the version is unknown or at least sql_ver_foreign_keys.
    if (engine.server_version != 0 && engine.server_version < sql_ver_foreign_keys)
        return;
    tk_logger::write(tk_log_entry, "Extracting foreign keys");
    if (auto create = database->query(L"SHOW CREATE TABLE " + mysql_quote_name(name))) {
        for (create->reset(); !create->is_eof(); create->next()) {
            const udb_record& row = *create->get_item();
            // The last column of SHOW CREATE TABLE is the statement text. It is parsed into the
            // shared cache only when there is one.
            sql_fk_parser parser(name, tk_unicode_to_utf8(row[row.size() - 1].to_wstring()));
            if (fk_cache)
                parser.do_parse(*fk_cache);
        }
    }
}

// A layout is reused only while the server version, the database mode and the record's field
// names, in order, match those it was made with; any difference rebuilds it. A rebuild that throws
// leaves layout_ready_ false, so the next record tries again.
sql_table::layout& sql_table::match_columns(const udb_record& record) {
    const std::uint32_t version = sql_engine::instance().server_version;
    bool same_fields = layout_ready_ && layout_version_ == version &&
                       layout_mode_ == database->mode && layout_fields_.size() == record.size();
    for (std::size_t i = 0; same_fields && i < record.size(); ++i)
        same_fields = layout_fields_[i] == record[i].name;
    if (same_fields)
        return layout_;
    layout_ready_ = false;
    layout_fields_.clear();
    const sql_field_finder finder(record);
    layout made;
    const bool fractional = sql_has_fractional_seconds();
    auto add = [&](const t_ftd& column, std::size_t field) {
        made.fields.emplace_back(field, sql_column_plan(column, fractional));
        made.names.push_back(column.name);
    };
    std::vector<std::wstring> left_out;
    // With fewer fields than columns, each field must name a column through the finder's mapping,
    // and columns it does not reach are left to the server. Otherwise each column must find a
    // field, and fields that no column uses are left out and reported once. Either failure throws
    // sql_structure_message at the continue level.
    if (record.size() < schema.size()) {
        tk_logger::write(tk_log_detail, "Size of record is less than size of schema");
        for (std::size_t i = 0; i < record.size(); ++i) {
            const std::wstring& mapped = finder.names()[i];
            tk_logger::write(tk_log_detail, "Name=%s, mapped name=%s", record[i].name, mapped);
            const t_ftd* column = find_column(schema, mapped);
            if (!column) {
                tk_logger::write(tk_log_detail, "Field %s not found", record[i].name);
                throw tk_exception(sql_structure_message, tk_level_continue);
            }
            add(*column, i);
        }
    } else {
        tk_logger::write(tk_log_detail, "Size of schema is less or equal to the size of record");
        std::vector<bool> used(record.size(), false);
        for (std::size_t j = 0; j < schema.size(); ++j) {
            const std::int32_t k = finder.get_field_idx(schema[j].name);
            if (k < 0) {
                tk_logger::write(tk_log_detail, "Field %s not found in appending record",
                                 schema[j].name);
                throw tk_exception(sql_structure_message, tk_level_continue);
            }
            used[static_cast<std::size_t>(k)] = true;
            add(schema[j], static_cast<std::size_t>(k));
        }
        for (std::size_t i = 0; i < record.size(); ++i)
            if (!used[i])
                left_out.push_back(record[i].name);
    }
    std::string columns;
    for (const auto& column : made.names) {
        if (!columns.empty())
            columns += ", ";
        columns += tk_unicode_to_utf8(mysql_quote_by_version(column));
    }
    // Every row goes in with INSERT IGNORE, so a duplicate key or a changed value comes back as a
    // warning rather than as a failing statement.
    const bool sync = (database->mode & udb_mode_replace) != 0;
    made.head = "INSERT IGNORE INTO " + tk_unicode_to_utf8(mysql_quote_by_version(name)) + "(" +
                columns + ") VALUES";
    // ON DUPLICATE KEY UPDATE would update the row of whichever key
    // collided: a checked row is updated by its identifying key instead.
    made.tail = sync && !checked_ ? update_tail(made.names) : std::string();
    // Merging into a table that already holds rows: a duplicate key is the
    // row being there already. When synchronizing with an update clause it
    // means the update clashed with another unique key.
    made.duplicates_present = (open_mode_ & udb_mode_append) && made.tail.empty() && !checked_;
    // With a key check, key_fields are the layout positions of the key_ columns the row has, and
    // other_fields are the rest. make_check turns them into the WHERE match and the SET list.
    if (checked_) {
        for (const auto& column : key_) {
            const auto at = std::find(made.names.begin(), made.names.end(), column);
            if (at != made.names.end())
                made.key_fields.push_back(static_cast<std::size_t>(at - made.names.begin()));
        }
        for (std::size_t i = 0; i < made.names.size(); ++i)
            if (!has_name(key_, made.names[i]))
                made.other_fields.push_back(i);
    }
    // Marks every column of any primary or unique index, compared without case. make_row holds
    // back a row whose value changed in such a column.
    made.in_key.assign(made.names.size(), false);
    for (const auto& index : indexes) {
        if (!index.unique && !index.primary)
            continue;
        for (const auto& column : index.fields)
            for (std::size_t i = 0; i < made.names.size(); ++i)
                if (tk_wstring::compare_nocase(made.names[i], column) == 0)
                    made.in_key[i] = true;
    }
    // The number grows with each rebuild, so append_record never adds a row to a held batch of
    // another layout. The shared column list lets literal_of find a column in a batch after the
    // layout has moved on.
    made.number = layout_.number + 1;
    made.columns = std::make_shared<const std::vector<std::wstring>>(made.names);
    layout_ = std::move(made);
    for (std::size_t i = 0; i < record.size(); ++i)
        layout_fields_.push_back(record[i].name);
    layout_version_ = version;
    layout_mode_ = database->mode;
    layout_ready_ = true;
    // Reported once some layout leaves out a NOT NULL column without a default: one error lists
    // each such column with the zero the server gives it. zero_filled_ keeps the server's own
    // warning text, so read_warnings drops those warnings from every later statement. Until such a
    // column appears, each rebuilt layout checks again.
    if (!defaults_reported_) {
        std::string zeros;
        for (const auto& column : without_default_) {
            if (std::find(layout_.names.begin(), layout_.names.end(), column) !=
                layout_.names.end())
                continue;
            const t_ftd* described = find_column(schema, column);
            if (!described)
                continue;
            zeros += (zeros.empty() ? "" : ", ") + tk_unicode_to_utf8(column) + " = " +
                     sql_column_plan(*described, fractional).zero_literal();
            zero_filled_.push_back("Field '" + tk_unicode_to_utf8(column) +
                                   "' doesn't have a default value");
        }
        if (!zeros.empty()) {
            defaults_reported_ = true;
            errors_.push_back({last_record_, last_record_, 0x400000u,
                               "NOT NULL columns without a default that the source does not "
                               "have get the server's zero in every row of this run: " +
                                   zeros});
        }
    }
    // Reported once per table, for the first layout that leaves source fields out.
    if (!unmatched_reported_ && !left_out.empty()) {
        unmatched_reported_ = true;
        errors_.push_back({last_record_, last_record_, 0x400000u,
                           "source columns without a column in the table are not written: " +
                               join_names(left_out)});
    }
    return layout_;
}

// Finds the column by the same mapping match_columns uses, in either direction, and returns what a
// NULL is written as there: "NULL" or the column's zero. Empty when the field has no column.
std::string sql_table::null_written_as(const udb_record& record, std::size_t field) {
    const sql_field_finder finder(record);
    const t_ftd* column = nullptr;
    if (record.size() < schema.size()) {
        if (field < record.size())
            column = find_column(schema, finder.names()[field]);
    } else {
        for (std::size_t j = 0; j < schema.size() && !column; ++j)
            if (finder.get_field_idx(schema[j].name) == static_cast<std::int32_t>(field))
                column = &schema[j];
    }
    if (!column)
        return {};
    return sql_column_plan(*column, sql_has_fractional_seconds()).null_literal();
}

// The key column of that exact name, or empty when it is not in key_; callers test the result for
// emptiness.
std::wstring sql_table::key_column(const std::wstring& column) const {
    for (const auto& key : key_)
        if (key == column)
            return key;
    return {};
}

// Every column outside key_ is set from the row's value; when every column is a key column there
// is no clause at all. Names a and id with key id give " ON DUPLICATE KEY UPDATE `a`=VALUES(`a`)".
std::string sql_table::update_tail(const std::vector<std::wstring>& names) const {
    std::string assignments;
    for (const auto& column : names) {
        if (!key_column(column).empty())
            continue;
        const std::string quoted = tk_unicode_to_utf8(mysql_quote_name(column));
        assignments += (assignments.empty() ? "" : ", ") + quoted + "=VALUES(" + quoted + ")";
    }
    return assignments.empty() ? std::string() : " ON DUPLICATE KEY UPDATE " + assignments;
}

// A max_packet of 0 means no limit. Otherwise the margin is taken off: 4194304 gives 4193280, and
// a max_packet of 1024 or less gives 0, so every row counts as too large.
std::size_t sql_table::packet_limit() const {
    const std::uint64_t packet = sql_engine::instance().max_packet;
    if (packet == 0)
        return SIZE_MAX;
    return packet > packet_margin ? static_cast<std::size_t>(packet - packet_margin) : 0;
}

void sql_table::append_record(udb_record& record) {
    tk_logger::write(tk_log_detail, "sql_table::append_record");
    // Every call takes the next record number, even when nothing is written, so the numbers in
    // errors stay those of the source records.
    last_record_ = next_record_++;
    // Once the connection is lost or a statement is refused, rows are neither held nor written.
    if (lost_ || refused_)
        return;
    const sql_engine& engine = sql_engine::instance();
    tk_logger::write(tk_log_detail, "that.size=%d", record.size());
    layout& shape = match_columns(record);
    bool key_changed = false;
    std::vector<std::wstring> changed_keys;
    // Prints the row into row_ as "(v1, v2, ...)". Escaped binary is switched on for each plan
    // only while it prints its own value. When rows are checked, spans_ keeps each literal's byte
    // range for make_check. A key column counts as changed when the field says it changed or its
    // plan added a note, unless the literal written is NULL.
    auto make_row = [&](bool escaped_binary, std::vector<sql_value_note>& notes) {
        row_.assign(1, '(');
        spans_.clear();
        changed_keys.clear();
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (i > 0)
                row_ += ", ";
            auto& [field, plan] = shape.fields[i];
            const std::size_t start = row_.size();
            const std::size_t noted = notes.size();
            plan.set_escaped_binary(escaped_binary);
            plan.append(row_, record[field], notes);
            plan.set_escaped_binary(false);
            if (checked_)
                spans_.emplace_back(start, row_.size());
            if (shape.in_key[i] && (record[field].changed || notes.size() != noted) &&
                row_.compare(start, std::string::npos, "NULL") != 0) {
                key_changed = true;
                changed_keys.push_back(shape.names[i]);
            }
        }
        row_ += ')';
    };
    notes_.clear();
    make_row(false, notes_);
    // The size of a statement holding only this row, update clause included.
    std::size_t alone = shape.head.size() + row_.size() + shape.tail.size();
    if (alone > packet_limit()) {
        // Binary values in hex take twice their size: the row is written
        // again with them as escaped strings, which may fit. The notes of
        // the first pass stand (a note made once per column is not made
        // again).
        std::vector<sql_value_note> again;
        make_row(true, again);
        alone = shape.head.size() + row_.size() + shape.tail.size();
    }
    // The smaller of the statement limit and the packet limit caps a batch.
    const std::size_t limit = std::min(statement_limit, packet_limit());
    // A row with a changed key value goes into a batch of its own, held back for finish. A row too
    // large for a packet falls through to the oversize report below instead.
    if (key_changed && alone <= packet_limit()) {
        // Sent by finish, after every other row; no update clause, which
        // would give the other row of that key this row's values.
        batch one;
        one.text.assign(shape.head);
        one.head_size = shape.head.size();
        one.text += row_;
        one.rows.emplace_back(one.head_size, one.text.size());
        one.layout = shape.number;
        one.columns = shape.columns;
        one.records.push_back(last_record_);
        one.changed_key = true;
        one.changed_columns = std::move(changed_keys);
        if (checked_) {
            one.check = make_check(shape);
            // In a checked batch, the row's notes wait for the outcome of the key check, so the
            // raise below gets none of them. Without a check, they are raised now.
            one.notes = std::exchange(notes_, {});
        }
        held_back_.push_back(std::move(one));
        ++n_records;
        raise_errors(std::exchange(notes_, {}));
        return;
    }
    // The held batch is sent first when its layout differs, or when ", " plus this row would take
    // it past the limit.
    if (!held_.rows.empty() &&
        (held_.layout != shape.number || held_.size() + 2 + row_.size() > limit))
        send_held();
    // Still too large alone, even after the escaped-binary pass: it is reported and not counted in
    // n_records.
    if (alone > packet_limit()) {
        tk_logger::write(tk_log_entry, "Row of %d bytes over max_allowed_packet", alone);
        errors_.push_back({last_record_, last_record_, error_code(er_net_packet_too_large),
                           "the row needs a statement of " + std::to_string(alone) +
                               " bytes, more than the server's max_allowed_packet (" +
                               std::to_string(engine.max_packet) + "); it was not written"});
    } else {
        // A new batch copies the layout's head, tail and duplicates_present; every row after the
        // first follows ", ".
        if (held_.rows.empty()) {
            tk_logger::write(tk_log_detail, "Initialize new query...");
            held_.text.assign(shape.head);
            held_.head_size = shape.head.size();
            held_.tail = shape.tail;
            held_.duplicates_present = shape.duplicates_present;
            held_.layout = shape.number;
            held_.columns = shape.columns;
        } else {
            held_.text += ", ";
        }
        if (checked_) {
            // The check and the notes belong to this row only. A key check sets
            // row_per_statement_, so the batch is sent right below.
            held_.check = make_check(shape);
            held_.notes = std::exchange(notes_, {});
        }
        const std::size_t start = held_.text.size();
        held_.text += row_;
        held_.rows.emplace_back(start, held_.text.size());
        held_.records.push_back(last_record_);
        ++n_records;
        // Sent once the batch reaches the limit, or after every row when rows go one per
        // statement.
        if (row_per_statement_ || held_.size() >= limit)
            send_held();
    }
    // Raises this record's notes, together with any errors gathered from earlier batches, as one
    // exception.
    raise_errors(std::exchange(notes_, {}));
}

// Order matters here. The held batch goes first, then each held-back changed-key row alone, so a
// changed key value meets the rows already in. settle then reads the last answer before the errors
// are raised.
void sql_table::finish() {
    if (!held_.rows.empty() && !lost_ && !refused_)
        send_held();
    for (batch& rows : std::exchange(held_back_, {})) {
        held_ = std::move(rows);
        send_held();
    }
    settle();
    // The run finishes the writer and its destructor finishes it again:
    // the count is told once, and again only when it has grown.
    if (rows_present_ > rows_present_told_) {
        tk_logger::write(tk_log_milestone, "Table '%s': %d rows already present", name,
                         rows_present_);
        rows_present_told_ = rows_present_;
    }
    // Throws whatever was gathered, and nothing when there is nothing.
    raise_errors({});
}

// Takes the unsent rows, held and held back, off n_records; a batch already sent is kept.
void sql_table::discard_held() noexcept {
    std::size_t forgotten = held_.rows.size();
    for (const batch& rows : held_back_)
        forgotten += rows.rows.size();
    n_records -= static_cast<std::int32_t>(forgotten);
    held_ = batch{};
    held_back_.clear();
}

void sql_table::send_held() {
    // settle reads the previous batch's answer first, so at most one statement is ever unanswered.
    batch rows = std::exchange(held_, batch{});
    settle();
    if (rows.rows.empty())
        return;
    if (lost_ || refused_) {
        // Held before the loss or the refusal was known: neither held nor
        // written now.
        n_records -= static_cast<std::int32_t>(rows.rows.size());
        return;
    }
    send_ahead(std::move(rows));
}

// The tail is appended only for sending and then cut off again, so rows.text stays head plus rows.
// The spans of row(i), the row-by-row resend and the retry in settle all depend on that.
void sql_table::send_ahead(batch rows) {
    const std::size_t body = rows.text.size();
    rows.text += rows.tail;
    tk_logger::write(tk_log_entry, "Run SQL query: [%s]", rows.text);
    sql_engine& engine = sql_engine::instance();
    // Whatever else was waiting for an answer is read first.
    engine.settle();
    MYSQL* mysql = database->connection();
    // In flight until settle has read its answer.
    engine.in_flight(rows.text);
    // On a failed send, the engine is told the statement is answered before the refusal is
    // handled, so nothing waits for its answer.
    const int failed = mysql_send_query(mysql, rows.text.data(), rows.text.size());
    rows.text.resize(body);
    if (failed != 0) {
        engine.answered();
        refused(rows, sql_exception(mysql));
        return;
    }
    // The batch waits in sent_, and the engine gets a way to settle it before anything else goes
    // out on the connection.
    sent_ = std::move(rows);
    sent_at_ = std::chrono::steady_clock::now();
    engine.set_unanswered([this] { settle(); });
}

// Reads the answer of the batch in sent_. `done` tells the engine the statement is answered on
// every way out, exceptions included. Lock waits are retried as wait_again decides, starting from
// the time of the first send. Anything thrown becomes one error for the batch's records.
void sql_table::settle() noexcept {
    if (sent_.rows.empty())
        return;
    batch rows = std::exchange(sent_, batch{});
    sql_engine::instance().set_unanswered({});
    struct done {
        ~done() { sql_engine::instance().answered(); }
    } const end;
    try {
        MYSQL* mysql = database->connection();
        bool answered = mysql_read_query_result(mysql) == 0;
        // A wait for a lock this session shortened is sent again as execute
        // does (sql_engine::wait_again): nothing of it was written.
        sql_engine::lock_waits waited;
        for (auto tried = sent_at_;
             !answered && sql_engine::instance().wait_again(mysql_errno(mysql), tried, waited);) {
            const std::string text = rows.text + rows.tail;
            tried = std::chrono::steady_clock::now();
            answered = mysql_send_query(mysql, text.data(), text.size()) == 0 &&
                       mysql_read_query_result(mysql) == 0;
        }
        if (answered) {
            // A result set is read to its end so the connection is free, and the error number is
            // taken only afterwards, since a read error shows up there.
            sql_result_ptr rest(mysql_use_result(mysql));
            if (rest) {
                while (mysql_fetch_row(rest.get())) {
                }
            }
            answered = mysql_errno(mysql) == 0;
        }
        if (!answered) {
            refused(rows, sql_exception(mysql));
            return;
        }
        count_written(rows);
        read_warnings(rows);
    } catch (const std::exception& e) {
        errors_.push_back({rows.records.front(), rows.records.back(), 0x400000u, e.what()});
    }
}

// Synchronous: used for a row resent alone and for UPDATE, whose answers are read at once.
void sql_table::send(batch& rows) {
    statement_.assign(rows.text);
    statement_ += rows.tail;
    tk_logger::write(tk_log_entry, "Run SQL query: [%s]", statement_);
    try {
        database->query_append(statement_);
    } catch (const sql_exception& e) {
        refused(rows, e);
        return;
    }
    count_written(rows);
    read_warnings(rows);
}

// A batch without columns comes from update or match_row and holds one UPDATE.
void sql_table::count_written(const batch& rows) {
    MYSQL* mysql = database->connection();
    if (!rows.columns) {
        // An UPDATE of one row: written when the server found the row.
        if (rows_matched(mysql_info(mysql)) > 0)
            ++rows_written_;
        return;
    }
    if (!rows.tail.empty()) {
        // ON DUPLICATE KEY UPDATE counts an updated row twice and an
        // unchanged one not at all: each row was inserted or updated.
        rows_written_ += static_cast<std::int64_t>(rows.rows.size());
        return;
    }
    // mysql_affected_rows returns (my_ulonglong)-1 on error, which counts as 0. last_affected_
    // tells read_warnings whether a checked row went in.
    const my_ulonglong affected = mysql_affected_rows(mysql);
    last_affected_ =
        affected != static_cast<my_ulonglong>(-1) ? static_cast<std::int64_t>(affected) : 0;
    rows_written_ += last_affected_;
}

// Handles a refusal by how far it reaches. A lost connection stops the table: one stop-level error
// for these rows replaces every other. A refusal beyond these rows also stops the table, after
// logging the errors gathered so far; in a non-transactional table a multi-row batch may have left
// rows, so count_kept counts them. A row-level refusal of a multi-row batch in a transactional
// table is retried row by row; otherwise one error names the records.
void sql_table::refused(batch& rows, const sql_exception& e) {
    const std::int64_t first = rows.records.front();
    const std::int64_t last = rows.records.back();
    const unsigned number = e.code() & 0xFFFFu;
    if (sql_is_connection_lost(number)) {
        lost_ = true;
        errors_.clear();
        // The statement may have been carried out before the connection
        // went: its rows may be in the table or not.
        lost_error_ = {{first, last, e.code(),
                        std::string("the connection to the MySQL server was lost; ") +
                            (first == last ? "this row" : "these rows") +
                            " may not have been written, and no later row of the table was "
                            "written: " +
                            e.message()}};
        return;
    }
    if (sql_refusal_reach_of(number) != sql_refusal_reach::row) {
        // Not about these rows: no later row would be written either.
        refused_ = true;
        for (const auto& error : errors_)
            tk_logger::write(tk_log_milestone, "Table '%s', %s: %s", name,
                             range_text(error.first_record, error.last_record), error.message);
        errors_.clear();
        refusal_ = {{first, last, e.code(), e.message()}};
        if (!transactional_ && rows.rows.size() > 1)
            count_kept();
        return;
    }
    if (transactional_ && rows.rows.size() > 1) {
        // The server rolled the whole statement back: find the rows it
        // refuses by sending each alone.
        tk_logger::write(tk_log_entry, "Resending %d rows one by one", rows.rows.size());
        // Each row goes alone through send, whose own refusal comes back here as a one-row batch.
        // The loop stops once a row loses the connection or stops the table.
        for (std::size_t i = 0; i < rows.rows.size() && !lost_ && !refused_; ++i) {
            batch one;
            one.text.assign(rows.text, 0, rows.head_size);
            one.head_size = rows.head_size;
            one.text += rows.row(i);
            one.rows.emplace_back(one.head_size, one.text.size());
            one.tail = rows.tail;
            one.duplicates_present = rows.duplicates_present;
            one.columns = rows.columns;
            one.records.push_back(rows.records[i]);
            send(one);
        }
        return;
    }
    // A checked batch holds one row; its message names the key value when there is one.
    if (rows.check.on && rows.rows.size() == 1) {
        // A row looked up by its key is told as every row this run does
        // not write.
        errors_.push_back(
            {first, last, e.code(),
             (rows.check.key_value.empty() ? std::string("the row is ")
                                           : "the row with " + rows.check.key_value + " is ") +
                 not_written_words() + ": " + e.message()});
        return;
    }
    errors_.push_back({first, last, e.code(),
                       rows.rows.size() > 1 && !transactional_
                           ? e.message() + " (the statement may have written some of these rows)"
                           : e.message()});
}

// Replace mode reports a row as "not written", any other mode as "left out".
std::string sql_table::not_written_words() const {
    return (database->mode & udb_mode_replace) != 0 ? "not written" : "left out";
}

// Finds the index the duplicate message names, exactly or without case, and tells whether any of
// its columns is among `columns`, also compared without case.
bool sql_table::key_holds_any(const std::string& duplicate,
                              const std::vector<std::wstring>& columns) const {
    const std::wstring key = tk_utf8_to_unicode(duplicate_key_name(duplicate, name));
    for (const auto& index : indexes) {
        if (index.name != key && tk_wstring::compare_nocase(index.name, key) != 0)
            continue;
        return std::any_of(index.fields.begin(), index.fields.end(), [&](const std::wstring& c) {
            return std::any_of(columns.begin(), columns.end(), [&](const std::wstring& changed) {
                return tk_wstring::compare_nocase(c, changed) == 0;
            });
        });
    }
    // A key the message does not name as the table has it may be any.
    return true;
}

// When open_mode_ lacks udb_mode_append, COUNT(*) raises rows_written_ to at least the table's row
// count. Otherwise, or when the count fails, may_hold_more_ records that more rows may be in the
// table than were counted.
void sql_table::count_kept() {
    if (!(open_mode_ & udb_mode_append)) {
        try {
            const std::optional<std::string> count = sql_engine::instance().query_value(
                "SELECT COUNT(*) FROM " + tk_unicode_to_utf8(mysql_quote_name(name)));
            if (count) {
                rows_written_ = std::max<std::int64_t>(rows_written_, std::stoll(*count));
                return;
            }
        } catch (const std::exception& e) {
            tk_logger::write(tk_log_milestone, "Cannot count the rows of table '%s': %s", name,
                             e.what());
        }
    }
    may_hold_more_ = true;
}

// Turns the statement's warnings into errors for its records, then hands a checked row to
// check_row along with any duplicate-key message.
void sql_table::read_warnings(const batch& rows) {
    MYSQL* mysql = database->connection();
    const unsigned count = mysql_warning_count(mysql);
    // With no warning, the row's outcome is decided straight away.
    if (count == 0) {
        check_row(rows, nullptr);
        return;
    }
    const std::int64_t first = rows.records.front();
    const std::int64_t last = rows.records.back();
    std::unique_ptr<udb_recordset> list;
    try {
        // If SHOW WARNINGS fails, one error covers the whole batch, and the row check is skipped.
        list = database->query(L"SHOW WARNINGS");
    } catch (const sql_exception& e) {
        errors_.push_back({first, last, e.code(),
                           std::to_string(count) + " warnings could not be read: " + e.message()});
        return;
    }
    if (!list)
        return;
    std::optional<std::string> duplicate;
    const std::size_t reported = errors_.size();
    unsigned listed = 0;
    // A value the server changed, as errors_[first] names it, and its column:
    // INSERT IGNORE wrote its row with the server's value all the same.
    std::vector<std::pair<std::size_t, std::wstring>> changed;
    bool any_duplicate = false;
    // What the server said of the values it changed in a column of a
    // primary or unique key, and whether one is of the identifying key.
    std::string key_changes;
    std::vector<std::wstring> key_columns_changed;
    bool identifying_changed = false;
    for (list->reset(); !list->is_eof(); list->next()) {
        const udb_record& warning = *list->get_item();
        ++listed;
        const std::wstring level = warning.get_field(L"Level").to_wstring();
        const auto number = static_cast<unsigned>(
            std::wcstoul(warning.get_field(L"Code").to_wstring().c_str(), nullptr, 10));
        const std::string message = tk_unicode_to_utf8(warning.get_field(L"Message").to_wstring());
        tk_logger::write(tk_log_entry, "Table '%s': %s %d: %s", name, level, number, message);
        // Notes count: MySQL changes a value with only a note (digits
        // after a DECIMAL's scale, a time of day cut off for a DATE).
        if (number == er_warn_deprecated_syntax || number == er_binlog_unsafe)
            continue;
        // A missing-default warning whose exact text was already reported for a left-out column is
        // dropped.
        if (number == er_no_default_for_field &&
            std::find(zero_filled_.begin(), zero_filled_.end(), message) != zero_filled_.end())
            continue;
        // A changed key value found in the table is never taken for this
        // row being there already, nor updated into that row.
        any_duplicate = any_duplicate || number == er_dup_entry;
        // For a checked or changed-key batch, the duplicate's message is kept, the last one
        // winning, to decide the row's outcome later. It is not an error by itself.
        if (number == er_dup_entry && (rows.check.on || rows.changed_key)) {
            duplicate = message;
            continue;
        }
        // In a merge, the row is already there: it is counted, not reported.
        if (number == er_dup_entry && rows.duplicates_present) {
            ++rows_present_;
            continue;
        }
        const std::int64_t at = warning_row(message);
        // A warning naming a row of this statement goes to that record, along with the literal
        // sent. A changed value in a column of a unique key is also gathered into key_changes. A
        // warning without a usable row number covers the whole batch.
        if (at >= 1 && static_cast<std::size_t>(at) <= rows.records.size()) {
            const auto index = static_cast<std::size_t>(at - 1);
            const std::int64_t record = rows.records[index];
            const std::string sent = value_sent(rows, index, message);
            const std::wstring column = warned_column(message);
            // The error's index is kept, because more errors are added before value_stored appends
            // to this one.
            if (!sent.empty())
                changed.emplace_back(errors_.size(), column);
            if (!sent.empty() && in_unique_key(column)) {
                key_changes += (key_changes.empty() ? "" : "; ") + message + sent;
                key_columns_changed.push_back(column);
                identifying_changed = identifying_changed || !key_column(column).empty();
            }
            errors_.push_back({record, record, error_code(number), message + sent});
        } else {
            errors_.push_back({first, last, error_code(number), message});
        }
    }
    // Counts the warnings the server announced but did not list.
    if (listed < count)
        errors_.push_back(
            {first, last, 0x400000u,
             std::to_string(count - listed) + " further warnings were not listed by the server"});
    // The streamed warning list is closed before remember_changed_key and value_stored send
    // queries on the same connection.
    list.reset();
    // A checked single row whose key value make_row did not find changed.
    const bool one_checked = rows.check.on && rows.records.size() == 1 && !rows.changed_key;
    // The errors gathered for this statement are replaced by one message that ties the changed key
    // value to the collision.
    if (duplicate && one_checked && !key_changes.empty() &&
        key_holds_any(*duplicate, key_columns_changed)) {
        // The key value the server made of the row's is another row's.
        errors_.resize(reported);
        errors_.push_back(
            {first, last, 0x400000u,
             (rows.check.key_value.empty() ? std::string("the row is ")
                                           : "the row with " + rows.check.key_value + " is ") +
                 not_written_words() + ": the server changed a key value of it (" + key_changes +
                 "), and another row holds the value it made of it: " + *duplicate});
        return;
    }
    // Written with a key value the server changed: a later row of that key
    // value must not be taken for it.
    std::string stored_match;
    std::vector<std::string> stored_keys;
    // Runs only when the identifying key changed, no duplicate came back, and a row went in: the
    // record's stored key goes into the temporary table.
    if (one_checked && !duplicate && identifying_changed && last_affected_ > 0)
        stored_match = remember_changed_key(rows, stored_keys);
    // Read once the list is closed: the row, or what can be said of it. A
    // key column's value as stored was learnt with the row's key value: the
    // row was inserted with it.
    for (const auto& [at, column] : changed) {
        // For a column of key_, the stored value learnt by remember_changed_key is taken by its
        // position in key_.
        const std::wstring key_part = key_column(column);
        const std::string* known = nullptr;
        if (!key_part.empty() && !stored_match.empty())
            for (std::size_t i = 0; i < key_.size() && i < stored_keys.size(); ++i)
                if (key_[i] == key_part)
                    known = &stored_keys[i];
        // value_stored finds the row by the stored key match for a key column, and by the row's
        // own key match otherwise.
        errors_[at].message +=
            value_stored(rows, column, any_duplicate,
                         key_part.empty() ? std::string() : stored_match, known);
        if (!key_part.empty() && one_checked && !duplicate)
            errors_[at].message +=
                ", a changed value of the key '" + tk_unicode_to_utf8(key_name_) + "'";
    }
    // The server weighs the values of a row it then leaves out for its key:
    // what it says of them does not hold for the table (synchronize reports
    // the values its UPDATE writes).
    if (duplicate)
        errors_.resize(reported);
    // A row whose changed key value is not in the key that collided is
    // looked up by its identifying key as any other row.
    if (duplicate && rows.changed_key &&
        (!rows.check.on || key_holds_any(*duplicate, rows.changed_columns))) {
        // Code 0x400000: the error map's text of a duplicate key would hide
        // the key value and the key's name. The notes of a row whose key is
        // looked up wait for its outcome: they say which value changed.
        std::string changed;
        // The row's notes, joined as " (a; b)", show which value changed on the way.
        for (const auto& note : rows.notes)
            changed += (changed.empty() ? " (" : "; ") + note.text;
        errors_.push_back({first, last, 0x400000u,
                           "the row is " + not_written_words() +
                               ": a key value of it was changed on the way" +
                               (changed.empty() ? changed : changed + ")") +
                               ", and another row holds that value: " + *duplicate});
        return;
    }
    // check_row now decides the outcome of a checked row: inserted, updated, already present or
    // left out.
    check_row(rows, duplicate ? &*duplicate : nullptr);
}

// Picks the key that identifies rows for checked writing. Data types are read first: key_condition
// trims CHAR columns and also compares text-like columns by their bytes. A unique index with
// exactly the source key's columns wins, then the primary key, then any unique index, each only
// when every one of its columns has a source field. Rows then go one per statement with a check,
// and the layout is rebuilt.
std::wstring sql_table::match_rows_by(const std::vector<std::wstring>& columns,
                                      const std::vector<std::wstring>& source_key) {
    tk_logger::write(tk_log_entry, "sql_table::match_rows_by(%s)", name);
    std::vector<std::wstring> text, fixed;
    if (auto types =
            database->query(LR"(SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS
WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = )" +
                            sql_quote_text(std::wstring_view(name)))) {
        for (types->reset(); !types->is_eof(); types->next()) {
            const udb_record& row = *types->get_item();
            const std::wstring column = row[0].to_wstring();
            const std::wstring type = row[1].to_wstring();
            if (type == L"char")
                fixed.push_back(column);
            if (type == L"char" || type == L"varchar" || type.ends_with(L"text") ||
                type == L"enum" || type == L"set")
                text.push_back(column);
        }
    }
    // The source's columns as records name their fields, matched to the
    // table's columns as rows are.
    udb_record fields;
    // A record of bare fields named after the source's columns lets sql_field_finder map names the
    // same way it maps rows.
    for (const auto& column : columns) {
        auto field = std::make_unique<udb_field>();
        field->name = column;
        fields.push_back(std::move(field));
    }
    const sql_field_finder finder(fields);
    std::vector<std::wstring> wanted;
    // The table columns of the source key. Any source key column without a table column empties
    // the list, so no index is matched to it.
    for (const auto& column : source_key) {
        const auto at = std::find(columns.begin(), columns.end(), column);
        const t_ftd* found =
            at == columns.end()
                ? nullptr
                : find_column(schema,
                              finder.names()[static_cast<std::size_t>(at - columns.begin())]);
        if (!found) {
            wanted.clear();
            break;
        }
        wanted.push_back(found->name);
    }
    auto filled = [&](const udb_index& index) {
        return std::all_of(index.fields.begin(), index.fields.end(),
                           [&](const std::wstring& c) { return finder.get_field_idx(c) >= 0; });
    };
    const udb_index* chosen = nullptr;
    for (const auto& index : indexes)
        if (!chosen && !wanted.empty() && index.unique && same_columns(index.fields, wanted))
            chosen = &index;
    for (const auto& index : indexes)
        if (!chosen && index.primary && filled(index))
            chosen = &index;
    for (const auto& index : indexes)
        if (!chosen && index.unique && filled(index))
            chosen = &index;
    checked_ = true;
    row_per_statement_ = true;
    layout_ready_ = false;
    text_columns_ = std::move(text);
    char_columns_ = std::move(fixed);
    // Empty when no index qualifies. make_check then builds no match, and match_row reports that
    // duplicates cannot be decided.
    key_name_ = chosen ? chosen->name : std::wstring();
    if (chosen)
        key_ = chosen->fields;
    // A source primary key keeps its values apart; any other key may repeat.
    track_keys_ = chosen && !(!wanted.empty() && same_columns(chosen->fields, wanted));
    tk_logger::write(tk_log_entry, "Table '%s': rows identified by key '%s'", name, key_name_);
    return key_name_;
}

// check.on is always set. match, key_value and assignments stay empty when there is no key, when
// the layout lacks a key column, or when spans_ does not cover the row. With key id, layout (id,
// n) and row "(5, 'x')", match is "`id` <=> 5" and key_value is "id=5"; in replace mode,
// assignments is "`n`='x'".
sql_table::row_check sql_table::make_check(const layout& shape) const {
    row_check check;
    check.on = true;
    if (key_name_.empty() || shape.key_fields.size() != key_.size() ||
        spans_.size() != shape.fields.size())
        return check;
    auto value_of = [&](std::size_t i) {
        return row_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
    };
    for (const std::size_t i : shape.key_fields) {
        const std::wstring& column = shape.names[i];
        const std::string value = value_of(i);
        if (!check.match.empty()) {
            check.match += " AND ";
            check.key_value += ", ";
        }
        check.match += key_condition(column, value);
        check.key_value += tk_unicode_to_utf8(column) + "=" + value;
    }
    if (database->mode & udb_mode_replace) {
        for (const std::size_t i : shape.other_fields) {
            if (!check.assignments.empty())
                check.assignments += ", ";
            check.assignments +=
                tk_unicode_to_utf8(mysql_quote_name(shape.names[i])) + "=" + value_of(i);
        }
    }
    return check;
}

// A CHAR column is compared against the trimmed literal, and a text column by its bytes as well.
// For example, value 'a' in text column c gives "`c` <=> 'a' AND BINARY CONVERT(`c` USING cs) <=>
// BINARY 'a'", where cs is the engine's charset.
std::string sql_table::key_condition(const std::wstring& column, const std::string& value) const {
    const std::string quoted = tk_unicode_to_utf8(mysql_quote_name(column));
    // A CHAR column stores its value without trailing blanks, and
    // compares it so also under a NO PAD collation.
    const std::string stored =
        has_name(char_columns_, column) ? "TRIM(TRAILING ' ' FROM " + value + ")" : value;
    // The plain comparison finds the row through the key's index; the
    // bytes tell 'abc' from 'ABC', 'abc ' and 'Äbc'. NULL-safe: a NULL
    // beside other values of a key is a value too.
    std::string condition = quoted + " <=> " + stored;
    if (has_name(text_columns_, column))
        condition += " AND BINARY CONVERT(" + quoted + " USING " +
                     tk_unicode_to_utf8(sql_engine::instance().charset) + ") <=> BINARY " + stored;
    return condition;
}

// True for any column of a primary or unique index, compared without case.
bool sql_table::in_unique_key(const std::wstring& column) const {
    return std::any_of(indexes.begin(), indexes.end(), [&](const udb_index& index) {
        return (index.unique || index.primary) &&
               std::any_of(index.fields.begin(), index.fields.end(), [&](const std::wstring& c) {
                   return tk_wstring::compare_nocase(c, column) == 0;
               });
    });
}

// Remembers a written row whose identifying key the server changed. The record number always goes
// into server_changed_. The first time, a temporary table is made with the key columns' types
// (CREATE ... SELECT ... LIMIT 0), keyed by record number and, where possible, by the key columns.
// The literals sent are inserted there, so the server changes them as the table did, and the
// stored values are read back. Returns the key match on those stored values, or empty.
std::string sql_table::remember_changed_key(const batch& rows,
                                              std::vector<std::string>& stored_keys) {
    stored_keys.clear();
    const std::int64_t record = rows.records.front();
    server_changed_.push_back(record);
    // Once a probe has failed, nothing more is stored; changed_key_holder then falls back to
    // searching the table itself.
    if (probe_failed_ || key_name_.empty())
        return {};
    // Set again once the record's key value is in the temporary table.
    probe_failed_ = true;
    const std::wstring probe = L"tvr_keys_" + udb_name_hash(name);
    const std::string quoted_probe = tk_unicode_to_utf8(mysql_quote_name(probe));
    try {
        std::string columns, values_sent;
        for (const auto& column : key_) {
            // A key column missing from the row gives up and leaves probe_failed_ set.
            const std::string_view literal = literal_of(rows, 0, column);
            if (literal.empty())
                return {};
            columns += ", " + tk_unicode_to_utf8(mysql_quote_name(column));
            values_sent += ", " + std::string(literal);
        }
        if (probe_.empty()) {
            // The key's columns as the table has them: the same types,
            // character sets and collations change a value as the table did.
            // Each record is read back by its number, and a later row's key
            // value looked up as in the table: both through an index, so a
            // row costs the same however many came before.
            const std::string select = " SELECT CAST(0 AS SIGNED) AS tvr_record" + columns +
                                       " FROM " + tk_unicode_to_utf8(mysql_quote_name(name)) +
                                       " LIMIT 0";
            const std::string key_index = probe_key_index();
            try {
                database->query_append("CREATE TEMPORARY TABLE " + quoted_probe +
                                       " (PRIMARY KEY (tvr_record)" + key_index + ")" + select);
            } catch (const sql_exception& e) {
                // When the statement had no key index, the failure is not retried and goes to the
                // outer handler.
                if (key_index.empty())
                    throw;
                // A key the temporary table's engine cannot hold: the look-up
                // by key value reads the table through.
                tk_logger::write(tk_log_milestone,
                                 "Table '%s': the temporary table of changed key values has no "
                                 "index on them: %s",
                                 name, e.message());
                database->query_append("CREATE TEMPORARY TABLE " + quoted_probe +
                                       " (PRIMARY KEY (tvr_record))" + select);
            }
            probe_ = probe;
        }
        // Each column's value as stored, NUL between them (QUOTE writes a
        // NUL as \0, and a number has none).
        std::wstring stored;
        for (const auto& column : key_) {
            const t_ftd* described = find_column(schema, column);
            const std::wstring quoted = mysql_quote_name(column);
            stored += (stored.empty() ? L"" : L", ") +
                      (described && ole_variant::is_numeric(described->vartype)
                           ? L"IFNULL(CAST(" + quoted + L" AS CHAR), 'NULL')"
                           : L"QUOTE(" + quoted + L")");
        }
        // A single column reads as itself; several are joined by CHAR(0) and split below.
        const std::string read =
            tk_unicode_to_utf8(key_.size() == 1 ? stored : L"CONCAT_WS(CHAR(0), " + stored + L")");
        sql_engine& engine = sql_engine::instance();
        // MariaDB 10.5 and later give the values as stored with the INSERT;
        // elsewhere the comment is one and they are read after it (so too
        // when a column's name would end the comment).
        const std::string returning = read.find("*/") == std::string::npos
                                          ? " /*M!100500 RETURNING " + read + " */"
                                          : std::string();
        std::optional<std::string> values = engine.query_value(
            "INSERT IGNORE INTO " + quoted_probe + " (tvr_record" + columns + ") VALUES (" +
            std::to_string(record) + values_sent + ")" + returning);
        // When the INSERT returned no value, the record's row is read back by its number.
        if (!values)
            values = engine.query_value("SELECT " + read + " FROM " + quoted_probe +
                                        " WHERE tvr_record = " + std::to_string(record));
        if (!values)
            return {};
        std::string match;
        std::size_t from = 0;
        for (std::size_t i = 0; i < key_.size(); ++i) {
            // The last column takes the rest of the text; a missing separator before it gives up.
            const std::size_t end = i + 1 < key_.size() ? values->find('\0', from) : values->size();
            if (end == std::string::npos)
                return {};
            stored_keys.push_back(values->substr(from, end - from));
            match += (match.empty() ? "" : " AND ") + key_condition(key_[i], stored_keys.back());
            from = end + 1;
        }
        // Cleared only here, once the stored values have been read.
        probe_failed_ = false;
        return match;
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_milestone,
                         "Table '%s': the key values the server changed cannot be kept in a "
                         "temporary table: %s",
                         name, e.message());
    }
    return {};
}

// key_name_'s columns with their prefix lengths, empty for a whole column. Returns false, with a
// log line, when SHOW INDEX fails, and true with no parts for a null result.
bool sql_table::read_key_parts(std::vector<std::pair<std::wstring, std::wstring>>& parts) {
    parts.clear();
    try {
        if (auto list = database->query(L"SHOW INDEX FROM " + mysql_quote_name(name) +
                                        L" WHERE Key_name = " +
                                        sql_quote_text(std::wstring_view(key_name_)))) {
            for (list->reset(); !list->is_eof(); list->next()) {
                const udb_record& row = *list->get_item();
                const udb_field& part = row.get_field(L"Sub_part");
                parts.emplace_back(row.get_field(L"Column_name").to_wstring(),
                                   part.is_null() ? std::wstring() : part.to_wstring());
            }
        }
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot read the key '%s' of table '%s': %s", key_name_,
                         name, e.message());
        return false;
    }
    return true;
}

// For key_ (a, b) with a prefix of 10 on a, gives ", KEY (`a`(10), `b`)". Empty when the parts
// cannot be read or key_ is empty.
std::string sql_table::probe_key_index() {
    // The identifying key's parts as the table's index has them: a part of
    // a text column is a prefix of it.
    std::vector<std::pair<std::wstring, std::wstring>> parts;
    if (!read_key_parts(parts))
        return {};
    std::string key;
    for (const auto& column : key_) {
        const auto at = std::find_if(parts.begin(), parts.end(),
                                     [&](const auto& part) { return part.first == column; });
        key += (key.empty() ? ", KEY (" : ", ") + tk_unicode_to_utf8(mysql_quote_name(column));
        if (at != parts.end() && !at->second.empty())
            key += "(" + tk_unicode_to_utf8(at->second) + ")";
    }
    return key.empty() ? key : key + ")";
}

// Empty when no key value was changed. With the temporary table, a record whose stored key equals
// this row's is named. If nothing is found there while every changed key was stored, the collision
// is not with one of them. Otherwise the table itself is asked whether the value is present, and
// the changed records are named only as possibilities.
std::string sql_table::changed_key_holder(const row_check& check) {
    if (server_changed_.empty())
        return {};
    const std::string key = tk_unicode_to_utf8(key_name_);
    if (!probe_.empty()) {
        if (const std::optional<std::string> record = sql_engine::instance().query_value(
                "SELECT tvr_record FROM " + tk_unicode_to_utf8(mysql_quote_name(probe_)) +
                " WHERE " + check.match + " LIMIT 1"))
            return "record #" + *record + " of this run holds this value of the key '" + key +
                   "': the server changed that record's key value into it";
        if (!probe_failed_)
            return {};
    }
    // Which value the server made of those rows' keys is not known.
    const bool present =
        sql_engine::instance()
            .query_value("SELECT 1 FROM " + tk_unicode_to_utf8(mysql_quote_name(name)) + " WHERE " +
                         check.match + " LIMIT 1")
            .has_value();
    if (!present)
        return {};
    return "a row has this value of the key '" + key +
           "', and it may be a row of this run whose key value the server changed (record #" +
           std::to_string(server_changed_.front()) +
           (server_changed_.size() > 1
                ? " and " + std::to_string(server_changed_.size() - 1) + " more"
                : std::string()) +
           ")";
}

// Acts only on a checked batch of one row. Notes the reader already told are left out; the rest go
// as one code-0 entry for the record.
void sql_table::check_row(const batch& rows, const std::string* duplicate) {
    if (!rows.check.on || rows.records.size() != 1)
        return;
    // What the row's values were written as is reported only when the row
    // was written: inserted, or updated by synchronize.
    if (!match_row(rows, duplicate))
        return;
    std::string detail;
    for (const auto& note : rows.notes)
        if (!note.told)
            detail += (detail.empty() ? "" : "; ") + note.text;
    if (!detail.empty())
        errors_.push_back({rows.records.front(), rows.records.front(), 0, detail});
}

// Returns true when the row was written: inserted with no duplicate, or updated by synchronize. A
// duplicate is reported when there is no key match to test, when an earlier row of this run had
// the same key value, or when a key value the server changed holds it. Otherwise the row is
// updated (replace mode with assignments) or looked up.
bool sql_table::match_row(const batch& rows, const std::string* duplicate) {
    const row_check& check = rows.check;
    if (!duplicate) {
        if (track_keys_ && !check.match.empty())
            run_keys_.insert(check.match);
        return true;
    }
    const std::int64_t record = rows.records.front();
    const bool sync = (database->mode & udb_mode_replace) != 0;
    const std::string key = tk_unicode_to_utf8(key_name_);
    // Code 0x400000: the error map's text of a duplicate key would hide the
    // key value and the key's name.
    auto report = [&](const std::string& why) {
        errors_.push_back({record, record, 0x400000u, why});
    };
    if (check.match.empty()) {
        report("the row is " + not_written_words() + ": " + *duplicate +
               ", and the table has no primary or unique key whose columns the source fills "
               "to tell whether it is the same row");
        return false;
    }
    const std::string row = "the row with " + check.key_value + " is " + not_written_words() + ": ";
    if (track_keys_ && run_keys_.contains(check.match)) {
        report(row + "an earlier row of this run has the same value of the key '" + key + "' (" +
               *duplicate + ")");
        return false;
    }
    const std::string quoted_table = tk_unicode_to_utf8(mysql_quote_name(name));
    bool found = false;
    try {
        if (const std::string held = changed_key_holder(check); !held.empty()) {
            report(row + held + " (" + *duplicate + ")");
            return false;
        }
        // Counted as written when the server matched a row. Its warnings are read through a batch
        // without columns or check, so check_row does nothing for it.
        if (sync && !check.assignments.empty()) {
            const std::string statement =
                "UPDATE " + quoted_table + " SET " + check.assignments + " WHERE " + check.match;
            tk_logger::write(tk_log_entry, "Run SQL query: [%s]", statement);
            database->query_append(statement);
            found = rows_matched(mysql_info(database->connection())) > 0;
            if (found) {
                ++rows_written_;
                batch one;
                one.records = rows.records;
                read_warnings(one);
            }
        } else {
            found = sql_engine::instance()
                        .query_value("SELECT 1 FROM " + quoted_table + " WHERE " + check.match +
                                     " LIMIT 1")
                        .has_value();
        }
    } catch (const sql_exception& e) {
        // A lost connection or a statement-wide refusal is handled as for a batch, with this
        // record alone; any other failure belongs to this row.
        const unsigned number = e.code() & 0xFFFFu;
        if (sql_is_connection_lost(number) ||
            sql_refusal_reach_of(number) != sql_refusal_reach::row) {
            batch one;
            one.records = rows.records;
            refused(one, e);
        } else {
            report(row + e.message());
        }
        return false;
    }
    // When found, a merge counts the row as present and reports none of its values, while
    // synchronize returns true so check_row reports the notes.
    if (found) {
        if (track_keys_)
            run_keys_.insert(check.match);
        if (!sync)
            ++rows_present_;
        return sync;
    }
    // When not found, the key the message names tells apart a match of the identifying key made
    // only by the collation from a collision on another unique key.
    const std::string collided = duplicate_key_name(*duplicate, name);
    if (collided == key)
        report(row + "an existing row has this value of the key '" + key + "' " +
               folded_key_cause(rows) + ": " + *duplicate);
    else
        report(row + "it collides with another existing row on the key '" +
               (collided.empty() ? std::string("?") : collided) +
               "', while the rows are identified by the key '" + key + "': " + *duplicate);
    return false;
}

// Explains why the key found a row that the byte comparison did not. Without prefix parts, the
// cause given is the collation. With them, one query on the row the key finds returns a flag per
// prefix column for whether the whole values differ, then one flag for whether the compared bytes
// differ. Key name(10) with the answer "10" gives "only in the first 10 characters of name, all
// the key compares of that column".
std::string sql_table::folded_key_cause(const batch& rows) {
    const std::string folded =
        "only as the table's collation compares it (letter case, accents or trailing blanks "
        "differ)";
    std::vector<std::pair<std::wstring, std::wstring>> parts;
    if (!read_key_parts(parts))
        return folded;
    // The row the key found, as the key compares: a prefix of a column
    // where the key has one, as the collation compares. Of it, for each
    // prefix, whether the whole values differ, then whether the bytes the
    // key compares differ.
    std::string where, flags, bytes_differ;
    std::vector<std::string> prefixes;
    const std::string charset = tk_unicode_to_utf8(sql_engine::instance().charset);
    for (const auto& column : key_) {
        const std::string_view literal = literal_of(rows, 0, column);
        if (literal.empty())
            return folded;
        const std::string quoted = tk_unicode_to_utf8(mysql_quote_name(column));
        const std::string value = has_name(char_columns_, column)
                                      ? "TRIM(TRAILING ' ' FROM " + std::string(literal) + ")"
                                      : std::string(literal);
        const auto part = std::find_if(parts.begin(), parts.end(),
                                       [&](const auto& p) { return p.first == column; });
        const std::string length =
            part == parts.end() ? std::string() : tk_unicode_to_utf8(part->second);
        const bool text = has_name(text_columns_, column);
        std::string compared = quoted;
        std::string compared_value = value;
        if (!length.empty()) {
            compared = "LEFT(" + quoted + ", " + length + ")";
            compared_value = "LEFT(" + value + ", " + length + ")";
            // The prefix as a LIKE pattern lets the key's index find the
            // row, where LEFT alone would read the table through.
            where += (where.empty() ? "" : " AND ") + quoted + " LIKE CONCAT(REPLACE(REPLACE(" +
                     R"(REPLACE()" + compared_value + R"(, '\\', '\\\\'), '%', '\%'), '_', '\_'), '%'))";
            flags += (flags.empty() ? "" : ", ") + ("NOT (" + quoted + " <=> " + value + ")");
            prefixes.push_back("the first " + length + (text ? " characters of " : " bytes of ") +
                               tk_unicode_to_utf8(column));
        }
        where += (where.empty() ? "" : " AND ") + compared + " <=> " + compared_value;
        if (text)
            bytes_differ += (bytes_differ.empty() ? "" : " OR ") +
                            ("NOT (BINARY CONVERT(" + compared + " USING " + charset +
                             ") <=> BINARY " + compared_value + ")");
    }
    if (prefixes.empty())
        return folded;
    std::optional<std::string> found;
    try {
        found = sql_engine::instance().query_value(
            "SELECT CONCAT(" + flags + ", " + (bytes_differ.empty() ? "0" : bytes_differ) +
            ") FROM " + tk_unicode_to_utf8(mysql_quote_name(name)) + " WHERE " + where +
            " LIMIT 1");
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot read the row that holds the key of table '%s': %s",
                         name, e.message());
        return folded;
    }
    // A NULL flag or any other shape of answer falls back to the collation text.
    if (!found || found->size() != prefixes.size() + 1)
        return folded;
    // Only the prefixes past which the values differ tell the cause.
    std::string cut;
    std::size_t told = 0;
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        if ((*found)[i] != '1')
            continue;
        cut += (cut.empty() ? "" : " and ") + prefixes[i];
        ++told;
    }
    if (cut.empty())
        return folded;
    std::string cause = "only in " + cut + ", all the key compares of " +
                        (told > 1 ? "those columns" : "that column");
    if (found->back() == '1')
        cause += ", and only as the table's collation compares it (letter case, accents or "
                 "trailing blanks differ)";
    return cause;
}

// Gives " (the value sent: ...)" with the warned column's literal from that row, cut to 200 bytes,
// or empty when the column is not found.
std::string sql_table::value_sent(const batch& rows, std::size_t row,
                                  const std::string& message) const {
    const std::string_view literal = literal_of(rows, row, warned_column(message));
    if (literal.empty())
        return {};
    return " (the value sent: " + shown_literal(literal) + ")";
}

// Empty for a batch without columns, a row past the batch, or an empty column name. The exact name
// is looked up before a case-insensitive one.
std::string_view sql_table::literal_of(const batch& rows, std::size_t row,
                                       const std::wstring& column) const {
    if (!rows.columns || row >= rows.rows.size() || column.empty())
        return {};
    const auto& names = *rows.columns;
    std::size_t n = names.size();
    for (std::size_t i = 0; i < names.size() && n == names.size(); ++i)
        if (names[i] == column)
            n = i;
    for (std::size_t i = 0; i < names.size() && n == names.size(); ++i)
        if (tk_wstring::compare_nocase(names[i], column) == 0)
            n = i;
    if (n == names.size())
        return {};
    return nth_literal(rows.row(row), n);
}

// Appends what the row holds now to a warning. With a duplicate, more than one row or no key
// match, only a general sentence can be given. A value learnt from the temporary table is used as
// is; otherwise the column is read from the table through the match, numbers as text and anything
// else quoted.
std::string sql_table::value_stored(const batch& rows, const std::wstring& column, bool duplicate,
                                    const std::string& match, const std::string* known) {
    const std::string made = duplicate ? "; the row holds the value the server made of it, unless "
                                         "it was left out for a duplicate key"
                                       : "; the row was written with the value the server made "
                                         "of it";
    // One row, found again by the key that identifies it (merge and
    // synchronize into an existing table).
    const std::string& where = match.empty() ? rows.check.match : match;
    if (duplicate || rows.records.size() != 1 || !rows.check.on || where.empty())
        return made;
    const t_ftd* described = find_column(schema, column);
    if (!described)
        return made;
    if (known)
        return "; the row was written with the value the server stored: " + shown_literal(*known);
    try {
        // A number as it is, anything else as a quoted literal; NULL bare.
        const std::wstring quoted = mysql_quote_name(described->name);
        const std::wstring value = ole_variant::is_numeric(described->vartype)
                                       ? L"IFNULL(CAST(" + quoted + L" AS CHAR), 'NULL')"
                                       : L"QUOTE(" + quoted + L")";
        // No row: the key value was changed too, so it is not found.
        if (const std::optional<std::string> stored = sql_engine::instance().query_value(
                tk_unicode_to_utf8(L"SELECT " + value + L" FROM " + mysql_quote_by_version(name) +
                                   L" WHERE ") +
                where + " LIMIT 1"))
            return "; the row was written with the value the server stored: " +
                   shown_literal(*stored);
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot read the stored value: %s", e.message());
    }
    return made;
}

// Throws in this order: a lost connection first (stop level), then a refusal, each handed over
// once by std::exchange. Without gathered errors, the notes go to sql_raise_notes. Otherwise
// untold notes join as code-0 entries for the last record. All are sorted stably by first record,
// and consecutive equal entries are merged: #3 and #4 with the same code and message become
// "records #3 to #4".
void sql_table::raise_errors(const std::vector<sql_value_note>& notes) {
    if (!lost_error_.empty())
        throw sql_row_exception(name, std::exchange(lost_error_, {}), tk_level_stop);
    if (!refusal_.empty())
        throw sql_write_refused_exception(name, std::exchange(refusal_, {}).front());
    if (errors_.empty()) {
        sql_raise_notes(notes);
        return;
    }
    for (const auto& note : notes)
        if (!note.told)
            errors_.push_back({last_record_, last_record_, 0, note.text});
    std::vector<sql_row_error> errors = std::exchange(errors_, {});
    std::stable_sort(errors.begin(), errors.end(),
                     [](const sql_row_error& a, const sql_row_error& b) {
                         return a.first_record < b.first_record;
                     });
    // Consecutive records refused for the same reason (a batch sent again
    // row by row that the server refuses throughout) become one entry.
    std::vector<sql_row_error> merged;
    for (auto& error : errors) {
        if (!merged.empty() && merged.back().last_record + 1 == error.first_record &&
            merged.back().code == error.code && merged.back().message == error.message)
            merged.back().last_record = error.last_record;
        else
            merged.push_back(std::move(error));
    }
    throw sql_row_exception(name, std::move(merged), tk_level_continue);
}

// Updates the row that the table's unique key finds. Each field mapped to a column is written as
// "col=literal": into the WHERE when the column is in key_, into the SET otherwise. Fields {id 5,
// n 'x'} with key id give "UPDATE `t` SET `n`='x' WHERE `id`=5".
void sql_table::update(udb_record& record) {
    tk_logger::write(tk_log_detail, "sql_table::update");
    // The number of the last appended record, or the next number before any record was appended.
    const std::int64_t record_number = last_record_ > 0 ? last_record_ : next_record_;
    auto refuse = [&](const std::string& why) {
        throw sql_row_exception(name, {{record_number, record_number, 0x400000u, why}},
                                tk_level_continue);
    };
    // After a loss or a refusal, nothing is sent.
    if (lost_ || refused_)
        return;
    if (n_u_index < 0) {
        tk_logger::write(tk_log_detail, "There's no primary/unique key");
        refuse("the row cannot be updated: the table has no primary or unique key");
    }
    // An n_u_index beyond the index list is an internal error.
    if (static_cast<std::size_t>(n_u_index) >= indexes.size())
        throw tk_mail_assertion("sql_tab", 419);
    sql_field_finder finder(record);
    std::string set_list, where_list;
    std::vector<std::wstring> key_found;
    // Values are written as in a row, and what is not written as read is
    // reported once the statement has gone out.
    const bool fractional = sql_has_fractional_seconds();
    std::vector<sql_value_note> notes;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const std::wstring& mapped = finder.names()[i];
        tk_logger::write(tk_log_detail, "Got mappend fn: %s", mapped);
        const t_ftd* column = find_column(schema, mapped);
        if (!column) {
            tk_logger::write(tk_log_detail, "Field '%s' is not found in schema", mapped);
            continue;
        }
        std::string assignment = tk_unicode_to_utf8(mysql_quote_name(column->name)) + "=";
        sql_column_plan(*column, fractional).append(assignment, record[i], notes);
        if (!key_column(column->name).empty()) {
            tk_logger::write(tk_log_detail, "Field %s is a part of UKey", record[i].name);
            where_list += (where_list.empty() ? "" : " AND ") + assignment;
            key_found.push_back(column->name);
        } else {
            tk_logger::write(tk_log_detail, "Field %s is NOT a part of UKey", record[i].name);
            set_list += (set_list.empty() ? "" : ", ") + assignment;
        }
    }
    std::vector<std::wstring> missing;
    for (const auto& key : key_)
        if (std::find(key_found.begin(), key_found.end(), key) == key_found.end())
            missing.push_back(key);
    // Every key column needs a field; a missing one refuses the row.
    if (!missing.empty()) {
        tk_logger::write(tk_log_detail, "Missing primary/unique key");
        refuse("the row cannot be updated: no field for the key column " + join_names(missing));
    }
    // With nothing to set, no statement is sent.
    if (set_list.empty())
        return;
    batch one;
    one.text = "UPDATE " + tk_unicode_to_utf8(mysql_quote_name(name)) + " SET " + set_list +
               " WHERE " + where_list;
    // The batch has no columns, so count_written counts it by rows matched, and its value warnings
    // are not tied to a literal.
    one.head_size = one.text.size();
    one.rows.emplace_back(one.text.size(), one.text.size());
    one.records.push_back(record_number);
    tk_logger::write(tk_log_entry, "UPDATE QUERY: %s", one.text);
    send(one);
    // The notes are raised after the statement, together with any errors it produced.
    raise_errors(notes);
}
