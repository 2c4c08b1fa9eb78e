/*
 * Checks how a PostgreSQL destination creates tables from a source schema. It covers the column
 * types, defaults and NOT NULL that come out, how refused column names are renamed and recorded in
 * the names map, and which indexes are kept or reported. It also covers where tables are found
 * after creation, how a refused CREATE TABLE is raised, where an auto-increment sequence starts,
 * and how a registered conversion rule changes a column type. Each test opens its own destination,
 * calls create_table, and reads the result back from the catalog through describe and index_defs
 * on separate connections.
 */
#include <gtest/gtest.h>

#include "pgs/pgs_dest.hpp"
#include "pgs/pgs_recs.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_rule.hpp"

namespace {

using pgs_test::destination;
using strings = std::vector<std::string>;

// Builds a column description in t_ftd's argument order (size first, then name, type, not_null,
// auto_increment, default, dw), so a test names only the leading arguments it needs; the last
// argument is always an empty string.
t_ftd col(const std::wstring& name, ole_vartype vt, std::uint32_t size = 0,
          const ole_variant& def = ole_variant(), bool not_null = false,
          bool auto_increment = false, std::int32_t dw = 0) {
    return t_ftd(size, name, vt, not_null, auto_increment, def, dw, L"");
}

// name type [default] [NOT NULL] of each column, in order.
strings describe(destination& d, const std::string& table) {
    // The LEFT JOIN with coalesce keeps columns that have no default, and attnum > 0 with NOT
    // attisdropped skips system and dropped columns. The table text is spliced into a regclass
    // cast, so a mixed-case name must arrive already quoted, as the rename test does.
    return d.column(
        "SELECT attname || ' ' || format_type(atttypid, atttypmod) || "
        "coalesce(' DEFAULT ' || pg_get_expr(adbin, adrelid), '') || "
        "CASE WHEN attnotnull THEN ' NOT NULL' ELSE '' END "
        "FROM pg_attribute LEFT JOIN pg_attrdef ON adrelid = attrelid AND adnum = attnum "
        "WHERE attrelid = '" +
        table + "'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
}

// Each index definition has its server-chosen name removed by the regexp, so expectations do not
// depend on generated names; the primary key comes first, then the others by index OID.
strings index_defs(destination& d, const std::string& table) {
    return d.column(
        "SELECT regexp_replace(pg_get_indexdef(indexrelid), ' INDEX \\S+ ON', "
        "' INDEX ON') FROM pg_index WHERE indrelid = '" +
        table + "'::regclass ORDER BY indisprimary DESC, indexrelid");
}

TEST(PgsCreateTable, ColumnsTakeTypesDefaultsAndNotNull) {
    destination d;
    auto db = d.open();
    udb_schema schema;
    // An auto-increment integer column is expected to get a nextval default on t_id_seq and NOT
    // NULL.
    schema.push_back(col(L"id", VT_I4, 0, ole_variant(), false, true));
    schema.push_back(col(L"code", VT_BSTR, 10));
    schema.push_back(col(L"name", VT_BSTR, 40, ole_variant(L"abc")));
    schema.push_back(col(L"note", VT_BSTR, 0, ole_variant(L"abc")));
    schema.push_back(col(L"qty", VT_I4, 0, ole_variant(5), true));
    // A text default on a small integer column is expected to stay a quoted literal cast to
    // integer.
    schema.push_back(col(L"tiny", VT_I1, 0, ole_variant(L"-3")));
    schema.push_back(col(L"huge", VT_UI8));
    // DECIMAL with dw 0 is expected as unconstrained numeric, while price below takes its
    // precision and scale from its dw.
    schema.push_back(col(L"free", VT_DECIMAL));
    schema.push_back(col(L"price", VT_DECIMAL, 0, ole_variant(L"1.50"), false, false, 0x0A02));
    schema.push_back(col(L"flag", VT_BOOL, 0, ole_variant(L"1")));
    schema.push_back(col(L"stamp", VT_DATE, 0, ole_variant(L"2024-01-31 10:00:00"), false, false,
                         udb_date_kind(udb_stamp_with_default, 6)));
    schema.push_back(col(L"day", VT_DATE, 0, ole_variant(), false, false, udb_date_only));
    schema.push_back(col(L"data", VT_BLOB));
    schema.push_back(col(L"u", VT_I4));
    udb_indexes indexes;
    // The second and third flags are the unique and primary settings: t_pkey's make code NOT NULL,
    // while t_u's give a unique index that leaves u nullable.
    indexes.push_back(udb_index(L"t_pkey", true, true, {L"code"}));
    indexes.push_back(udb_index(L"t_u", true, false, {L"u"}));
    // The returned record set describes the table as read back from the server, not the schema
    // passed in.
    auto rs = db->create_table(L"t", schema, indexes);

    EXPECT_EQ(describe(d, "public.t"),
              (strings{
                  "id integer DEFAULT nextval('t_id_seq'::regclass) NOT NULL",
                  "code character varying(10) NOT NULL",  // in the primary key
                  "name character varying(40) DEFAULT 'abc'::character varying",
                  "note text",  // TEXT columns get no default
                  "qty integer DEFAULT 5 NOT NULL", "tiny smallint DEFAULT '-3'::integer",
                  "huge numeric(20,0)", "free numeric", "price numeric(10,2) DEFAULT 1.50",
                  "flag boolean DEFAULT true",
                  "stamp timestamp without time zone DEFAULT '2024-01-31 "
                  "10:00:00'::timestamp without time zone",
                  "day date", "data bytea",
                  "u integer",  // a unique key does not make it NOT NULL
              }));
    // The writer reads the created table back.
    ASSERT_EQ(rs->schema.size(), 14u);
    // The identity column read back keeps its auto-increment flag.
    EXPECT_TRUE(rs->schema[0].auto_increment);
    EXPECT_EQ(rs->n_u_index, 0);
}

TEST(PgsCreateTable, RefusedColumnNamesAreRenamedAndRecorded) {
    // Runs the same steps against a case-sensitive and a case-folding destination.
    for (bool case_sensitive : {true, false}) {
        destination d(case_sensitive);
        auto db = d.open();
        udb_schema schema;
        // OID is expected to get the 00000 suffix. NAME is expected to get it too, because it
        // matches Name without regard to case even on the case-sensitive destination. The slash in
        // a/b is expected to become an underscore.
        for (const auto* name : {L"OID", L"Name", L"NAME", L"a/b"})
            schema.push_back(col(name, VT_I4));
        udb_indexes indexes;
        // The index names source columns; its definition is expected to use the renamed ones.
        indexes.push_back(udb_index(L"by_name", false, false, {L"NAME", L"OID"}));
        db->create_table(L"Renamed", schema, indexes);

        // A case-sensitive table keeps its mixed-case name and must be quoted for the regclass
        // cast; otherwise the name is folded to lower case.
        const std::string table = case_sensitive ? "\"Renamed\"" : "renamed";
        if (case_sensitive) {
            EXPECT_EQ(describe(d, table), (strings{"OID00000 integer", "Name integer",
                                                   "NAME00000 integer", "a_b integer"}));
            EXPECT_EQ(index_defs(d, table),
                      strings{"CREATE INDEX ON public.\"Renamed\" USING btree (\"NAME00000\", "
                              "\"OID00000\")"});
        } else {
            EXPECT_EQ(describe(d, table), (strings{"oid00000 integer", "name integer",
                                                   "name00000 integer", "a_b integer"}));
        }
        // The names map is checked both ways: from source name to created name, and from created
        // name back to source name.
        const std::wstring oid = case_sensitive ? L"OID00000" : L"oid00000";
        EXPECT_EQ(db->names_map.get_fn_mapped_name(L"Renamed", L"OID", true), oid);
        EXPECT_EQ(db->names_map.get_fn_mapped_name(L"Renamed", L"a/b", true), L"a_b");
        EXPECT_EQ(db->names_map.get_fn_orig_name(
                      L"Renamed", case_sensitive ? L"NAME00000" : L"name00000", true),
                  L"NAME");
    }
}

TEST(PgsCreateTable, KeysAreKeptUnlessAPlainIndexIsCovered) {
    destination d;
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"a", VT_I4));
    schema.push_back(col(L"b", VT_I4));
    // Names a text column alongside a bytea one for the combined index below.
    schema.push_back(col(L"body", VT_BSTR));  // TEXT: indexable in PostgreSQL
    schema.push_back(col(L"bin", VT_BLOB));
    udb_indexes indexes;
    indexes.push_back(udb_index(L"pk", true, true, {L"a", L"b"}));
    indexes.push_back(udb_index(L"u_a", true, false, {L"a"}));   // unique: kept
    indexes.push_back(udb_index(L"i_a", false, false, {L"a"}));  // covered: left out
    indexes.push_back(udb_index(L"i_body", false, false, {L"body", L"bin"}));
    // i_gone names a column that is not in the schema; it is expected to be left out and to
    // produce the only report.
    indexes.push_back(udb_index(L"i_gone", false, false, {L"gone"}));
    indexes.push_back(udb_index(L"i_b", false, false, {L"b"}));
    auto rs = db->create_table(L"k", schema, indexes);
    EXPECT_EQ(index_defs(d, "k"), (strings{
                                      "CREATE UNIQUE INDEX ON public.k USING btree (a, b)",
                                      "CREATE UNIQUE INDEX ON public.k USING btree (a)",
                                      "CREATE INDEX ON public.k USING btree (body, bin)",
                                      "CREATE INDEX ON public.k USING btree (b)",
                                  }));
    // take_reports hands over the reports collected so far; only i_gone's is expected, so leaving
    // out the covered i_a is not reported.
    const auto reports = db->take_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(L"i_gone"), std::wstring::npos);

    // A second table with the same index names: the server names them anew
    // and no index of the first table is touched.
    db->create_table(L"k2", schema, indexes);
    // Counts are compared because index_defs strips the index names.
    EXPECT_EQ(index_defs(d, "k").size(), 4u);
    EXPECT_EQ(index_defs(d, "k2").size(), 4u);
}

