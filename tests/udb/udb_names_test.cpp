#include <gtest/gtest.h>

#include "tk/tk_exception.hpp"
#include "udb/udb_names.hpp"
#include "udb/udb_vali.hpp"

namespace {

udb_validator make_validator(int max_len) {
    udb_validator v(max_len);
    v.restricted_names = {L"select", L"t"};
    v.illegal_chars = {L'-', L'.'};
    return v;
}

TEST(Validator, RefusesLongRestrictedAndIllegalNames) {
    udb_validator v = make_validator(10);
    EXPECT_TRUE(v.is_acceptable(L"orders"));
    EXPECT_FALSE(v.is_acceptable(L"abcdefghijk"));  // 11 characters
    EXPECT_TRUE(v.is_acceptable(
        L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"));  // 10 characters, 20
                                                                            // bytes
    EXPECT_FALSE(v.is_acceptable(L"SELECT"));
    EXPECT_FALSE(v.is_acceptable(L"order-items"));
    v.add_existing_name(L"Orders");
    EXPECT_TRUE(v.is_duplicated(L"ORDERS"));
    EXPECT_FALSE(v.is_duplicated(L"order"));
}

TEST(Validator, SafeNames) {
    struct safe_case {
        int max_len;
        std::vector<std::wstring> existing;
        std::wstring name, safe;
    };
    const std::wstring seventy(70, L'n');
    const safe_case cases[] = {
        {10, {}, L"abcdefghijk", L"abcdefghi"},
        {10, {}, L"Select", L"Sele00000"},  // cut to leave room for five digits
        {0, {}, L"order-items", L"order_items"},
        {0, {L"t00000"}, L"t", L"t00001"},
        {64, {seventy.substr(0, 63)}, seventy, seventy.substr(0, 58) + L"00000"},
        {0, {L"a_b", L"A_B00000"}, L"a.b", L"a_b00001"},
    };
    for (const auto& c : cases) {
        udb_validator v = make_validator(c.max_len);
        for (const auto& e : c.existing)
            v.add_existing_name(e);
        EXPECT_EQ(v.get_safe_name(c.name), c.safe) << c.name;
    }
}

TEST(Validator, GivesUpAfterAllNumberedCandidates) {
    udb_validator v(3);  // no numbered name fits in three characters
    v.restricted_names = {L"ab"};
    EXPECT_THROW(v.get_safe_name(L"ab"), tk_mail_assertion);
}

TEST(Validator, MappedPairsKeepTheirFirstName) {
    udb_validator v(0);
    v.add_mapped_pair(L"a-b", L"a_b");
    v.add_mapped_pair(L"a-b", L"other");
    EXPECT_EQ(v.mapped_pairs.at(L"a-b"), L"a_b");
}

TEST(NamesMap, TableAndColumnLookups) {
    udb_names_map map;
    map.add_tn_mapping(L"Orders", L"orders_1");
    map.add_tn_mapping(L"Orders", L"ignored");
    EXPECT_EQ(map.get_tn_mapped_name(L"ORDERS", false), L"orders_1");
    EXPECT_EQ(map.get_tn_mapped_name(L"ORDERS", true), L"ORDERS");
    EXPECT_EQ(map.get_tn_mapped_name(L"unknown", false), L"unknown");

    t_names_map columns;
    columns.add(L"Order-Id", L"Order_Id");
    map.add_fn_map(L"Orders", columns);
    EXPECT_EQ(map.get_fn_mapped_name(L"Orders", L"order-id", false), L"Order_Id");
    EXPECT_EQ(map.get_fn_mapped_name(L"Orders", L"order-id", true), L"order-id");
    EXPECT_EQ(map.get_fn_mapped_name(L"ORDERS", L"Order-Id", false),
              L"Order-Id");  // table looked up exactly
    EXPECT_EQ(map.get_fn_orig_name(L"Orders", L"ORDER_ID", false), L"Order-Id");
    EXPECT_EQ(map.get_fn_orig_name(L"Orders", L"other", false), L"other");
}

TEST(NamesMap, GlobalReplaceTouchesWholeWordsOnly) {
    udb_names_map map;
    t_names_map renames;
    renames.add(L"id", L"key_id");
    EXPECT_EQ(map.do_global_replace2(L"select id, t.id, idx, my_id, ID\u00e9, \u00e9id from t",
                                     renames, L"[", L"]"),
              L"select [key_id], t.[key_id], idx, my_[key_id], ID\u00e9, \u00e9id from t");

    map.add_tn_mapping(L"order", L"order_t");
    t_names_map columns;
    columns.add(L"desc", L"desc_c");
    map.add_fn_map(L"order_t", columns);
    EXPECT_EQ(map.do_global_replace1(L"SELECT Desc FROM Order", L"`", L"`"),
              L"SELECT `desc_c` FROM `order_t`");
}

}  // namespace
