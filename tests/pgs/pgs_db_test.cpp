/*
 * Checks how a PostgreSQL source database reads its catalog: which tables it lists and in what
 * order, and how a schema pattern narrows that list. It also checks how schemas are listed, how
 * case-folded names lead back to the catalog spelling, how split_name breaks qualified and quoted
 * names, and how test_query and pgs_subquery_text treat a statement. Every test uses
 * connected_engine from the shared fixture, whose database holds the tables named here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "pgs/pgs_fixture.hpp"
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::connected_engine;

bool listed(const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(PgsDatabase, ListsUserTablesOnceAndNothingElse) {
    connected_engine c;
    auto db = c.open();
    const auto& names = db->get_table_names();
    for (const auto* name :
         {L"public.types", L"public.twin", L"sales.twin", L"public.parent", L"public.kid",
          L"public.part", L"public.no_columns", L"Mixed.Orders", L"public.Odd \"Name\" x"})
        EXPECT_TRUE(listed(names, name)) << tk_wstring_to_string(name);
    // Partitions are read through their parent; views are no tables.
    for (const auto* name : {L"public.part_low", L"public.part_high", L"public.only_view"})
        EXPECT_FALSE(listed(names, name)) << tk_wstring_to_string(name);
    // No table from pg_catalog or information_schema may be listed.
    for (const auto& name : names) {
        EXPECT_FALSE(name.starts_with(L"pg_") || name.starts_with(L"information_schema."))
            << tk_wstring_to_string(name);
    }
    // The order follows the split (schema, table) pair rather than the joined text, so a dot or
    // quote inside a name does not change where it sorts.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [&](const auto& a, const auto& b) {
        return db->get_full_name_pair(a) < db->get_full_name_pair(b);
    }));
}

TEST(PgsDatabase, SchemaPatternSelectsOneSchemaExactly) {
    connected_engine c;
    // The pattern is matched exactly: sale% selects no schema, and pg_catalog gives nothing
    // because system schemas are left out.
    auto db = c.open(L"sales");
    EXPECT_EQ(db->get_table_names(), std::vector<std::wstring>{L"sales.twin"});
    EXPECT_TRUE(c.open(L"sale%")->get_table_names().empty());
    EXPECT_TRUE(c.open(L"pg_catalog")->get_table_names().empty());
}

TEST(PgsDatabase, SchemasAreListedOnceWithoutSystemSchemas) {
    connected_engine c;
    auto db = c.open();
    std::vector<std::wstring> schemas{L"kept"};
    // get_schema_info appends to the vector it is given: kept stays first, then each user schema
    // once, in byte order, so Mixed comes before public.
    db->get_schema_info(schemas);
    EXPECT_EQ(schemas, (std::vector<std::wstring>{L"kept", L"Mixed", L"public", L"sales"}));
}

TEST(PgsDatabase, CaseInsensitiveNamesKeepTheCatalogSpelling) {
    connected_engine c;
    // Must be set before open so that the table list is built with folded names.
    c.engine.case_sensitive = false;
    auto db = c.open();
    EXPECT_TRUE(listed(db->get_table_names(), L"mixed.orders"));
    EXPECT_TRUE(db->is_table_exist(L"Mixed.Orders"));
    // The name is listed in lower case but splits back to the catalog's Mixed and Orders, so the
    // real table is queried.
    EXPECT_EQ(db->get_full_name_pair(L"mixed.orders"),
              (std::pair<std::wstring, std::wstring>{L"Mixed", L"Orders"}));
    // A table whose name has capitals is still read.
    auto rs = db->get_table(L"mixed.orders", 1);
    EXPECT_EQ(rs->n_records, 2);
}

TEST(PgsDatabase, SplitsNames) {
    connected_engine c;
    auto all = c.open();
    auto sales = c.open(L"sales");
    using pair = std::pair<std::wstring, std::wstring>;
    // Unquoted, only the first dot splits; with no dot the database's schema is used (public, or
    // sales for the narrowed database); a leading dot gives an empty schema; inside quotes a
    // doubled quote stands for one.
    const struct {
        pgs_database* db;
        std::wstring name;
        pair expected;
    } cases[] = {
        {all.get(), L"s.t.u", {L"s", L"t.u"}},
        {all.get(), L"plain", {L"public", L"plain"}},
        {sales.get(), L"plain", {L"sales", L"plain"}},
        {all.get(), L".rest", {L"", L"rest"}},
        {all.get(), L"\"My.Schema\".\"T\"", {L"My.Schema", L"T"}},
        {all.get(), L"\"no separator\"", {L"public", L"no separator"}},
        // Quoted, a dot or a quote belongs to its name.
        {all.get(), L"\"a.b\".\"c\"", {L"a.b", L"c"}},
        {all.get(), L"\"a\".\"b.c\"", {L"a", L"b.c"}},
        {all.get(), L"\"x\"\"\".\".\"\"y\"", {L"x\"", L".\"y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.db->split_name(c.name), c.expected) << tk_wstring_to_string(c.name);
    // A name that is not listed is taken whole as a table in public.
    EXPECT_EQ(all->get_full_name_pair(L"not.listed"), (pair{L"public", L"not.listed"}));
    // Callers only ask for listed tables.
    EXPECT_THROW(all->get_table(L"not.listed", 1), tk_mail_assertion);
}

TEST(PgsDatabase, TestQueryRunsOneSelectWithoutRaising) {
    connected_engine c;
    auto db = c.open();
    // A trailing semicolon or comment is accepted. A second statement is refused, as are a missing
    // table and an error in a constant expression such as 1 / 0.
    EXPECT_TRUE(db->test_query(L"SELECT id FROM big;"));
    EXPECT_TRUE(db->test_query(L"SELECT id FROM big -- every row"));
    EXPECT_FALSE(db->test_query(L"SELECT * FROM no_such_table"));
    EXPECT_FALSE(db->test_query(L"SELECT 1 / 0"));
    EXPECT_FALSE(db->test_query(L"SELECT 1; DROP TABLE twin"));
    EXPECT_TRUE(db->test_query(L"SELECT count(*) FROM twin"));
    // No row is read: a division that only the rows' values make fail, and
    // a sleep in every row, are not reached.
    EXPECT_TRUE(db->test_query(L"SELECT 1 / (id - id) FROM big"));
    EXPECT_TRUE(db->test_query(L"SELECT pg_sleep(3600) FROM big"));
}

// Each trailing semicolon becomes one blank, so the text keeps its length. Semicolons inside
// quotes, comments or dollar quotes, or followed by more statement text, stay.
TEST(PgsDatabase, SubqueryTextBlanksOnlyTheFinalSemicolons) {
    const struct {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT 1;", "SELECT 1 "},
        {"SELECT 1 ;; -- note", "SELECT 1    -- note"},
        {"SELECT ';' /* ; */;", "SELECT ';' /* ; */ "},
        {"SELECT $x$;$x$;", "SELECT $x$;$x$ "},
        {"SELECT 1; DROP TABLE t", "SELECT 1; DROP TABLE t"},
        {"SELECT 1; DROP TABLE t;", "SELECT 1; DROP TABLE t "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pgs_subquery_text(c.sql), c.expected) << c.sql;
}

}  // namespace
