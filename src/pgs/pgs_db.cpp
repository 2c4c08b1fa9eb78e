/*
 * Connects the udb database interface to a PostgreSQL server, both as a source that is read and as
 * a destination that is written. pgs_base_db keeps two maps in step: full_names from a listed full
 * name to the catalog's (schema, table), and listed_ from that pair back to the full name.
 * remember() fills both, and every lookup below goes through them. pgs_database reads the table
 * list from the catalog in its constructor, so the list exists before any lookup. begin_snapshot
 * fills unlocked_, which get_table consults later, and it ends with this object. User queries are
 * tested and checked by wrapping them in a LIMIT 0 subquery inside a read-only transaction; each
 * write runs through run_write, and its server notices and per-object failures gather in reports_
 * until take_reports drains them.
 */
#include "pgs/pgs_db.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

#include <pqxx/pqxx>

#include "pgs/pgs_engine.hpp"
#include "pgs/pgs_init.hpp"
#include "pgs/pgs_recs.hpp"
#include "pgs/pgs_util.hpp"
#include "pgs/pgs_write.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// User tables: ordinary and partitioned tables (a partition is read through
// its parent, so it is not listed), outside the system schemas, which hold
// catalogs and password hashes. The catalog's relations and operators are
// named in pg_catalog, as in every statement of this side: the login's
// search_path may put a schema of its own first.
constexpr const char* user_tables_sql = R"(
SELECT n.nspname, c.relname, c.relkind
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
 WHERE (c.relkind OPERATOR(pg_catalog.=) 'r' OR c.relkind OPERATOR(pg_catalog.=) 'p')
   AND NOT c.relispartition
   AND n.nspname OPERATOR(pg_catalog.<>) 'information_schema'
   AND n.nspname OPERATOR(pg_catalog.<>) 'pg_catalog'
   AND n.nspname OPERATOR(pg_catalog.!~~) 'pg\_toast%'
   AND n.nspname OPERATOR(pg_catalog.!~~) 'pg\_temp%')";

// Only the first six characters are compared, ignoring case, so leading blanks or a leading
// comment make the result false, and "selection" counts as a match.
bool begins_with_select(const std::wstring& text) {
    return text.size() >= 6 && tk_wstring::compare_nocase(text.substr(0, 6), L"select") == 0;
}

}  // namespace

// Walks the text once, skipping comments and quoted or dollar-quoted runs, and records each run of
// semicolons that has no significant text between them. A semicolon that follows code starts a new
// run. Only the last run is blanked, and only when nothing but blanks and comments follows it. For
// "SELECT 1;; -- x" both semicolons (at 8 and 9) are blanked. In "SELECT 1; SELECT 2" code_after
// is true at the end, so nothing changes. Text with no semicolon comes back as it was.
std::string pgs_subquery_text(std::string_view sql) {
    std::string out(sql);
    std::vector<std::size_t> semicolons;
    bool code_after = false;  // significant text after the last semicolon seen
    for (std::size_t i = 0; i < out.size();) {
        char c = out[i];
        // The scan stops at the newline without passing it, so the newline is then handled as a
        // blank; a line comment never sets code_after.
        if (c == '-' && i + 1 < out.size() && out[i + 1] == '-') {
            std::size_t end = out.find('\n', i);
            i = end == std::string::npos ? out.size() : end;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            int depth = 1;  // PostgreSQL's block comments nest
            i += 2;
            // An unclosed block comment consumes the rest of the text, and any semicolon inside it
            // is never recorded.
            while (i < out.size() && depth > 0) {
                if (out.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (out.compare(i, 2, "*/") == 0) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
        } else if (c == '\'' || c == '"') {
            // A doubled quote inside reads as the end and a new start: same result.
            std::size_t end = out.find(c, i + 1);
            // An unclosed quote runs to the end, so a semicolon inside it is never blanked.
            i = end == std::string::npos ? out.size() : end + 1;
            code_after = true;
        } else if (c == '$') {
            std::size_t close = out.find('$', i + 1);
            // The candidate tag runs from this '$' through the next one. For "$body$" the tag is
            // "$body$", and for "$$" it is the two dollars with nothing between them.
            std::string_view tag =
                close == std::string::npos ? "" : std::string_view(out).substr(i, close - i + 1);
            bool is_tag = !tag.empty();
            // Between the dollars only letters, digits, '_' or non-ASCII bytes may stand, and the
            // first may not be a digit. "$1 + $2" yields the candidate "$1 + $", which the blank
            // rejects.
            for (std::size_t k = 1; k + 1 < tag.size(); ++k) {
                unsigned char t = static_cast<unsigned char>(tag[k]);
                if (!(std::isalnum(t) || t == '_' || t >= 0x80) || (k == 1 && std::isdigit(t)))
                    is_tag = false;
            }
            if (is_tag) {
                // Searching starts after the opening tag, so "$$" never closes on itself; an
                // unclosed body runs to the end.
                std::size_t end = out.find(tag, close + 1);
                i = end == std::string::npos ? out.size() : end + tag.size();
            } else {
                // A '$' that opens no tag, such as a parameter "$1", is stepped over one character
                // at a time and counts as code.
                ++i;
            }
            code_after = true;
        } else if (c == ';') {
            // Earlier semicolons are followed by code, so they separate statements and must stay.
            // Clearing keeps them out of the blanking.
            if (code_after)
                semicolons.clear();
            semicolons.push_back(i);
            code_after = false;
            ++i;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c)))
                code_after = true;
            ++i;
        }
    }
    // Blanking in place leaves every other offset unchanged, so the semicolon positions recorded
    // during the scan stay valid.
    if (!code_after) {
        for (std::size_t p : semicolons)
            out[p] = ' ';
    }
    return out;
}

