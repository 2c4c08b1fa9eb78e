#pragma once
// The login's rights as SHOW GRANTS lists them for the session: on MariaDB
// the login's own grants, those of the roles enabled in the session (the
// default role, or one SET ROLE enabled, and the roles granted to it) and,
// from 10.11, those granted to PUBLIC; on MySQL the login's own grants only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of SHOW GRANTS, as far as the rights on databases and tables go.
struct sql_grant {
    enum class level_kind {
        global,    // ON *.*
        database,  // ON `pattern`.*
        table,     // ON `db`.`table`, with or without a column list
        other,     // a role granted, PROXY, a routine's rights
    };
    level_kind level = level_kind::other;
    // The database's name pattern (`_` and `%` wildcards, `\` escapes the
    // next character) for a database grant; the database's name for a
    // table grant. UTF-8, unquoted.
    std::string database;
    // Upper case, as the server spells them ("CREATE TEMPORARY TABLES");
    // "ALL PRIVILEGES" for ALL, "USAGE" for none.
    std::vector<std::string> privileges;

    bool grants(std::string_view privilege) const;
};

// The grant of one line of SHOW GRANTS; none for a line of another form
// (MySQL's partial revokes, say), which leaves the rights unknown.
std::optional<sql_grant> sql_parse_grant(std::string_view line);

// Whether the database `name` (UTF-8) falls under a database grant's
// pattern, byte for byte as the server compares them: `_` takes one byte,
// `%` any bytes, `\` makes the next character plain. `fold_case` (a server
// with lower_case_table_names set): letter case is ignored, and any byte
// beyond ASCII matches any other such byte, so that no letter case the
// server folds is told apart.
bool sql_grant_pattern_matches(std::string_view pattern, std::string_view name, bool fold_case);
