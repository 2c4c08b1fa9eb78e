/*
 * Tests the base behaviour of the udb classes by deriving the smallest concrete engine, database
 * and recordset, whose overrides do nothing, and calling the members they inherit. Those members
 * cover table-name lookups and deletion, index bookkeeping, value conversion against a schema,
 * field and descriptor lookup, and the custom conversion rule registry. The engine test works on a
 * real temporary file, and the schema test reads the trace a logger writes.
 */
#include "udb/udb_db.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "support/unprivileged.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "udb/udb_rule.hpp"

namespace {

// The least a side must provide, to reach the base behaviour.
class file_engine : public udb_engine {
  public:
    // Returning nullptr is enough here, because only the inherited is_db_exist and db_delete are
    // called.
    std::unique_ptr<udb_database> create_db(const std::wstring&) override { return nullptr; }
    std::unique_ptr<udb_database> open_db(const std::wstring&, std::uint32_t,
                                          const std::wstring&) override {
        return nullptr;
    }
};

class list_database : public udb_database {
  public:
    using udb_database::udb_database;
    // Records table.name for each create_index call, so the test can check their order and
    // arguments.
    std::vector<std::wstring> created_indexes;
    std::unique_ptr<udb_recordset> create_table(const std::wstring&, const udb_schema&,
                                                const udb_indexes&) override {
        return nullptr;
    }
    void create_index(const std::wstring& table, const udb_index& index) override {
        created_indexes.push_back(table + L"." + index.name);
    }
    std::unique_ptr<udb_recordset> get_query(const std::wstring&, const std::wstring&,
                                             std::uint32_t) override {
        return nullptr;
    }
    std::unique_ptr<udb_recordset> get_table(const std::wstring&, std::uint32_t) override {
        return nullptr;
    }
    bool test_query(const std::wstring&) override { return false; }
};

class writer : public udb_recordset {
  public:
    using udb_recordset::udb_recordset;
    // Drops every record; the tests use only the inherited index and conversion members.
    void append_record(udb_record&) override {}
};

std::unique_ptr<udb_field> field(const std::wstring& name, const ole_variant& value) {
    return std::make_unique<udb_field>(name, 0, value, false, false);
}

TEST(Database, TableListLookupsFollowCaseSensitivity) {
    // A false third argument makes name lookups ignore case.
    list_database loose(L"db", udb_mode_read_only, false);
    loose.table_names = {L"Orders", L"items", L"Orders"};
    EXPECT_TRUE(loose.is_table_exist(L"ORDERS"));
    list_database strict(L"db", 0, true);
    strict.table_names = {L"Orders"};
    EXPECT_FALSE(strict.is_table_exist(L"ORDERS"));
    EXPECT_TRUE(strict.is_table_exist(L"Orders"));

    // delete_tab removes only the first matching name, so the later duplicate Orders stays.
    EXPECT_TRUE(loose.delete_tab(L"orders"));
    EXPECT_EQ(loose.table_names, (std::vector<std::wstring>{L"items", L"Orders"}));
    EXPECT_FALSE(loose.delete_tab(L"absent"));
    EXPECT_EQ(loose.table_names.size(), 2u);
    // get_table_names returns a reference to the member itself.
    EXPECT_EQ(&loose.get_table_names(), &loose.table_names);

    std::vector<std::wstring> schemas{L"x"};
    // The base get_schema_info empties the list given to it, and the base query raises an internal
    // assertion.
    loose.get_schema_info(schemas);
    EXPECT_TRUE(schemas.empty());
    EXPECT_THROW(loose.query(L"SELECT 1"), tk_mail_assertion);

    udb_indexes indexes;
    indexes.push_back({L"a", false, false, {L"x"}});
    indexes.push_back({L"b", true, false, {L"y"}});
    // create_indexes calls create_index once per index, in list order, passing the table name.
    loose.create_indexes(L"t", indexes);
    EXPECT_EQ(loose.created_indexes, (std::vector<std::wstring>{L"t.a", L"t.b"}));

    loose.add_tn_mapping(L"order-items", L"order_items");
    EXPECT_EQ(loose.names_map.get_tn_mapped_name(L"order-items", true), L"order_items");
}

TEST(Engine, DefaultsTreatTheNameAsAFile) {
    temp_folder dir;
    file_engine engine;
    const std::string path = dir.file("dump.sql");
    write_file(path, "x");
    const std::wstring wpath(path.begin(), path.end());
    // The default is_db_exist treats the name as a path and is true for the written file but false
    // for the folder itself.
    EXPECT_TRUE(engine.is_db_exist(wpath));
    EXPECT_FALSE(engine.is_db_exist(std::wstring(dir.path().wstring())));
    engine.db_delete(wpath);
    EXPECT_FALSE(engine.is_db_exist(wpath));
    try {
        // Deleting a file that is already gone raises with ENOENT as its code at tk_level_stop.
        engine.db_delete(wpath);
        FAIL();
    } catch (const tk_exception_ex& e) {
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOENT));
        EXPECT_EQ(e.level(), tk_level_stop);
    }
}