pgs_base_db::pgs_base_db(std::wstring name_, std::uint32_t mode_)
    : udb_database(std::move(name_), mode_, true) {
    tk_logger::write(tk_log_entry, "pgs_base_db::ctor");
}

pgs_base_db::~pgs_base_db() = default;

// The name is not split or quoted here; only letter case is folded before the base class looks it
// up.
bool pgs_base_db::is_table_exist(const std::wstring& table) {
    tk_logger::write(tk_log_detail, L"pgs_base_db::is_table_exist(%s)", table);
    std::wstring n = table;
    if (!pgs_engine::instance().case_sensitive) {
        tk_logger::write(tk_log_detail, "Case-sensitive is OFF, make table name lowercase");
        tk_wstring::to_lower(n);
    }
    return udb_database::is_table_exist(n);
}

// Looks the name up exactly, without folding case. An empty schema yields the table alone. For the
// pair ("a", "b.c") the result is "a.b.c".
std::wstring pgs_base_db::joined_name(const std::wstring& full_name) const {
    auto it = full_names.find(full_name);
    if (it == full_names.end())
        return full_name;
    const auto& [schema, table] = it->second;
    std::wstring joined = schema.empty() ? table : schema + L"." + table;
    if (!pgs_engine::instance().case_sensitive)
        tk_wstring::to_lower(joined);
    return joined;
}

// Any dot counts, even one inside a quoted identifier: "\"a.b\"" comes back unchanged rather than
// prefixed.
std::wstring pgs_base_db::get_full_name(const std::wstring& table) const {
    tk_logger::write(tk_log_detail, L"pgs_base_db::get_full_name(%s)", table);
    if (table.find(L'.') == std::wstring::npos)
        return L"public." + table;
    return table;
}

std::wstring pgs_base_db::get_safe_name(const std::wstring& table) const {
    tk_logger::write(tk_log_detail, L"pgs_base_db::get_safe_name(%s)", table);
    const pgs_engine& engine = pgs_engine::instance();
    if (table.find(L'.') == std::wstring::npos)
        return L"public." + engine.make_name(table);
    return engine.make_name(table);
}

// Splits at the first dot, so "s.t.u" gives schema "s" and table "t.u". The name joins table_names
// on every call, while remember() keeps only the first mapping for a full name.
void pgs_base_db::add_full_name1(const std::wstring& table) {
    tk_logger::write(tk_log_detail, L"pgs_base_db::add_full_name1(%s)", table);
    std::wstring n = table;
    if (!pgs_engine::instance().case_sensitive) {
        tk_logger::write(tk_log_detail, "Case-sensitive is OFF, make table name lowercase");
        tk_wstring::to_lower(n);
    }
    std::wstring schema, name;
    const std::size_t dot = n.find(L'.');
    if (dot == std::wstring::npos) {
        tk_logger::write(tk_log_detail, "Got 'pure' table form");
        schema = L"public";
        name = n;
    } else {
        tk_logger::write(tk_log_detail, "Got schema.table form");
        schema = n.substr(0, dot);
        name = n.substr(dot + 1);
    }
    const std::wstring full = schema + L"." + name;
    tk_logger::write(tk_log_detail, L"full_tab_name=%s", full);
    table_names.push_back(full);
    tk_logger::write(tk_log_detail, L"sname=%s, tname=%s", schema, name);
    remember(full, schema, name);
}

// try_emplace leaves an existing entry untouched. listed_ is written only when the full name is
// new, so the two maps never point at different entries. If the pair was already listed under
// another full name, that earlier name stays.
bool pgs_base_db::remember(const std::wstring& full, const std::wstring& schema,
                           const std::wstring& table) {
    if (!full_names.try_emplace(full, schema, table).second)
        return false;
    listed_.try_emplace({schema, table}, full);
    return true;
}

