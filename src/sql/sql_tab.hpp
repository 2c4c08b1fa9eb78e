#pragma once
// The writer of one table on a MySQL server.
//
// sql_database::create_table creates the table (or, in append mode, opens
// the existing one) and get_table opens a writer on it. Opening reads the
// table's structure only (columns, indexes, foreign keys, whether its engine
// is transactional); no row is counted or read.
//
// Rows go out as INSERT IGNORE statements, several rows to a statement, or
// one row to a statement when the database's write options asked for that
// as the writer was made. A database
// opened with udb_mode_replace (synchronize) adds ON DUPLICATE KEY UPDATE
// over the written columns outside the table's key, so a row with the key of
// an existing row updates that row's values in place (destination-only
// columns and auto-increment ids stay).
//
// Row errors. Every record handed to append_record gets a record number:
// 1 for the first record, then one more per call (set_next_record aligns it
// with the caller's own count, for instance after a record the caller could
// not read). When rows are refused, or the server changes a value and says
// so in a warning or a note (truncation, a bad date, a refused character;
// a column of the table without a default that records leave out is
// reported once, for the first record, naming the value it gets), a later
// call raises sql_row_exception after its own row is held or sent: a
// statement of rows goes out without waiting for the server's answer, which
// is read before the next statement goes out (the append_record that sends
// the next rows, update, or finish; any other statement on the connection
// reads it first too, see sql_engine::set_unanswered). Its errors() name
// the table, the record numbers (one record, or the range of the statement
// where the server names no row), the server's error or warning number and
// its message. Level 0;
// code() is 0x400000 whatever the entries hold, so that a caller testing
// for a duplicate key (0x400426) never mistakes a report for the merge
// result the writer already absorbed. The rows that failed are the ones
// named; every other row was written.
// A batch refused as a whole on a transactional table is sent again one row
// to a statement, so only the failing rows are named; on other tables (where
// part of it may have been written) the batch's records are named.
//
// In an existing table (open mode with udb_mode_append) a duplicate key
// under INSERT IGNORE is the intended result of a merge: such rows are only
// counted (rows_present, and "n rows already present" in the log). In a
// table the writer created, or when synchronizing, a duplicate key means a
// row was not written and is a row error.
//
// Merge and synchronize into an existing table call match_rows_by first:
// rows then go one to a statement as INSERT IGNORE without an update
// clause, and a row refused for a duplicate key is looked up by the key
// that identifies it, its text values compared byte for byte (a _ci or
// PAD SPACE collation finds 'abc' for 'ABC ', which is another row). Found,
// the row is already present (merge; counted in rows_present) or that row
// is updated (synchronize, with an UPDATE of the identifying key's row).
// Not found (the key that collided is another one, or the collation folded
// the value), or a second row of this run with the same identifying key,
// the row is a row error naming its key value and the key that collided:
// no row's values are merged into a row another key identifies. Every
// report of a row the run does not write says "left out" (merge) or "not
// written" (synchronize); a row the server refuses (a constraint it breaks)
// is told so too, with its key value.
//
// A lost connection (server errors 2006, 2013, 2055, or a statement over
// max_allowed_packet) raises one sql_row_exception of level 1 naming the
// records of the statement in flight, which may or may not have been
// written, and saying that no later row was; the writer then drops further
// rows without raising.
//
// A refusal that is not about the rows (sql_refusal_reach table or
// server: the binary log refuses the statement, a read-only server, a full
// table, a lock wait time-out, ...) ends the table at its first occurrence:
// a batch is not sent again row by row, one sql_write_refused_exception
// (level 0) names the records of the refused statement and the server's
// message, and the writer then drops further rows without sending or
// raising. A non-transactional engine (MyISAM) keeps the rows such a
// statement wrote before the refusal: a table the writer created is then
// counted into rows_written; in another, may_hold_more says so.
//
// Columns are matched to fields by name (see sql_field_finder). A record
// with fewer fields than the table has columns writes its fields and leaves
// the other columns to their defaults; a field of it without a column raises
// the level-0 structure tk_exception (sql_structure_message). A record with
// at least as many fields must have a field for every column (else the same
// error); its fields without a column are left out and reported once per
// writer by a sql_row_exception for the record where they were met. After
// the structure error nothing of the record is held.
//
// Values not written as read (see sql_literal.hpp) are reported, once the
// row is held, by one level-0 error naming each column (or as more entries
// when a sql_row_exception is raised anyway).
//
// A row whose value in a column of a primary or unique key was changed (by
// the reader, see udb_field::changed, or as it was written; a NULL takes no
// key) may now hold another row's key value: it is held back and sent by
// finish, after the table's other rows, in a statement of its own without
// an update clause, so the row read as it was keeps its key. When its key
// value is taken the row is a row error naming it, the key value and the key;
// in an existing table too, where it is never taken for a row already there
// (merge) nor updated into it (synchronize). A duplicate of a key that
// holds none of the changed columns is looked up by the identifying key as
// any other row's (after match_rows_by): the row may be the one there.
//
// The server may change a key value itself (text cut to the column's width,
// a number clipped to its type's range, a date zeroed; INSERT IGNORE turns
// the strict mode's refusal into a warning on every engine). After
// match_rows_by, such a row refused for a duplicate of a key that holds a
// changed column is a row error naming the change and the key value another
// row holds (a duplicate of another key is looked up as any other row's);
// written, its key value as stored is learnt by writing the same key values
// into a temporary table of the identifying key's columns (tvr_keys_<hash>,
// dropped with the writer; indexed on the record and on the key, so a row
// costs the same however many came before), and a later row of the run that
// finds that key value is a row error naming the record that holds it, never
// counted as already present nor updated into it. Should that temporary table be refused, a
// later row that finds its key value taken is told as one that may be such
// a record, and is neither counted nor updated either.
//
// The rows still held are sent by finish(), which raises like
// append_record; the destructor sends them too but only logs a failure, so
// a caller that must report that last failure calls finish() before
// deleting the writer. n_records counts the records held or written by this
// writer (opening does not count the rows the table already has);
// rows_written those the server confirmed (see there).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sql/sql_engine.hpp"
#include "sql/sql_literal.hpp"
#include "sql/sql_recs.hpp"

