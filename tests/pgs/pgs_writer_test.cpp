/*
 * Tests appending to, updating and refusing records in a database table reached through pqxx,
 * running each parameterised test once with COPY lines and once with INSERT statements. Every test
 * follows the same path: open a database through the destination helper, describe columns with
 * col, create a table, feed records built by make_record into the returned writer, call finish,
 * and read the result back with read_back or a direct query through the destination. The writer
 * keeps state between calls, so the order of appends, updates and finish decides what the server
 * has seen when each check runs. Two further suites cover behaviour of only one path: when batched
 * rows become visible, and backslashes under non-standard string literals.
 */
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "pgs/pgs_dest.hpp"
#include "pgs/pgs_read.hpp"
#include "pgs/pgs_recs.hpp"
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::destination;
using strings = std::vector<std::string>;

// Puts the arguments into t_ftd's own order: size first, then name, type, not-null and
// auto-increment, a default-constructed ole_variant, dw, and an empty string. Tests therefore pass
// only what differs from the defaults; dw carries the decimal and date kinds seen below.
t_ftd col(const std::wstring& name, ole_vartype vt, std::uint32_t size = 0, bool not_null = false,
          bool auto_increment = false, std::int32_t dw = 0) {
    return t_ftd(size, name, vt, not_null, auto_increment, ole_variant(), dw, L"");
}

// One named value for make_record; name points at a literal that only has to last until
// make_record returns.
struct field_value {
    const wchar_t* name;
    ole_variant value;
};

// Fields keep the given order, which lets tests list them in an order other than the schema's and
// check that columns are matched by name. The same trailing arguments are used for every field.
std::unique_ptr<udb_record> make_record(const std::vector<field_value>& fields) {
    auto r = std::make_unique<udb_record>();
    for (const auto& f : fields)
        r->push_back(std::make_unique<udb_field>(f.name, 0, f.value, false, false));
    return r;
}

// Reads the whole table under the public schema as text rows. Any row that reports a read error
// fails the test, but the row is still kept.
std::vector<strings> read_back(pgs_database& db, const std::wstring& table) {
    auto rs = db.get_table(L"public." + table, 0x61);
    std::vector<strings> rows;
    for (auto& row : pgs_test::read_all(*rs)) {
        EXPECT_EQ(row.error, "");
        rows.push_back(row.values);
    }
    return rows;
}

// An empty list gives a value with no bytes, which the first test expects to be stored as zero
// bytes and not as NULL.
ole_variant bytes(std::initializer_list<std::uint8_t> b) {
    return ole_variant(ole_variant::byte_array(b));
}

// Both ways of appending: COPY lines and INSERT statements.
class PgsWriter : public ::testing::TestWithParam<bool> {
  protected:
    // The choice is made before any test opens the database: true appends through COPY lines,
    // false through INSERT statements.
    PgsWriter() { d.engine.use_copy = GetParam(); }
    destination d;
};

