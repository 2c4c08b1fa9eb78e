#pragma once
// Readers of an existing table's structure for the table writer: the
// foreign keys in a SHOW CREATE TABLE text, and the record field that a
// destination column was created from.

#include <memory>
#include <string>
#include <vector>

#include "udb/udb_db.hpp"
#include "udb/udb_vali.hpp"

class sql_fk_parser {
  public:
    // `text` is the server's CREATE TABLE text (UTF-8).
    sql_fk_parser(const std::wstring& table, const std::string& text);

    // Appends one udb_relationship per CONSTRAINT ... FOREIGN KEY ...
    // REFERENCES line, in line order; other lines are passed over.
    void do_parse(std::vector<udb_relationship>& fk_cache) const;
    // The names between backquotes of a column list, a doubled backquote
    // inside a name read as one; text outside backquotes is ignored.
    static bool get_columns(const std::wstring& list, std::vector<std::wstring>& names);

  private:
    std::wstring table_;
    std::vector<std::wstring> lines_;
};

// Names every field of a record the way the CREATE TABLE builder names
// columns: a name the destination refuses, or one already used in another
// letter case, is known under the same safe name the builder gave it.
class sql_field_finder {
  public:
    explicit sql_field_finder(const udb_record& record);
    ~sql_field_finder();
    sql_field_finder(const sql_field_finder&) = delete;
    sql_field_finder& operator=(const sql_field_finder&) = delete;

    // The position of the field matched to the column: an exact match of
    // its name first, else the first match ignoring case; -1 for none.
    std::int32_t get_field_idx(const std::wstring& column) const;
    const std::vector<std::wstring>& names() const noexcept { return names_; }

  private:
    void intialize(const udb_record& record);

    std::unique_ptr<udb_validator> validator_;
    std::vector<std::wstring> names_;
};
