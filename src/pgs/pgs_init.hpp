#pragma once
// CREATE TABLE and its keys in a PostgreSQL database that receives
// converted data. Both builders live inside one create_table call.

#include <string>
#include <vector>

#include "pgs/pgs_types.hpp"
#include "udb/udb_db.hpp"

class pgs_database;

class pgs_schema_initializer {
  public:
    // Keeps references to `source` and `indexes`; decides each column's
    // final name (a name PostgreSQL refuses, or one an earlier column took
    // in another letter case, gets a safe name) and its NOT NULL (also
    // for an auto-increment column and a primary-key column).
    pgs_schema_initializer(const std::wstring& table, const udb_schema& source,
                           const udb_indexes& indexes);

    // Sends CREATE TABLE, then starts the auto-increment column's sequence
    // at the source's seed and step when they are not 1. A refused CREATE
    // TABLE raises pgs_exception "Cannot create table: ..." and nothing is
    // left; a refused sequence change is logged and the table stays.
    void build_schema(pgs_database& database);

    // The columns under their final names, in source order.
    const udb_schema& schema() const noexcept { return schema_; }
    // Source name -> name in the database (as created: lower-cased unless
    // the engine is case-sensitive) of every column whose name changed.
    t_names_map renames() const;
    const std::wstring& auto_column() const noexcept { return auto_column_; }

  private:
    std::wstring table_;
    udb_schema schema_{1};
    std::wstring auto_column_;
    pgs_fn_validator validator_;
    const udb_indexes& indexes_;
    const udb_schema& source_;
};

class pgs_indexes_initializer {
  public:
    // `schema` and `renames` are the schema initializer's. Index names go
    // through the engine's index-name validator; a column is found under
    // its new name (exact lookup). A plain index whose columns start
    // another kept index's is left out; primary and unique keys are always
    // kept.
    pgs_indexes_initializer(const std::wstring& table, const udb_schema& schema,
                            const udb_indexes& source, const t_names_map& renames);

    // Sends the primary key and the indexes, each on its own; a refused
    // one is reported (reports) and the next one follows.
    void build_indexes(pgs_database& database);
    // Any column PostgreSQL has a type for can be indexed.
    static bool can_be_part_of_index(const t_ftd& column);

    const udb_indexes& indexes() const noexcept { return indexes_; }
    // One line for each key that was not created.
    const std::vector<std::wstring>& reports() const noexcept { return reports_; }

  private:
    std::wstring table_;
    udb_indexes indexes_;
    const udb_schema& schema_;
    const t_names_map& renames_;
    std::vector<std::wstring> reports_;
};
