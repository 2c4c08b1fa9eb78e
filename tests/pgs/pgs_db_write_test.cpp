/*
 * Checks the writing side of a PostgreSQL destination: how table names are qualified, quoted and
 * added to the list, and how schemas, views and foreign keys are created, with their failures
 * reported. It also checks how delete_tab drops a table with its dependents, how query runs a
 * single statement, and how the name validators start with the names already in use. Each test has
 * a database of its own. Failures that let the work go on are collected and read with
 * take_reports, which empties the collection.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "pgs/pgs_dest.hpp"
#include "pgs/pgs_types.hpp"
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::destination;
using strings = std::vector<std::string>;

bool listed(const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Joins reports one per line in UTF-8 so a failed expectation can print them all.
std::string joined(const std::vector<std::wstring>& reports) {
    std::string all;
    for (const auto& r : reports)
        all += tk_unicode_to_utf8(r) + "\n";
    return all;
}

TEST(PgsDatabaseWrite, TableNamesForStatementsAndTheList) {
    for (bool case_sensitive : {true, false}) {
        destination d(case_sensitive);
        auto db = d.open();
        // get_full_name only puts public before an unqualified name; get_safe_name also quotes
        // each part and doubles an inner quote, under either case setting.
        EXPECT_EQ(db->get_full_name(L"t"), L"public.t");
        EXPECT_EQ(db->get_full_name(L"s.t"), L"s.t");
        EXPECT_EQ(db->get_safe_name(L"t"), L"public.\"t\"");
        EXPECT_EQ(db->get_safe_name(L"s.t"), L"\"s\".\"t\"");
        EXPECT_EQ(db->get_safe_name(L"a\"b"), L"public.\"a\"\"b\"");

        // add_full_name1 adds to the table list. On a case-folding destination the listed name and
        // its split parts are lower-cased, and an unqualified name gets public.
        db->add_full_name1(L"Sales.Orders");
        db->add_full_name1(L"Plain");
        const std::wstring orders = case_sensitive ? L"Sales.Orders" : L"sales.orders";
        const std::wstring plain = case_sensitive ? L"public.Plain" : L"public.plain";
        EXPECT_TRUE(listed(db->get_table_names(), orders));
        EXPECT_TRUE(listed(db->get_table_names(), plain));
        EXPECT_EQ(db->get_full_name_pair(orders),
                  std::make_pair(std::wstring(case_sensitive ? L"Sales" : L"sales"),
                                 std::wstring(case_sensitive ? L"Orders" : L"orders")));
    }
}

TEST(PgsDatabaseWrite, CreatesSchemasOnceUnderTheirOwnNames) {
    {
        // A case-folding destination creates Mixed as mixed.
        destination folded(false);
        folded.open()->create_schema(L"Mixed");
        EXPECT_EQ(folded.column("SELECT nspname FROM pg_namespace WHERE nspname ILIKE 'mixed'"),
                  strings{"mixed"});
    }
    destination d;
    // With public dropped, the expected list below shows that neither spelling of public creates
    // it again, and that sales asked for twice appears once.
    d.db.run("DROP SCHEMA public CASCADE");
    auto db = d.open();
    db->create_schema(L"PUBLIC");
    db->create_schema(L"public");
    // A name that would end a dollar-quoted block, and a quote.
    const std::wstring odd = L"it's $$ odd";
    for (const auto* name : {L"sales", L"sales", odd.c_str()})
        db->create_schema(name);
    EXPECT_EQ(d.column("SELECT nspname FROM pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND "
                       "nspname <> 'information_schema' ORDER BY nspname"),
              (strings{"it's $$ odd", "sales"}));
}

TEST(PgsDatabaseWrite, SchemaRefusalNamesTheSchemaAndTheServersReason) {
    destination d;
    auto db = d.open();
    try {
        db->create_schema(L"pg_mine");  // the pg_ prefix is reserved
        FAIL() << "no error";
    } catch (const pgs_exception& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Cannot create schema: pg_mine: ", 0), 0u) << what;
        EXPECT_NE(what.find("reserved"), std::string::npos) << what;
        // The server's reason is expected on a single line.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

TEST(PgsDatabaseWrite, DeleteTabDropsWithDependentsAndReportsThem) {
    // Case-folding, so Orders below finds the table orders.
    destination d(false);
    d.db.run(
        "CREATE TABLE orders (id int); CREATE VIEW order_ids AS SELECT id FROM orders;"
        "CREATE TABLE keep (id int); CREATE VIEW not_a_table AS SELECT 1 AS x");
    auto db = d.open();
    ASSERT_TRUE(listed(db->get_table_names(), L"public.orders"));

    // The view built on orders is dropped with it, and both are named in the reports.
    EXPECT_TRUE(db->delete_tab(L"Orders"));
    EXPECT_FALSE(listed(db->get_table_names(), L"public.orders"));
    EXPECT_EQ(d.column("SELECT count(*) FROM pg_class WHERE relname IN ('orders', 'order_ids')"),
              strings{"0"});
    const std::string reports = joined(db->take_reports());
    EXPECT_NE(reports.find("orders"), std::string::npos) << reports;
    EXPECT_NE(reports.find("view order_ids"), std::string::npos) << reports;
    // A second take_reports returns nothing because the first emptied the collection.
    EXPECT_TRUE(db->take_reports().empty());

    // Neither on the server nor listed: nothing to do, not an error.
    EXPECT_FALSE(db->delete_tab(L"never_there"));

    // A view is not a table: the drop raises, and both the table list and the other tables stay as
    // they were.
    const auto before = db->get_table_names();
    try {
        db->delete_tab(L"not_a_table");
        FAIL() << "no error";
    } catch (const pgs_exception& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Cannot drop table: not_a_table: ", 0), 0u) << what;
        EXPECT_NE(what.find("not a table"), std::string::npos) << what;
    }
    EXPECT_EQ(db->get_table_names(), before);
    EXPECT_EQ(d.column("SELECT count(*) FROM keep"), strings{"0"});
}

TEST(PgsDatabaseWrite, QueryRunsOneStatementAndCommitsIt) {
    destination d;
    d.db.run("CREATE TABLE t (v text); CREATE TABLE keep (id int)");
    auto db = d.open();
    // A statement that returns no rows gives nullptr, and its change is committed.
    EXPECT_EQ(db->query(L"INSERT INTO t VALUES ('a')"), nullptr);
    EXPECT_EQ(d.column("SELECT v FROM t"), strings{"a"});
    // A second statement is refused, and nothing of the first one stays.
    EXPECT_ANY_THROW(db->query(L"INSERT INTO t VALUES ('b'); DROP TABLE keep"));
    EXPECT_EQ(d.column("SELECT v FROM t"), strings{"a"});
    EXPECT_EQ(d.column("SELECT count(*) FROM keep"), strings{"0"});
}

TEST(PgsDatabaseWrite, CreatesViewsAndReportsEachOneThatFails) {
    destination d;
    d.db.run("CREATE TABLE keep (id int); INSERT INTO keep VALUES (1)");
    auto db = d.open();
    // Views are created in key order. b_two holds a second statement and is refused without
    // running the DROP. bad/name is created as bad_name. Neither c_blank nor c_with is created,
    // and neither is reported.
    const std::map<std::wstring, std::wstring> views = {
        {L"a_broken", L"SELECT * FROM missing_table"},
        {L"b_two", L"SELECT 1 AS x; DROP TABLE keep"},
        {L"bad/name", L"select id FROM keep"},
        {L"c_blank", L" SELECT 1 AS x"},
        {L"c_with", L"WITH q AS (SELECT 1 AS x) SELECT x FROM q"},
        {L"my view", L"SELECT id * 2 AS twice FROM keep"},
    };
    db->create_views(views);
    EXPECT_EQ(d.column("SELECT viewname FROM pg_views WHERE schemaname = 'public' "
                       "ORDER BY viewname"),
              (strings{"bad_name", "my view"}));
    EXPECT_EQ(d.column("SELECT twice FROM \"my view\""), strings{"2"});
    EXPECT_EQ(d.column("SELECT count(*) FROM keep"), strings{"1"});
    EXPECT_EQ(db->names_map.get_tn_mapped_name(L"bad/name", true), L"bad_name");

    const auto reports = db->take_reports();
    ASSERT_EQ(reports.size(), 2u) << joined(reports);
    // Each report starts with the view's name in quotes, in key order.
    EXPECT_EQ(reports[0].rfind(L"View 'a_broken': ", 0), 0u) << joined(reports);
    EXPECT_NE(reports[0].find(L"missing_table"), std::wstring::npos) << joined(reports);
    EXPECT_EQ(reports[1].rfind(L"View 'b_two': ", 0), 0u) << joined(reports);
}

TEST(PgsDatabaseWrite, CreatesForeignKeysUnderRenamedNamesAndReportsFailures) {
    destination d;
    d.db.run(
        "CREATE TABLE parent (id int PRIMARY KEY, code text UNIQUE);"
        "CREATE TABLE \"Kid\" (id int, \"OID00000\" int, parent_code text)");
    auto db = d.open();
    // Maps the source table src.kid to Kid and its OID column to OID00000, so a key given in
    // source names is built on the renamed ones.
    db->names_map.add_tn_mapping(L"src.kid", L"Kid");
    t_names_map kid_columns;
    kid_columns.add(L"OID", L"OID00000");
    db->names_map.add_fn_map(L"Kid", kid_columns);
    // fk_missing refers to a table that does not exist, and fk_rule's rule text carries a second
    // statement; both are expected in the reports, and the DROP is not run.
    const std::vector<udb_relationship> fks = {
        {L"fk_missing", L"", L"src.kid", L"nowhere", {L"id"}, {L"id"}, L""},
        {L"fk_parent", L"", L"src.kid", L"parent", {L"OID"}, {L"id"}, L" ON DELETE CASCADE "},
        {L"fk_rule",
         L"",
         L"src.kid",
         L"parent",
         {L"parent_code"},
         {L"code"},
         L"ON DELETE CASCADE; DROP TABLE parent"},
        {L"fk_code",
         L"",
         L"src.kid",
         L"parent",
         {L"parent_code"},
         {L"code"},
         L"ON DELETE SET NULL ON UPDATE NO ACTION"},
    };
    db->create_relationships(fks);
    // In confdeltype, c is cascade and n is set null; ON UPDATE NO ACTION is the server's default
    // and is not printed.
    EXPECT_EQ(d.column("SELECT conname || ' ' || confdeltype::text || ' ' || "
                       "pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'f' "
                       "ORDER BY conname"),
              (strings{"fk_code n FOREIGN KEY (parent_code) REFERENCES parent(code) ON DELETE "
                       "SET NULL",
                       "fk_parent c FOREIGN KEY (\"OID00000\") REFERENCES parent(id) ON DELETE "
                       "CASCADE"}));
    const auto reports = db->take_reports();
    ASSERT_EQ(reports.size(), 2u) << joined(reports);
    EXPECT_NE(reports[0].find(L"fk_missing"), std::wstring::npos) << joined(reports);
    EXPECT_NE(reports[0].find(L"nowhere"), std::wstring::npos) << joined(reports);
    EXPECT_NE(reports[1].find(L"fk_rule"), std::wstring::npos) << joined(reports);
    // parent still exists and is empty, so fk_rule's DROP did not run.
    EXPECT_EQ(d.column("SELECT count(*) FROM parent"), strings{"0"});
}

TEST(PgsDatabaseWrite, ValidatorsStartWithTheNamesInUse) {
    // Starts with two lists of names in use; each name counts as acceptable and as duplicated, and
    // B matches b without regard to case.
    pgs_tn_validator tables({L"a", L"b"}, {L"c"});
    for (const auto* name : {L"a", L"B", L"c"}) {
        EXPECT_TRUE(tables.is_acceptable(name));
        EXPECT_TRUE(tables.is_duplicated(name));
    }
    // A duplicated name is given the 00000 suffix.
    EXPECT_EQ(tables.get_safe_name(L"a"), L"a00000");

    udb_schema schema;
    schema.push_back(t_ftd(0, L"Name", VT_I4, false, false, ole_variant(), 0, L""));
    // A field validator can be seeded from a schema or a record; both match names without regard
    // to case.
    EXPECT_TRUE(pgs_fn_validator(schema).is_duplicated(L"name"));
    udb_record record;
    record.push_back(std::make_unique<udb_field>(L"f", 0, ole_variant(), false, false));
    EXPECT_TRUE(pgs_fn_validator(record).is_duplicated(L"F"));

    pgs_in_validator indexes;
    udb_indexes list;
    list.push_back(udb_index(L"idx_name", false, false, {L"a"}));
    // The index validator is filled by ctor after construction, not by its constructor.
    indexes.ctor(list);
    EXPECT_EQ(indexes.get_safe_name(L"idx_name"), L"idx_name00000");
}

}  // namespace
