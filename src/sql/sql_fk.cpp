/*
 * Reads foreign keys out of a table's CREATE TABLE text and adds foreign keys to destination
 * tables. sql_fk_parser splits the UTF-8 text into lines when it is built; do_parse then takes
 * apart each CONSTRAINT … FOREIGN KEY … REFERENCES line into a key name, child columns, parent
 * table, parent columns and a trailing rule, and appends one udb_relationship per line.
 * create_relationships maps each relationship's table and column names through names_map and makes
 * sure both sides have an index. It then gives the constraint a name unique in the database and
 * runs ALTER TABLE while an fk_checks_on guard is alive. A failure on one key is passed to report,
 * and the loop goes on with the next key.
 */
#include "sql/sql_fk.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sql/sql_db.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "sql/sql_view.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Strips spaces only, not tabs; an empty or all-space string gives an empty result.
std::wstring trimmed(const std::wstring& text) {
    const auto first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return {};
    // For "  ab " first is 2 and the last non-space is 3, so substr(2, 2) gives "ab".
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// A name at `k`: backquoted (a doubled backquote inside is one) or bare up
// to a blank, '.' or '('. `k` ends after it.
std::wstring read_name(const std::wstring& line, std::size_t& k) {
    std::wstring out;
    if (k < line.size() && line[k] == L'`') {
        // An unclosed backquote reads the name to the end of the line.
        for (++k; k < line.size(); ++k) {
            if (line[k] == L'`') {
                // For `a``b` the doubled backquote is kept once, giving a`b.
                if (k + 1 < line.size() && line[k + 1] == L'`') {
                    out += L'`';
                    ++k;
                    continue;
                }
                // Steps past the closing backquote so `k` lands on a following '.' or '('.
                ++k;
                break;
            }
            out += line[k];
        }
        return out;
    }
    // Gives an empty name when `k` already sits on a blank, '.' or '('.
    while (k < line.size() && line[k] != L' ' && line[k] != L'.' && line[k] != L'(')
        out += line[k++];
    return out;
}

}  // namespace

// Splits on '\n' only: text without a newline gives one line, and a trailing newline gives a last
// empty line.
sql_fk_parser::sql_fk_parser(const std::wstring& table, const std::string& text) : table_(table) {
    tk_logger::write(tk_log_entry, "sql_fk_parser::ctor(%s)", text);
    const std::wstring wide = tk_utf8_to_unicode(text);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = wide.find(L'\n', start);
        // When no newline is left, substr(start, npos) takes the rest of the text.
        lines_.push_back(wide.substr(start, end == std::wstring::npos ? end : end - start));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
}

