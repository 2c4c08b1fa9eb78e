#pragma once
// Name validators of the MySQL side and the two ways names are quoted.
//
// From 4.1.0 (the new rules) a name is 1 to 64 characters without a blank at
// either end and without some punctuation; older servers take letters,
// digits, '_' and '$' only and refuse reserved words. Under both rules a
// control character is refused, so a name can never carry a line break into
// a statement or a dump comment, and so is a character beyond the Basic
// Multilingual Plane, which no MySQL identifier holds; a safe name has '_'
// in place of each.

#include <string>
#include <vector>

#include "udb/udb_db.hpp"
#include "udb/udb_vali.hpp"

class sql_new_validator : public udb_validator {
  public:
    // all_chars: refuse all 14 forbidden characters (databases, tables,
    // views), else the first 8 (columns, indexes).
    explicit sql_new_validator(bool all_chars);
    bool is_acceptable(const std::wstring& name) override;
    std::wstring get_safe_name(const std::wstring& name) override;
};

// Tables and views: the server also refuses, only when it makes the
// table's file, a name that begins with "#mysql50#" and one whose file name
// (sql_file_name_bytes) passes the file system's 255 bytes with the
// engine's suffix. A safe name has '_' in place of the prefix's first '#'
// and of as many characters written as '@' codes, from the first on, as
// the file name needs; its end stays as it was.
class sql_new_tn_validator : public sql_new_validator {
  public:
    sql_new_tn_validator(const std::vector<std::wstring>& first,
                         const std::vector<std::wstring>& second);
    bool is_acceptable(const std::wstring& name) override;
    std::wstring get_safe_name(const std::wstring& name) override;
};

// The bytes of the name of a table's files, before the engine's suffix, as
// MySQL encodes it: ASCII letters, digits and '_' as themselves, some
// letters of other alphabets as '@' and two characters, any other
// character as '@' and four hexadecimal digits.
std::size_t sql_file_name_bytes(const std::wstring& name);

class sql_new_fn_validator : public sql_new_validator {
  public:
    explicit sql_new_fn_validator(const udb_schema& schema);
    explicit sql_new_fn_validator(const udb_record& record);
};

class sql_new_in_validator : public sql_new_validator {
  public:
    explicit sql_new_in_validator(const udb_indexes& indexes);
};

class sql_old_validator : public udb_validator {
  public:
    sql_old_validator();
    bool is_acceptable(const std::wstring& name) override;
    std::wstring get_safe_name(const std::wstring& name) override;
};

class sql_old_dn_validator : public sql_old_validator {
  public:
    sql_old_dn_validator();
    // Also refuses a name that starts with a digit.
    bool is_acceptable(const std::wstring& name) override;
};

class sql_old_tn_validator : public sql_old_validator {
  public:
    sql_old_tn_validator(const std::vector<std::wstring>& first,
                         const std::vector<std::wstring>& second);
};

class sql_old_fn_validator : public sql_old_validator {
  public:
    explicit sql_old_fn_validator(const udb_schema& schema);
    explicit sql_old_fn_validator(const udb_record& record);
};

class sql_old_in_validator : public sql_old_validator {
  public:
    explicit sql_old_in_validator(const udb_indexes& indexes);
};

// `name` in backquotes, a backquote inside doubled; a name longer than 64
// characters is first cut to 63. Does not depend on the server version.
std::wstring mysql_quote_name(const std::wstring& name);
// The whole name in backquotes (a backquote inside doubled), or bare under
// the old rules (sql_engine::is_old_version).
std::wstring mysql_quote_by_version(const std::wstring& name);
// The name with every control character replaced by '?', for comments.
std::wstring sql_comment_safe(const std::wstring& text);
