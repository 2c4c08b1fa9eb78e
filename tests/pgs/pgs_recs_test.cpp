/*
 * Tests the PostgreSQL source reader against the shared fixture database. Table and query
 * recordsets are opened through connected_engine, then checked for column kinds, text sizes,
 * packed decimal and date details, defaults, auto-increment seeds, indexes and foreign keys. Rows
 * are read with read_all, which gives each value as text and each row error as its detail. Most
 * tests open their own engine and database, while two connect as the fixture's reader role to see
 * what a role without read rights gets. The query tests also check that refused or failing texts
 * leave table big at 25003 rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>

#include "pgs/pgs_fixture.hpp"
#include "pgs/pgs_read.hpp"
#include "pgs/pgs_recs.hpp"
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::connected_engine;
using pgs_test::read_all;
using pgs_test::read_row;

// Copies the column names in schema order, so a test can compare the whole column list at once.
std::vector<std::wstring> column_names(const udb_recordset& rs) {
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < rs.schema.size(); ++i)
        names.push_back(rs.schema[i].name);
    return names;
}

// Linear search by exact name; the pointer goes into rs.indexes and stays valid while rs lives,
// and nullptr means no index has that name.
const udb_index* find_index(const udb_recordset& rs, const std::wstring& name) {
    for (const auto& index : rs.indexes) {
        if (index.name == name)
            return &index;
    }
    return nullptr;
}

using names = std::vector<std::wstring>;

TEST(PgsTableReader, ColumnSchemaOfEveryMappedType) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.types", 1);
    // For decimals, dw_reserved packs the digit count above bit 8 and the digits after the point
    // in the low byte, so 38 << 8 | 10 is 9728 + 10 = 9738; size is the text length, 0 where none
    // applies.
    const struct {
        const wchar_t* name;
        ole_vartype vt;
        std::uint32_t size;
        std::int32_t dw_reserved;
    } cases[] = {
        {L"id", VT_I4, 0, 0},
        {L"c_bool", VT_BOOL, 0, 0},
        {L"c_int2", VT_I2, 0, 0},
        {L"c_int8", VT_I8, 0, 0},
        {L"c_real", VT_R8, 0, 0},
        {L"c_money", VT_DECIMAL, 0, 19 << 8 | 2},  // the C locale's two digits
        {L"c_num", VT_DECIMAL, 0, 38 << 8 | 10},
        {L"c_num_free", VT_R8, 0, 0},                 // no precision: a double
        {L"c_num_wide", VT_DECIMAL, 0, 50 << 8 | 2},  // MySQL holds up to 65 digits
        {L"c_bytea", VT_BLOB, 0, 0},
        {L"c_varchar", VT_BSTR, 20, 0},
        {L"c_char", VT_BSTR, 5, 0},
        {L"c_uuid", VT_BSTR, 36, 0},  // fits a key as text
        {L"c_date", VT_DATE, 0, udb_date_only},
        {L"c_time", VT_DATE, 0, udb_date_kind(udb_time_only, 6)},
        {L"c_ts", VT_DATE, 0, udb_date_kind(udb_date_time, 6)},
        {L"c_tstz", VT_DATE, 0, udb_date_kind(udb_date_time, 6)},
        {L"c_timetz", VT_BSTR, 0, 0},
        {L"c_interval", VT_BSTR, 0, 0},
        {L"c_array", VT_BSTR, 0, 0},
    };
    for (const auto& k : cases) {
        // Each column is looked up by name, so the cases need not follow the table's column order.
        const t_ftd& column = rs->schema.get_field1(k.name);
        EXPECT_EQ(column.name, k.name);
        EXPECT_EQ(column.vartype, k.vt) << tk_wstring_to_string(k.name);
        EXPECT_EQ(column.size, k.size) << tk_wstring_to_string(k.name);
        EXPECT_EQ(column.dw_reserved, k.dw_reserved) << tk_wstring_to_string(k.name);
    }
    // The table has 26 columns, more than the cases list; schema[7] is the money column, and the
    // downcast to pgs_t_ftd reaches the source type name kept beside the mapped kind.
    EXPECT_EQ(rs->schema.size(), 26u);
    EXPECT_TRUE(rs->schema[0].b_not_null);
    EXPECT_FALSE(rs->schema[1].b_not_null);
    EXPECT_EQ(dynamic_cast<const pgs_t_ftd&>(rs->schema[7]).orig_type, "money");
    // The row count is known before any row is read.
    EXPECT_EQ(rs->n_records, 3);
}

TEST(PgsTableReader, ReadsEveryValueExactly) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.types", 1);
    auto rows = read_all(*rs);
    ASSERT_EQ(rows.size(), 3u);
    // Doubles print in exponent form with 16 digits after the point, bytea as 0x and its bytes in
    // hex, and a time-only value behind a zero date.
    const std::vector<std::string> first = {"1",
                                            "1",
                                            "-32768",
                                            "2147483647",
                                            "-9223372036854775808",
                                            "1.5000000000000000e+000",
                                            "1.0000000000000001e-001",
                                            "1234567.89",
                                            "9999999999999999999999999999.9999999999",
                                            "1.0000000000000001e-001",
                                            "12345.67",
                                            "0x00270041",
                                            "plain",
                                            "O'Brien",
                                            "ab   ",
                                            "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                                            "2024-01-31",
                                            "0000-00-00 13:05:09.123",
                                            "2024-01-31 13:05:09.123",
                                            "2024-01-31 13:05:09.500",
                                            "13:05:09+02",
                                            "1 day 02:03:04",
                                            "{\"k\": [1, 2]}",
                                            "192.168.0.1/24",
                                            "{1,2,3}",
                                            "101"};
    // Extreme values of each kind; an empty bytea and an empty text both print as empty strings,
    // and the fixed-length text keeps its trailing blanks.
    const std::vector<std::string> third = {"3",
                                            "0",
                                            "32767",
                                            "-2147483648",
                                            "9223372036854775807",
                                            "-3.2500000000000000e+000",
                                            "1.0000000000000001e+300",
                                            "-5.00",
                                            "-9999999999999999999999999999.9999999999",
                                            "-1.2500000000000000e+001",
                                            "-0.01",
                                            "",
                                            "emoji 😀 and Ü",
                                            "",
                                            "x    ",
                                            "00000000-0000-0000-0000-000000000000",
                                            "0001-01-01",
                                            "0000-00-00 00:00:00",
                                            "9999-12-31 23:59:59.999",
                                            "2000-01-01",
                                            "00:00:00+00",
                                            "-3 mons",
                                            "[]",
                                            "::1",
                                            "{}",
                                            "000"};
    EXPECT_EQ(rows[0].values, first);
    EXPECT_EQ(rows[2].values, third);
    // Every kind's NULL stays NULL, the boolean's included.
    EXPECT_EQ(rows[1].values[0], "2");
    // The loop starts at 1 to skip the id, the only value of the second row that is not NULL.
    for (std::size_t i = 1; i < rows[1].values.size(); ++i)
        EXPECT_EQ(rows[1].values[i], "NULL") << i;
    // None of the three rows of this table carries a row error.
    for (const auto& row : rows)
        EXPECT_EQ(row.error, "");
}

TEST(PgsTableReader, FieldsCarryTheirKindsAndBytes) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.types", 1);
    // reset comes first so that get_item gives the first row.
    rs->reset();
    udb_record* record = rs->get_item();
    ASSERT_NE(record, nullptr);
    // binary() gives the raw bytes, not the hex text that value_text prints for the same field.
    EXPECT_EQ(record->get_field(L"c_bytea").binary(),
              (ole_variant::byte_array{0x00, 0x27, 0x00, 0x41}));
    EXPECT_EQ(record->get_field(L"c_bool").vt(), VT_BOOL);
    EXPECT_EQ(record->get_field(L"c_num").vt(), VT_DECIMAL);
    EXPECT_TRUE(record->get_field(L"id").not_null);
    // The field carries the text size 20 taken from the column's schema entry.
    EXPECT_EQ(record->get_field(L"c_varchar").size, 20);
    // Two next calls move from the first row to the third.
    rs->next();
    rs->next();
    record = rs->get_item();
    // Compared as wide text, not as the UTF-8 that value_text produces.
    EXPECT_EQ(record->get_field(L"c_text").wstr(), L"emoji \U0001F600 and \u00DC");
    // An empty bytea arrives as VT_BINARY with no bytes, not as NULL.
    EXPECT_EQ(record->get_field(L"c_bytea").vt(), VT_BINARY);
    EXPECT_TRUE(record->get_field(L"c_bytea").binary().empty());
}

TEST(PgsTableReader, ValuesMySqlCannotHoldAreRowErrors) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.bad_values", 1);
    auto rows = read_all(*rs);
    ASSERT_EQ(rows.size(), 7u);
    // error_part is a piece of the expected row error, empty for a row without one; column is the
    // index of the value checked, and value its expected text, NULL where the value could not be
    // written.
    const struct {
        const char* error_part;
        std::size_t column;
        const char* value;
    } cases[] = {
        // Each named by the type its column is written as.
        {"column \"d\": 'infinity' as DATE:", 1, "NULL"},
        {"column \"ts\": '-infinity' as DATETIME:", 2, "NULL"},
        {"column \"d\": '0044-03-15 BC' as DATE:", 1, "NULL"},
        // Still written, rounded, but reported.
        {"column \"n\": '12345678901234567890.12' as R8", 3, "1.2345678901234567e+019"},
        // The largest money value, exactly.
        {"", 4, "92233720368547758.07"},
        {"", 1, "2024-01-02"},
        // Past the last time stamp (the year 294276): its row still arrives.
        {"column \"d\": '5874897-12-31' as DATE:", 1, "NULL"},
    };
    // Rows arrive in id order, so rows[i] has id i + 1 and pairs with cases[i].
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].values[0], std::to_string(i + 1));
        // An empty error_part calls for no error at all, not just any error text.
        if (*cases[i].error_part == '\0')
            EXPECT_EQ(rows[i].error, "");
        else
            EXPECT_NE(rows[i].error.find(cases[i].error_part), std::string::npos) << rows[i].error;
        EXPECT_EQ(rows[i].values[cases[i].column], cases[i].value) << i;
    }
    // Row 6 has no error, and its time stamp column reads as a plain date and time.
    EXPECT_EQ(rows[5].values[2], "2024-01-02 10:00:00");
    // A query's columns are named by their types too.
    auto query =
        db->get_query(L"q", L"SELECT d, ts FROM bad_values WHERE id IN (1, 2) ORDER BY id", 1);
    // Read through a query, the same values give errors that still name the column and its target
    // type.
    const auto read = read_all(*query);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_NE(read[0].error.find("column \"d\": 'infinity' as DATE:"), std::string::npos)
        << read[0].error;
    EXPECT_NE(read[1].error.find("column \"ts\": '-infinity' as DATETIME:"), std::string::npos)
        << read[1].error;
}

TEST(PgsTableReader, TimesArriveToTheMicrosecondAndTimeStampsWithZoneInUtc) {
    connected_engine c;
    auto db = c.open();
    auto table = db->get_table(L"public.micro", 1);
    // dw_reserved packs the date kind with the fractional digits kept: 6 for the first two
    // columns, 3 for the tz column, whose values print with three digits.
    EXPECT_EQ(table->schema[1].dw_reserved, udb_date_kind(udb_date_time, 6));
    EXPECT_EQ(table->schema[2].dw_reserved, udb_date_kind(udb_time_only, 6));
    EXPECT_EQ(table->schema[3].dw_reserved, udb_date_kind(udb_date_time, 3));
    // The query with flags 0 gets the same time stamp kind and digits as the table column.
    auto query = db->get_query(L"micro q", L"SELECT id, ts, t, tz FROM micro ORDER BY id", 0);
    EXPECT_EQ(query->schema[1].dw_reserved, udb_date_kind(udb_date_time, 6));
    // The table and the query must give the same rows and texts.
    for (udb_recordset* rs : {table.get(), query.get()}) {
        SCOPED_TRACE(rs->name);
        const auto rows = read_all(*rs);
        ASSERT_EQ(rows.size(), 4u);
        const struct {
            const char* ts;
            const char* t;
            const char* tz;  // the two instants of the hour New York's clocks go back
        } expected[] = {
            {"2024-01-01 00:00:01.125", "10:00:00.500", "2024-11-03 05:30:00.500"},
            {"2024-01-01 00:00:01.123456", "10:00:00.000001", "2024-11-03 06:30:00.500"},
            {"0001-01-01 00:00:00.000001", "24:00:00", "NULL"},
            {"9999-12-31 23:59:59.999999", "12:00:00.999999", "NULL"},
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].error, "");
            EXPECT_EQ(rows[i].values[1], expected[i].ts);
            // Time-only values print behind a zero date, and 24:00:00 arrives unchanged rather
            // than wrapping to midnight.
            EXPECT_EQ(rows[i].values[2], std::string("0000-00-00 ") + expected[i].t);
            EXPECT_EQ(rows[i].values[3], expected[i].tz);
        }
    }
}

TEST(PgsTableReader, AutoIncrementFromSerialOrIdentity) {
    connected_engine c;
    auto db = c.open();
    auto serial = db->get_table(L"public.serial_t", 1);
    EXPECT_TRUE(serial->schema[0].auto_increment);
    // The auto-increment column keeps no default value of its own.
    EXPECT_TRUE(serial->schema[0].default_value.is_null());
    EXPECT_FALSE(serial->schema[1].auto_increment);  // one per table
    auto ident = db->get_table(L"public.ident_t", 1);
    EXPECT_TRUE(ident->schema[0].auto_increment);
    // The identity column is auto-increment and mapped to a 64-bit integer.
    EXPECT_EQ(ident->schema[0].vartype, VT_I8);
}

TEST(PgsTableReader, DefaultsLoseTheirCastsAndQuotes) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.defs", 1);
    // Each default is compared as value_text shows it, beside the column's dw_reserved; a clock
    // default such as now() stays as text and marks the time stamp kind udb_stamp_with_default,
    // while other expressions become NULL.
    const struct {
        const wchar_t* name;
        const char* value;
        std::int32_t dw_reserved;
    } cases[] = {
        {L"a", "O'Brien", 0},
        {L"b", "0", 0},
        {L"c", "1", 0},
        {L"d", "now()", udb_date_kind(udb_stamp_with_default, 6)},
        {L"e", "NULL", udb_date_kind(udb_date_time, 6)},
        {L"f", "CURRENT_DATE", udb_date_only},
        {L"g", "NULL", 0},  // an expression is no integer constant
        {L"h", "1.50", 10 << 8 | 2},
        {L"i", "abc", 0},
        {L"j", "-5", 0},
    };
    for (const auto& k : cases) {
        const t_ftd& column = rs->schema.get_field1(k.name);
        EXPECT_EQ(pgs_test::value_text(column.default_value), k.value)
            << tk_wstring_to_string(k.name);
        EXPECT_EQ(column.dw_reserved, k.dw_reserved) << tk_wstring_to_string(k.name);
    }
    // The default "0" of column b is a boolean, not a number or a text.
    EXPECT_EQ(rs->schema.get_field1(L"b").default_value.vt(), VT_BOOL);
}

TEST(PgsTableReader, OnlyConstantDefaultsAreKeptWithTheValuePostgreSqlStores) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.const_defs", 1);
    const struct {
        const wchar_t* name;
        const char* value;
    } cases[] = {
        // expressions: a call, an SQL value function, an operator, an I/O
        // conversion that reads the clock, an array constructor
        {L"id", "NULL"},
        {L"stamp", "NULL"},
        {L"later", "NULL"},
        {L"up", "NULL"},
        {L"today", "NULL"},
        {L"arr", "NULL"},
        // constants, with the value an INSERT would store
        {L"txt", "it's \\ new"},
        {L"vc", "O'Brien"},
        {L"js", "{\"a\": 1}"},
        {L"list", "{1,2}"},
        {L"neg", "-1"},
        {L"neg_small", "-1"},
        {L"big", "0"},
        {L"cut", "abc"},  // the written cast cuts it
        {L"rounded", "2"},
        {L"nothing", "NULL"},
        {L"dom", "dom"},
        {L"empty", ""},
        {L"too_big", "NULL"},  // the cast fails: only this default is lost
        {L"dbl", "NULL"},      // a generated column has no default
    };
    // ASSERT_EQ on the name ends the test at the first case whose returned column carries a
    // different name.
    for (const auto& k : cases) {
        const t_ftd& column = rs->schema.get_field1(k.name);
        ASSERT_EQ(column.name, k.name);
        EXPECT_EQ(pgs_test::value_text(column.default_value), k.value)
            << tk_wstring_to_string(k.name);
    }
    // A true boolean default is VT_BOOL with signed value -1, the OLE VARIANT_TRUE.
    EXPECT_EQ(rs->schema.get_field1(L"flag").default_value.vt(), VT_BOOL);
    EXPECT_EQ(rs->schema.get_field1(L"flag").default_value.signed_value(), -1);
    // The default 0 of big keeps a 64-bit integer kind.
    EXPECT_EQ(rs->schema.get_field1(L"big").default_value.vt(), VT_I8);
    // The default of neg_dbl is exactly -1.5 as a double.
    EXPECT_EQ(rs->schema.get_field1(L"neg_dbl").default_value.r8(), -1.5);
}

TEST(PgsTableReader, AutoIncrementSeedIsTheSequencesNextValue) {
    connected_engine c;
    auto db = c.open();
    const struct {
        const wchar_t* table;
        std::int64_t seed;
    } cases[] = {
        {L"public.serial_t", 1},          // never used
        {L"public.seq_used", 6},          // ids 4 and 5 were deleted
        {L"public.seq_big", 3000000010},  // a step of 10 after setval
        {L"public.seq_restarted", 500},   // setval(..., false): 500 comes next
        {L"public.seq_down", 1},          // counting down: no seed
        {L"public.Seq \"Odd\"", 2},       // names that need quotes
        {L"public.types", 1},             // no auto-increment column
    };
    // The seed lives in the schema and is set as soon as get_table returns.
    for (const auto& k : cases)
        EXPECT_EQ(db->get_table(k.table, 1)->schema.seed, k.seed) << tk_wstring_to_string(k.table);
    // A query over seq_used gets seed 1, while the table itself gets 6.
    EXPECT_EQ(db->get_query(L"q", L"SELECT * FROM seq_used", 0)->schema.seed, 1);
}

TEST(PgsTableReader, UnreadableSequenceLeavesTheSeedAtOne) {
    const auto login = tarnwell::test::pg_login();
    pgs_engine engine;
    // Set by hand to match what connected_engine sets, since this test connects as the fixture's
    // reader role instead.
    engine.case_sensitive = true;
    engine.connect(login.host, pgs_test::fixture().reader, pgs_test::fixture().reader_password,
                   pgs_test::fixture().database, static_cast<int>(login.port));
    auto db = engine.open_db(tk_utf8_to_unicode(pgs_test::fixture().database), 161, L"");
    auto rs = db->get_table(L"public.seq_used", 1);
    EXPECT_TRUE(rs->schema[0].auto_increment);
    // The sequence gives no seed to this role, so it stays at 1, yet the table itself is still
    // read: 3 rows.
    EXPECT_EQ(rs->schema.seed, 1);
    EXPECT_EQ(read_all(*rs).size(), 3u);
}

TEST(PgsTableReader, PrimaryKeysAndIndexesKeepTheirColumnOrder) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.comp", 1);
    ASSERT_EQ(rs->indexes.size(), 3u) << "expression and partial indexes are skipped";
    // The primary key comes first, its columns in key order c, a rather than table order.
    const udb_index& pk = rs->indexes[0];
    EXPECT_EQ(pk.name, L"comp_pkey");
    EXPECT_TRUE(pk.primary);
    EXPECT_EQ(pk.fields, (names{L"c", L"a"}));
    const udb_index* unique = find_index(*rs, L"comp_b_key");
    ASSERT_NE(unique, nullptr);
    EXPECT_TRUE(unique->unique);
    EXPECT_FALSE(unique->primary);
    EXPECT_EQ(unique->fields, (names{L"b"}));
    const udb_index* plain = find_index(*rs, L"comp_ba");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->unique);
    // A plain index also keeps its written column order, b before a.
    EXPECT_EQ(plain->fields, (names{L"b", L"a"}));
}

TEST(PgsTableReader, DroppedColumnsDoNotShiftKeyColumns) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.dropped", 1);
    // The dropped column is not listed, and key columns are still resolved to x, y, z correctly.
    EXPECT_EQ(column_names(*rs), (names{L"x", L"y", L"z"}));
    ASSERT_EQ(rs->indexes.size(), 2u);
    EXPECT_EQ(rs->indexes[0].fields, (names{L"y"}));
    EXPECT_EQ(find_index(*rs, L"dropped_z")->fields, (names{L"z"}));
    auto rows = read_all(*rs);
    ASSERT_EQ(rows.size(), 1u);
    // Row values line up with the three live columns.
    EXPECT_EQ(rows[0].values, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(PgsTableReader, SameNamedTablesOfOtherSchemasAreNotMixedIn) {
    connected_engine c;
    auto db = c.open();
    auto pub = db->get_table(L"public.twin", 1);
    auto sales = db->get_table(L"sales.twin", 1);
    // Each schema's twin keeps its own columns and indexes, and neither adds anything to fk_cache.
    EXPECT_EQ(column_names(*pub), (names{L"id", L"p"}));
    ASSERT_EQ(pub->indexes.size(), 1u);
    EXPECT_EQ(pub->indexes[0].fields, (names{L"id"}));
    ASSERT_EQ(sales->indexes.size(), 2u);
    EXPECT_EQ(sales->indexes[0].fields, (names{L"code"}));
    EXPECT_EQ(sales->indexes[1].fields, (names{L"q"}));
    EXPECT_TRUE(db->fk_cache.empty());
}

TEST(PgsTableReader, ForeignKeysReferenceTheRightSchemaAndColumns) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.child", 1);
    // get_table on child fills the database's fk_cache, here with one entry per foreign key.
    ASSERT_EQ(db->fk_cache.size(), 2u);
    const udb_relationship& to_sales = db->fk_cache[0];
    EXPECT_EQ(to_sales.fk_table, L"public.child");
    EXPECT_EQ(to_sales.pk_table, L"sales.twin");
    EXPECT_EQ(to_sales.fk_fields, (names{L"twin_code"}));
    EXPECT_EQ(to_sales.pk_fields, (names{L"code"}));
    // The delete and update rule texts are joined by one blank.
    EXPECT_EQ(to_sales.rule, L"ON DELETE CASCADE ON UPDATE SET NULL");
    const udb_relationship& to_public = db->fk_cache[1];
    EXPECT_EQ(to_public.pk_table, L"public.twin");
    EXPECT_EQ(to_public.fk_fields, (names{L"twin_id"}));
    EXPECT_EQ(to_public.pk_fields, (names{L"id"}));
    // With no action on either side, both rule texts are empty and only the joining blank is left.
    EXPECT_EQ(to_public.rule, L" ");  // no action on either side

    // A key to a partitioned table is one key, not one per partition.
    db->fk_cache.clear();
    auto ref = db->get_table(L"public.part_ref", 1);
    ASSERT_EQ(db->fk_cache.size(), 1u);
    EXPECT_EQ(db->fk_cache[0].pk_table, L"public.part");
    // One key to the partitioned parent, with both of its key columns.
    EXPECT_EQ(db->fk_cache[0].pk_fields, (names{L"id", L"k"}));
}

TEST(PgsTableReader, NoIndexBitsSkipKeysIndexesAndForeignKeys) {
    connected_engine c;
    auto db = c.open();
    // With flags 0x61 the table comes back with no indexes and adds no foreign keys to fk_cache.
    auto rs = db->get_table(L"public.child", 0x61);
    EXPECT_TRUE(rs->indexes.empty());
    EXPECT_TRUE(db->fk_cache.empty());
    // skip_indexes on the engine affects later get_table calls of a database that is already open.
    c.engine.skip_indexes = true;
    auto skipped = db->get_table(L"public.comp", 1);
    EXPECT_TRUE(skipped->indexes.empty());
}

TEST(PgsTableReader, InheritanceAndPartitionsCopyNoRowTwice) {
    connected_engine c;
    auto db = c.open();
    auto parent = db->get_table(L"public.parent", 1);
    // The parent counts and reads only its own 2 rows, not those of kid, which inherits from it.
    EXPECT_EQ(parent->n_records, 2);
    EXPECT_EQ(read_all(*parent).size(), 2u);
    auto kid = db->get_table(L"public.kid", 1);
    EXPECT_EQ(kid->n_records, 3);
    EXPECT_EQ(read_all(*kid).size(), 3u);
    auto part = db->get_table(L"public.part", 1);
    // The partitioned table gives its 3 rows once, not again per partition.
    EXPECT_EQ(part->n_records, 3);
    EXPECT_EQ(read_all(*part).size(), 3u);
    ASSERT_EQ(part->indexes.size(), 2u);
    EXPECT_TRUE(part->indexes[0].primary);
    EXPECT_EQ(part->indexes[0].fields, (names{L"id", L"k"}));
    EXPECT_EQ(part->indexes[1].fields, (names{L"k"}));
}

TEST(PgsTableReader, ManyRowsArriveOnceEachAcrossBatches) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.big", 1);
    // 25003 rows at 10000 per batch take three fetches: 10000, 10000 and 3003.
    EXPECT_EQ(rs->n_records, 25003);
    std::set<int> seen;
    rs->reset();
    while (!rs->is_eof()) {
        udb_record* record = rs->get_item();
        // The set exposes duplicates: 25003 distinct ids with a minimum of 1 and a maximum of
        // 25003 mean each id arrived exactly once.
        seen.insert(static_cast<int>((*record)[0].signed_value()));
        EXPECT_EQ((*record)[1].wstr(), L"row " + std::to_wstring((*record)[0].signed_value()));
        rs->next();
    }
    EXPECT_EQ(seen.size(), 25003u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 25003);
    EXPECT_EQ(static_cast<pgs_recordset&>(*rs).batch_rows(), 10000);
    // After the end, and again after a new reset.
    EXPECT_EQ(rs->get_item(), nullptr);
    rs->next();
    EXPECT_TRUE(rs->is_eof());
    rs->reset();
    EXPECT_FALSE(rs->is_eof());
}

TEST(PgsTableReader, WideRowsAreFetchedInSmallBatches) {
    connected_engine c;
    auto db = c.open();
    auto rs = db->get_table(L"public.wide", 1);
    rs->reset();
    // Each row holds 1048576 characters, so a batch holds at most 32 rows, and the 40 rows need at
    // least two fetches.
    EXPECT_LE(static_cast<pgs_recordset&>(*rs).batch_rows(), 32);
    int rows = 0;
    while (!rs->is_eof()) {
        EXPECT_EQ((*rs->get_item())[1].wstr().size(), 1048576u);
        ++rows;
        rs->next();
    }
    EXPECT_EQ(rows, 40);
}

TEST(PgsTableReader, EmptyTablesAndUseBeforeReset) {
    connected_engine c;
    auto db = c.open();
    auto empty = db->get_table(L"public.empty_t", 1);
    EXPECT_EQ(empty->n_records, 0);
    // Before any reset, an empty table already reports end of rows, and get_item gives nullptr.
    EXPECT_TRUE(empty->is_eof());  // before reset: no rows to give
    EXPECT_EQ(empty->get_item(), nullptr);
    empty->next();
    empty->reset();
    EXPECT_TRUE(empty->is_eof());
    EXPECT_EQ(empty->get_item(), nullptr);

    auto none = db->get_table(L"public.no_columns", 1);
    // A table without columns gives an empty schema, no indexes and no rows.
    EXPECT_TRUE(none->schema.empty());
    EXPECT_TRUE(none->indexes.empty());
    EXPECT_EQ(none->n_records, 0);
}

TEST(PgsTableReader, OddColumnAndTableNamesAreQuoted) {
    connected_engine c;
    auto db = c.open();
    // The table name keeps its blanks and embedded double quotes.
    auto rs = db->get_table(L"public.Odd \"Name\" x", 1);
    EXPECT_EQ(column_names(*rs), (names{L"Col \"Q\" 1", L"UPPER"}));
    EXPECT_EQ(rs->n_records, 1);
    auto rows = read_all(*rs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values, (std::vector<std::string>{"quoted", "7"}));
}

// As in the sequence test, this connects as the fixture's reader role, which may not read
// public.secret.
TEST(PgsTableReader, UnreadableTableIsATableError) {
    const auto login = tarnwell::test::pg_login();
    pgs_engine engine;
    engine.case_sensitive = true;
    engine.connect(login.host, pgs_test::fixture().reader, pgs_test::fixture().reader_password,
                   pgs_test::fixture().database, static_cast<int>(login.port));
    auto db = engine.open_db(tk_utf8_to_unicode(pgs_test::fixture().database), 161, L"");
    try {
        db->get_table(L"public.secret", 1);
        FAIL() << "an unreadable table was opened";
    } catch (const pgs_exception& e) {
        // The error names the table and carries the server's own message.
        EXPECT_NE(std::string(e.what()).find("public.secret"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos) << e.what();
    }
    // After the failure, the same database still opens and reads another table.
    EXPECT_EQ(db->get_table(L"public.twin", 1)->n_records, 0);
}

TEST(PgsQueryReader, ErrorInALaterBatchBecomesATableError) {
    connected_engine c;
    auto db = c.open();
    // Row 15000 fails only when a later batch is fetched.
    auto rs = db->get_query(L"late failure",
                            L"SELECT CASE WHEN g < 15000 THEN g ELSE 1 / (g - g) END AS v "
                            L"FROM generate_series(1, 20000) AS g",
                            0);
    // The count is known before the failing row is ever fetched.
    EXPECT_EQ(rs->n_records, 20000);
    rs->reset();
    int rows = 0;
    try {
        while (!rs->is_eof()) {
            ASSERT_NE(rs->get_item(), nullptr);
            ++rows;
            rs->next();
        }
        FAIL() << "the failing row was not reported";
    } catch (const pgs_exception& e) {
        EXPECT_NE(std::string(e.what()).find("query late failure"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
    }
    // At least 64 rows arrive before the error, and fewer than 15000, since the failure only shows
    // in a later batch.
    EXPECT_GE(rows, 64);
    EXPECT_LT(rows, 15000);
    // After the table error the recordset stays at its end, and get_item gives nullptr.
    EXPECT_TRUE(rs->is_eof());
    EXPECT_EQ(rs->get_item(), nullptr);
    // The connection is free for the next table.
    EXPECT_EQ(db->get_table(L"public.parent", 1)->n_records, 2);
}

TEST(PgsQueryReader, ColumnsCountAndRowsOfAPastedQuery) {
    connected_engine c;
    auto db = c.open();
    // A trailing semicolon and a line comment are accepted in a single statement.
    auto rs = db->get_query(
        L"q", L"SELECT id, c_money, c_ts, c_date, c_time, c_bool FROM types ORDER BY id; -- note",
        0);
    EXPECT_TRUE(rs->is_query());
    EXPECT_EQ(rs->n_records, 3);
    // Query columns map to the same kinds as table columns, e.g. money as 19 << 8 | 2.
    const struct {
        ole_vartype vt;
        std::int32_t dw_reserved;
    } kinds[] = {{VT_I4, 0},
                 {VT_DECIMAL, 19 << 8 | 2},
                 {VT_DATE, udb_date_kind(udb_date_time, 6)},
                 {VT_DATE, udb_date_only},
                 {VT_DATE, udb_date_kind(udb_time_only, 6)},
                 {VT_BOOL, 0}};
    ASSERT_EQ(rs->schema.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rs->schema[i].vartype, kinds[i].vt) << i;
        EXPECT_EQ(rs->schema[i].dw_reserved, kinds[i].dw_reserved) << i;
    }
    auto rows = read_all(*rs);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].values,
              (std::vector<std::string>{"1", "1234567.89", "2024-01-31 13:05:09.123", "2024-01-31",
                                        "0000-00-00 13:05:09.123", "1"}));
    EXPECT_EQ(rows[1].values[5], "NULL");
    EXPECT_EQ(rows[2].values[1], "-5.00");
    // The boolean false prints as 0 and NULL stays NULL.
    EXPECT_EQ(rows[2].values[5], "0");
}

TEST(PgsQueryReader, ColumnsTakeTheDeclaredTypesOfTheirTableColumns) {
    connected_engine c;
    auto db = c.open();
    auto table = db->get_table(L"public.types", 1);
    auto query = db->get_query(L"q", L"SELECT * FROM types", 0);
    ASSERT_EQ(query->schema.size(), table->schema.size());
    // A result column's kind comes from its type's OID, a table column's
    // from its type's name: real is a float in a query and a double in a
    // table.
    const std::map<std::wstring, std::pair<ole_vartype, std::int32_t>> by_oid = {
        {L"c_real", {VT_R4, 0}},
    };
    // Apart from the one column in by_oid, each query column matches its table column in name,
    // size, kind and dw_reserved.
    for (std::size_t i = 0; i < table->schema.size(); ++i) {
        const t_ftd& want = table->schema[i];
        const t_ftd& got = query->schema[i];
        SCOPED_TRACE(tk_wstring_to_string(want.name));
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.size, want.size);
        const auto other = by_oid.find(want.name);
        EXPECT_EQ(got.vartype, other == by_oid.end() ? want.vartype : other->second.first);
        EXPECT_EQ(got.dw_reserved, other == by_oid.end() ? want.dw_reserved : other->second.second);
    }
    // The precision of an expression's result, and of a cast.
    auto exprs = db->get_query(L"e",
                               L"SELECT c_num_wide * 2 AS n, c_num_wide::numeric(12,4) AS n4, "
                               L"c_varchar::varchar(3) AS v3, c_text || 'x' AS t, "
                               L"c_ts::timestamp(2) AS ts2, c_time::time(0) AS t0 FROM types",
                               0);
    // Multiplying a numeric drops its precision and gives a double, while a cast keeps it:
    // numeric(12,4) packs to 12 << 8 | 4 = 3076, and varchar(3) gives size 3.
    const struct {
        ole_vartype vt;
        std::uint32_t size;
        std::int32_t dw_reserved;
    } expected[] = {{VT_R8, 0, 0},
                    {VT_DECIMAL, 0, 12 << 8 | 4},
                    {VT_BSTR, 3, 0},
                    {VT_BSTR, 0, 0},
                    {VT_DATE, 0, udb_date_kind(udb_date_time, 2)},
                    {VT_DATE, 0, udb_date_kind(udb_time_only, 0)}};
    ASSERT_EQ(exprs->schema.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(exprs->schema[i].vartype, expected[i].vt);
        EXPECT_EQ(exprs->schema[i].size, expected[i].size);
        EXPECT_EQ(exprs->schema[i].dw_reserved, expected[i].dw_reserved);
    }
}

TEST(PgsQueryReader, OnlyOneReadOnlyStatementRuns) {
    connected_engine c;
    auto db = c.open();
    // A second statement is refused, and so is a CTE that deletes rows.
    EXPECT_THROW(db->get_query(L"q", L"SELECT 1; DROP TABLE twin", 0), pgs_exception);
    EXPECT_THROW(db->get_query(L"q",
                               L"WITH gone AS (DELETE FROM big RETURNING id) "
                               L"SELECT id FROM gone",
                               0),
                 pgs_exception);
    // Nothing changed: big keeps its 25003 rows, twin still exists, and a fresh database sees its
    // 2 columns.
    EXPECT_EQ(db->get_table(L"public.big", 1)->n_records, 25003);
    EXPECT_TRUE(db->is_table_exist(L"public.twin"));
    EXPECT_EQ(c.open()->get_table(L"public.twin", 1)->schema.size(), 2u);
}

// A text that closes the wrapping parenthesis and goes on with statements
// of its own: each place a query is sent refuses it, and nothing is written.
TEST(PgsQueryReader, TextThatEndsTheSubselectWritesNothing) {
    connected_engine c;
    auto db = c.open();
    const std::wstring escape =
        L"SELECT 1 AS a) q; COMMIT; BEGIN READ WRITE; DELETE FROM big WHERE id = 1; COMMIT; "
        L"BEGIN; SELECT * FROM (SELECT 1 AS a";
    // get_query throws pgs_exception, test_query returns false rather than throwing, and
    // check_query throws tk_exception.
    EXPECT_THROW(db->get_query(L"q", escape, 0), pgs_exception);
    EXPECT_FALSE(db->test_query(escape));
    EXPECT_THROW(db->check_query(L"q", escape), tk_exception);
    // The row count is unchanged, so the DELETE in the text never ran.
    EXPECT_EQ(db->get_table(L"public.big", 1)->n_records, 25003);
}

TEST(PgsQueryReader, CheckRefusesAllButOneReadingSelect) {
    connected_engine c;
    auto db = c.open();
    // refused marks the texts check_query must reject; a well-formed query that names a missing
    // column still passes the check.
    const struct {
        const wchar_t* text;
        bool refused;
    } cases[] = {
        {L"SELECT id FROM big WHERE id < 3;  -- note", false},
        {L"VALUES (1), (2)", false},
        {L"WITH x AS (SELECT 1 AS a) SELECT a FROM x", false},
        // Left to the run, which reports it with the table.
        {L"SELECT no_such_column FROM big", false},
        {L"SELEC 1", true},
        {L"SELECT 1; SELECT 2", true},
        {L"WITH gone AS (DELETE FROM big WHERE id = 2 RETURNING id) SELECT id FROM gone", true},
        {L"SELECT 1 AS a) q; DELETE FROM big WHERE id = 2; SELECT * FROM (SELECT 1 AS a", true},
    };
    for (const auto& k : cases) {
        if (k.refused) {
            try {
                db->check_query(L"my query", k.text);
                ADD_FAILURE() << tk_wstring_to_string(k.text);
            } catch (const tk_exception& e) {
                const std::string what = e.what();
                // The refusal names the query and stays on a single line.
                EXPECT_NE(what.find("Query my query is refused"), std::string::npos) << what;
                EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            }
        } else {
            EXPECT_NO_THROW(db->check_query(L"my query", k.text)) << tk_wstring_to_string(k.text);
        }
    }
    // None of the refused texts deleted any row.
    EXPECT_EQ(db->get_table(L"public.big", 1)->n_records, 25003);
}

TEST(PgsQueryReader, ErrorsNameTheQuery) {
    connected_engine c;
    auto db = c.open();
    try {
        db->get_query(L"my query", L"SELECT * FROM no_such_table", 0);
        FAIL();
    } catch (const pgs_exception& e) {
        // A failing query's error names the query and the missing table.
        EXPECT_NE(std::string(e.what()).find("query my query"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
}

TEST(PgsRules, ActionCharactersBecomeRuleTexts) {
    const struct {
        // Each foreign key action character maps to its delete and update rule texts; 'a' and '\0'
        // give empty texts.
        char rule;
        const wchar_t* on_delete;
        const wchar_t* on_update;
    } cases[] = {
        {'c', L"ON DELETE CASCADE", L"ON UPDATE CASCADE"},
        {'r', L"ON DELETE RESTRICT", L"ON UPDATE RESTRICT"},
        {'d', L"ON DELETE SET DEFAULT", L"ON UPDATE SET DEFAULT"},
        {'n', L"ON DELETE SET NULL", L"ON UPDATE SET NULL"},
        {'a', L"", L""},
        {'\0', L"", L""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(pgs_recordset::get_delete_rule(k.rule), k.on_delete);
        EXPECT_EQ(pgs_recordset::get_update_rule(k.rule), k.on_update);
    }
}

}  // namespace