TEST(PgsCreateTable, TablesAreFoundUnderTheNameTheyWereCreatedWith) {
    destination d;
    auto db = d.open();
    // The schema must exist before sales.orders can be created in it.
    db->create_schema(L"sales");
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    // An unqualified name is expected to land in public, a qualified one in its own schema.
    for (const auto* name : {L"plain", L"sales.orders"}) {
        auto rs = db->create_table(name, schema, {});
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->schema.size(), 1u);
    }
    EXPECT_TRUE(db->is_table_exist(L"public.plain"));
    EXPECT_TRUE(db->is_table_exist(L"sales.orders"));
    EXPECT_EQ(d.column("SELECT count(*) FROM sales.orders"), strings{"0"});

    // Existing: a caller that did not drop it is at fault, unless appending.
    EXPECT_THROW(db->create_table(L"plain", schema, {}), tk_mail_assertion);
    // In append mode an existing table is not recreated: the returned schema is the one on the
    // server (id), not the one passed (other).
    db->mode |= udb_mode_append;
    udb_schema other;
    other.push_back(col(L"other", VT_BSTR));
    auto rs = db->create_table(L"plain", other, {});
    ASSERT_EQ(rs->schema.size(), 1u);
    EXPECT_EQ(rs->schema[0].name, L"id");
}

