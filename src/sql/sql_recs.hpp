#pragma once
// Reading rows back from a MySQL server: the paged reader of a table or a
// SELECT (sql_recordset), the in-memory result of one statement
// (sql_tmp_recordset), and their rows (sql_record of sql_field values).
//
// A column is binary when its character-set number is 63; the BINARY flag
// alone is not enough, since a text column with a binary collation carries
// it too. Text values keep every byte, NULs included.

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/sql_engine.hpp"
#include "udb/udb_db.hpp"

class sql_database;

// MySQL character-set number of binary strings.
inline constexpr unsigned sql_binary_charset = 63;

// The column's flags with the binary bit set exactly when the column holds
// bytes (character set 63), as mysql_field_to_vartype and get_variant expect.
unsigned sql_effective_flags(const MYSQL_FIELD& column);

class sql_field : public udb_field {
  public:
    // A text value: the whole UTF-8 text, NULs included; invalid UTF-8
    // raises the toolkit's conversion error.
    sql_field(std::wstring name, int type, unsigned long length, unsigned flags,
              const std::string& utf8_text);
    // Any other value as the server sent it; null data is SQL NULL.
    sql_field(std::wstring name, int type, unsigned long length, unsigned flags, const char* data);
};

class sql_record : public udb_record {
  public:
    // One row of a result: `columns` and `lengths` have `count` entries; a
    // null value is SQL NULL. Text that is not valid UTF-8 raises the
    // toolkit's conversion error.
    sql_record(unsigned count, const MYSQL_FIELD* columns, const unsigned long* lengths,
               MYSQL_ROW row);
};

using sql_page = std::vector<std::unique_ptr<sql_record>>;

// Every row of one result, read at construction.
class sql_tmp_recordset : public udb_recordset {
  public:
    // Reads and frees the streaming result; a read error raises
    // sql_exception. A null result is the internal error ("sql_recs", 293).
    explicit sql_tmp_recordset(sql_result_ptr result);
    ~sql_tmp_recordset() override;

    // Reading only: the internal error ("sql_recs", 286).
    void append_record(udb_record& record) override;
    udb_record* get_item() override;
    bool is_eof() override { return position >= n_records; }
    void next() override { ++position; }
    void reset() override { position = 0; }

    std::int32_t position = 0;
    std::vector<std::unique_ptr<sql_record>> records;
};

// A table or a SELECT read in pages of page_size records. A table with a
// primary key is read in the order of that key, so no record is skipped or
// read twice between pages.
class sql_recordset : public udb_recordset {
  public:
    static constexpr std::size_t page_size = 65536;

    // The table form: counts the rows, describes the columns, loads the
    // first page. Failing statements raise sql_exception.
    sql_recordset(sql_database& database, const std::wstring& table,
                  std::vector<udb_relationship>* fk_cache);
    // The query form over a SELECT text.
    sql_recordset(sql_database& database, const std::wstring& name, const std::wstring& select,
                  std::vector<udb_relationship>* fk_cache);
    ~sql_recordset() override;

    // Reading only: the internal error ("sql_recs", 172).
    void append_record(udb_record& record) override;
    udb_record* get_item() override;
    // At the count read when opened; when that count did not fit (-1), where
    // the rows end.
    bool is_eof() override;
    void next() override;
    void prev() override;
    void reset() override;

    // The row count by SELECT COUNT(*); -1 when it does not fit 32 bits.
    std::int32_t get_rec_count();
    void clean() noexcept;

  protected:
    struct structure_only {};
    // The table form without counting or reading rows: only the column
    // descriptors (for a writer on an existing table).
    sql_recordset(sql_database& database, const std::wstring& table,
                  std::vector<udb_relationship>* fk_cache, structure_only);

    void describe_columns(MYSQL_RES* result);
    void load_page(std::int64_t offset);
    // The ORDER BY clause of a table's page query ("" without a primary key).
    void find_page_order();

    sql_database* database;
    std::vector<udb_relationship>* fk_cache;
    std::int32_t position = 0;
    std::int32_t page_index = 0;
    sql_page page;
    std::wstring page_order;
};
