#pragma once
// The PostgreSQL text of neutral column descriptors and values, for
// PostgreSQL as a destination: column types, DEFAULT expressions, values as
// COPY fields or SQL literals, and quoted column names.

#include <string>

#include "udb/udb_db.hpp"

// How a value is written: a field of a COPY text line (no quotes, NULL is
// \N) or an SQL literal (text in single quotes, NULL is NULL).
enum class pgs_form { copy, sql };

// The column type of a CREATE TABLE clause. An auto-increment column is
// SERIAL, or BIGSERIAL for the kinds whose values need 64 bits. A kind
// without a PostgreSQL type is an internal error.
std::wstring pgs_get_native_type(const t_ftd& column);

// The DEFAULT expression of the column, empty when it gets none: a default
// that does not fit the column's kind is left out, never an error.
std::wstring make_pgs_def_val(const t_ftd& column);

// `text`, a value of kind `kind`, written in `form`; `date_kind` is the
// column's dw_reserved for dates (its low byte: 1 date and time, 2 date,
// 3 time). A NULL (kind 1, or an empty text of a kind other than text)
// gives the form's NULL. A value PostgreSQL would not store as it is (a
// date that is not valid or is 0000-00-00, binary that is not 0x and
// hexadecimal digits, text with a NUL character) raises
// ole_cast_exception (level 0) naming it; the
// caller reports the row. In the SQL form backslashes are doubled only when
// the engine's connection treats them as escapes in literals.
std::wstring to_pgs_str(const std::wstring& text, ole_vartype kind, std::int32_t date_kind,
                        pgs_form form);
// The SQL form of the field's value, dates as date and time.
std::wstring to_pgs_str(const udb_field& field);

// A column, index, constraint or schema name as one identifier: lower-cased
// (A to Z) unless the engine is case-sensitive, a dot stays part of it.
std::wstring pgs_quote_column(const std::wstring& name);
