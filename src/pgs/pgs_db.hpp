#pragma once
// One PostgreSQL source database opened for a schema (or every user schema):
// its table list, its recordsets, and the names across schemas.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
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

    // "public." + the name when it has no dot, else the name unchanged.
    std::wstring get_full_name(const std::wstring& table) const;
    // The name as the statements write it: public."t" for a plain name,
    // "s"."t" for s.t (lower-cased unless the engine is case-sensitive).
    std::wstring get_safe_name(const std::wstring& table) const;
    // Registers a table this side created: its full name (lower-cased
    // unless the engine is case-sensitive) joins the table list and
    // full_names (an existing entry stays).
    void add_full_name1(const std::wstring& table);

    // The full name the table `table` of schema `schema` is listed under
    // (the pair compared exactly; ignoring letter case too unless the
    // engine is case-sensitive); empty when the list does not hold it. A
    // dot in either name splits nothing: "a.b".c and a."b.c" are two
    // tables.
    std::wstring listed_name(const std::wstring& schema, const std::wstring& table) const;
    // The full name that `name` reaches in the list: a full name the list
    // holds, else a name written as PostgreSQL quotes it, "schema"."table",
    // whichever full name that table is listed under; empty for neither.
    std::wstring find_listed(const std::wstring& name) const;
    // The full name a selected table `key` reaches: under a schema, that
    // schema's table of that name (listed_name); without one, the full name
    // or quoted name `key` (find_listed). Empty when the list lacks it.
    std::wstring find_entry(const std::wstring& schema, const std::wstring& key) const {
        return schema.empty() ? find_listed(key) : listed_name(schema, key);
    }

    // Full name (compared exactly) -> (schema, table) as the catalog gave them.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> full_names;

  protected:
    // Lists the table under `full` unless that full name is taken; false
    // when it is.
    bool remember(const std::wstring& full, const std::wstring& schema, const std::wstring& table);

  private:
    // (schema, table) -> the full name it is listed under.
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> listed_;
};

class pgs_database : public pgs_base_db {
  public:
    // Reads the table list at once; raises pgs_exception.
    pgs_database(const std::wstring& name, const std::wstring& schema_pattern, std::uint32_t mode);
    ~pgs_database() override;

    // A query recordset over one SELECT statement; raises pgs_exception.
    std::unique_ptr<udb_recordset> get_query(const std::wstring& name, const std::wstring& select,
                                             std::uint32_t options) override;
    // A table recordset; a table not in the list is an internal error. A
    // table that begin_snapshot could not lock raises pgs_exception with
    // the reason, unless it is opened for its columns alone (both
    // pgs_no_indexes bits set).
    std::unique_ptr<udb_recordset> get_table(const std::wstring& table,
                                             std::uint32_t options) override;
    // Takes the run's snapshot with a lock on each listed table (names as
    // get_table takes them; names not in the list are left out), see
    // pgs_engine::begin_snapshot; it ends with this database. Raises
    // pgs_exception.
    void begin_snapshot(const std::vector<std::wstring>& tables);
    // What the relation `table` of schema `schema` is when it is no table
    // the list holds but a view, a materialized view or a foreign table ("a
    // materialized view"); empty for anything else. Never raises.
    std::wstring relation_kind(std::wstring schema, std::wstring table);
    // Appends the user schemas that hold tables, by name.
    void get_schema_info(std::vector<std::wstring>& schemas) override;
    // A schema of exactly that name exists in the database (whether or not
    // it holds tables). Raises pgs_exception.
    bool is_schema_exist(const std::wstring& name);
    // The statement, as one SELECT that only reads, is planned without
    // error on the server; it is wrapped in LIMIT 0, so no row is read and
    // an error that only a row's values raise does not show. False when
    // the server refuses the query itself (pgs_query_refusal); any other
    // failure raises pgs_exception in its own words: a lock another session
    // holds on a table it reads, waited for as the run's check waits
    // (lock_timeout_ms), a lost connection, a missing privilege.
    bool test_query(const std::wstring& statement) override;
    // Refuses, with a tk_exception (tk_level_stop) naming the query and
    // giving the server's message, a query text that is not one SELECT
    // that only reads: a second statement, a data-modifying WITH, a syntax
    // error. Nothing of the query runs (its columns are described, no row
    // is read), in a read-only transaction. Other errors of the query (a
    // missing column) are left to the run; a lock another session holds on
    // a table it reads that does not end within the engine's
    // lock_timeout_ms raises pgs_exception naming the query. Raises
    // pgs_exception when the server cannot be asked.
    void check_query(const std::wstring& name, const std::wstring& select);
    // Creates the table from the neutral schema and index list (keys the
    // server refuses are reported, see take_reports) and returns its
    // writer; in append mode an existing table is opened instead (else an
    // existing table is an internal error: the caller drops or skips it
    // first). Column renames go into names_map under `table`. A refused
    // CREATE TABLE raises pgs_exception "Cannot create table: ...".
    std::unique_ptr<udb_recordset> create_table(const std::wstring& table, const udb_schema& schema,
                                                const udb_indexes& indexes) override;

