#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

// A table's destination name comes from its own source name alone; the
// hash of a name is pinned, since a run finds the tables of earlier runs by
// the names they were given.
TEST(StableNames, KeptOrRenamedFromTheSourceNameAlone) {
    struct name_case {
        std::wstring wanted, source;
        bool exact;
        std::wstring name;  // a name ending in '_' is followed by the hash of source
    };
    const std::wstring seventy(70, L'n');
    const name_case cases[] = {
        {L"orders", L"orders", true, L"orders"},
        {L"sales.orders", L"\"sales\".\"orders\"", true, L"sales_orders_"},  // '.' refused here
        {L"Case", L"Case", true, L"Case"},                                   // letter case kept
        {L"Case", L"Case", false, L"Case_"},       // another name of the scope takes it
        {L"select", L"select", true, L"select_"},  // refused word
        {L"order-items", L"order-items", true, L"order_items_"},     // refused character
        {L"t_9_deadbeef", L"t_9_deadbeef", true, L"t_9_deadbeef_"},  // looks renamed
        {L"t_9_DEADBEEF", L"t_9_DEADBEEF", true, L"t_9_DEADBEEF_"},  // in capitals too
        {L"t_9_deadbee", L"t_9_deadbee", true, L"t_9_deadbee"},
        {L"t_9_deadbeeg", L"t_9_deadbeeg", true, L"t_9_deadbeeg"},
        {L"x_0123456789", L"x_0123456789", true, L"x_0123456789"},
        {L"ab", L"\"a.\".\"b\"", false, L"ab_"},  // joined alike with another: renamed
        {seventy, seventy, true, seventy.substr(0, 55) + L"_"},
    };
    for (const auto& c : cases) {
        udb_validator v = make_validator(64);
        const std::wstring name = udb_stable_name(v, c.wanted, c.source, c.exact);
        EXPECT_TRUE(v.is_acceptable(name)) << c.wanted;
        if (c.name.back() != L'_') {
            EXPECT_EQ(name, c.name) << c.wanted;
            continue;
        }
        // The stem, then 8 lower-case hex digits.
        ASSERT_EQ(name.size(), c.name.size() + 8) << c.wanted;
        EXPECT_EQ(name.substr(0, c.name.size()), c.name) << c.wanted;
        EXPECT_TRUE(std::all_of(name.end() - 8, name.end(), [](wchar_t ch) {
            return (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f');
        })) << name;
        EXPECT_EQ(udb_stable_name(v, c.wanted, c.source, c.exact), name) << c.wanted;
    }
    udb_validator v = make_validator(64);
    EXPECT_EQ(udb_stable_name(v, L"Case", L"Case", false), L"Case_360c922d");
    EXPECT_EQ(udb_name_hash(L"Case"), L"dfeb629ce9e7f0b1");
    // Two tables that want the same name are told apart by their source.
    EXPECT_NE(udb_stable_name(v, L"a.b.c", L"\"a.b\".\"c\"", false),
              udb_stable_name(v, L"a.b.c", L"\"a\".\"b.c\"", false));
}

// Whatever names a source holds, even the renamed names of its other
// tables, no two of its tables meet, in any letter case.
TEST(StableNames, NoTwoSourceNamesMeet) {
    std::vector<std::wstring> sources = {L"t'9", L"t;9", L"t_9", L"t_900000", L"Case", L"case",
                                         L"CASE", L"t-9", L"T-9", L"select", L"SELECT"};
    {
        udb_validator v = make_validator(64);
        const std::set<std::wstring> losers = udb_case_losers(sources);
        for (const auto& s : std::vector<std::wstring>(sources))
            if (const std::wstring name = udb_stable_name(v, s, s, !losers.count(s)); name != s)
                sources.push_back(name);
    }
    const std::set<std::wstring> losers = udb_case_losers(sources);
    std::set<std::wstring> seen;
    for (const auto& s : sources) {
        udb_validator v = make_validator(64);
        std::wstring name = udb_stable_name(v, s, s, !losers.count(s));
        std::transform(name.begin(), name.end(), name.begin(), ::towlower);
        EXPECT_TRUE(seen.insert(name).second) << s << " meets another table as " << name;
    }
}

// Of names equal ignoring letter case the one all in lower case keeps its
// name, else the first in code-point order; the others give it up, whatever
// the order of the list.
TEST(StableNames, CaseLosersDependOnTheSetOfNamesAlone) {
    struct losers_case {
        std::vector<std::wstring> names;
        std::set<std::wstring> losers;
    };
    const losers_case cases[] = {
        {{L"User", L"Post"}, {}},
        {{L"Foo", L"foo"}, {L"Foo"}},
        {{L"FOO", L"Foo", L"fOO"}, {L"Foo", L"fOO"}},  // 'F' < 'f'; 'O' < 'o'
        {{L"foo", L"FOO", L"Foo", L"bar"}, {L"FOO", L"Foo"}},
        {{L"s.Foo", L"t.foo", L"S.foo"}, {L"s.Foo"}},
        {{L"Émile", L"émile"}, {L"Émile"}},
        {{L"x", L"x"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> names = c.names;
        EXPECT_EQ(udb_case_losers(names), c.losers) << names.front();
        std::reverse(names.begin(), names.end());
        EXPECT_EQ(udb_case_losers(names), c.losers) << names.front();
    }
}

}  // namespace
