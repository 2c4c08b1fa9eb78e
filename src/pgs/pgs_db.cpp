#include "pgs/pgs_db.hpp"

#include <cctype>

#include <pqxx/pqxx>

#include "pgs/pgs_engine.hpp"
#include "pgs/pgs_recs.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// User tables: ordinary and partitioned tables (a partition is read through
// its parent, so it is not listed), outside the system schemas, which hold
// catalogs and password hashes.
constexpr const char* user_tables_sql = R"(
SELECT n.nspname, c.relname
  FROM pg_class c
  JOIN pg_namespace n ON n.oid = c.relnamespace
 WHERE c.relkind IN ('r', 'p')
   AND NOT c.relispartition
   AND n.nspname <> 'information_schema'
   AND n.nspname <> 'pg_catalog'
   AND n.nspname NOT LIKE 'pg\_toast%'
   AND n.nspname NOT LIKE 'pg\_temp%')";

}  // namespace

std::string pgs_subquery_text(std::string_view sql) {
    std::string out(sql);
    std::vector<std::size_t> semicolons;
    bool code_after = false;  // significant text after the last semicolon seen
    for (std::size_t i = 0; i < out.size();) {
        char c = out[i];
        if (c == '-' && i + 1 < out.size() && out[i + 1] == '-') {
            std::size_t end = out.find('\n', i);
            i = end == std::string::npos ? out.size() : end;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            int depth = 1;  // PostgreSQL's block comments nest
            i += 2;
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
            i = end == std::string::npos ? out.size() : end + 1;
            code_after = true;
        } else if (c == '$') {
            std::size_t close = out.find('$', i + 1);
            std::string_view tag =
                close == std::string::npos ? "" : std::string_view(out).substr(i, close - i + 1);
            bool is_tag = !tag.empty();
            for (std::size_t k = 1; k + 1 < tag.size(); ++k) {
                unsigned char t = static_cast<unsigned char>(tag[k]);
                if (!(std::isalnum(t) || t == '_' || t >= 0x80) || (k == 1 && std::isdigit(t)))
                    is_tag = false;
            }
            if (is_tag) {
                std::size_t end = out.find(tag, close + 1);
                i = end == std::string::npos ? out.size() : end + tag.size();
            } else {
                ++i;
            }
            code_after = true;
        } else if (c == ';') {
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

bool pgs_base_db::is_table_exist(const std::wstring& table) {
    tk_logger::write(tk_log_detail, L"pgs_base_db::is_table_exist(%s)", table);
    std::wstring n = table;
    if (!pgs_engine::instance().case_sensitive) {
        tk_logger::write(tk_log_detail, "Case-sensitive is OFF, make table name lowercase");
        tk_wstring::to_lower(n);
    }
    return udb_database::is_table_exist(n);
}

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

pgs_database::pgs_database(const std::wstring& name_, const std::wstring& schema_pattern_,
                           std::uint32_t mode_)
    : pgs_base_db(name_, mode_), schema_pattern(schema_pattern_) {
    tk_logger::write(tk_log_entry, L"pgs_database::ctor2(%s,%s)", name_, schema_pattern_);
    read_table_list();
}

pgs_database::~pgs_database() = default;

void pgs_database::read_table_list() {
    tk_logger::write(tk_log_entry, "pgs_database::get_schema_info #2");
    tk_logger::write(tk_log_entry, L"schema_pattern=%s", schema_pattern);
    pgs_guard("Cannot read the list of tables", [&] {
        pqxx::work w(pgs_engine::instance().conn(), "get_tables");
        pqxx::result r;
        if (schema_pattern.empty()) {
            r = w.exec(std::string(user_tables_sql) + "\n ORDER BY n.nspname, c.relname");
        } else {
            r = w.exec_params(std::string(user_tables_sql) +
                                  "\n   AND n.nspname = $1\n ORDER BY n.nspname, c.relname",
                              tk_unicode_to_utf8(schema_pattern));
        }
        for (const auto& row : r)
            add_full_name2(tk_utf8_to_unicode(row[0].c_str()), tk_utf8_to_unicode(row[1].c_str()));
    });
}

void pgs_database::add_full_name2(const std::wstring& schema, const std::wstring& table) {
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
        for (int n = 2; full_names.count(full); ++n)
            full = quoted + L"#" + std::to_wstring(n);
        tk_logger::write(tk_log_detail, L"full_name taken, listed as %s", full);
    }
    table_names.push_back(full);
    tk_logger::write(tk_log_detail, L"sname=%s, tname=%s", schema, table);
    full_names.try_emplace(full, schema, table);
}

void pgs_database::get_schema_info(std::vector<std::wstring>& schemas) {
    tk_logger::write(tk_log_entry, "pgs_database::get_schema_info #1");
    pgs_guard("Cannot read the list of schemas", [&] {
        pqxx::work w(pgs_engine::instance().conn(), "get_schemas");
        auto r = w.exec("SELECT DISTINCT nspname FROM (" + std::string(user_tables_sql) +
                        "\n) AS t\n ORDER BY nspname");
        for (const auto& row : r) {
            tk_logger::write(tk_log_detail, "got schema: %s", row[0].c_str());
            schemas.push_back(tk_utf8_to_unicode(row[0].c_str()));
        }
    });
}

bool pgs_database::is_schema_exist(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"pgs_database::is_schema_exist(%s)", name);
    return pgs_guard("Cannot read the list of schemas", [&] {
        pqxx::work w(pgs_engine::instance().conn(), "is_schema_exist");
        return !w.exec_params("SELECT 1 FROM pg_namespace WHERE nspname = $1",
                              tk_unicode_to_utf8(name))
                    .empty();
    });
}

std::pair<std::wstring, std::wstring> pgs_database::split_name(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, L"pgs_database::split_name(%s)", name);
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
    return std::make_unique<pgs_recordset>(*this, table, fk_cache, options);
}