    // Writing, when PostgreSQL is the destination. Each statement runs in
    // a transaction of its own and is committed at once. Notices of what
    // the server dropped along (DROP ... CASCADE) and the views and foreign
    // keys that could not be created are kept for the caller to report
    // (take_reports).

    // Creates the schema unless it exists (public is never sent). Raises
    // pgs_exception "Cannot create schema:..." with the server's message.
    void create_schema(const std::wstring& schema) override;
    // Creates or replaces each view whose text begins with SELECT, under a
    // safe name (recorded as a table rename) when PostgreSQL refuses its
    // own; a view that fails is reported and the next one follows.
    void create_views(const std::map<std::wstring, std::wstring>& views) override;
    // Drops the table, with what depends on it (reported), if the server
    // has it; true when the name was listed. Raises pgs_exception "Cannot
    // drop table: ..." and then leaves the list unchanged.
    bool delete_tab(const std::wstring& table) override;
    // Runs one statement (a second one is refused) and commits it; returns
    // no recordset. Raises the client library's error unchanged.
    std::unique_ptr<udb_recordset> query(const std::wstring& statement) override;
    // Adds each foreign key, its tables and columns under their renamed
    // names (exact lookups); a key that fails is reported and the next one
    // follows.
    void create_relationships(const std::vector<udb_relationship>& fks) override;
    // The reports kept so far, one line each; taking them empties the list.
    std::vector<std::wstring> take_reports();

    // Lists the catalog's table (schema, table) under "schema.table", or
    // under its quoted name when another table took that; returns the full
    // name it got.
    std::wstring add_full_name2(const std::wstring& schema, const std::wstring& table);
    // "schema.table", "\"schema\".\"table\"" or a plain table name (whose
    // schema is the pattern, else public) as (schema, table).
    std::pair<std::wstring, std::wstring> split_name(const std::wstring& name) const;

    std::wstring schema_pattern;

    // Runs one statement in the write transaction `name` and commits;
    // the server's notices join the reports. Raises the library's error.
    void run_write(const char* name, const std::string& statement);
    void add_report(std::wstring line) { reports_.push_back(std::move(line)); }

  private:
    void read_table_list();
    // The key of full_names for a name as get_table takes it.
    std::wstring list_key(const std::wstring& table) const;

    std::vector<std::wstring> reports_;
    // The partitioned tables of the list, by full name.
    std::set<std::wstring> partitioned_;
    // Tables the snapshot holds no lock on, by list key, with the reason.
    std::map<std::wstring, std::string> unlocked_;
    bool owns_snapshot_ = false;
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

// The server's SQLSTATE `sqlstate` says it refuses a query for its own
// text: its syntax, names or types (class 42, but for a missing privilege),
// a value it writes (class 22: a division by zero, a literal of no type's
// form), a subquery of more than one row where one is wanted, a limit of
// the statement's size, a feature it may not use there (a data-modifying
// WITH) or a write the read-only transaction blocks.
bool pgs_query_refusal(const std::string& sqlstate);
