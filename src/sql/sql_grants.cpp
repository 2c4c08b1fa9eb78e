/*
 * Parses one line of GRANT text into an sql_grant, and matches a name against a pattern in which
 * `%` takes any run of bytes and `_` one byte. sql_parse_grant reads the privileges up to " ON ",
 * keeping each privilege word without its column list, then the level (*.*, `db`.* or
 * `db`.`table`), and requires " TO " after it. A SET DEFAULT ROLE line or a role grant returns at
 * once with no privileges; PROXY and routine grants return before the level is read.
 * sql_grant::grants compares a privilege against that list.
 */
#include "sql/sql_grants.hpp"

#include <algorithm>

namespace {

// A backquoted name at the start of `text`, its doubled backquotes made
// single; `text` is moved past it. None when `text` does not start with one
// or it does not end.
std::optional<std::string> take_quoted(std::string_view& text) {
    if (text.empty() || text.front() != '`')
        return std::nullopt;
    std::string name;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '`') {
            name += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '`') {
            name += '`';
            ++i;
            continue;
        }
        // `text` is moved only on success; when the name does not close it is left as it was.
        text.remove_prefix(i + 1);
        return name;
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

char folded(char c) {
    // Folds ASCII letters only.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_byte(char pattern, char name, bool fold_case) {
    if (pattern == name)
        return true;
    if (!fold_case)
        return false;
    // With fold_case a byte at or above 0x80 never matches an ASCII byte, and any two such bytes
    // count as the same even when they differ.
    const bool wide_pattern = static_cast<unsigned char>(pattern) >= 0x80;
    const bool wide_name = static_cast<unsigned char>(name) >= 0x80;
    if (wide_pattern || wide_name)
        return wide_pattern && wide_name;
    return folded(pattern) == folded(name);
}

}  // namespace

bool sql_grant::grants(std::string_view privilege) const {
    return std::any_of(privileges.begin(), privileges.end(), [&](const std::string& held) {
        // Exact, case-sensitive comparison; ALL or ALL PRIVILEGES held grants any privilege asked
        // for.
        return held == privilege || held == "ALL PRIVILEGES" || held == "ALL";
    });
}

std::optional<sql_grant> sql_parse_grant(std::string_view line) {
    sql_grant grant;
    if (line.starts_with("SET DEFAULT ROLE "))
        return grant;
    if (!line.starts_with("GRANT "))
        return std::nullopt;
    // 6 is the length of "GRANT ".
    std::string_view rest = line.substr(6);
    // A role granted: GRANT `role` TO ..., or 'role'@'host' on MySQL.
    if (rest.starts_with('`') || rest.starts_with('\''))
        return grant;
    // The privileges, each with its column list where it has one, up to
    // the ON outside those lists.
    std::size_t depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    std::size_t at = 0;
    bool column_list = false;
    for (;; ++at) {
        // A line that ends before an " ON " outside parentheses is refused.
        if (at >= rest.size())
            return std::nullopt;
        const char c = rest[at];
        if (quoted) {
            quoted = c != '`';
            continue;
        }
        if (c == '`') {
            quoted = true;
        } else if (c == '(') {
            // The first '(' records the privilege before it and marks it, so the ',' or " ON "
            // after the ')' does not record it again. "SELECT (`a`, `b`), INSERT ON ..." gives
            // SELECT and INSERT; the commas inside the list, at depth 1, are ignored.
            if (depth++ == 0) {
                grant.privileges.emplace_back(trimmed(rest.substr(start, at - start)));
                column_list = true;
            }
        } else if (c == ')') {
            // A ')' without a '(' refuses the line.
            if (depth == 0)
                return std::nullopt;
            --depth;
        } else if (depth == 0 && c == ',') {
            if (!column_list)
                grant.privileges.emplace_back(trimmed(rest.substr(start, at - start)));
            column_list = false;
            start = at + 1;
        } else if (depth == 0 && rest.substr(at).starts_with(" ON ")) {
            if (!column_list)
                grant.privileges.emplace_back(trimmed(rest.substr(start, at - start)));
            break;
        }
    }
    // An empty privilege, as in "GRANT , SELECT ON ...", refuses the line.
    if (std::any_of(grant.privileges.begin(), grant.privileges.end(),
                    [](const std::string& p) { return p.empty(); }))
        return std::nullopt;
    // 4 is the length of " ON ".
    rest.remove_prefix(at + 4);
    // PROXY names a login, not a database; a routine's rights (EXECUTE,
    // ALTER ROUTINE) are no right on tables.
    if (grant.privileges == std::vector<std::string>{"PROXY"})
        return grant;
    for (std::string_view routine : {"PROCEDURE ", "FUNCTION ", "PACKAGE BODY ", "PACKAGE "})
        if (rest.starts_with(routine))
            return grant;
    // The level: *.*, `db`.* or `db`.`table`.
    std::optional<std::string> database;
    // A `*` database part leaves `database` empty.
    if (rest.starts_with('*')) {
        rest.remove_prefix(1);
    } else {
        database = take_quoted(rest);
        if (!database)
            return std::nullopt;
    }
    if (!rest.starts_with('.'))
        return std::nullopt;
    rest.remove_prefix(1);
    if (rest.starts_with('*')) {
        rest.remove_prefix(1);
        // "*.*" is global and "`db`.*" is database level.
        grant.level = database ? sql_grant::level_kind::database : sql_grant::level_kind::global;
    } else {
        // "*.`t`" is refused; for "`db`.`t`" the table name is read and dropped, and only the
        // database is kept.
        if (!database || !take_quoted(rest))
            return std::nullopt;
        grant.level = sql_grant::level_kind::table;
    }
    // " TO " must follow the level directly.
    if (!rest.starts_with(" TO "))
        return std::nullopt;
    // Empty for a global grant.
    grant.database = database.value_or(std::string());
    return grant;
}

bool sql_grant_pattern_matches(std::string_view pattern, std::string_view name, bool fold_case) {
    // Where the last % was met, to go back to with one more byte of the
    // name taken by it.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        // Remembers where to resume if a later byte fails to match.
        if (p < pattern.size() && pattern[p] == '%') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        if (p < pattern.size()) {
            // `_` takes exactly one byte of the name.
            if (pattern[p] == '_') {
                ++p;
                ++n;
                continue;
            }
            // A backslash makes the next byte literal, so "\_" matches only '_'; a backslash at
            // the pattern's end is compared as itself.
            const std::size_t plain = pattern[p] == '\\' && p + 1 < pattern.size() ? p + 1 : p;
            if (same_byte(pattern[plain], name[n], fold_case)) {
                p = plain + 1;
                ++n;
                continue;
            }
        }
        // A mismatch with no `%` seen before fails the whole match.
        if (star_p == std::string_view::npos)
            return false;
        // Lets the last `%` take one more byte and retries from there. For "a%c" against "abbc"
        // the 'c' fails at n 1 and 2, then matches at n 3, and the pattern ends with the name.
        p = star_p;
        n = ++star_n;
    }
    // Trailing `%`s match an empty rest, so "db%" matches "db".
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}