void sql_fk_parser::do_parse(std::vector<udb_relationship>& fk_cache) const {
    tk_logger::write(tk_log_entry, "sql_fk_parser::do_parse");
    tk_logger::write(tk_log_detail, "Got %d chunks", lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        tk_logger::write(tk_log_detail, "Processing FK chunk #%d", i);
        const std::wstring line = trimmed(lines_[i]);
        // A negative result means the word is absent, and the line is not a key.
        const std::ptrdiff_t c = ci_find(line, L"CONSTRAINT ");
        if (c < 0) {
            tk_logger::write(tk_log_detail, "CONSTRAINT is not found");
            continue;
        }
        const std::ptrdiff_t f = ci_find(line, L" FOREIGN KEY");
        // 11 is the length of "CONSTRAINT "; " FOREIGN KEY" must begin at or after the name's
        // start so the name length f - c - 11 is not negative. For "CONSTRAINT `fk` FOREIGN KEY
        // (`a`) REFERENCES `p` (`id`) ON DELETE CASCADE," c is 0 and f is 15, so the name text is
        // the 4 characters "`fk`".
        if (f < 0 || f < c + 11) {
            tk_logger::write(tk_log_detail, "FOREIGN KEY is not found");
            continue;
        }
        std::wstring fk_name =
            line.substr(static_cast<std::size_t>(c) + 11, static_cast<std::size_t>(f - c - 11));
        {
            // The name as written: backquoted with doubled backquotes inside.
            std::wstring name_text = trimmed(fk_name);
            std::size_t k = 0;
            // An empty name stays empty, and create_relationships then adds the key without a
            // CONSTRAINT clause.
            fk_name = name_text.empty() ? std::wstring() : read_name(name_text, k);
        }
        tk_logger::write(tk_log_detail, "Got FK name: %s", fk_name);
        // The search starts at " FOREIGN KEY", so REFERENCES text inside the key name is not
        // taken.
        const std::ptrdiff_t r = ci_find(line, L"REFERENCES ", static_cast<std::size_t>(f));
        if (r < 0) {
            tk_logger::write(tk_log_detail, "REFERENCES is not found");
            continue;
        }
        // 12 is the length of " FOREIGN KEY". In the example r is 34, so substr(27, 7) gives "
        // (`a`) ", trimmed to "(`a`)"; the backquotes are kept for get_columns.
        const std::wstring fk_list = trimmed(
            line.substr(static_cast<std::size_t>(f) + 12, static_cast<std::size_t>(r - f - 12)));
        tk_logger::write(tk_log_detail, "Got FK columns: %s", fk_list);
        // 11 is the length of "REFERENCES "; blanks after it are skipped before the table name.
        std::size_t k = static_cast<std::size_t>(r) + 11;
        while (k < line.size() && line[k] == L' ')
            ++k;
        std::wstring pk_table = read_name(line, k);
        // A table of another database is written `db`.`table`.
        if (k < line.size() && line[k] == L'.') {
            // Only the table part is kept; the database name before the '.' is dropped.
            ++k;
            pk_table = read_name(line, k);
        }
        tk_logger::write(tk_log_detail, "Got PK table: %s", pk_table);
        k = line.find(L'(', k);
        std::wstring pk_list;
        // With no '(' the parent column list and the rule both stay empty, because `k` is moved to
        // the end.
        if (k == std::wstring::npos) {
            k = line.size();
        } else {
            // Up to the closing parenthesis outside backquotes.
            bool quoted = false;
            // A ')' inside a backquoted column name does not end the list; with no closing ')' the
            // list runs to the end of the line.
            std::size_t end = k + 1;
            for (; end < line.size(); ++end) {
                if (line[end] == L'`')
                    quoted = !quoted;
                else if (line[end] == L')' && !quoted)
                    break;
            }
            pk_list = trimmed(line.substr(k + 1, end - k - 1));
            k = end;
        }
        tk_logger::write(tk_log_detail, "Got PK columns: %s", pk_list);
        // Steps over the list's ')' so the rule starts after it.
        if (k < line.size() && line[k] == L')')
            ++k;
        std::wstring rule = line.substr(std::min(k, line.size()));
        // A key line other than the last ends with a comma, which is not part of the rule.
        if (!rule.empty() && rule.back() == L',')
            rule.pop_back();
        rule = trimmed(rule);
        tk_logger::write(tk_log_detail, "Got FK rule: %s", rule);
        std::vector<std::wstring> fk_fields, pk_fields;
        get_columns(fk_list, fk_fields);
        get_columns(pk_list, pk_fields);
        fk_cache.emplace_back(fk_name, L"", table_, pk_table, fk_fields, pk_fields, rule);
    }
}

// A backquote toggles between outside and inside a name, and each closing backquote pushes the
// collected name. For "`a`, `b``c`" this gives a and b`c. A final name whose backquote never
// closes is not added. The result is always true.
bool sql_fk_parser::get_columns(const std::wstring& list, std::vector<std::wstring>& names) {
    tk_logger::write(tk_log_detail, "sql_fk_parser::get_columns");
    bool inside = false;
    std::wstring name;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != L'`') {
            if (inside)
                name += list[i];
            continue;
        }
        if (inside && i + 1 < list.size() && list[i + 1] == L'`') {
            name += L'`';
            ++i;
            continue;
        }
        if (inside) {
            tk_logger::write(tk_log_detail, "GOT FK COLUMN: %s", name);
            names.push_back(name);
            name.clear();
        }
        inside = !inside;
    }
    return true;
}