// A first row of values that need escaping or lie at the edge of their types, and a second row of
// mostly empty values, must come back exactly as sent.
TEST_P(PgsWriter, AwkwardValuesArriveUnchanged) {
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4, 0, true));
    schema.push_back(col(L"t", VT_BSTR));
    schema.push_back(col(L"v", VT_BSTR, 20));
    schema.push_back(col(L"r", VT_R8));
    schema.push_back(col(L"d", VT_DECIMAL, 0, false, false, 0x0C02));
    schema.push_back(col(L"b", VT_BOOL));
    schema.push_back(col(L"ts", VT_DATE, 0, false, false, udb_date_kind(udb_date_time, 6)));
    schema.push_back(col(L"tm", VT_DATE, 0, false, false, udb_date_kind(udb_time_only, 6)));
    schema.push_back(col(L"day", VT_DATE, 0, false, false, udb_date_only));
    schema.push_back(col(L"bin", VT_BLOB));
    schema.push_back(col(L"tiny", VT_I1));
    schema.push_back(col(L"big", VT_UI8));
    auto rs = db->create_table(L"w", schema, {});
    // The text holds COPY's field and row separators, its escape character, the \N that COPY text
    // reads as NULL, both quote kinds and two non-ASCII characters.
    const std::wstring awkward = L"a\tb\nc\r\nd\\e 'q' \"dq\" \\N \x00e9\x20ac";
    rs->append_record(*make_record({
        {L"id", ole_variant(1)},
        {L"t", ole_variant(awkward)},
        {L"v", ole_variant(L"")},
        {L"r", ole_variant(-1.5e300)},
        {L"d", ole_variant(L"-1234567890.25")},
        {L"b", ole_variant(true)},
        {L"ts", ole_variant(L"2024-02-29 23:59:59.123456")},
        {L"tm", ole_variant(L"13:05:09.5")},
        {L"day", ole_variant(L"0001-01-01")},
        {L"bin", bytes({0x00, 0x5C, 0x09, 0xFF})},
        {L"tiny", ole_variant(-128)},
        {L"big", ole_variant(18446744073709551615ull)},
    }));
    rs->append_record(*make_record({
        {L"id", ole_variant(2)},
        {L"t", ole_variant()},
        {L"v", ole_variant()},
        {L"r", ole_variant()},
        {L"d", ole_variant()},
        {L"b", ole_variant(false)},
        {L"ts", ole_variant()},
        {L"tm", ole_variant()},
        {L"day", ole_variant()},
        {L"bin", bytes({})},
        {L"tiny", ole_variant()},
        {L"big", ole_variant(0)},
    }));
    // Under COPY nothing has to reach the table before this call, so every read follows it.
    rs->finish();
    const auto rows = read_back(*db, L"w");
    ASSERT_EQ(rows.size(), 2u);
    // The double is compared with its own variant text rather than a literal. The time-only value
    // reads back with a zeroed date and three fraction digits (.5 becomes .500), and the bytes
    // read back as hex with a 0x prefix.
    EXPECT_EQ(rows[0], (strings{"1", tk_unicode_to_utf8(awkward), "",
                                ole_variant(-1.5e300).to_string(), "-1234567890.25", "1",
                                "2024-02-29 23:59:59.123456", "0000-00-00 13:05:09.500",
                                "0001-01-01", "0x005C09FF", "-128", "18446744073709551615"}));
    // In the second row, null variants read as "NULL" and false as "0", while the empty byte array
    // reads as empty text.
    EXPECT_EQ(rows[1], (strings{"2", "NULL", "NULL", "NULL", "NULL", "0", "NULL", "NULL", "NULL",
                                "", "NULL", "0"}));
    // No bytes (printed as no text) are not NULL.
    EXPECT_EQ(d.column("SELECT octet_length(bin) FROM w WHERE id = 2"), strings{"0"});
}

// Columns that clash with one another once case is folded (Name, NAME), that carry a
// system-looking name (OID) or that are not plain identifiers (x/y) must still receive the values
// of the fields with their source names. The fields are deliberately listed out of schema order.
TEST_P(PgsWriter, RenamedColumnsTakeTheFieldsOfTheirSourceNames) {
    // The engine setting is read when the database opens, so each pass opens anew and uses its own
    // table name.
    for (bool case_sensitive : {true, false}) {
        d.engine.case_sensitive = case_sensitive;
        auto db = d.open();
        const std::wstring table = case_sensitive ? L"Ren" : L"ren2";
        udb_schema schema;
        for (const auto* name : {L"OID", L"Name", L"NAME", L"x/y"})
            schema.push_back(col(name, VT_I4));
        auto rs = db->create_table(table, schema, {});
        rs->append_record(*make_record({{L"NAME", ole_variant(3)},
                                        {L"x/y", ole_variant(4)},
                                        {L"OID", ole_variant(1)},
                                        {L"Name", ole_variant(2)}}));
        rs->finish();
        EXPECT_EQ(read_back(*db, table), std::vector<strings>{(strings{"1", "2", "3", "4"})});
    }
}

