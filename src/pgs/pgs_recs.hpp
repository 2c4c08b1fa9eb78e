#pragma once
// A PostgreSQL table or query as a udb_recordset: its column schema, keys,
// indexes and foreign keys from the catalog, and its rows streamed through
// a server-side cursor.
//
// Reading: reset(), then while !is_eof(): get_item(), use the record,
// next(). Before reset() and after the end, is_eof() is true, get_item()
// null and next() does nothing.
//
// Value errors: get_item() builds every field of the row. When a field's
// text does not make a value of its column's kind (an infinite or BC date,
// a numeric whose digits do not survive a double, ...), the field keeps
// what could be made (the rounded double, else NULL) and is marked
// `changed` with its report (udb_field::report), the record is completed,
// and get_item() then raises the value layer's level-0 exception, its
// detail naming the column (with several such values, one
// ole_cast_exception whose detail names each), for the caller to report
// against the current record. Of a value left NULL neither says what is
// written: the caller adds what its writer writes there. A second
// get_item() on the same row returns that record without raising, so the
// caller may still write it; next() moves on as usual.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pgs/pgs_util.hpp"
#include "udb/udb_db.hpp"

namespace pqxx {
class icursorstream;
class dbtransaction;
class transaction_base;
class result;
}  // namespace pqxx

class pgs_database;
class pgs_read_work;

// Column descriptor of a table: a t_ftd with the column's type name as
// information_schema.columns.data_type gives it.
class pgs_t_ftd : public t_ftd {
  public:
    pgs_t_ftd(const t_ftd& column, std::string orig_type);
    std::unique_ptr<t_ftd> clone() const override { return std::make_unique<pgs_t_ftd>(*this); }

    std::string orig_type;
};

// Option bits that, both set, keep a table recordset from reading keys,
// indexes and foreign keys.
inline constexpr std::uint32_t pgs_no_indexes = 0x60;

class pgs_recordset : public udb_recordset {
  public:
    // A table of the owner's list, plain or "schema.table". Reads the
    // columns, then (unless the engine skips indexes) the keys, indexes and
    // foreign keys (appended to `fk_cache`), then the row count; with both
    // no-index bits set, the columns alone. Raises pgs_exception naming the
    // table, also for a table whose rows a row-level security policy would
    // hide from the login.
    pgs_recordset(pgs_database& owner, const std::wstring& table,
                  std::vector<udb_relationship>& fk_cache, std::uint32_t options);
    // A named SELECT: its columns (without running it) and its row count.
    // Raises pgs_exception naming the query.
    pgs_recordset(pgs_database& owner, const std::wstring& query_name, const std::wstring& select,
                  std::vector<udb_relationship>& fk_cache, std::uint32_t options);
    ~pgs_recordset() override;

    // Writing, on a table create_table made or opened (PostgreSQL as a
    // destination). Columns are matched to fields through the owner's
    // names map (the table's column renames, exact names): a column
    // renamed at creation takes the field of its source name. Appending,
    // every column needs a field and every field a column, else the
    // structure error (level 1 for COPY, 0 for INSERT). A field's value is
    // changed to its column's kind. A value PostgreSQL would not store as
    // read (an invalid or zero date, bad binary data, NULL in a NOT NULL
    // column) raises ole_cast_exception naming the column; nothing of that
    // record is held.
    //
    // append_record: with the engine's use_copy the row joins a batch that
    // goes out through COPY (1000 rows or 4 MiB, each batch committed on
    // its own) once it is full, or at finish(), update() or slow_append; a
    // batch the server refuses is sent again one row at a time, and that
    // call raises one pgs_exception (level 0) naming the table, each
    // refused record number and the server's message; every other row is
    // stored. Without use_copy each row is one INSERT, committed on its
    // own, and a refusal raises pgs_exception at once. The destructor sends
    // what finish() would, but only logs a failure.
    void append_record(udb_record& record) override;
    void fast_append(udb_record& record);
    void slow_append(udb_record& record);
    // Changes the row with the record's key (the first primary or unique
    // index) to the record's other values; a field without a column is the
    // level-0 structure error. Sends the rows still batched first. A table without such a key, or a
    // record without a non-NULL value for each key column, raises a level-0 tk_exception and sends
    // nothing; a record of key columns only sends nothing. A refusal
    // raises pgs_exception.
    void update(udb_record& record) override;
    // Sends the rows still batched, raises the refusals not yet raised,
    // then moves the auto-increment column's sequence past the largest
    // value stored (a sequence already further stays).
    void finish() override;

    // Opens (or reopens) the cursor and fetches the first batch; raises
    // pgs_exception.
    void reset() override;
    bool is_eof() override;
    udb_record* get_item() override;
    // Fetches the next batch when the current one is used up; a failed fetch
    // raises pgs_exception and ends the rows.
    void next() override;

    // The rule texts of a foreign key's action character ('c', 'r', 'd',
    // 'n'); empty for no action.
    static std::wstring get_delete_rule(char rule);
    static std::wstring get_update_rule(char rule);
    // Appends the names of the columns whose attribute numbers the text
    // lists (blank-separated); numbers that name no column are skipped.
    void get_numbers_from_string(const std::string& numbers, std::vector<std::wstring>& out) const;
    // The rows the next fetch asks for: at most 10000, fewer when rows are
    // wide, so that one batch stays near 32 MiB.
    long batch_rows() const noexcept { return stride_; }