class sql_database;

struct sql_row_error {
    std::int64_t first_record = 0;  // record numbers as the writer counts them
    std::int64_t last_record = 0;   // equal to first_record for one row
    std::uint32_t code = 0;         // 0x400000 | the server's error or warning number
    std::string message;
};

class sql_row_exception : public sql_exception {
  public:
    // The message has one line per error: "Table 't', record #n: text" (or
    // "records #a to #b"). Code 0x400000.
    sql_row_exception(std::wstring table, std::vector<sql_row_error> errors, int level);

    const std::wstring& table() const noexcept { return table_; }
    const std::vector<sql_row_error>& errors() const noexcept { return errors_; }
    // The first record named.
    std::int64_t record() const noexcept { return errors_.front().first_record; }

  private:
    std::wstring table_;
    std::vector<sql_row_error> errors_;
};

// The server refused the rows of a table for a reason that is not of the
// rows (see sql_refusal_reach): its one entry names the records of the
// refused statement, the server's error number and its message.
class sql_write_refused_exception : public sql_row_exception {
  public:
    sql_write_refused_exception(std::wstring table, const sql_row_error& error);
    sql_refusal_reach reach() const noexcept {
        return sql_refusal_reach_of(errors().front().code & 0xFFFFu);
    }
};

// The message of a record whose fields do not fit the destination table.
inline constexpr const char* sql_structure_message =
    "The structure of data source does not conform to the destination table. For more "
    "information see Troubleshooting article of the product documentation.";

