#pragma once
// One database on the MySQL server, opened or created through sql_engine.
// Every statement of the database goes through the engine's connection as
// UTF-8; results are streamed and freed before the operation returns, so at
// most one result is open on the connection at a time.
//
// Table names follow the server's rule: with lower_case_table_names=0 (the
// default on Linux) `Orders` and `orders` are two tables and are compared
// exactly; otherwise case is ignored.

#include <mysql.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/sql_engine.hpp"
#include "sql/sql_recs.hpp"
#include "udb/udb_db.hpp"

// A swap refused its last step once the old table was gone: dropped by
// the swap of a referenced table, or by another session (`by_other`: the
// table was dropped or renamed during the run). The new rows stay in the
// replacement, under its own name.
class sql_dropped_exception : public sql_exception {
  public:
    sql_dropped_exception(const sql_exception& e, bool by_other_)
        : sql_exception(e.message(), e.code(), e.level()), by_other(by_other_) {}
    bool by_other;
};

class sql_database : public udb_database {
  public:
    // Reads the table list (its errors propagate) and, unless `mode` has
    // udb_mode_no_views, the views (an error there is only logged). The
    // database must already be the connection's current one.
    sql_database(const std::wstring& name, MYSQL* connection, std::uint32_t mode);
    ~sql_database() override;

