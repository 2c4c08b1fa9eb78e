// Lines of SHOW GRANTS in the forms MySQL prints, which the MariaDB test
// server does not (its own forms are read in sql_engine_test), and the
// database patterns of grants where letter case is folded.

#include "sql/sql_grants.hpp"

#include <gtest/gtest.h>

namespace {

using level = sql_grant::level_kind;

TEST(sql_grants, reads_each_form_of_line) {
    struct line_case {
        const char* line;
        std::optional<level> on;  // none: a line it cannot read
        std::string database;
        std::vector<std::string> privileges;
    };
    const line_case cases[] = {
        // MySQL 8: dynamic privileges without blanks, roles with a host.
        {"GRANT BACKUP_ADMIN,READ_ONLY ADMIN ON *.* TO `u`@`%`",
         level::global,
         "",
         {"BACKUP_ADMIN", "READ_ONLY ADMIN"}},
        {"GRANT `r`@`%` TO `u`@`%`", level::other, "", {}},
        {"GRANT SELECT ON `a``b`.* TO 'u'@'%' WITH GRANT OPTION", level::database, "a`b",
         {"SELECT"}},
        {"GRANT INSERT (`x,y`, `(z)`), UPDATE ON `d`.`t ON x` TO `u`@`%`",
         level::table,
         "d",
         {"INSERT", "UPDATE"}},
        {"GRANT EXECUTE ON FUNCTION `d`.`f` TO `u`@`%`", level::other, "", {"EXECUTE"}},
        // MySQL's partial revokes take a right back from a database.
        {"REVOKE INSERT ON `d`.* FROM `u`@`%`", std::nullopt, "", {}},
        {"GRANT SELECT ON d.* TO `u`@`%`", std::nullopt, "", {}},
        {"GRANT SELECT ON `d`.* TO", std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto grant = sql_parse_grant(c.line);
        ASSERT_EQ(grant.has_value(), c.on.has_value());
        if (!grant)
            continue;
        EXPECT_EQ(grant->level, *c.on);
        EXPECT_EQ(grant->database, c.database);
        EXPECT_EQ(grant->privileges, c.privileges);
    }
}

TEST(sql_grants, a_pattern_folds_letter_case_only_where_the_server_does) {
    struct pattern_case {
        const char* pattern;
        const char* name;
        bool exact;   // lower_case_table_names 0
        bool folded;  // lower_case_table_names 1 or 2
    };
    const pattern_case cases[] = {
        {"Shop", "shop", false, true},
        {"shop\\_%", "SHOP_1", false, true},
        {"shop\\_%", "shopx1", false, false},
        {"\xc3\x9c%", "\xc3\xbc" "a", false, true},  // Ü% and üa
        {"a\\%", "A%", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        EXPECT_EQ(sql_grant_pattern_matches(c.pattern, c.name, false), c.exact);
        EXPECT_EQ(sql_grant_pattern_matches(c.pattern, c.name, true), c.folded);
    }
}

}  // namespace
