#pragma once
// The dump-file writer: in dump mode the statements that would build the
// database, each table and its rows are written into a script file that the
// mariadb/mysql client loads later.
//
// The file is written as UTF-8 without a byte-order mark. It sets, after
// SET NAMES, the sql_mode its literals need and restores the loading
// session's mode at its end, so it loads the same into any server. No
// statement is longer than dmp_max_statement, so the file loads into a
// server with the default max_allowed_packet (16 MiB on MariaDB); a row that
// alone needs more is reported and left out. Rows go out as plain INSERT
// statements: a row the loading server refuses (a duplicate key) stops the
// load with the server's error instead of vanishing. The one exception is a
// row whose primary or unique key value was changed on the way (see
// dmp_recordset::append_record): it may now equal another row's key, so it
// comes after the table's other rows in an INSERT IGNORE of its own. Every
// failure to create, write or close the file raises a level-1 error naming
// the file: a cut file is never reported as a finished one.
//
// The file is written under a temporary name in the destination's folder
// and renamed onto its own name only once close has completed it, so a run
// that fails or is interrupted leaves an earlier file of that name as it
// was. A destination that exists and is no regular file (a device, a pipe)
// is written in place.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/sql_literal.hpp"
#include "udb/udb_db.hpp"

// The address named in the message of a record that lacks a column.
inline constexpr const char* sql_support_address = "support@tarnwell.example";

struct dump_options {
    dump_options();
    dump_options(const dump_options&) = default;
    dump_options& operator=(const dump_options&) = default;

    // "\n" when line_break is not 0, else "\r\n".
    std::string get_line_break() const;
    std::wstring get_wline_break() const;

    std::int32_t line_break = 0;
    bool new_syntax = true;  // MySQL 4.1+ syntax; the dump then targets a current server
    bool lock_tables = true;
    bool comments = true;
    bool create_db = false;  // only together with create_table
    bool create_table = true;
    std::string creator;
    std::string db_name;  // empty: the file's name without folder and extension
};

// Versions the engine follows while a dump is written: a new-syntax dump
// takes the rules of a current server (MySQL 8.0, MariaDB 10.4 and later:
// utf8mb4, fractional seconds, DYNAMIC rows), an old-syntax one the 3.20
// rules.
inline constexpr std::uint32_t dmp_new_syntax_version = 0x080000;
// Longest statement of a dump file in bytes: MariaDB's default
// max_allowed_packet of 16 MiB, less room for the packet header.
inline constexpr std::size_t dmp_max_statement = 16 * 1024 * 1024 - 1024;
inline constexpr std::uint32_t dmp_old_syntax_version = 0x031401;

class dmp_database : public udb_database {
  public:
    // Creates the temporary file and writes its head. Raises level 1 when
    // the file cannot be created or written (no temporary file is left),
    // and before creating it when the database statements would name a
    // system database.
    dmp_database(const std::wstring& path, const dump_options& options);
    // Discards the file when close was not called: an unfinished dump
    // never takes the destination's name.
    ~dmp_database() override;

    // Writes the closing lines (UNLOCK TABLES, the restored sql_mode),
    // closes the file and renames it onto the destination; a write, close
    // or rename failure raises level 1 and removes the temporary file,
    // leaving the destination as it was. Once closed or discarded, further
    // calls do nothing.
    void close() override;
    // Closes the file unfinished and removes it: the destination is left as
    // it was. Never raises; once closed or discarded, does nothing.
    void discard() noexcept;