// The validator comes from the engine and must exist before intialize uses it.
sql_field_finder::sql_field_finder(const udb_record& record)
    : validator_(sql_engine::instance().create_fn_validator(record)) {
    tk_logger::write(tk_log_detail, "sql_field_finder::ctor");
    intialize(record);
}

sql_field_finder::~sql_field_finder() = default;

void sql_field_finder::intialize(const udb_record& record) {
    tk_logger::write(tk_log_detail, "sql_field_finder::intialize");
    // The same steps as the CREATE TABLE builder's column naming, so both
    // arrive at the same safe names.
    for (std::size_t i = 0; i < record.size(); ++i) {
        const std::wstring& field = record[i].name;
        std::wstring name = field;
        // A refused name is replaced and registered as existing, so the next safe name handed out
        // differs from it.
        if (!validator_->is_acceptable(field)) {
            name = validator_->get_safe_name(field);
            tk_logger::write(tk_log_detail, "GOT SAFE NAME: %s->%s", field, name);
            validator_->add_existing_name(name);
        }
        // Every name, changed or not, is restricted, so later fields cannot take it.
        validator_->restricted_names.push_back(name);
        names_.push_back(name);
    }
}

std::int32_t sql_field_finder::get_field_idx(const std::wstring& column) const {
    tk_logger::write(tk_log_detail, "sql_field_finder::get_field_idx(%s)", column);
    // Exact matches win, so with names_ {"ID", "id"} the column "id" gives 1. The case-blind pass
    // that follows gives "Id" the first match, 0.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == column)
            return static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (tk_wstring::compare_nocase(names_[i], column) == 0)
            return static_cast<std::int32_t>(i);
    return -1;
}

namespace {

// Each name quoted and joined by ", "; an empty vector gives an empty string.
std::wstring quoted_list(const std::vector<std::wstring>& names) {
    std::wstring out;
    for (const auto& n : names) {
        if (!out.empty())
            out += L", ";
        out += mysql_quote_name(n);
    }
    return out;
}

// Turns foreign-key checks on for its life, so a key over rows that lack
// their referenced row is refused, and gives the session its previous
// setting back however the scope ends. The engine's session runs with the
// checks off, so rows can be written in any table order.
class fk_checks_on {
  public:
    explicit fk_checks_on(sql_database& database) : database_(database) {
        try {
            if (auto value = database_.query(L"SELECT @@foreign_key_checks");
                value && !value->is_eof())
                previous_ = (*value->get_item())[0].to_wstring() == L"1";
        } catch (const tk_exception& e) {
            tk_logger::write(tk_log_entry, "Cannot read foreign key check: %s", e.message());
        }
        set(true);
    }
    ~fk_checks_on() {
        // Checks that were on before are left on; only a previous off is restored.
        if (!previous_)
            set(false);
    }
    fk_checks_on(const fk_checks_on&) = delete;
    fk_checks_on& operator=(const fk_checks_on&) = delete;

  private:
    // noexcept with errors only logged, so the destructor cannot throw.
    void set(bool on) noexcept {
        try {
            database_.query(on ? L"SET FOREIGN_KEY_CHECKS = 1" : L"SET FOREIGN_KEY_CHECKS = 0");
        } catch (const tk_exception& e) {
            tk_logger::write(tk_log_entry,
                             on ? "Cannot turn ON foreign key check: %s"
                                : "Cannot turn OFF foreign key check: %s",
                             e.message());
        }
    }

