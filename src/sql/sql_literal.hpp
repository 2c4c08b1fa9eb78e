#pragma once
// The literals of row values, for the server writer and the dump writer
// alike: how a column's values are written is decided once per table (a
// plan per column), then each value is printed straight into the row.
//
// A value that is not written exactly as it was read (NaN or an infinity,
// a NULL in a NOT NULL column, digits below the column's fraction of a
// second, a time of day in a DATE column, and in a column of an existing
// table: digits after its DECIMAL scale, a fraction in an integer column, a
// double that a FLOAT does not keep, a text that is not a number in a
// numeric column) is written as the nearest value the column holds, rounded
// as MySQL rounds, and a note names the column and what was written; the
// writer reports a record's notes together once the row is held.

#include <cstdint>
#include <string>
#include <vector>

#include "udb/udb_db.hpp"

struct sql_value_note {
    std::string text;        // "column \"d\": NaN written as NULL"
    bool nonfinite = false;  // about a NaN or an infinity
    // The reader's report of the value says it already (udb_field::report):
    // not raised again, only named where a message lists what changed in
    // its row.
    bool told = false;
};

class sql_column_plan {
  public:
    // What the column's type is written as.
    enum class form : std::uint8_t { text, date, time, date_time, other };

    // `fractional_seconds`: the server keeps digits below the second
    // (MySQL 5.6.4 and later); without them every fraction is dropped.
    sql_column_plan(const t_ftd& column, bool fractional_seconds);

    const t_ftd& column() const noexcept { return *column_; }
    form kind() const noexcept { return form_; }
    int fraction_digits() const noexcept { return fraction_digits_; }
    // Binary values as _binary'...' with the string escapes, about half the
    // size of the 0x... digits written otherwise: for a row that the digits
    // would take past the server's max_allowed_packet.
    void set_escaped_binary(bool on) noexcept { escaped_binary_ = on; }

    // Appends the literal of `value` for this column to `out` and a note to
    // `notes` for a value that is not written as read. A text that UTF-8
    // cannot carry raises the toolkit's level-0 conversion error; `out` may
    // then hold part of the literal.
    void append(std::string& out, const udb_field& value, std::vector<sql_value_note>& notes);

    // The literal MySQL stores for a NULL in this NOT NULL column, and for
    // no value in it when it has no default.
    const char* zero_literal() const noexcept;
    // What a NULL is written as in this column: NULL, or its zero when
    // the column is NOT NULL.
    const char* null_literal() const noexcept {
        return column_->b_not_null ? zero_literal() : "NULL";
    }

  private:
    void append_date(std::string& out, const ole_systemtime& t, std::vector<sql_value_note>& notes);
    // Replaces a plain number `literal` by the value this numeric column
    // holds for it, with a note, when the two differ; else leaves it.
    void fit_number(std::string& literal, std::vector<sql_value_note>& notes) const;
    std::string note_prefix() const;

    const t_ftd* column_;
    form form_ = form::other;
    int fraction_digits_ = 0;
    bool fraction_once_ = false;  // dropped fraction digits are reported once per column
    bool fraction_reported_ = false;
    bool escaped_binary_ = false;
};

// The column plans of a table's schema, in column order.
std::vector<sql_column_plan> sql_plan_columns(const udb_schema& schema, bool fractional_seconds);

// Raises the notes of one record as one level-0 error naming each column:
// ole_nonfinite_exception when every note is about a NaN or an infinity,
// else ole_cast_exception. Does nothing for no notes.
void sql_raise_notes(const std::vector<sql_value_note>& notes);