// The exact pair is tried first. Without case sensitivity the fallback scans every pair in sorted
// order and returns the first match ignoring case, for example ("Sales", "Orders") for the stored
// ("sales", "orders").
std::wstring pgs_base_db::listed_name(const std::wstring& schema, const std::wstring& table) const {
    auto it = listed_.find({schema, table});
    if (it != listed_.end())
        return it->second;
    if (!pgs_engine::instance().case_sensitive) {
        for (const auto& [pair, full] : listed_)
            if (tk_wstring::compare_nocase(pair.first, schema) == 0 &&
                tk_wstring::compare_nocase(pair.second, table) == 0)
                return full;
    }
    return std::wstring();
}

// The lower-cased key serves only the full_names lookup; the quoted split works on the name as
// given, so quoted letter case reaches listed_name unchanged.
std::wstring pgs_base_db::find_listed(const std::wstring& name) const {
    std::wstring key = name;
    if (!pgs_engine::instance().case_sensitive)
        tk_wstring::to_lower(key);
    if (full_names.count(key))
        return key;
    if (const auto pair = pgs_split_quoted(name))
        return listed_name(pair->first, pair->second);
    return std::wstring();
}

// The lookup is exact and folds no case. An unregistered name, even a dotted one such as "s.t",
// becomes ("public", "s.t").
std::pair<std::wstring, std::wstring> pgs_base_db::get_full_name_pair(
    const std::wstring& full_name) const {
    tk_logger::write(tk_log_detail, L"pgs_base_db::get_full_name_pair(%s)", full_name);
    auto it = full_names.find(full_name);
    if (it != full_names.end()) {
        tk_logger::write(tk_log_detail, L"Found: eye->first='%s'", it->first);
        return it->second;
    }
    tk_logger::write(tk_log_detail, "Not found or not a full name");
    return {L"public", full_name};
}

// The list is read during construction, so a failure to read it escapes from the constructor and
// no object is made.
pgs_database::pgs_database(const std::wstring& name_, const std::wstring& schema_pattern_,
                           std::uint32_t mode_)
    : pgs_base_db(name_, mode_), schema_pattern(schema_pattern_) {
    tk_logger::write(tk_log_entry, L"pgs_database::ctor2(%s,%s)", name_, schema_pattern_);
    read_table_list();
}

// The snapshot is ended only when this object began it and pgs_engine::try_instance() reports an
// engine.
pgs_database::~pgs_database() {
    if (owns_snapshot_ && pgs_engine::try_instance())
        pgs_engine::instance().end_snapshot();
}

std::wstring pgs_database::list_key(const std::wstring& table) const {
    std::wstring key = table;
    if (!pgs_engine::instance().case_sensitive)
        tk_wstring::to_lower(key);
    return key;
}

// Each name is mapped to its list key. Names not in the list are skipped, and two names reaching
// the same (schema, table) pair are locked once, because keys refuses the second. keys then
// translates the pairs the engine could not lock back to full names, the form get_table looks them
// up by.
void pgs_database::begin_snapshot(const std::vector<std::wstring>& tables) {
    tk_logger::write(tk_log_entry, "pgs_database::begin_snapshot(%d tables)", tables.size());
    std::vector<pgs_lock_target> targets;
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> keys;
    for (const auto& table : tables) {
        auto it = full_names.find(list_key(table));
        if (it == full_names.end() || !keys.emplace(it->second, it->first).second)
            continue;
        targets.push_back({it->second.first, it->second.second, partitioned_.count(it->first) > 0});
    }
    // Cleared before the engine call, so a second snapshot replaces the first one's results
    // instead of adding to them.
    unlocked_.clear();
    for (auto& [pair, message] : pgs_engine::instance().begin_snapshot(targets))
        unlocked_.emplace(keys.at(pair), std::move(message));
    owns_snapshot_ = true;
}

// The pair is compared exactly in the catalog after optional lower-casing. Only the relkinds 'm',
// 'f' and 'v' give words. An ordinary table, any other kind, no row, or any exception (which is
// only logged) gives an empty string.
std::wstring pgs_database::relation_kind(std::wstring schema, std::wstring table) {
    try {
        if (!pgs_engine::instance().case_sensitive) {
            tk_wstring::to_lower(schema);
            tk_wstring::to_lower(table);
        }
        pgs_read_work read(pgs_engine::instance(), "relation_kind");
        pqxx::dbtransaction& w = read.work();
        const pqxx::result r = w.exec_params(
            "SELECT c.relkind FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
            "ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
            "WHERE n.nspname OPERATOR(pg_catalog.=) $1 AND c.relname OPERATOR(pg_catalog.=) $2",
            tk_unicode_to_utf8(schema), tk_unicode_to_utf8(table));
        if (r.empty())
            return L"";
        const std::string kind = r[0][0].c_str();
        if (kind == "m")
            return L"a materialized view";
        if (kind == "f")
            return L"a foreign table";
        if (kind == "v")
            return L"a view";
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_entry, "relation_kind: %s", e.what());
    }
    return L"";
}