    sql_database& database_;
    bool previous_ = false;
};

// What information_schema tells about the database's foreign keys; nothing
// before 5.0, which has no information_schema.
bool has_information_schema() {
    const std::uint32_t version = sql_engine::instance().server_version;
    // The version is compared against 0x050000; a version of 0 is treated as having
    // information_schema, as create_relationships also lets 0 pass its version check.
    return version == 0 || version >= 0x050000;
}

// The names of the database's foreign keys.
std::vector<std::wstring> fk_names(sql_database& database) {
    // Seeds the constraint-name validator, so new names avoid keys already in the database.
    std::vector<std::wstring> names;
    if (!has_information_schema())
        return names;
    auto rows = database.query(
        L"SELECT CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS "
        L"WHERE CONSTRAINT_TYPE = 'FOREIGN KEY' AND CONSTRAINT_SCHEMA = " +
        sql_quote_text(std::wstring_view(database.name)));
    // A null result gives no names, the same as a database without keys.
    if (!rows)
        return names;
    for (rows->reset(); !rows->is_eof(); rows->next())
        names.push_back((*rows->get_item())[0].to_wstring());
    return names;
}

// The number of foreign keys of the table, or -1 when the server cannot
// tell.
long fk_count(sql_database& database, const std::wstring& table) {
    // -1 makes create_relationships skip its check that the key was kept.
    if (!has_information_schema())
        return -1;
    auto rows = database.query(
        L"SELECT COUNT(*) FROM information_schema.TABLE_CONSTRAINTS "
        L"WHERE CONSTRAINT_TYPE = 'FOREIGN KEY' AND CONSTRAINT_SCHEMA = " +
        sql_quote_text(std::wstring_view(database.name)) + L" AND TABLE_NAME = " +
        sql_quote_text(std::wstring_view(table)));
    if (!rows || rows->is_eof())
        return -1;
    return std::stol((*rows->get_item())[0].to_wstring());
}

// Used only to name both tables' engines in the error for a key the server did not keep; "?" when
// no row comes back.
std::wstring table_engine(sql_database& database, const std::wstring& table) {
    auto rows =
        database.query(L"SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                       sql_quote_text(std::wstring_view(database.name)) + L" AND TABLE_NAME = " +
                       sql_quote_text(std::wstring_view(table)));
    if (!rows || rows->is_eof())
        return L"?";
    return (*rows->get_item())[0].to_wstring();
}

}  // namespace

void sql_database::report(const std::wstring& context, const tk_exception& e) {
    // A set callback takes the report instead of the reports_ list.
    if (report_) {
        report_(context, e);
        return;
    }
    reports_.push_back(context + L": " + tk_utf8_to_unicode(e.message()));
}

