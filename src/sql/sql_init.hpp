#pragma once
// The body of one CREATE TABLE statement: one clause per column and one per
// key, within what the destination server accepts. Shared by the server
// writer and the dump writer.
//
// Use in this order: the schema initializer, then the indexes initializer,
// then the column clauses, then the key clauses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "udb/udb_db.hpp"
#include "udb/udb_names.hpp"
#include "udb/udb_vali.hpp"

class sql_schema_initializer {
  public:
    // Keeps references to every argument; `auto_column` receives the name
    // of the AUTO_INCREMENT column when the clauses are built.
    sql_schema_initializer(const std::wstring& table, const udb_schema& source,
                           const udb_indexes& indexes, std::wstring& auto_column);
    ~sql_schema_initializer();
    sql_schema_initializer(const sql_schema_initializer&) = delete;
    sql_schema_initializer& operator=(const sql_schema_initializer&) = delete;

    void get_init_chunks(std::vector<std::wstring>& chunks);

    static bool can_have_auto_num(const t_ftd* column);
    // False for an auto-increment column, and for a column of a TEXT or
    // BLOB type when the engine's text_defaults leave its default out.
    static bool can_have_def_value(const t_ftd* column);

    // One message for each column whose default value the clauses leave
    // out (the server cannot hold it); for the caller to report with the
    // table. A default that is an expression is only logged.
    const std::vector<std::wstring>& left_out_defaults() const noexcept { return left_out_; }

    // The columns under their final names, in source order.
    udb_schema& schema() noexcept { return schema_; }
    // Source name -> new name of every renamed column.
    t_names_map renames() const;

  private:
    std::wstring table_;
    udb_schema schema_{1};
    std::wstring& auto_column_;
    const udb_indexes& indexes_;
    std::unique_ptr<udb_validator> validator_;
    const udb_schema& source_;
    std::vector<std::wstring> left_out_;
};

class sql_indexes_initializer {
  public:
    // `schema` is the schema initializer's; the columns keep their types: a
    // key takes a TEXT or BLOB column, or columns too wide together, by
    // prefixes, or as a hash key where the server has one. Index names the
    // server refuses (PRIMARY, in any case) get a safe name; a column named
    // twice in a key is named once. `auto_column` is read when the clauses
    // are built.
    sql_indexes_initializer(udb_schema& schema, const udb_indexes& source,
                            const std::wstring& auto_column, const t_names_map& renames);
    ~sql_indexes_initializer();
    sql_indexes_initializer(const sql_indexes_initializer&) = delete;
    sql_indexes_initializer& operator=(const sql_indexes_initializer&) = delete;

    // One clause per key the server takes, and an INDEX on the
    // AUTO_INCREMENT column when no key starts with it (the server wants
    // one). A key that cannot be kept exactly is kept as well as the server
    // allows: a primary or unique key too long for the key length limit
    // becomes a unique hash key (MariaDB 10.4), else a non-unique index
    // over prefixes of its text columns (and only its first 16 columns).
    void get_init_chunks(std::vector<std::wstring>& chunks);

    // One message for each key that was not created, or not created as it
    // was (a primary key made unique, a unique key whose uniqueness the
    // server does not enforce); for the caller to report with the table.
    const std::vector<std::wstring>& dropped_keys() const noexcept { return dropped_; }

    // Longest key of the table engine in bytes (InnoDB 3072, MyISAM 1000).
    static std::uint32_t key_byte_limit();

  private:
    // An index name not yet in use, made from `wanted`, and recorded.
    std::wstring new_name(const std::wstring& wanted);

    udb_indexes indexes_;
    const std::wstring& auto_column_;
    udb_schema& schema_;
    const t_names_map& renames_;
    std::unique_ptr<udb_validator> validator_;
    std::vector<std::wstring> dropped_;
};

// Bytes of the column in a key as the server counts them against its key
// length limit: a VARCHAR without its length bytes, a character as 4 bytes
// under the new rules (as 1 under the old ones). The declared width of a
// text or binary column, whatever its MySQL type.
std::uint32_t sql_key_width(const t_ftd& column, bool old_rules);
// The column's MySQL type is a TEXT or BLOB type, which a key takes by a
// prefix only (or whole in a hash key).
bool sql_is_long_type(const t_ftd& column);

// The clauses of a whole table, built in the order above.
struct sql_table_definition {
    udb_schema columns{1};
    t_names_map renames;
    std::vector<std::wstring> column_clauses;
    std::vector<std::wstring> index_clauses;
    std::vector<std::wstring> dropped_keys;
    std::vector<std::wstring> left_out_defaults;
    // The columns of the primary and unique keys asked for.
    std::vector<std::wstring> unique_columns;
    // The first id of the AUTO_INCREMENT column: the source schema's seed,
    // 1 when the table has no such column.
    std::int64_t auto_increment_start = 1;
    // The table engine the table is created with: the one asked for, or
    // MyISAM when InnoDB cannot hold the table (see sql_fit_row_size).
    std::wstring engine;

    // "  clause" joined by "," + line_end.
    std::wstring body(const std::wstring& line_end) const;
    // The table option " AUTO_INCREMENT=n" when the ids start above 1, so
    // that ids the source had handed out (rows since deleted) are not
    // given again; else empty.
    std::wstring auto_increment_option() const;
};
// `table_engine` is the engine the caller asks for (empty: the engine's
// configured one); the definition may name another (see `engine`). A table
// no engine holds raises level 0 naming the table, before any clause is used.
sql_table_definition sql_build_table_definition(const std::wstring& table, const udb_schema& source,
                                                const udb_indexes& indexes,
                                                const std::wstring& table_engine = {});

// Row-size limits of the new rules (utf8mb4, 4 bytes a character).
inline constexpr std::uint32_t sql_max_row_bytes = 65535;  // every engine, BLOBs apart
// InnoDB's record on a 16 KiB page: about half the page, the server's
// "Row size too large (> 8126)".
inline constexpr std::uint32_t sql_innodb_row_bytes = 8126;
// InnoDB holds 1017 columns on MySQL, 1016 on MariaDB (a hidden one counts).
inline constexpr std::size_t sql_innodb_max_columns = 1016;
inline constexpr std::size_t sql_myisam_max_columns = 4096;

// Fits the columns into the row of `table_engine` (InnoDB, DYNAMIC rows, or
// MyISAM): while the row is over 65,535 bytes, or over InnoDB's in-row
// limit, the widest VARCHAR column outside every key becomes TEXT (its
// values are unchanged; a TEXT column is kept off the row). Gives the engine
// that holds the table: MyISAM when InnoDB cannot (more than 1,016 columns,
// or fixed-size columns alone over its in-row limit). `key_columns` are the
// final names of the columns any key uses. Raises level 0 naming the table
// when no engine holds it; `schema` may then hold TEXT types already.
// Does nothing under the old rules.
std::wstring sql_fit_row_size(const std::wstring& table, udb_schema& schema,
                              const std::vector<std::wstring>& key_columns,
                              const std::wstring& table_engine);