// schema_pattern is compared with "=", so it selects one schema by exact name; empty means every
// user schema. The ORDER BY matters: when two tables join to the same name, the one read later is
// the one listed under its quoted name.
void pgs_database::read_table_list() {
    tk_logger::write(tk_log_entry, "pgs_database::get_schema_info #2");
    tk_logger::write(tk_log_entry, L"schema_pattern=%s", schema_pattern);
    pgs_guard("Cannot read the list of tables", [&] {
        pgs_read_work read(pgs_engine::instance(), "get_tables");
        pqxx::dbtransaction& w = read.work();
        pqxx::result r;
        if (schema_pattern.empty()) {
            r = w.exec(std::string(user_tables_sql) + "\n ORDER BY n.nspname, c.relname");
        } else {
            r = w.exec_params(
                std::string(user_tables_sql) +
                    "\n   AND n.nspname OPERATOR(pg_catalog.=) $1\n ORDER BY n.nspname, c.relname",
                tk_unicode_to_utf8(schema_pattern));
        }
        for (const auto& row : r) {
            const std::wstring full = add_full_name2(tk_utf8_to_unicode(row[0].c_str()),
                                                     tk_utf8_to_unicode(row[1].c_str()));
            // The returned full name is recorded, which may be the quoted form, so begin_snapshot
            // finds it under the key it looks up.
            if (std::string_view(row[2].c_str()) == "p")
                partitioned_.insert(full);
        }
    });
}

// Example: the tables ("a", "b.c") and ("a.b", "c") both join to "a.b.c". Schema "a" sorts first
// and takes "a.b.c", and the other is listed under its quoted name. An empty schema lists the
// table under its bare name.
std::wstring pgs_database::add_full_name2(const std::wstring& schema, const std::wstring& table) {
    tk_logger::write(tk_log_detail, L"pgs_database::add_full_name2(%s,%s)", schema, table);
    std::wstring full = schema.empty() ? table : schema + L"." + table;
    if (!pgs_engine::instance().case_sensitive) {
        tk_logger::write(tk_log_detail, "Case-sensitive is OFF, make table name lowercase");
        tk_wstring::to_lower(full);
    }
    tk_logger::write(tk_log_detail, L"full_name=%s", full);
    if (full_names.count(full)) {
        // "a.b".c and a."b.c" join to the same name: the later one is
        // listed under its quoted name, so both tables stay reachable.
        std::wstring quoted = pgs_quote_ident(schema) + L"." + pgs_quote_ident(table);
        if (!pgs_engine::instance().case_sensitive)
            tk_wstring::to_lower(quoted);
        full = quoted;
        // A quoted name can itself be taken, for instance when it differs only by letter case and
        // case is folded; suffixes "#2", "#3", and so on are tried until one is free.
        for (int n = 2; full_names.count(full); ++n)
            full = quoted + L"#" + std::to_wstring(n);
        tk_logger::write(tk_log_detail, L"full_name taken, listed as %s", full);
    }
    table_names.push_back(full);
    tk_logger::write(tk_log_detail, L"sname=%s, tname=%s", schema, table);
    remember(full, schema, table);
    return full;
}

// Reuses the user-table query, so only schemas holding a listed kind of table appear, and
// schema_pattern is ignored. Results are appended to whatever the vector already holds.
void pgs_database::get_schema_info(std::vector<std::wstring>& schemas) {
    tk_logger::write(tk_log_entry, "pgs_database::get_schema_info #1");
    pgs_guard("Cannot read the list of schemas", [&] {
        pgs_read_work read(pgs_engine::instance(), "get_schemas");
        pqxx::dbtransaction& w = read.work();
        auto r = w.exec("SELECT DISTINCT nspname FROM (" + std::string(user_tables_sql) +
                        "\n) AS t\n ORDER BY nspname");
        for (const auto& row : r) {
            tk_logger::write(tk_log_detail, "got schema: %s", row[0].c_str());
            schemas.push_back(tk_utf8_to_unicode(row[0].c_str()));
        }
    });
}

// Checks the whole catalog of schemas, system ones included, with an exact and case-sensitive name
// match.
bool pgs_database::is_schema_exist(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"pgs_database::is_schema_exist(%s)", name);
    return pgs_guard("Cannot read the list of schemas", [&] {
        pgs_read_work read(pgs_engine::instance(), "is_schema_exist");
        pqxx::dbtransaction& w = read.work();
        return !w.exec_params(
                     "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname OPERATOR(pg_catalog.=) "
                     "$1",
                     tk_unicode_to_utf8(name))
                    .empty();
    });
}