TEST(PgsCreateTable, RefusedCreateTableRaisesAndListsNothing) {
    destination d;
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    try {
        // No schema named nowhere exists, so the server refuses the statement.
        db->create_table(L"nowhere.t", schema, {});
        FAIL() << "no error";
    } catch (const pgs_exception& e) {
        const std::string what = e.what();
        // rfind at position 0 tests a prefix: the message starts with the statement as sent, with
        // quoted identifiers and the type written as INTEGER, and the server's reason follows.
        EXPECT_EQ(what.rfind("Cannot create table: CREATE TABLE \"nowhere\".\"t\" (\"id\" "
                             "INTEGER). ",
                             0),
                  0u)
            << what;
        EXPECT_NE(what.find("nowhere"), std::string::npos) << what;
    }
    // A refused table is not added to the table list.
    EXPECT_FALSE(db->is_table_exist(L"nowhere.t"));
}

TEST(PgsCreateTable, SequenceStartsAtTheSourcesNextValue) {
    destination d;
    auto db = d.open();
    for (const auto kind : {VT_I4, VT_I8}) {
        udb_schema schema;
        schema.push_back(col(L"id", kind, 0, ole_variant(), false, true));
        schema.push_back(col(L"v", VT_I4));
        // With seed 100 and increment 5, the two inserted rows are expected to take ids 100 and
        // 105, for both integer widths.
        schema.seed = 100;
        schema.increment = 5;
        const std::wstring table = kind == VT_I4 ? L"serial4" : L"serial8";
        db->create_table(table, schema, {});
        const std::string t = tk_unicode_to_utf8(table);
        d.db.run("INSERT INTO " + t + " (v) VALUES (1), (2)");
        EXPECT_EQ(d.column("SELECT id FROM " + t + " ORDER BY id"), (strings{"100", "105"}));
        // VT_I4 is expected to give an integer id column and VT_I8 a bigint one.
        EXPECT_EQ(d.column("SELECT format_type(atttypid, NULL) FROM pg_attribute WHERE "
                           "attrelid = '" +
                           t + "'::regclass AND attname = 'id'"),
                  strings{kind == VT_I4 ? "integer" : "bigint"});
    }
}

TEST(PgsCreateTable, ARegisteredRuleGivesTheColumnType) {
    // Takes only the column named span and gives it INTERVAL; the value-side overrides take
    // nothing and return empty text.
    struct interval_rule : udb_conversion_rule {
        bool takes(const t_ftd& column) const override { return column.name == L"span"; }
        bool takes(const ole_variant&) const override { return false; }
        std::wstring column_type(const t_ftd&) const override { return L"INTERVAL"; }
        std::wstring literal(const ole_variant&) const override { return {}; }
    };
    udb_custom_conversion rules;
    // The rule is only added to this local udb_custom_conversion. The expectation below is that
    // create_table still applies it to span and leaves other as varchar(20).
    rules.add_rule(std::make_unique<interval_rule>());
    destination d;
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"span", VT_BSTR, 20));
    schema.push_back(col(L"other", VT_BSTR, 20));
    db->create_table(L"ruled", schema, {});
    EXPECT_EQ(describe(d, "ruled"), (strings{"span interval", "other character varying(20)"}));
}

}  // namespace