    std::unique_ptr<udb_recordset> create_table(const std::wstring& table, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    void create_index(const std::wstring& table, const udb_index& index) override;
    void create_views(const std::map<std::wstring, std::wstring>& views) override;
    void delete_fk(const udb_relationship& fk) override;
    void delete_idx(const std::wstring& table, const udb_index& index) override;
    bool delete_tab(const std::wstring& table) override;
    std::unique_ptr<udb_recordset> get_query(const std::wstring&, const std::wstring&,
                                             std::uint32_t) override {
        return nullptr;
    }
    // Not supported: the internal error ("sql_dump", 148).
    std::unique_ptr<udb_recordset> get_table(const std::wstring& table,
                                             std::uint32_t options) override;
    // Writes the statement and ";"; gives no recordset.
    std::unique_ptr<udb_recordset> query(const std::wstring& statement) override;
    bool test_query(const std::wstring&) override { return false; }
    void create_relationships(const std::vector<udb_relationship>& fks) override;

    std::wstring refine_view_in(const std::wstring& text) const;

    // Keys that could not be created, one message each ("table: ..."), for
    // the caller to report; taking them empties the list.
    std::vector<std::wstring> take_reports();

    const dump_options& options() const noexcept { return options_; }
    // Writes UTF-8 text as it is, or wide text followed by the line end; a
    // failure raises level 1 naming the file.
    void write(const std::string& text);
    void write_line(const std::wstring& text);

  private:
    struct file_closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    void close_lock();
    // The comment lines and the session statements the file starts with.
    void write_head(bool database_statements, const std::wstring& db);
    std::wstring quoted(const std::wstring& name) const;
    [[noreturn]] void fail(const char* what, int error_number) const;

    std::string path_;
    // The file path_ names, its links followed: the file replaced.
    std::string target_path_;
    // The file being written: a temporary name beside target_path_, or
    // path_ itself when that is no regular file.
    std::string temp_path_;
    // The mode the file takes in place (platform::create_temp_beside).
    mode_t target_mode_ = 0;
    std::unique_ptr<std::FILE, file_closer> file_;
    static constexpr std::int64_t writeback_step = 32 << 20;
    std::int64_t written_ = 0;       // bytes written into the file
    std::int64_t written_back_ = 0;  // of which writing to disk was started
    dump_options options_;
    std::string le_;
    std::map<std::wstring, udb_indexes> index_lists_;
    std::vector<std::wstring> reports_;
};

class dmp_recordset : public udb_recordset {
  public:
    // `unique_columns`: the columns of the table's primary and unique keys.
    dmp_recordset(dmp_database& database, const std::wstring& table, const udb_schema& columns,
                  std::vector<std::wstring> unique_columns = {});
    // Writes a pending statement when finish was not called; a failure is
    // only logged. Call finish to learn whether the rows reached the file.
    ~dmp_recordset() override;

    // Adds one row to the pending INSERT statement, sending the statement
    // first when the row would take it past the size limit. A record without
    // a field for a column raises level 0 and adds nothing. Values not
    // written as read (see sql_literal.hpp) are reported, once the row is
    // added, by one level-0 error naming each column.
    //
    // A row whose value in a column of a primary or unique key was changed
    // (by the reader, see udb_field::changed, or as it was written; a NULL
    // takes no key) is held back, so that the row whose key value it now
    // equals keeps its key: finish writes it after the table's other rows,
    // as an INSERT IGNORE of its own, which the load leaves out, and only it,
    // when that key value is taken. Such a row raises sql_row_exception
    // (level 0): its notes, then an entry naming its key value.
    void append_record(udb_record& record) override;
    // Writes the pending statement, then the rows held back; raises level 1
    // on a write failure.
    void finish() override;
    // The literal append_record writes for a NULL in that field; writes
    // nothing.
    std::string null_written_as(const udb_record& record, std::size_t field) override;

    // Longest INSERT statement in bytes (a single row longer than this is
    // still written, as a statement of its own, up to max_statement).
    std::size_t statement_limit = 1000000;
    // A row whose statement alone is longer (with binary values written as
    // escaped strings rather than hex) is not written: append_record raises
    // sql_row_exception (level 0) naming the table and the record.
    std::size_t max_statement = dmp_max_statement;

  private:
    struct held_row {
        std::int64_t record = 0;
        std::string values;  // "(...)"
    };
    void write_pending();
    // Looks up the source name and the plan of each column, once.
    void plan_columns();
    // The field of `record` that column `i` takes; null for none.
    const udb_field* field_of(const udb_record& record, std::size_t i) const;

    dmp_database& database_;
    std::string pending_query_;
    std::vector<std::wstring> unique_columns_;
    std::vector<bool> in_key_;                                    // by column, made with sources_
    std::vector<std::pair<std::size_t, std::size_t>> key_spans_;  // in row_, of key columns
    std::vector<held_row> held_back_;
    std::string head_;  // INSERT INTO ...(columns) VALUES
    // The row being built; kept between rows so its buffer is reused.
    std::string row_;
    // The source name of each column, looked up at the first row (the names
    // map does not change while a table's rows are copied).
    std::vector<std::wstring> sources_;
    std::vector<sql_column_plan> plans_;  // made with sources_
    std::vector<sql_value_note> notes_;
    std::vector<const udb_field*> fields_;  // of the record being appended, by column
    std::int64_t record_ = 0;               // the number of the record being appended, from 1
};