TEST(Recordset, FirstPrimaryOrUniqueIndexIsRemembered) {
    writer w(L"t", 1);
    EXPECT_FALSE(w.is_query());
    EXPECT_TRUE(writer(L"q", L"SELECT 1", 1).is_query());
    // -1 means no unique or primary index has been added.
    EXPECT_EQ(w.n_u_index, -1);
    w.add_index({L"plain", false, false, {L"a"}});
    w.add_index({L"uniq", true, false, {L"b"}});
    w.add_index({L"pk", false, true, {L"c"}});
    w.add_index({L"UNIQ", false, true, {L"d"}});  // refused: the name exists
    // The first index that is unique or primary is remembered, uniq at position 1, and the later
    // pk does not replace it.
    EXPECT_EQ(w.n_u_index, 1);
    ASSERT_EQ(w.indexes.size(), 3u);
    EXPECT_FALSE(w.indexes[1].primary);
    // With no rows, the recordset is at eof and has no current item.
    EXPECT_TRUE(w.is_eof());
    EXPECT_EQ(w.get_item(), nullptr);
}

TEST(Recordset, ConvertRecordGivesEveryValueItsColumnKind) {
    writer w(L"t", 1);
    w.schema.push_back(t_ftd(0, L"id", VT_I4, true, false, ole_variant(), 0, L"int4"));
    w.schema.push_back(t_ftd(0, L"Price", VT_R8, false, false, ole_variant(), 0, L"float8"));
    udb_record record;
    record.push_back(field(L"ID", ole_variant(std::wstring(L"42"))));
    record.push_back(field(L"price", ole_variant(std::wstring(L"2.5"))));
    // Fields are matched to schema columns by name regardless of case. The text 2.5 becomes a
    // double because its column is VT_R8.
    w.convert_record(record);
    // A text bound for a 32-bit integer column stays text: the writer sends it
    // as a number literal when it is one.
    EXPECT_EQ(record[0].vt(), VT_BSTR);
    EXPECT_EQ(record[1].vt(), VT_R8);
    EXPECT_EQ(record[1].r8(), 2.5);

    udb_record stray;
    stray.push_back(field(L"other", ole_variant(1)));
    try {
        // A field with no matching column raises tk_exception at tk_level_stop, while an empty
        // record passes.
        w.convert_record(stray);
        FAIL();
    } catch (const tk_exception& e) {
        EXPECT_STREQ(e.what(),
                     "The structure of data source does not conform to the destination table.");
        EXPECT_EQ(e.level(), tk_level_stop);
    }
    udb_record empty;
    w.convert_record(empty);
}