// Each refused record throws on its own, and the writer carries on: the single good record at the
// end is the only row stored.
TEST_P(PgsWriter, RecordsThatDoNotFitAreRefusedAlone) {
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    schema.push_back(col(L"name", VT_BSTR, 0, true));
    auto rs = db->create_table(L"s", schema, {});
    // The expected severity of a structure error depends on the path: tk_level_stop under COPY and
    // tk_level_continue under INSERT.
    const int structure_level = GetParam() ? tk_level_stop : tk_level_continue;
    // structure marks the cases of a missing field, an extra field or a field name that differs
    // only in case; the last case is NULL in a NOT NULL column.
    const struct {
        std::vector<field_value> fields;
        bool structure;  // else a value error
    } cases[] = {
        {{{L"id", ole_variant(1)}}, true},
        {{{L"id", ole_variant(1)}, {L"name", ole_variant(L"x")}, {L"extra", ole_variant(1)}}, true},
        {{{L"ID", ole_variant(1)}, {L"name", ole_variant(L"x")}}, true},
        {{{L"id", ole_variant(1)}, {L"name", ole_variant()}}, false},
    };
    // Every case has to throw; reaching ADD_FAILURE means the record was accepted.
    for (const auto& c : cases) {
        try {
            rs->append_record(*make_record(c.fields));
            ADD_FAILURE() << "no error";
        } catch (const ole_cast_exception& e) {
            EXPECT_FALSE(c.structure);
            EXPECT_NE(e.detail().find("column \"name\": NULL in a NOT NULL column"),
                      std::string::npos)
                << e.detail();
        } catch (const tk_exception& e) {
            EXPECT_TRUE(c.structure) << e.what();
            EXPECT_EQ(e.level(), structure_level);
        }
    }
    // Nothing from the refused records may show up with this row, not even a partly written one.
    rs->append_record(*make_record({{L"id", ole_variant(5)}, {L"name", ole_variant(L"ok")}}));
    rs->finish();
    EXPECT_EQ(read_back(*db, L"s"), std::vector<strings>{(strings{"5", "ok"})});
}

// Record 2 repeats the primary key of record 1, and record 4 is too long for a three-character
// column.
TEST_P(PgsWriter, ServerRefusalsNameTheirRecordsAndLoseNoOtherRow) {
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    schema.push_back(col(L"code", VT_BSTR, 3));
    udb_indexes indexes;
    indexes.push_back(udb_index(L"pk", true, true, {L"id"}));
    auto rs = db->create_table(L"r", schema, indexes);
    const struct {
        int id;
        const wchar_t* code;
    } rows[] = {{1, L"a"}, {1, L"dup"}, {2, L"b"}, {3, L"toolong"}, {4, L"c"}};
    // INSERT refuses a row at once; COPY names the records when the
    // batch goes out.
    std::string refused;
    // Holds the number of each append that threw, or 0 when finish threw.
    std::vector<int> raised_at;
    int record_number = 0;
    for (const auto& row : rows) {
        ++record_number;
        try {
            rs->append_record(
                *make_record({{L"id", ole_variant(row.id)}, {L"code", ole_variant(row.code)}}));
        } catch (const pgs_exception& e) {
            refused += e.what();
            raised_at.push_back(record_number);
        }
    }
    try {
        rs->finish();
    } catch (const pgs_exception& e) {
        refused += e.what();
        raised_at.push_back(0);
    }
    // Under COPY only finish throws, and its message names records 2 and 4 but not record 1. Under
    // INSERT the appends of records 2 and 4 throw at once.
    if (GetParam()) {
        EXPECT_EQ(raised_at, std::vector<int>{0});
        EXPECT_NE(refused.find("record 2: "), std::string::npos) << refused;
        EXPECT_NE(refused.find("record 4: "), std::string::npos) << refused;
        EXPECT_EQ(refused.find("record 1:"), std::string::npos) << refused;
    } else {
        EXPECT_EQ(raised_at, (std::vector<int>{2, 4}));
    }
    EXPECT_NE(refused.find("Table public.r: "), std::string::npos) << refused;
    EXPECT_NE(refused.find("duplicate key"), std::string::npos) << refused;
    EXPECT_NE(refused.find("too long"), std::string::npos) << refused;
    // The combined messages must stay on one line each, with no newline at all.
    EXPECT_EQ(refused.find('\n'), std::string::npos) << refused;
    // Rows 1, 2 and 4 survive on both paths, so under COPY the refusals cost no other row of the
    // batch.
    EXPECT_EQ(read_back(*db, L"r"), (std::vector<strings>{{"1", "a"}, {"2", "b"}, {"4", "c"}}));
}