// Tries pgs_split_quoted first. Otherwise a name wrapped in quotes is split at "\".\"", and any
// other name at its first dot. "sales.orders" gives ("sales", "orders"). A bare "orders" gets
// schema_pattern, or "public" when that is empty. No letter case is folded here.
std::pair<std::wstring, std::wstring> pgs_database::split_name(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, L"pgs_database::split_name(%s)", name);
    if (auto quoted = pgs_split_quoted(name))
        return std::move(*quoted);
    std::wstring rest = name;
    std::size_t at = std::wstring::npos;
    std::size_t sep_len = 0;
    if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') {
        tk_logger::write(tk_log_detail, L"Name is enclosed in \"...\"");
        rest = rest.substr(1, rest.size() - 2);
        at = rest.find(L"\".\"");
        sep_len = 3;
    } else {
        tk_logger::write(tk_log_detail, L"Name is NOT enclosed in \"...\"");
        at = rest.find(L'.');
        sep_len = 1;
    }
    if (at != std::wstring::npos) {
        std::wstring schema = rest.substr(0, at);
        tk_logger::write(tk_log_detail, "Getting schema for composed name");
        tk_logger::write(tk_log_detail, L"schema=%s", schema);
        return {schema, rest.substr(at + sep_len)};
    }
    tk_logger::write(tk_log_detail, "Prepare default schema for simple name (table only)");
    std::wstring schema = schema_pattern.empty() ? std::wstring(L"public") : schema_pattern;
    tk_logger::write(tk_log_detail, L"schema=%s", schema);
    return {schema, rest};
}

std::unique_ptr<udb_recordset> pgs_database::get_query(const std::wstring& query_name,
                                                       const std::wstring& select,
                                                       std::uint32_t options) {
    tk_logger::write(tk_log_entry, L"pgs_database::get_query([%s]=%s)", query_name, select);
    return std::make_unique<pgs_recordset>(*this, query_name, select, fk_cache, options);
}

std::unique_ptr<udb_recordset> pgs_database::get_table(const std::wstring& table,
                                                       std::uint32_t options) {
    tk_logger::write(tk_log_entry, L"pgs_database::get_table(%s)", table);
    if (!is_table_exist(table))
        throw tk_mail_assertion("pgs_db", 567);
    // Both pgs_no_indexes bits must be set to skip the lock check; a single bit still raises the
    // stored reason.
    if ((options & pgs_no_indexes) != pgs_no_indexes) {
        auto unlocked = unlocked_.find(list_key(table));
        if (unlocked != unlocked_.end())
            throw pgs_exception(unlocked->second);
    }
    return std::make_unique<pgs_recordset>(*this, table, fk_cache, options);
}

namespace {

// A named query read for its columns alone (LIMIT 0: no row is read).
std::string columns_only(const std::wstring& select) {
    // The newline before ")" keeps a trailing "-- note" in the user's text from commenting out the
    // closing parenthesis. "SELECT 1;" becomes "SELECT * FROM (SELECT 1 \n) AS q LIMIT 0".
    return "SELECT * FROM (" + pgs_subquery_text(tk_unicode_to_utf8(select)) + "\n) AS q LIMIT 0";
}

}  // namespace

// The privilege code is excluded before its class 42 can match. "42P01" gives true, "42501" gives
// false, and "08006" (class 08) gives false.
bool pgs_query_refusal(const std::string& sqlstate) {
    const std::string_view kind = std::string_view(sqlstate).substr(0, 2);
    if (sqlstate == "42501")
        return false;
    return kind == "42" || kind == "22" || kind == "21" || kind == "54" || sqlstate == "0A000" ||
           sqlstate == "25006";
}

namespace {

// The server quotes the statement it was sent where its error has a
// position ("LINE 1: SELECT * FROM (SELECT ... " and a caret under the
// place): for a query's test that is the test's own statement around the
// user's, and a caret that reads as a fault of the text at that place. The
// quote is left out; the server's words stay.
std::string without_statement_quote(const std::string& text) {
    // The caret ends the quote: the text, or the next field of the
    // message ("DETAIL: ..."), follows it.
    static const std::regex quote(R"(\s*LINE [0-9]+: [\s\S]*?\s\^(?=\s*$|\s+[A-Z]+:))");
    // The match is non-greedy from "LINE n:" to the first caret preceded by a blank, so each quote
    // is cut separately, and every occurrence is removed. Text before the first "LINE" stays as it
    // was.
    return std::regex_replace(text, quote, "");
}

// A failure of a query's test, in words that tell the user's query: a lost
// connection is told as lost while the query was tested.
class query_test_failure : public pgs_exception {
  public:
    explicit query_test_failure(const pgs_exception& e)
        : pgs_exception(without_statement_quote(e.message()), e.level(), true) {}
};

class query_test_lost : public pgs_lost_exception {
  public:
    // The copy keeps everything of the lost exception except the message, which is replaced with
    // wording about the test.
    explicit query_test_lost(const pgs_lost_exception& e, const std::string& server_words)
        : pgs_lost_exception(e) {
        message_ = "The connection to the PostgreSQL server was lost while the query was tested" +
                   (server_words.empty() ? std::string() : ": " + server_words);
    }
};

}  // namespace