TEST(Record, AbsentFieldIsASharedEmptyField) {
    udb_record record;
    record.push_back(field(L"Name", ole_variant(std::wstring(L"x"))));
    // Field lookups ignore case.
    EXPECT_TRUE(record.find_field(L"NAME"));
    EXPECT_EQ(record.get_field(L"name").to_wstring(), L"x");
    const udb_field& a = record.get_field(L"absent");
    const udb_field& b = record.get_field(L"other");
    // Every absent name yields the same null, nameless field, and the lookup does not add it to
    // the record.
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(a.is_null());
    EXPECT_TRUE(a.name.empty());
    EXPECT_EQ(record.size(), 1u);
    EXPECT_EQ(record.find(L"absent"), nullptr);
    EXPECT_EQ(record.get_field(L"name").get_type(), VT_BSTR);
}

TEST(Schema, LookupsAndTheSharedEmptyDescriptor) {
    temp_folder dir;
    tk_logger log(dir.file("trace.log").c_str(), true, 3, false);
    udb_schema schema;
    schema.push_back(
        t_ftd(10, L"Amount", VT_DECIMAL, false, false, ole_variant(), 12 * 256 + 4, L"numeric"));
    EXPECT_TRUE(schema.find_field(L"amount"));
    EXPECT_EQ(schema.get_field_size(L"AMOUNT"), 10);
    EXPECT_EQ(schema.get_field1(L"amount").get_precision(), 12);
    EXPECT_EQ(schema.get_field1(L"amount").get_scale(), 4);
    // A missing column gives size -1 and VT_NULL as its type.
    EXPECT_EQ(schema.get_field_size(L"absent"), -1);
    EXPECT_EQ(schema.get_field_type(L"absent"), VT_NULL);
    const t_ftd& a = schema.get_field1(L"absent");
    // get_field1 and get_field2 return one shared empty descriptor for any name not found.
    EXPECT_EQ(&a, &schema.get_field2(L"gone"));
    EXPECT_EQ(a.vartype, VT_EMPTY);
    EXPECT_EQ(t_ftd().get_precision(), 0);
    // The trace holds only three lines, so one of the three lookups of absent logs nothing.
    EXPECT_EQ(read_file(dir.file("trace.log")),
              "Field 'absent' not found\r\nField 'absent' not found\r\nField 'gone' not found\r\n");

    // A copy owns copies of the descriptors.
    udb_schema copy = schema;
    // Renaming inside the copy leaves the original descriptor unchanged.
    copy.find(L"amount")->name = L"renamed";
    EXPECT_EQ(schema[0].name, L"Amount");
    EXPECT_EQ(copy[0].name, L"renamed");
}

TEST(CustomConversion, WithoutRulesEveryTestAnswersNo) {
    t_ftd column(0, L"c", VT_I4, false, false, ole_variant(), 0, L"int4");
    // With no rule registered, every test is false and every handler returns an empty string.
    EXPECT_FALSE(udb_custom_conversion::is_acceptable1(column));
    EXPECT_FALSE(udb_custom_conversion::is_acceptable2(ole_variant(1)));
    EXPECT_EQ(udb_custom_conversion::handle1(column), L"");
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(1)), L"");

    struct ints_only : udb_conversion_rule {
        bool takes(const t_ftd& c) const override { return c.vartype == VT_I4; }
        bool takes(const ole_variant& v) const override { return v.vt() == VT_I4; }
        std::wstring column_type(const t_ftd&) const override { return L"INTEGER"; }
        std::wstring literal(const ole_variant&) const override { return L"7"; }
    };
    udb_custom_conversion registry;
    // A rule added through a registry object is seen by the static members.
    registry.add_rule(std::make_unique<ints_only>());
    EXPECT_TRUE(udb_custom_conversion::is_acceptable1(column));
    EXPECT_EQ(udb_custom_conversion::handle1(column), L"INTEGER");
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(1)), L"7");
    // A value that no rule takes makes handle2 raise an internal assertion.
    EXPECT_THROW(udb_custom_conversion::handle2(ole_variant(2.5)), tk_mail_assertion);
}

}  // namespace