    std::wstring schema_name;
    std::wstring table_name;
    // The name create_table was given, under which the column renames are
    // recorded in the owner's names map.
    std::wstring source_table;

  private:
    struct column_reader {
        ole_vartype vt = VT_BSTR;
        bool money = false;         // a query's money column, read as numeric
        bool exact_double = false;  // a double read from numeric text: digits checked
        bool iso_only = false;      // dates come in the fixed ISO forms, or cannot be held
    };

    // A default init_schema found to be a constant: its column, kind and
    // name, and its text (column_default).
    struct constant_default {
        std::size_t column = 0;
        ole_vartype vt = VT_EMPTY;
        std::string name;
        std::string text;
        bool money = false;  // computed as numeric
    };

    // The field of the record for schema column `column`, or null.
    udb_field* field_for(udb_record& record, std::size_t column) const;
    // Every column has a field and every field a column; the fields
    // changed to their columns' kinds, in column order. Raises the
    // structure error at `level`.
    std::vector<udb_field*> match_fields(udb_record& record, int level) const;
    // The value of the field for the column, in `form`.
    std::wstring value_text(const udb_field& field, std::size_t column, pgs_form form) const;
    // Sends the batched lines in one COPY; on a refusal sends them again one
    // at a time and keeps each refusal.
    void flush_batch();
    // Sends the lines in one COPY transaction, committed; raises the library's
    // error.
    void copy_lines(const std::vector<std::string>& lines, std::size_t first, std::size_t count);
    // Raises the kept refusals as one pgs_exception.
    void raise_refusals();
    void move_sequence();
    std::string write_context() const;

    // The columns; with `rows_wanted`, a table whose rows a policy would
    // hide from the login raises pgs_exception saying so.
    void init_schema(bool rows_wanted);
    // A numeric column of the catalog's precision and scale: DECIMAL when
    // MySQL holds every value exactly, else a double whose values are
    // checked as they are read.
    static void set_decimal_type(t_ftd& column, column_reader& reader, int precision, int scale);
    // A money column: DECIMAL with the fraction digits of the session's
    // monetary locale. Raises pqxx's error.
    static void set_money_type(t_ftd& column, pqxx::transaction_base& w);
    // Gives each column of `constants` the value PostgreSQL computes for its
    // default; a default that cannot be computed or read as a value of the
    // column's kind is logged and left out. Runs in savepoints of `w`.
    void read_constant_defaults(pqxx::dbtransaction& w,
                                const std::vector<constant_default>& constants);
    // Sets schema.seed to the next value of the auto-increment column's
    // sequence. Without a sequence, a right to read it or a next value
    // (counting down, used up) the seed stays 1, logged. A failing
    // statement raises pqxx's error.
    void read_seed(pqxx::transaction_base& w, const std::string& column);
    void init_schema2();
    void init_indexes();
    std::int32_t get_rec_count();
    std::wstring get_select_fields() const;
    std::string relation() const;
    std::string statement() const;
    void fetch();
    // Starts fetching the batch after this one on another thread, so the
    // server works while this batch is read.
    void fetch_ahead();
    // Waits for the batch being fetched ahead, keeping it (or its error).
    void wait_ahead() noexcept;
    // Closes the cursor and ends its transaction; never raises.
    void close_cursor() noexcept;
    // Reads the text of a value of the column into `value`; uses text_ as
    // scratch space. A text that makes no value raises the value layer's
    // level-0 error.
    void read_value(std::size_t column, std::string_view text, ole_variant& value);

    std::vector<udb_relationship>* fk_cache_;
    pgs_database* owner_;
    std::uint32_t options_;
    std::string context_;       // "table s.t" or "query q", for messages
    unsigned int oid_ = 0;      // the table's pg_class oid
    bool partitioned_ = false;  // read whole, not with ONLY
    std::vector<int> attnums_;  // attribute number of each schema column
    std::vector<column_reader> readers_;
    std::string text_;  // a value being read; kept so its buffer is reused

    bool eof_ = false;
    std::size_t row_ = 0;
    bool item_ready_ = false;
    long stride_;
    std::unique_ptr<udb_record> cur_record_;
    std::unique_ptr<pqxx::result> batch_;
    std::unique_ptr<pgs_read_work> read_trans_;
    std::unique_ptr<pqxx::icursorstream> cursor_;
    // Writing: the lines not yet sent and their record numbers, the
    // refusals not yet raised, the records handed over, the rows stored.
    std::vector<std::string> copy_lines_;
    std::vector<std::int64_t> copy_records_;
    std::size_t copy_bytes_ = 0;
    std::vector<std::string> refusals_;
    std::int64_t appended_ = 0;
    std::int64_t stored_ = 0;

    // The next batch while it is fetched ahead; only that thread uses the
    // transaction and the cursor until it is taken.
    std::future<std::unique_ptr<pqxx::result>> ahead_;
};
