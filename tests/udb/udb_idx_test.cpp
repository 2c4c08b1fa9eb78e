/*
 * Checks how udb_indexes merges indexes whose names match ignoring letter case, and how its
 * lookups compare names and fields.
 */
#include "udb/udb_idx.hpp"

#include <gtest/gtest.h>

#include "tk/tk_exception.hpp"

namespace {

// Entries whose names match ignoring case stay one entry. A unique index replaces a plain one, and
// a primary key replaces a unique one, taking over its spelling of the name too, as IX and then ix
// show.
TEST(Indexes, SameNamedIndexesMergeByRank) {
    udb_indexes list;
    list.push_back({L"ix", false, false, {L"a"}});
    list.push_back({L"IX", true, false, {L"b"}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, L"IX");
    EXPECT_TRUE(list[0].unique);
    EXPECT_EQ(list[0].fields, std::vector<std::wstring>{L"b"});

    list.push_back({L"ix", false, true, {L"c"}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, L"ix");
    EXPECT_TRUE(list[0].primary);

    list.push_back({L"Ix", true, false, {L"d"}});
    list.push_back({L"iX", false, true, {L"e"}});  // a primary key is never replaced
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fields, std::vector<std::wstring>{L"c"});

    list.push_back({L"u1", true, false, {L"x"}});
    list.push_back({L"U1", false, false, {L"y"}});  // plain never replaces unique
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].fields, std::vector<std::wstring>{L"x"});
}

// Name lookups ignore case, so PK collides with pk. is_idx_field compares field names exactly, and
// with true it looks only at the primary key's fields.
TEST(Indexes, Lookups) {
    udb_indexes list;
    list.push_back({L"pk", false, true, {L"id"}});
    list.push_back({L"by_name", false, false, {L"A", L"B", L"C"}});
    EXPECT_TRUE(list.find2(L"BY_NAME"));
    EXPECT_FALSE(list.is_acceptable_name(L"PK"));
    EXPECT_TRUE(list.is_acceptable_name(L"other"));
    EXPECT_EQ(list.get_index(L"By_Name").fields.size(), 3u);
    try {
        list.get_index(L"absent");
        FAIL();
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(std::string(e.what()), make_err_meggase("..\\UDB/udb_idx", 187));
    }
    EXPECT_TRUE(list.is_idx_field(L"id", true));
    EXPECT_FALSE(list.is_idx_field(L"Id", false));  // exact comparison
    EXPECT_TRUE(list.is_idx_field(L"B", false));
    EXPECT_FALSE(list.is_idx_field(L"B", true));

    // starts_with_fields matches a leading run of fields ignoring case. An empty run always
    // matches and a run longer than the index does not. C alone fails because it is only the third
    // field of by_name.
    EXPECT_TRUE(list[1].starts_with_fields({L"a", L"b"}));
    EXPECT_TRUE(list[1].starts_with_fields({}));
    EXPECT_FALSE(list[0].starts_with_fields({L"id", L"x"}));
    EXPECT_FALSE(list[1].starts_with_fields({L"b"}));
    EXPECT_TRUE(list.has_index_on_fields({L"ID"}));
    EXPECT_FALSE(list.has_index_on_fields({L"C"}));
}

}  // namespace