class sql_table : public sql_recordset {
  public:
    // Reads the structure of `table` (which must exist); open modes whose
    // bits all lie in 0x60 skip indexes and foreign keys. Failing SHOW
    // statements raise sql_exception.
    sql_table(sql_database& database, const std::wstring& table,
              std::vector<udb_relationship>* fk_cache, std::uint32_t open_mode);
    // Sends the rows still held; a failure is only logged (call finish).
    ~sql_table() override;

    void append_record(udb_record& record) override;
    // UPDATE of the row with the record's key (the first primary or unique
    // index): every key column must have a field, compared by exact name.
    // No key, a key column without a field, a refusal or a warning raise
    // sql_row_exception for the last record appended; nothing is sent when
    // the key is incomplete.
    void update(udb_record& record) override;
    // Sends the rows still held; raises as append_record does.
    void finish() override;
    // Forgets the rows still held, which are then never sent (a run asked
    // to stop writes nothing more); the answer to rows already sent is
    // still read.
    void discard_held() noexcept;
    // The literal append_record writes for a NULL in that field: its
    // column matched as append_record matches it; sends and records
    // nothing.
    std::string null_written_as(const udb_record& record, std::size_t field) override;

    // Chooses the key that identifies a row (see above): `columns` are the
    // source's column names as records name their fields, `source_key` the
    // columns of the source's primary key (empty when it has none). The
    // key is the table's unique key on exactly the source key's columns,
    // else its primary key, else its first unique key, when the source
    // fills all its columns. Returns that key's name, or empty when the
    // source fills no unique key (every duplicate row is then a row error).
    // Reads the columns' types; a failing query raises sql_exception and
    // leaves the writer as it was.
    std::wstring match_rows_by(const std::vector<std::wstring>& columns,
                               const std::vector<std::wstring>& source_key);

    void set_next_record(std::int64_t number) noexcept { next_record_ = number; }
    // The rows of this writer that the server has confirmed: inserted (a
    // row INSERT IGNORE left out is not counted), or updated in place by
    // synchronize. Rows held or sent whose answer was not read are not
    // counted, so after a lost connection it is what the table holds of
    // this writer's rows.
    std::int64_t rows_written() const noexcept { return rows_written_; }
    std::int64_t rows_present() const noexcept { return rows_present_; }
    // The table may hold more of this writer's rows than rows_written: a
    // statement of several rows was refused by an engine that keeps what it
    // wrote before the refusal (MyISAM), and those rows could not be
    // counted. (In a table the writer created they are: rows_written is
    // then the table's row count.)
    bool may_hold_more() const noexcept { return may_hold_more_; }
    bool is_transactional() const noexcept { return transactional_; }

    // Longest batch statement in bytes; the server's max_allowed_packet
    // lowers it further.
    std::size_t statement_limit = 1000000;

  private:
    // How the fields of records with one list of names fill the table's
    // columns, worked out once for all such records.
    struct layout {
        std::vector<std::pair<std::size_t, sql_column_plan>> fields;  // field, its column
        std::vector<std::wstring> names;                              // the columns written
        std::string head;                                             // INSERT ... VALUES
        std::string tail;  // ON DUPLICATE KEY UPDATE ..., or empty
        bool duplicates_present = false;
        std::uint64_t number = 0;  // tells layouts apart
        // After match_rows_by: the positions in `fields` of the identifying
        // key's columns (in key order), and of the other columns.
        std::vector<std::size_t> key_fields;
        std::vector<std::size_t> other_fields;
        // The columns written, for the batches of this layout.
        std::shared_ptr<const std::vector<std::wstring>> columns;
        // By position in `fields`: the column is in a primary or unique key.
        std::vector<bool> in_key;
    };
    // A row whose duplicate key is looked up (after match_rows_by).
    struct row_check {
        bool on = false;
        std::string match;        // WHERE conditions of the identifying key, byte for byte
        std::string assignments;  // SET list of the other columns (synchronize)
        std::string key_value;    // "id=3", for the report
    };
    struct batch {
        std::string text;  // the head, then each row after ", "
        std::size_t head_size = 0;
        std::string tail;
        bool duplicates_present = false;
        std::uint64_t layout = 0;
        // The columns of each row in order; null for an UPDATE.
        std::shared_ptr<const std::vector<std::wstring>> columns;
        std::vector<std::pair<std::size_t, std::size_t>> rows;  // where each row is in text
        std::vector<std::int64_t> records;
        row_check check;                            // of its one row
        bool changed_key = false;                   // its one row's key value was changed
        std::vector<std::wstring> changed_columns;  // the key columns of those values
        // What its one row's values were written as, reported once the
        // server has answered, only when the row was written.
        std::vector<sql_value_note> notes;
        std::size_t size() const noexcept { return text.size() + tail.size(); }
        std::string_view row(std::size_t i) const {
            return std::string_view(text).substr(rows[i].first, rows[i].second - rows[i].first);
        }
    };

