#pragma once
// A MariaDB database of a test's own, and the existing destination the
// mode tests convert into.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mysql_client.hpp"

namespace tarnwell::test {

// A database name no other test uses, its database dropped at the end.
class mysql_database {
  public:
    mysql_database(const std::string& prefix, const std::string& stem)
        : name_(unique_name(prefix, stem)) {}
    ~mysql_database() {
        try {
            mysql_client().run("DROP DATABASE IF EXISTS `" + name_ + "`");
        } catch (...) {
        }
    }
    mysql_database(const mysql_database&) = delete;
    mysql_database& operator=(const mysql_database&) = delete;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// What a mode does to a destination that already holds `items` (1 'old',
// 9 'dest only') and `other`, converting a source whose `items` hold 1 'a',
// 2 'b' and 3 'c' (make_mode_source, make_mode_destination).
struct mode_case {
    const char* name;
    int mode;
    std::vector<row> items;  // the destination's items afterwards
    bool other_kept;         // the destination table the source does not have
};

inline void PrintTo(const mode_case& c, std::ostream* os) {
    *os << c.name;
}

inline std::vector<mode_case> mode_cases() {
    return {
        {"OverwriteDatabase", 0, {{"1", "a"}, {"2", "b"}, {"3", "c"}}, false},
        {"OverwriteTables", 1, {{"1", "a"}, {"2", "b"}, {"3", "c"}}, true},
        {"SkipTables", 2, {{"1", "old"}, {"9", "dest only"}}, true},
        {"Merge", 3, {{"1", "old"}, {"2", "b"}, {"3", "c"}, {"9", "dest only"}}, true},
        {"Synchronize", 4, {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"9", "dest only"}}, true},
    };
}

inline constexpr const char* mode_source_sql = R"(
    CREATE TABLE items (id int PRIMARY KEY, v text);
    INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c');
)";

inline void make_mode_destination(mysql_client& my, const std::string& name) {
    const std::string db = "`" + name + "`";
    my.run("CREATE DATABASE " + db);
    my.run("CREATE TABLE " + db + ".items (id int PRIMARY KEY, v text)");
    my.run("INSERT INTO " + db + ".items VALUES (1, 'old'), (9, 'dest only')");
    my.run("CREATE TABLE " + db + ".other (id int)");
    my.run("INSERT INTO " + db + ".other VALUES (5)");
}

// The destination's items, and whether `other` is still there.
inline void expect_mode_result(mysql_client& my, const std::string& name, const mode_case& mc) {
    EXPECT_EQ(my.rows("SELECT id, v FROM `" + name + "`.items ORDER BY id"), mc.items);
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                       name + "' AND table_name = 'other'"),
              mc.other_kept ? "1" : "0");
}

}  // namespace tarnwell::test
