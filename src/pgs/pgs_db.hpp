#pragma once
// One PostgreSQL source database opened for a schema (or every user schema):
// its table list, its recordsets, and the names across schemas.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "udb/udb_db.hpp"

class pgs_base_db : public udb_database {
  public:
    pgs_base_db(std::wstring name, std::uint32_t mode);
    ~pgs_base_db() override;

    // The name (lower-cased first unless the engine is case-sensitive) is in
    // the table list.
    bool is_table_exist(const std::wstring& table) override;
    // The (schema, table) pair registered under that full name, as the
    // catalog spells them; ("public", the name) when it is not registered.
    std::pair<std::wstring, std::wstring> get_full_name_pair(const std::wstring& full_name) const;
    // "schema.table" (lower-cased unless the engine is case-sensitive) of a
    // registered full name; an unregistered name comes back unchanged. The
    // two differ for a table whose joined name another table took first: it
    // is registered under its quoted name, "schema"."table".
    std::wstring joined_name(const std::wstring& full_name) const;

    // Full name (compared exactly) -> (schema, table) as the catalog gave them.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> full_names;
};

class pgs_database : public pgs_base_db {
  public:
    // Reads the table list at once; raises pgs_exception.
    pgs_database(const std::wstring& name, const std::wstring& schema_pattern, std::uint32_t mode);
    ~pgs_database() override;

    // A query recordset over one SELECT statement; raises pgs_exception.
    std::unique_ptr<udb_recordset> get_query(const std::wstring& name, const std::wstring& select,
                                             std::uint32_t options) override;
    // A table recordset; a table not in the list is an internal error.
    std::unique_ptr<udb_recordset> get_table(const std::wstring& table,
                                             std::uint32_t options) override;
    // Appends the user schemas that hold tables, by name.
    void get_schema_info(std::vector<std::wstring>& schemas) override;
    // A schema of exactly that name exists in the database (whether or not
    // it holds tables). Raises pgs_exception.
    bool is_schema_exist(const std::wstring& name);
    // The statement, as one SELECT that only reads, is planned without
    // error on the server; it is wrapped in LIMIT 0, so no row is read and
    // an error that only a row's values raise does not show. Never raises.
    bool test_query(const std::wstring& statement) override;
    // Refuses, with a tk_exception (tk_level_stop) naming the query and
    // giving the server's message, a query text that is not one SELECT
    // that only reads: a second statement, a data-modifying WITH, a syntax
    // error. Nothing of the query runs (its columns are described, no row
    // is read), in a read-only transaction. Other errors of the query (a
    // missing column) are left to the run. Raises pgs_exception when the
    // server cannot be asked.
    void check_query(const std::wstring& name, const std::wstring& select);
    // Writing to PostgreSQL is not available: an internal error.
    std::unique_ptr<udb_recordset> create_table(const std::wstring& table, const udb_schema& schema,
                                                const udb_indexes& indexes) override;

    void add_full_name2(const std::wstring& schema, const std::wstring& table);
    // "schema.table", "\"schema\".\"table\"" or a plain table name (whose
    // schema is the pattern, else public) as (schema, table).
    std::pair<std::wstring, std::wstring> split_name(const std::wstring& name) const;

    std::wstring schema_pattern;

  private:
    void read_table_list();
};

// Options record of the PostgreSQL part; nothing reads it.
struct pgs_dump_options {
    pgs_dump_options();
    std::uint8_t flag1 = 1;
    std::uint8_t flag2 = 1;
    std::uint8_t flag3 = 0;
    std::uint8_t flag4 = 1;
    std::string text1;
    std::string text2;
};

// A user's SELECT made fit to be wrapped as a subquery, "(" + text + "\n)":
// semicolons that end it (followed only by blanks and comments) are
// blanked, so a pasted "SELECT 1;" or "SELECT 1; -- note" still works,
// while a second statement stays and makes the wrapped text fail.
std::string pgs_subquery_text(std::string_view sql);