// The id column is the key. The non-key column is deliberately named OID, and one new value holds
// a single quote.
TEST_P(PgsWriter, UpdateChangesTheRowWithTheRecordsKey) {
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    schema.push_back(col(L"OID", VT_BSTR, 10));
    udb_indexes indexes;
    indexes.push_back(udb_index(L"pk", true, true, {L"id"}));
    auto rs = db->create_table(L"u", schema, indexes);
    for (int id : {1, 2})
        rs->append_record(*make_record({{L"id", ole_variant(id)}, {L"OID", ole_variant(L"old")}}));
    // The rows still batched go out first.
    rs->update(*make_record({{L"id", ole_variant(2)}, {L"OID", ole_variant(L"it's")}}));
    // Key columns only: nothing to change, nothing sent.
    rs->update(*make_record({{L"id", ole_variant(1)}}));
    EXPECT_EQ(read_back(*db, L"u"), (std::vector<strings>{{"1", "old"}, {"2", "it's"}}));

    // Three updates that must be refused without changing any row: no key field, a null key, and a
    // value too long for the ten-character column.
    const std::vector<field_value> refused[] = {
        {{L"OID", ole_variant(L"x")}},
        {{L"id", ole_variant()}, {L"OID", ole_variant(L"x")}},
        {{L"id", ole_variant(1)}, {L"OID", ole_variant(L"far too long")}},
    };
    for (const auto& fields : refused)
        EXPECT_THROW(rs->update(*make_record(fields)), tk_exception);
    EXPECT_EQ(read_back(*db, L"u"), (std::vector<strings>{{"1", "old"}, {"2", "it's"}}));

    // A table with no index gives update no key to match on, so the call throws.
    auto keyless = db->create_table(L"nokey", schema, {});
    EXPECT_THROW(keyless->update(*make_record({{L"id", ole_variant(1)}})), tk_exception);
}

// After explicit ids 7 and 3 go into an auto-increment column, finish must move its sequence so
// the next generated id is 8. This is checked for both 32-bit and 64-bit ids.
TEST_P(PgsWriter, SequenceMovesPastTheCopiedIds) {
    auto db = d.open();
    for (const auto kind : {VT_I4, VT_I8}) {
        udb_schema schema;
        schema.push_back(col(L"id", kind, 0, false, true));
        schema.push_back(col(L"v", VT_I4));
        const std::wstring table = kind == VT_I4 ? L"seq4" : L"seq8";
        auto rs = db->create_table(table, schema, {});
        for (int id : {7, 3})
            rs->append_record(*make_record({{L"id", ole_variant(id)}, {L"v", ole_variant(0)}}));
        rs->finish();
        const std::string t = tk_unicode_to_utf8(table);
        // The insert goes straight through the destination's connection, not the writer, so id
        // comes from the column's default.
        d.db.run("INSERT INTO " + t + " (v) VALUES (1)");
        EXPECT_EQ(d.column("SELECT id FROM " + t + " WHERE v = 1"), strings{"8"});
    }
    // A sequence already past the copied ids stays where it is.
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4, 0, false, true));
    // The sequence starts at 100, above the copied id 5, and the next generated id must still be
    // 100.
    schema.seed = 100;
    auto rs = db->create_table(L"ahead", schema, {});
    rs->append_record(*make_record({{L"id", ole_variant(5)}}));
    rs->finish();
    d.db.run("INSERT INTO ahead DEFAULT VALUES");
    EXPECT_EQ(d.column("SELECT max(id) FROM ahead"), strings{"100"});
}