    void initialize(std::uint32_t open_mode);
    // The layout for this record's field names, worked out again when they
    // change; raises the structure error when fields and columns do not match.
    layout& match_columns(const udb_record& record);
    std::string update_tail(const std::vector<std::wstring>& names) const;
    std::size_t packet_limit() const;
    void send_held();
    // Sends the statement of `rows` without waiting for the server's answer,
    // which settle() reads: the next rows are made while the server works.
    void send_ahead(batch rows);
    // Reads the answer to the statement sent ahead, if any; never raises
    // (what it finds goes to errors_).
    void settle() noexcept;
    void send(batch& rows);
    // The server refused the statement of `rows` with `e`.
    void refused(batch& rows, const sql_exception& e);
    // The server answered the statement of `rows` without an error: counts
    // the rows it wrote. Right after the answer, before any other statement.
    void count_written(const batch& rows);
    void read_warnings(const batch& rows);
    // After a refusal that ends the table, of a statement of several rows
    // on a non-transactional table: part of it may be in the table. Counts
    // a table the writer created into rows_written, else sets
    // may_hold_more.
    void count_kept();
    // The row of `rows` was written (no `duplicate`), or refused with that
    // duplicate-key warning: looks it up by its identifying key.
    void check_row(const batch& rows, const std::string* duplicate);
    // Looks the row up after a duplicate-key warning; true when the row was
    // written (inserted, or found and updated by synchronize).
    bool match_row(const batch& rows, const std::string* duplicate);
    row_check make_check(const layout& shape) const;
    // " (the value sent: ...)": the literal of the column a warning about
    // row `row` of `rows` names; empty when it names none of them.
    std::string value_sent(const batch& rows, std::size_t row, const std::string& message) const;
    // What follows a warning about a value of `column` that the server
    // changed in the one row of `rows` or a row of several: the row was
    // written with the value the server stored, read again by the row's
    // identifying key where it has one (after match_rows_by), else with
    // the value the server made of it; with a duplicate key in the
    // statement, unless that row was left out.
    // `match` finds the row where its key value was changed (empty: the
    // row's own identifying condition).
    // `known`: the column's value as stored, already learnt (a changed key
    // value), so it is not read again.
    std::string value_stored(const batch& rows, const std::wstring& column, bool duplicate,
                             const std::string& match = {}, const std::string* known = nullptr);
    // The literal the one row of `rows` (or row `row`) sent for the column,
    // matched as warnings name it; empty when it sent none.
    std::string_view literal_of(const batch& rows, std::size_t row,
                                const std::wstring& column) const;
    // The condition that finds `value` in a column of the identifying key,
    // byte for byte.
    std::string key_condition(const std::wstring& column, const std::string& value) const;
    bool in_unique_key(const std::wstring& column) const;
    // The one row of `rows` was written with a key value the server changed:
    // learns that value as stored; gives the condition that finds the row,
    // empty when it cannot be learnt. `stored` gets each key column's value
    // as stored (a literal), in the order of the key's columns.
    std::string remember_changed_key(const batch& rows, std::vector<std::string>& stored);
    // The identifying key's parts as SHOW INDEX gives them: each column
    // with the length of the prefix the key compares of it (empty for the
    // whole column). False when they cannot be read.
    bool read_key_parts(std::vector<std::pair<std::wstring, std::wstring>>& parts);
    // Why the one row of `rows`, whose identifying key value no existing
    // row holds byte for byte, still collided on that key: the key
    // compares only the first characters of a column past which the
    // values differ, the table's collation folds the values, or both.
    std::string folded_key_cause(const batch& rows);
    // ", KEY (...)" over the identifying key's columns for the temporary
    // table of changed key values, their prefixes as the table's key has
    // them; empty when the key cannot be read.
    std::string probe_key_index();
    // A row found by `check` in the table: when it may be a row of this run
    // whose key value the server changed, what is told of the row checked.
    std::string changed_key_holder(const row_check& check);
    void raise_errors(const std::vector<sql_value_note>& notes);
    std::wstring key_column(const std::wstring& name) const;
    // What every report of a row this run does not write says of it:
    // "left out" (merge), "not written" (synchronize).
    std::string not_written_words() const;
    // The key a duplicate-key message names has one of `columns`; true too
    // when the table has no key of that name.
    bool key_holds_any(const std::string& duplicate,
                       const std::vector<std::wstring>& columns) const;

