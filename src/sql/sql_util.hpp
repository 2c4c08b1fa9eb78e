#pragma once
// The MySQL side's vocabulary for values: the column type of a column
// descriptor, the value of a result cell, and the literal of a value or of a
// column default. The CREATE TABLE builder, the server writer and the dump
// writer all take their types, literals and DEFAULT texts from here, so a
// server and a dump file get the same SQL.
//
// Literals are written for a session whose sql_mode has neither
// NO_BACKSLASH_ESCAPES nor ANSI_QUOTES (see sql_session_mode): text is
// single-quoted with backslash escapes.

#include <cstdint>
#include <string>
#include <string_view>

#include "udb/udb_db.hpp"
#include "udb/udb_schema.hpp"
#include "values/ole_var.hpp"

// MySQL field flags (the client library's UNSIGNED_FLAG and BINARY_FLAG).
inline constexpr unsigned sql_flag_unsigned = 0x20;
inline constexpr unsigned sql_flag_binary = 0x80;

// The letter written after a backslash for a character a MySQL string
// literal escapes; 0 for a character written as it is.
constexpr char sql_escape_letter(std::uint32_t c) noexcept {
    switch (c) {
        case '\\':
            return '\\';
        case '\'':
            return '\'';
        case 0:
            return '0';
        case '\r':
            return 'r';
        case '\n':
            return 'n';
        case 0x1A:
            return 'Z';
        default:
            return 0;
    }
}

// The destination keeps digits below the second (server 5.6.4 and later,
// or no server version known).
bool sql_has_fractional_seconds();

std::wstring get_mysql_type_name(int index);
// The column type of a descriptor; `bare` leaves out every parenthesised
// part. A kind without a MySQL type is the internal error ("sql_util", 494).
std::wstring get_sql_native_type(const t_ftd& column, bool bare);
ole_vartype mysql_field_to_vartype(int type, unsigned flags);

// A row or default text of a known kind; a null text is NULL.
ole_variant get_variant(ole_vartype vt, const char* text);
ole_variant get_variant(ole_vartype vt, const wchar_t* text);
// One cell of a result row (`data` null for SQL NULL).
ole_variant get_variant(int type, unsigned long length, unsigned flags, const char* data);
ole_variant get_variant(int type, unsigned long length, unsigned flags, const wchar_t* data);

// A valid MySQL number literal: an optional sign, digits with an optional
// fraction (or a fraction alone), an optional exponent.
bool sql_is_number(std::string_view text);
bool sql_is_number(std::wstring_view text);
// `text` between single quotes, with backslash, quote, NUL, CR, LF and
// Ctrl-Z escaped.
std::string sql_quote_text(std::string_view text);
std::wstring sql_quote_text(std::wstring_view text);

// The literal of a value's text read as kind `vt`: NULL for EMPTY/NULL, ''
// for an empty text, text kinds quoted, numbers bare when they are valid
// number literals (quoted otherwise), binary texts bare when they are
// number literals.
std::string to_mysql_str(const std::string& text, ole_vartype vt);
std::wstring to_mysql_wstr(const std::wstring& text, ole_vartype vt);
// The literal of a field by its own kind; binary as 0x... (X'' when empty).
// NaN and infinities raise ole_nonfinite_exception.
std::string to_mysql_str(const udb_field& field);

// The text that follows " DEFAULT ", or empty for no DEFAULT clause. Only
// defaults that read back as valid literals of the column are written; an
// empty text default of a text column is ''; a binary column's default is a
// hexadecimal literal (0x41), and '' when it has no bytes.
std::wstring make_mysql_def_val(const t_ftd& column);

// The literal of a field for a value list or an assignment into `column`
// (UTF-8), as sql_column_plan writes it. A value that is not written as
// read (see sql_literal.hpp) raises its report; with `nonfinite` given, a
// NaN or infinity only sets `*nonfinite`, so the caller can report the row
// after adding it.
std::string get_fld_append_str(const udb_field& field, const t_ftd& column,
                               bool* nonfinite = nullptr);
// The same literal, appended to `out`. On an exception `out` may hold part
// of the literal.
void append_fld_str(std::string& out, const udb_field& field, const t_ftd& column,
                    bool* nonfinite = nullptr);