bool pgs_database::test_query(const std::wstring& statement) {
    tk_logger::write(tk_log_entry, L"pgs_database::test_query(%s)", statement);
    try {
        // Read only, and through the extended protocol, which takes exactly
        // one statement: the text cannot end the transaction and write.
        pqxx::read_transaction w(pgs_engine::instance().conn(), "test_query");
        // LIMIT 0: the statement is planned (names, types, constant
        // expressions) but no row is read, so a query over a big table
        // answers at once.
        w.exec_params("SELECT * FROM (" + pgs_subquery_text(tk_unicode_to_utf8(statement)) +
                      "\n) AS q LIMIT 0");
        return true;
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_entry, "test_query failed: %s", e.what());
        return false;
    }
}

void pgs_database::check_query(const std::wstring& name, const std::wstring& select) {
    tk_logger::write(tk_log_entry, L"pgs_database::check_query([%s]=%s)", name, select);
    std::string refusal;
    pgs_guard("Cannot check query " + tk_wstring_to_string(name), [&] {
        pqxx::read_transaction w(pgs_engine::instance().conn(), "check_query");
        try {
            // The extended protocol refuses a second statement (one that
            // would close the wrapping parenthesis, COMMIT and write), and
            // a data-modifying WITH is refused inside a subquery. LIMIT 0:
            // no row is read.
            w.exec_params("SELECT * FROM (" + pgs_subquery_text(tk_unicode_to_utf8(select)) +
                          "\n) AS q LIMIT 0");
        } catch (const pqxx::sql_error& e) {
            const std::string state = e.sqlstate();
            // Syntax errors (a second statement among them), features not
            // allowed there, and writes a read-only transaction refuses.
            if (state == "42601" || state == "0A000" || state == "25006") {
                refusal = e.what();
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

std::unique_ptr<udb_recordset> pgs_database::create_table(const std::wstring&, const udb_schema&,
                                                          const udb_indexes&) {
    throw tk_mail_assertion("pgs_db", 231);
}

pgs_dump_options::pgs_dump_options() {
    tk_logger::write(tk_log_entry, "pgs_dump_options::ctor1");
}