    std::uint32_t open_mode_ = 0;
    bool row_per_statement_ = false;
    bool transactional_ = false;
    bool lost_ = false;
    bool may_hold_more_ = false;
    bool unmatched_reported_ = false;
    bool defaults_reported_ = false;
    // The NOT NULL columns without a default (auto-increment and generated
    // columns aside), and the server's warnings for those reported as left
    // out of the rows: each warning of theirs is the report already made.
    std::vector<std::wstring> without_default_;
    std::vector<std::string> zero_filled_;
    std::int64_t next_record_ = 1;
    std::int64_t last_record_ = 0;
    std::int64_t rows_present_ = 0;
    std::int64_t rows_present_told_ = 0;  // in the log
    std::int64_t rows_written_ = 0;
    std::int64_t last_affected_ = 0;  // by the statement answered last
    // Rows of this run written with a key value the server changed, and the
    // temporary table that holds their key values as stored (empty when
    // none was made; refused, then set to failed).
    std::vector<std::int64_t> server_changed_;
    std::wstring probe_;
    bool probe_failed_ = false;
    batch held_;
    batch sent_;                                       // sent ahead, its answer not read yet
    std::chrono::steady_clock::time_point sent_at_{};  // when it was sent
    std::vector<batch> held_back_;  // rows whose key value was changed, one a batch
    std::string statement_;
    std::string row_;  // the values of the row being appended
    layout layout_;
    std::vector<sql_value_note> notes_;  // of the record being appended
    std::vector<sql_row_error> errors_;
    std::vector<sql_row_error> lost_error_;  // the connection was lost: the one entry
    std::vector<std::wstring> key_;          // the columns of index n_u_index
    // The server refused the rows for a reason not of theirs: the one entry.
    bool refused_ = false;
    std::vector<sql_row_error> refusal_;
    // Set by match_rows_by: duplicates are looked up, by the key of that
    // name (none when empty). Text columns of the table compared byte for
    // byte, and those of CHAR types (stored without trailing blanks).
    bool checked_ = false;
    std::wstring key_name_;
    std::vector<std::wstring> text_columns_;
    std::vector<std::wstring> char_columns_;
    // When the identifying key is not the source's primary key, source rows
    // may repeat its value: the key values this run wrote or matched.
    bool track_keys_ = false;
    std::unordered_set<std::string> run_keys_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;  // each value in row_
    // The field names, server version and database mode layout_ was made
    // for: records with the same names reuse it (finding fields by name cost
    // more than the row's values).
    bool layout_ready_ = false;
    std::vector<std::wstring> layout_fields_;
    std::uint32_t layout_version_ = 0;
    std::uint32_t layout_mode_ = 0;  // the database mode the layout was made for
};
