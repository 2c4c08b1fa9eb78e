#pragma once
// Text operations on view definitions: cleaning a definition read from a
// MySQL database, and rewriting a source view text into MySQL syntax.
// Searches ignore letter case.

#include <string>

#include "udb/udb_names.hpp"

class sql_view_converter {
  public:
    explicit sql_view_converter(std::wstring text);

    // The text without a trailing ORDER BY clause; with "join" and "where"
    // outside quoted names, every "join" becomes "cross join".
    std::wstring convert_to_ansi() const;
    // The function call whose name starts at `position` takes exactly two
    // arguments (commas are counted at every depth).
    static bool check_isnull_for_replace(const std::wstring& text, std::ptrdiff_t position);

    const std::wstring& skeleton() const noexcept { return skeleton_; }

  private:
    std::wstring text_;
    std::wstring skeleton_;  // the text without what stands in backquotes or double quotes
};

// The first position at or after `from` where `what` matches ignoring case,
// or -1.
std::ptrdiff_t ci_find(const std::wstring& text, const std::wstring& what, std::size_t from = 0);
// Outside single and double quotes every run of blanks, tabs and line
// breaks becomes one blank.
std::wstring collapse_blanks(const std::wstring& text);
// A definition read from database `db_name`: without its first comment,
// without the `db_name`. qualification, converted by sql_view_converter.
std::wstring sql_refine_view_out(const std::wstring& db_name, const std::wstring& definition);
// A source view text in MySQL syntax, ending in ";": blanks collapsed,
// renamed tables and columns and [names] in backquotes, and the calls
// ISNULL and DATEADD of two arguments, GETDATE, TIME(), LEN and DATEDIFF of a
// date part rewritten into their MySQL forms. Only whole-word calls outside
// quoted literals and names are rewritten.
std::wstring sql_refine_view_in(const udb_names_map& names, const std::wstring& text);
// The dump writer's own rewriting (no time or len rewrites).
std::wstring dmp_refine_view_in(const udb_names_map& names, const std::wstring& text);