    // Defined with the table writer (sql_tab.cpp). create_table sends one
    // CREATE TABLE built from the source columns and keys, records the
    // column renames in names_map and returns a sql_table on the new table
    // (open mode 2). An existing table in append mode gets a writer at once
    // (open mode 8) and nothing is sent; outside append mode it is the
    // internal error ("sql_db", 371), on a read-only database ("sql_db",
    // 364). A refusal raises sql_exception and leaves the list unchanged.
    std::unique_ptr<udb_recordset> create_table(const std::wstring& table, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // A sql_table on a listed table (else the internal error "sql_db",
    // 121); `options` is its open mode.
    std::unique_ptr<udb_recordset> get_table(const std::wstring& table,
                                             std::uint32_t options) override;

    // A paged reader over a SELECT text.
    std::unique_ptr<udb_recordset> get_query(const std::wstring& name, const std::wstring& select,
                                             std::uint32_t options) override;
    // A second table beside the existing `table`, to take its place once
    // it holds every row: a leftover of replacement_name(table) is dropped,
    // then the table is created as create_table would create `table` (the
    // names map and the key reports name `table`) and its writer returned.
    // A refusal raises sql_exception; `table` is left as it was.
    std::unique_ptr<udb_recordset> create_replacement(const std::wstring& table,
                                                      const udb_schema& schema,
                                                      const udb_indexes& indexes);
    // Puts the replacement in the place of `table` with one RENAME TABLE
    // (`table` to its backup name, the replacement to `table`), then drops
    // the backup. A refused RENAME raises sql_exception and leaves both
    // tables as they were; a refused DROP leaves the backup beside the
    // table in place and a report naming it (take_reports).
    // A `referenced` table (is_referenced) is dropped instead, with foreign
    // key checks off, and the replacement renamed to its name, so that the
    // references of other tables name the new table; then the checks are
    // as they were. A refused DROP raises sql_exception and leaves both
    // tables; a RENAME refused after it raises sql_dropped_exception: the
    // old table is gone and the new rows stay under replacement_name.
    // Should `table` be gone (another session dropped or renamed it during
    // the run), the replacement is renamed to its name and the result is
    // false; a refusal of that RENAME raises sql_dropped_exception (by
    // another session). True when the replacement took the place of the
    // old table.
    bool swap_replacement(const std::wstring& table, bool referenced);
    // Drops the replacement of `table`; `table` stays. Empty when it is
    // gone (or was never there); else the server's words on why it stays,
    // which the caller reports (the next run's replacement of the table
    // drops it).
    std::wstring drop_replacement(const std::wstring& table) noexcept;
    // Whether a foreign key of another table (of any database) references
    // `table`: InnoDB moves such a reference with a RENAME TABLE, so the
    // table must be swapped as a referenced one. A failed look-up raises
    // sql_exception.
    bool is_referenced(const std::wstring& table);
    // Whether the server holds `table` now, whatever the list says (a
    // CREATE TABLE that failed partway may or may not have made it); empty
    // when the server cannot tell (its answer is another error). Never
    // raises.
    std::optional<bool> holds_table(const std::wstring& table) noexcept;
    // The names a replacement of `table` is created under and the old table
    // takes while they swap: a prefix and a hash of the name, so the same
    // table always gets the same names (a leftover of an ended run is found)
    // and they stay under 64 characters.
    static std::wstring replacement_name(const std::wstring& table);
    static std::wstring backup_name(const std::wstring& table);

    // DROP TABLE IF EXISTS ... CASCADE, then the name leaves the list.
    // Read-only database: the internal error ("sql_db", 470); a name not in
    // the list: ("sql_db", 471). A refusal raises sql_exception.
    bool delete_tab(const std::wstring& table) override;
    // Every row of the statement's result, or null for a statement without
    // rows. A refusal raises sql_exception.
    std::unique_ptr<udb_recordset> query(const std::wstring& statement) override;
    // Whether the server runs the statement; never raises.
    bool test_query(const std::wstring& statement) override;

    void init_tables();
    void init_views();

    // Sends the statement and returns its streaming result (null for none);
    // the caller tests the connection's error.
    sql_result_ptr do_query2(const std::wstring& statement);
    // Runs a statement the table writer built (UTF-8) and frees any result;
    // a refusal raises sql_exception.
    void query_append(const std::string& statement);

    MYSQL* connection() const noexcept { return mysql; }

    // Keys that create_table could not write, one message each ("table:
    // ..."), for the caller to report; taking them empties the list.
    std::vector<std::wstring> take_reports();

    // Receives the failure of one foreign key or view that the operation
    // goes on after: `context` names it ("Foreign key 'fk'", "View 'v'").
    // It may raise (the user's Abort) to end the operation.
    using reporter = std::function<void(const std::wstring& context, const tk_exception& e)>;
    // Without a reporter the failures join take_reports as "context: message".
    void set_reporter(reporter report) { report_ = std::move(report); }

    // Defined in sql_fk.cpp; the conversion run calls neither. Adds each
    // foreign key (source table and column names, translated through
    // names_map) as ALTER TABLE ... ADD [CONSTRAINT ...] FOREIGN KEY, with
    // foreign-key checks on, so rows without their referenced row refuse the
    // key; the session's previous check setting is back on every way out. A
    // name already taken by a foreign key of the database, or one the server
    // refuses, is written under a safe name. A key that cannot be added
    // (missing table, unknown rule text, the server's refusal, a table engine
    // that keeps no foreign keys) is reported with its name and the next key
    // follows. Nothing is done on a server before 3.23.44 or in append mode.
    // Raises only what the reporter raises.
    void create_relationships(const std::vector<udb_relationship>& fks) override;
    // Adds an index on the columns (destination names) of the table unless
    // one of its indexes starts with them; a refusal is only logged.
    void create_fk_index_if(const std::wstring& table, const std::vector<std::wstring>& columns);

    // Defined in sql_view.cpp; the conversion run calls neither. Creates
    // each view whose text begins with "select" as CREATE OR REPLACE VIEW,
    // a name the server refuses under a safe name recorded in names_map
    // before the texts that follow are rewritten. A view the server refuses
    // is reported with its name and the next follows. Raises only what the
    // reporter raises.
    void create_views(const std::map<std::wstring, std::wstring>& views) override;
    // The source text in MySQL syntax (see sql_refine_view_in).
    std::wstring refine_view_in(const std::wstring& text) const;

    // Named in the message of a foreign key that could not be added (the
    // dump writer's messages name the same address).
    std::wstring support_address = L"support@tarnwell.example";

    // One page query: SELECT * FROM the table (in `order` when not empty)
    // or FROM (the SELECT text) as temp___table, LIMIT offset,count.
    class sql_limited_query {
      public:
        sql_limited_query(sql_database& database, const std::wstring& text, std::int64_t offset,
                          std::int64_t count, bool is_query, const std::wstring& order = {});
        ~sql_limited_query();
        sql_limited_query(const sql_limited_query&) = delete;
        sql_limited_query& operator=(const sql_limited_query&) = delete;

        // Fills the page from place 0 with the rows of the result; every
        // other place becomes empty. A read error raises sql_exception.
        void store_to(sql_page* page);

        sql_result_ptr result;

      private:
        MYSQL* mysql_;
    };

  private:
    std::unique_ptr<udb_recordset> create_as(const std::wstring& table, const std::wstring& created,
                                             const udb_schema& schema, const udb_indexes& indexes);
    // DROP TABLE IF EXISTS `name`, whether listed or not; the name leaves
    // the list. A refusal raises sql_exception.
    void drop_leftover(const std::wstring& name);
    bool swap_referenced(const std::wstring& table, const std::wstring& created);
    // After a swap's statement on `table` was refused for a table that does
    // not exist: when `table` is the one missing (dropped or renamed by
    // another session), the replacement `created` takes its name. False
    // when `table` is there, so the refusal stands; a refused RENAME raises
    // sql_dropped_exception.
    bool take_name_of_gone(const std::wstring& table, const std::wstring& created);
    // Whether the server says that table `name` does not exist; a failure
    // for any other reason counts as found.
    bool is_missing(const std::wstring& name);

    MYSQL* mysql;
    std::vector<std::wstring> reports_;
    reporter report_;

    // Hands a failure to the reporter, or keeps it for take_reports.
    void report(const std::wstring& context, const tk_exception& e);
};