bool pgs_database::test_query(const std::wstring& statement) {
    tk_logger::write(tk_log_entry, L"pgs_database::test_query(%s)", statement);
    constexpr std::string_view context = "Cannot test the query";
    try {
        return pgs_guard(context, [&] {
            // Read only, and through the extended protocol, which takes
            // exactly one statement: the text cannot end the transaction and
            // write.
            pgs_engine& engine = pgs_engine::instance();
            // The read transaction is local to the lambda, so it is closed before any exception
            // reaches the handlers below.
            pgs_read_work read(engine, "test_query");
            pqxx::dbtransaction& w = read.work();
            try {
                // LIMIT 0: the statement is planned (names, types, constant
                // expressions) but no row is read, so a query over a big
                // table answers at once; a lock another session holds on a
                // table it reads ends the test as it ends the run's check.
                pgs_bounded_query_read(engine, w, "the query",
                                       [&] { w.exec_params(columns_only(statement)); });
            } catch (const pqxx::sql_error& e) {
                // A connection found lost is rethrown even when its SQLSTATE looks like a refusal,
                // so it surfaces as lost and not as a rejected query.
                if (!pgs_query_refusal(e.sqlstate()) || engine.is_lost())
                    throw;
                tk_logger::write(tk_log_entry, "test_query: refused: %s", e.what());
                // This false is the lambda's result, and pgs_guard hands it back as test_query's
                // answer.
                return false;
            }
            return true;
        });
    } catch (const pgs_lost_exception& e) {
        // Told as every lost connection ("The connection ... was lost:
        // Cannot test the query: <the server's words>"): the words are
        // kept, in a sentence of the test's own.
        std::string words = without_statement_quote(e.message());
        // Each lead is cut only if the remaining text starts with it, in this order. "The
        // connection to the PostgreSQL server was lost: Cannot test the query: terminating
        // connection" is reduced to "terminating connection".
        for (const std::string_view lead :
             {std::string_view("The connection to the PostgreSQL server was lost"),
              std::string_view(": "), context, std::string_view(": ")})
            if (words.starts_with(lead))
                words.erase(0, lead.size());
        throw query_test_lost(e, words);
    } catch (const pgs_exception& e) {
        throw query_test_failure(e);
    }
}

// Only three SQLSTATEs count as refusals here: 42601, 0A000 and 25006. Everything else, such as an
// undefined column, is logged and left to the run. The refusal is raised only after the guarded
// block, and its read transaction, have ended.
void pgs_database::check_query(const std::wstring& name, const std::wstring& select) {
    tk_logger::write(tk_log_entry, L"pgs_database::check_query([%s]=%s)", name, select);
    std::string refusal;
    pgs_guard("Cannot check query " + tk_wstring_to_string(name), [&] {
        pgs_engine& engine = pgs_engine::instance();
        pgs_read_work read(engine, "check_query");
        pqxx::dbtransaction& w = read.work();
        try {
            // The extended protocol refuses a second statement (one that
            // would close the wrapping parenthesis, COMMIT and write), and
            // a data-modifying WITH is refused inside a subquery. LIMIT 0:
            // no row is read. A lock the query waits for ends the check as
            // it would end the run's read of the query.
            pgs_bounded_query_read(engine, w, "query " + tk_wstring_to_string(name),
                                   [&] { w.exec_params(columns_only(select)); });
        } catch (const pqxx::sql_error& e) {
            const std::string state = e.sqlstate();
            // Syntax errors (a second statement among them), features not
            // allowed there, and writes a read-only transaction refuses.
            if (state == "42601" || state == "0A000" || state == "25006") {
                refusal = e.what();
                // Trailing blanks are trimmed and line breaks turned into spaces, so the server's
                // multi-line message fits into the one-line exception text.
                while (!refusal.empty() && std::isspace(static_cast<unsigned char>(refusal.back())))
                    refusal.pop_back();
                for (char& c : refusal)
                    if (c == '\n' || c == '\r')
                        c = ' ';
            } else {
                tk_logger::write(tk_log_entry, "check_query: left to the run: %s", e.what());
            }
        }
    });
    if (!refusal.empty())
        throw tk_exception("Query " + tk_wstring_to_string(name) +
                               " is refused: it must be one SELECT statement that only reads (" +
                               refusal + ")",
                           tk_level_stop);
}