void sql_database::create_relationships(const std::vector<udb_relationship>& fks) {
    tk_logger::write(tk_log_entry, "sql_database::create_relationships");
    tk_logger::write(tk_log_milestone, "Converting foreign keys");
    const std::uint32_t version = sql_engine::instance().server_version;
    // A version of 0 passes the check, and the keys are attempted.
    if (version != 0 && version < sql_ver_foreign_keys) {
        tk_logger::write(tk_log_milestone, "This version of MySQL doesn't support Foreign Keys");
        return;
    }
    if (mode & udb_mode_append) {
        tk_logger::write(tk_log_milestone, "Foreign keys are not converted in append mode");
        return;
    }
    // The guard lives until the function returns, so every ALTER below runs with the checks on and
    // the session's setting is put back afterwards.
    const fk_checks_on checks(*this);
    // InnoDB wants foreign-key names unique in the database.
    std::unique_ptr<udb_validator> names;
    for (const udb_relationship& fk : fks) {
        tk_logger::write(tk_log_milestone, L"Processing '%s'", fk.name);
        try {
            const std::wstring rule = fk_rule_clause(fk.rule);
            const std::wstring fk_table = names_map.get_tn_mapped_name(fk.fk_table, true);
            tk_logger::write(tk_log_detail, L"fk_table_name=%s", fk_table);
            // tk_exception thrown here is caught below, so only this key is skipped.
            if (!is_table_exist(fk_table))
                throw tk_exception(L"Table '" + fk_table + L"' not exists", tk_level_continue);
            const std::wstring pk_table = names_map.get_tn_mapped_name(fk.pk_table, true);
            tk_logger::write(tk_log_detail, L"pk_table_name=%s", pk_table);
            if (!is_table_exist(pk_table))
                throw tk_exception(L"Table '" + pk_table + L"' not exists", tk_level_continue);
            std::vector<std::wstring> fk_fields, pk_fields;
            for (const auto& column : fk.fk_fields)
                fk_fields.push_back(names_map.get_fn_mapped_name(fk_table, column, true));
            for (const auto& column : fk.pk_fields)
                pk_fields.push_back(names_map.get_fn_mapped_name(pk_table, column, true));
            // Each side gets an index over the key's columns before the key is added.
            create_fk_index_if(fk_table, fk_fields);
            create_fk_index_if(pk_table, pk_fields);

            std::wstring statement = L"ALTER TABLE " + mysql_quote_name(fk_table) + L" ADD ";
            // An empty name would be refused (1280): the server names the key.
            if (!fk.name.empty()) {
                if (!names)
                    names = sql_engine::instance().create_tn_validator(fk_names(*this), {});
                std::wstring constraint = fk.name;
                // A name that is refused, or already used by a key in the database or earlier in
                // this loop, is replaced by a safe name.
                if (!names->is_acceptable(constraint) || names->is_duplicated(constraint)) {
                    constraint = names->get_safe_name(constraint);
                    tk_logger::write(tk_log_entry, L"Foreign key '%s' is written as '%s'", fk.name,
                                     constraint);
                }
                // Added even when unchanged, so a later key with the same name is renamed.
                names->add_existing_name(constraint);
                statement += L"CONSTRAINT " + mysql_quote_name(constraint) + L" ";
            }
            statement += L"FOREIGN KEY(" + quoted_list(fk_fields) + L") REFERENCES " +
                         mysql_quote_name(pk_table) + L"(" + quoted_list(pk_fields) + L")" + rule;
            // Key counts before and after the ALTER show whether the server kept it; -1 skips this
            // check.
            const long before = fk_count(*this, fk_table);
            tk_logger::write(tk_log_milestone, L"Foreign key query: '%s'", statement);
            query(statement);
            // A table engine without foreign keys (MyISAM, Aria) takes the
            // statement and keeps nothing.
            if (before >= 0 && fk_count(*this, fk_table) == before) {
                throw tk_exception(L"The server did not keep the foreign key: table '" + fk_table +
                                       L"' is " + table_engine(*this, fk_table) + L", table '" +
                                       pk_table + L"' is " + table_engine(*this, pk_table),
                                   tk_level_continue);
            }
        } catch (const tk_exception& e) {
            tk_logger::write(tk_log_milestone, "Error while creating FK:\n%s\n", e.message());
            // The message for report carries the server's error after the support text.
            const std::string message = "Can't create foreign key. Contact to " +
                                        tk_unicode_to_utf8(support_address) +
                                        " for the solution. " + e.message();
            // An unnamed key is reported under its child table's name.
            report(fk.name.empty() ? fk.fk_table : L"Foreign key '" + fk.name + L"'",
                   tk_exception(std::string_view(message), tk_level_continue));
        }
    }
}

void sql_database::create_fk_index_if(const std::wstring& table,
                                      const std::vector<std::wstring>& columns) {
    tk_logger::write(tk_log_entry, L"sql_database::create_fk_index_if(%s)", table);
    auto opened = get_table(table, 97);
    if (!opened)
        throw tk_mail_assertion("sql_db", 320);
    tk_logger::write(tk_log_detail, "udb_indexes::has_index_on_fields");
    // No index is added when one over these columns already exists.
    if (opened->indexes.has_index_on_fields(columns)) {
        tk_logger::write(tk_log_entry, L"Child index for table '%s' exists", table);
        return;
    }
    try {
        // A failed index is only logged; the key's ALTER still runs and may fail on its own.
        query(L"ALTER TABLE " + mysql_quote_name(table) + L" ADD INDEX (" + quoted_list(columns) +
              L")");
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_entry, "Error while creating index for FK:\n%s\n", e.message());
    }
}