// Names the two instances "copy" and "insert" after the parameter.
INSTANTIATE_TEST_SUITE_P(CopyAndInsert, PgsWriter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "copy" : "insert"; });

// Under the destination's default settings, appended rows are held and only reach the table when
// finish runs.
TEST(PgsWriterCopy, RowsArriveWhenTheWriterFinishes) {
    destination d;
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    auto rs = db->create_table(L"late", schema, {});
    for (int id : {1, 2, 3})
        rs->append_record(*make_record({{L"id", ole_variant(id)}}));
    EXPECT_EQ(d.column("SELECT count(*) FROM late"), strings{"0"});
    rs->finish();
    EXPECT_EQ(d.column("SELECT count(*) FROM late"), strings{"3"});
    // A writer deleted without finish() still sends what it holds.
    rs->append_record(*make_record({{L"id", ole_variant(4)}}));
    // Destroying the writer without calling finish must still send the held row.
    rs.reset();
    EXPECT_EQ(d.column("SELECT count(*) FROM late"), strings{"4"});
}

// Of 2500 records only record 1500 is refused, as a duplicate of record 1499.
TEST(PgsWriterCopy, ARefusedRowInALaterBatchIsNamedByItsRecordNumber) {
    destination d;
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    udb_indexes indexes;
    indexes.push_back(udb_index(L"pk", true, true, {L"id"}));
    auto rs = db->create_table(L"many", schema, indexes);
    std::vector<std::string> refusals;
    for (int n = 1; n <= 2500; ++n) {
        // Record 1500 repeats the id of record 1499.
        try {
            // Catching inside the loop lets the appends go on after a refusal.
            rs->append_record(*make_record({{L"id", ole_variant(n == 1500 ? 1499 : n)}}));
        } catch (const pgs_exception& e) {
            refusals.push_back(std::to_string(n) + " " + e.what());
        }
    }
    // Any error thrown by finish would fail the test, so the final batch holds no refused record.
    rs->finish();
    ASSERT_EQ(refusals.size(), 1u);
    // Raised by the record that sent the batch.
    EXPECT_EQ(refusals[0].rfind("2000 Table public.many: record 1500: ", 0), 0u) << refusals[0];
    // 2499 rows, all distinct: only the duplicate is lost, and the rest of its batch is kept.
    EXPECT_EQ(d.column("SELECT count(*) || ' ' || count(DISTINCT id) FROM many"),
              strings{"2499 2499"});
}

TEST(PgsWriterInsert, BackslashesSurviveWhenLiteralsReadThemAsEscapes) {
    destination d;
    d.engine.use_copy = false;
    auto db = d.open();
    udb_schema schema;
    schema.push_back(col(L"t", VT_BSTR));
    auto rs = db->create_table(L"esc", schema, {});
    // The settings change after create_table, on the engine's own connection, so the later insert
    // sees them. Turning off escape_string_warning silences the server's warnings.
    d.engine.conn().set_variable("standard_conforming_strings", "off");
    d.engine.conn().set_variable("escape_string_warning", "off");
    rs->append_record(*make_record({{L"t", ole_variant(L"a\\'b\\\\")}}));
    EXPECT_EQ(d.column("SELECT t FROM esc"), strings{"a\\'b\\\\"});
}

}  // namespace