// The lower-cased full name, for example "public.orders" for "Orders", is the name the list is
// checked and opened under. source_table keeps the caller's spelling.
std::unique_ptr<udb_recordset> pgs_database::create_table(const std::wstring& table,
                                                          const udb_schema& schema,
                                                          const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, L"pgs_database::create_table(%s)", table);
    tk_logger::write(tk_log_detail, "Seed=%d, increment=%d", schema.seed, schema.increment);
    std::wstring full = get_full_name(table);
    if (!pgs_engine::instance().case_sensitive)
        tk_wstring::to_lower(full);
    if (is_table_exist(full)) {
        if (!(mode & udb_mode_append))
            throw tk_mail_assertion("pgs_db", 472);
        tk_logger::write(tk_log_entry, L"Table '%s' exists, just open it", table);
        auto rs = get_table(full, 8);
        static_cast<pgs_recordset&>(*rs).source_table = table;
        return rs;
    }
    tk_logger::write(tk_log_detail, L"Table '%s' is not exist, create it", table);
    pgs_schema_initializer init(table, schema, indexes);
    init.build_schema(*this);
    // Registration must come before get_table below, because get_table treats a name missing from
    // the list as an internal error.
    add_full_name1(table);
    // The column renames made while building the schema are passed both to the index builder and
    // to names_map, so keys and later lookups use the renamed columns.
    const t_names_map renames = init.renames();
    if (!indexes.empty()) {
        pgs_indexes_initializer keys(table, init.schema(), indexes, renames);
        keys.build_indexes(*this);
        // A line already in reports_ is not added again, so the same index message from several
        // tables shows once.
        for (const auto& line : keys.reports())
            if (std::find(reports_.begin(), reports_.end(), line) == reports_.end())
                reports_.push_back(line);
    } else {
        tk_logger::write(tk_log_entry, "indexes.size()=0");
    }
    names_map.add_fn_map(table, renames);
    auto rs = get_table(full, 2);
    static_cast<pgs_recordset&>(*rs).source_table = table;
    return rs;
}

// The notice collector is attached before the transaction starts, so notices raised during
// execution are caught. They are reported only after a successful commit; if execution or commit
// throws, none are added.
void pgs_database::run_write(const char* name, const std::string& statement) {
    pqxx::connection_base& conn = pgs_engine::instance().conn();
    pgs_notice_collector notices(conn);
    pgs_write_work w(conn, name);
    // Through the extended protocol: one statement, a second one is refused.
    w.work.exec_params(statement);
    w.commit();
    for (const auto& notice : notices.notices) {
        tk_logger::write(tk_log_milestone, "Server notice: %s", notice);
        reports_.push_back(tk_utf8_to_unicode(notice));
    }
}

std::vector<std::wstring> pgs_database::take_reports() {
    // std::exchange hands back the gathered lines and leaves reports_ empty in one step.
    return std::exchange(reports_, {});
}

std::unique_ptr<udb_recordset> pgs_database::query(const std::wstring& statement) {
    tk_logger::write(tk_log_entry, L"pgs_database::query(%s)", statement);
    run_write("run_query", tk_unicode_to_utf8(statement));
    // Statements run here produce no rows to read, so no recordset is ever returned.
    return nullptr;
}

void pgs_database::create_schema(const std::wstring& schema) {
    tk_logger::write(tk_log_entry, L"pgs_database::create_schema(%s)", schema);
    // The comparison ignores case, so "Public" is skipped as well.
    if (tk_wstring::compare_nocase(schema, L"public") == 0) {
        tk_logger::write(tk_log_entry, "Skip 'public' schema");
        return;
    }
    try {
        query(L"CREATE SCHEMA IF NOT EXISTS " + pgs_quote_column(schema));
    } catch (const tk_exception&) {
        throw;
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_entry, "ERROR: %s", pgs_one_line(e.what()));
        throw pgs_exception("Cannot create schema: " + tk_unicode_to_utf8(schema) + ": " +
                            pgs_one_line(e.what()));
    }
}

bool pgs_database::delete_tab(const std::wstring& table) {
    tk_logger::write(tk_log_entry, L"pgs_database::delete_tab(%s)", table);
    std::wstring n = table;
    if (!pgs_engine::instance().case_sensitive) {
        tk_logger::write(tk_log_detail, "'case sensitive' is OFF, make table name lowercase");
        tk_wstring::to_lower(n);
    }
    // n is already folded, so the quoted name in the DROP matches the folded spelling used in the
    // list.
    const std::wstring statement = L"DROP TABLE IF EXISTS " + get_safe_name(n) + L" CASCADE";
    tk_logger::write(tk_log_entry, L"query=%s", statement);
    const std::size_t reported = reports_.size();
    try {
        run_write("drop_table", tk_unicode_to_utf8(statement));
    } catch (const tk_exception&) {
        throw;
    } catch (const std::exception& e) {
        throw pgs_exception("Cannot drop table: " + tk_unicode_to_utf8(n) + ": " +
                            pgs_one_line(e.what()));
    }
    for (std::size_t i = reported; i < reports_.size(); ++i)
        reports_[i] = L"Table " + n + L": " + reports_[i];
    // Reached only after a successful drop, so a failure leaves the list untouched.
    return udb_database::delete_tab(get_full_name(n));
}

void pgs_database::create_views(const std::map<std::wstring, std::wstring>& views) {
    tk_logger::write(tk_log_entry, "pgs_database::create_views");
    std::vector<std::wstring> names;
    for (const auto& [name, text] : views)
        names.push_back(name);
    // The validator starts with every view name, so a generated safe name cannot collide with
    // another view, and each new safe name is added as it is made.
    pgs_tn_validator validator(names, {});
    // Views are created in name order (the map's order), so a view that reads another view later
    // in that order fails; it is reported and the loop goes on.
    for (const auto& [name, text] : views) {
        tk_logger::write(tk_log_detail, L"Processing '%s'", name);
        tk_logger::write(tk_log_detail, L"\t'%s'", text);
        if (!begins_with_select(text)) {
            tk_logger::write(tk_log_entry, "Skip non-select query");
            continue;
        }
        try {
            std::wstring view_name = name;
            if (!validator.is_acceptable(name)) {
                view_name = validator.get_safe_name(name);
                names_map.add_tn_mapping(name, view_name);
                tk_logger::write(tk_log_entry, L"Store generated view name '%s'", view_name);
                validator.add_existing_name(view_name);
            }
            query(L"CREATE OR REPLACE VIEW " + pgs_engine::instance().make_name(view_name) +
                  L" AS " + text);
        } catch (const std::exception& e) {
            tk_logger::write(tk_log_entry, "Error while creating view:\n%s\n",
                             pgs_one_line(e.what()));
            reports_.push_back(L"View '" + name + L"': " +
                               tk_utf8_to_unicode(pgs_one_line(e.what())));
        }
    }
}

void pgs_database::create_relationships(const std::vector<udb_relationship>& fks) {
    tk_logger::write(tk_log_entry, "pgs_database::create_relationships");
    const pgs_engine& engine = pgs_engine::instance();
    for (const auto& fk : fks) {
        tk_logger::write(tk_log_detail, L"Processing '%s'", fk.name);
        // Table and column names are taken through names_map, so a key refers to the names the
        // tables and columns were actually created under.
        const std::wstring holder = names_map.get_tn_mapped_name(fk.fk_table, true);
        const std::wstring referenced = names_map.get_tn_mapped_name(fk.pk_table, true);
        std::wstring statement = L"ALTER TABLE " + engine.make_name(holder) + L" ADD CONSTRAINT " +
                                 pgs_quote_column(fk.name) + L" FOREIGN KEY (";
        for (std::size_t i = 0; i < fk.fk_fields.size(); ++i) {
            if (i)
                statement += L", ";
            statement +=
                pgs_quote_column(names_map.get_fn_mapped_name(holder, fk.fk_fields[i], true));
        }
        statement += L") REFERENCES " + engine.make_name(referenced) + L"(";
        for (std::size_t i = 0; i < fk.pk_fields.size(); ++i) {
            if (i)
                statement += L", ";
            statement +=
                pgs_quote_column(names_map.get_fn_mapped_name(referenced, fk.pk_fields[i], true));
        }
        statement += L")";
        try {
            // A rule that fk_rule_clause rejects is reported, and the key is skipped before any
            // statement reaches the server.
            statement += fk_rule_clause(fk.rule);
        } catch (const tk_exception& e) {
            reports_.push_back(L"Foreign key '" + fk.name + L"' of " + holder + L": " +
                               tk_utf8_to_unicode(e.message()));
            continue;
        }
        try {
            // For holder "orders" with ("cust_id") referencing "customers"("id") the text reads
            // ALTER TABLE <orders> ADD CONSTRAINT <name> FOREIGN KEY (<cust_id>) REFERENCES
            // <customers>(<id>), followed by the rule clause.
            query(statement);
        } catch (const std::exception& e) {
            tk_logger::write(tk_log_entry, "Cannot create foreign key:%s", pgs_one_line(e.what()));
            reports_.push_back(L"Cannot create foreign key: '" + fk.name + L"' of " + holder +
                               L": " + tk_utf8_to_unicode(pgs_one_line(e.what())));
        }
    }
}

pgs_dump_options::pgs_dump_options() {
    tk_logger::write(tk_log_entry, "pgs_dump_options::ctor1");
}
