/*
 * Checks the PostgreSQL type layer. It covers how catalog type names and type oids map to
 * ole_vartype kinds, and how default texts become ole_variant values. It also covers how
 * pgs_validator accepts and repairs identifiers, how pgs_in_validator registers as the process
 * singleton, and how pgs_is_constant_default judges stored default expression trees. Each
 * table-driven test streams its input into the failure message, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "pgs/pgs_types.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Lookup is exact and case-sensitive. Only the lower-case spellings map to specific kinds.
// Capitalised spellings such as Boolean and INTEGER, and names like uuid, interval or ARRAY, are
// all expected to come back as VT_BSTR.
TEST(PgsTypes, TypeNamesMapToValueKinds) {
    const struct {
        const char* name;
        ole_vartype vt;
    } cases[] = {
        {"bool", VT_BOOL},
        {"boolean", VT_BOOL},
        {"timestamp without time zone", VT_DATE},
        {"timestamp with time zone", VT_DATE},
        {"date", VT_DATE},
        {"time without time zone", VT_DATE},
        {"time with time zone", VT_BSTR},
        {"bigint", VT_I8},
        {"integer", VT_I4},
        {"smallint", VT_I2},
        {"float4", VT_R4},
        {"real", VT_R8},
        {"double precision", VT_R8},
        {"money", VT_R8},
        {"numeric", VT_DECIMAL},
        {"bytea", VT_BLOB},
        {"character varying", VT_BSTR},
        {"uuid", VT_BSTR},
        {"interval", VT_BSTR},
        {"ARRAY", VT_BSTR},
        {"Boolean", VT_BSTR},  // capitals count
        {"INTEGER", VT_BSTR},
    };
    // EXPECT_EQ does not abort, so every case runs even after one fails, and the streamed name
    // shows which one broke.
    for (const auto& c : cases)
        EXPECT_EQ(pgs_get_vartype1(c.name), c.vt) << c.name;
}

// The same kinds are looked up by type oid; oids 25 and 2950 are expected to fall back to VT_BSTR,
// as unmatched names do.
TEST(PgsTypes, TypeOidsMapToValueKinds) {
    const struct {
        unsigned int oid;
        ole_vartype vt;
    } cases[] = {
        {16, VT_BOOL},   {17, VT_BLOB},      {20, VT_I8},     {21, VT_I2},
        {23, VT_I4},     {700, VT_R4},       {701, VT_R8},    {790, VT_R8},
        {1082, VT_DATE}, {1083, VT_DATE},    {1114, VT_DATE}, {1184, VT_DATE},
        {1266, VT_BSTR}, {1700, VT_DECIMAL}, {25, VT_BSTR},   {2950, VT_BSTR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pgs_get_vartype2(c.oid), c.vt) << c.oid;
}

// A missing default (nullopt) yields a null variant rather than zero. Boolean true comes back as
// -1, so callers reading signed_value() must test for non-zero rather than for 1. Decimal text
// keeps its trailing zero: 1.50 stays 1.50.
TEST(PgsTypes, DefaultTextsBecomeValues) {
    EXPECT_TRUE(pgs_get_variant(VT_I4, std::nullopt).is_null());
    EXPECT_EQ(pgs_get_variant(VT_BOOL, "false").signed_value(), 0);
    EXPECT_EQ(pgs_get_variant(VT_BOOL, "true").signed_value(), -1);
    EXPECT_EQ(pgs_get_variant(VT_DECIMAL, "1.50").to_string(), "1.50");
    // A default that is an expression rather than a literal of the kind raises ole_cast_exception
    // instead of being evaluated.
    EXPECT_THROW(pgs_get_variant(VT_I4, "(1 + 2)"), ole_cast_exception);
}

// The length limit is 63 characters: 63 passes and 64 fails. Empty names, Oid, and names
// containing a slash or a double quote are rejected. Spaces, the punctuation -_.$# and non-ASCII
// letters are accepted.
TEST(PgsValidator, AcceptsPostgresIdentifiers) {
    pgs_validator v;
    const struct {
        std::wstring name;
        bool acceptable;
    } cases[] = {
        {std::wstring(63, L'a'), true},
        {std::wstring(64, L'a'), false},
        {L"", false},
        {L"Oid", false},
        {L"Straße 1 -_.$#", true},
        {L"Имя", true},
        {L"a/b", false},
        {L"a\"b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.is_acceptable(c.name), c.acceptable) << tk_wstring_to_string(c.name);
}

TEST(PgsValidator, MakesSafeNames) {
    pgs_validator v;
    // An over-long name is cut to 62 characters, one below the accepted maximum, so 64 a's become
    // 62 a's; a slash is replaced by an underscore.
    EXPECT_EQ(v.get_safe_name(std::wstring(64, L'a')), std::wstring(62, L'a'));
    EXPECT_EQ(v.get_safe_name(L"a/b"), L"a_b");
    // A rejected reserved name is kept and gets a five-digit suffix appended, so Oid becomes
    // Oid00000.
    EXPECT_EQ(v.get_safe_name(L"Oid"), L"Oid00000");
    v.add_existing_name(L"taken");
    // Names registered with add_existing_name are matched without regard to case: TAKEN collides
    // with taken and gets the same suffix.
    EXPECT_EQ(v.get_safe_name(L"TAKEN"), L"TAKEN00000");
}

// pgs_in_validator is the tk_singleton instance only while it is alive. Before it is built,
// try_instance gives nullptr; inside the scope, instance() returns that very object; after its
// destructor runs, the slot is empty again.
TEST(PgsValidator, IndexValidatorIsTheProcessInstance) {
    EXPECT_EQ(tk_singleton<pgs_in_validator>::try_instance(), nullptr);
    {
        pgs_in_validator in;
        EXPECT_EQ(&tk_singleton<pgs_in_validator>::instance(), &in);
    }
    EXPECT_EQ(tk_singleton<pgs_in_validator>::try_instance(), nullptr);
}

// A bare CONST counts as constant, and so does a CONST under a RELABELTYPE or a COERCETODOMAIN. A
// FUNCEXPR counts only with funcformat 1 or 2 and constant arguments. An argument-free call, a
// nested call, the format 3 EXTRACT call, COERCEVIAIO, an operator, an SQL value function and a
// PARAM argument do not count. Empty, bare-number, truncated and constant-less text is also
// refused rather than raising an error.
TEST(PgsTypes, DefaultTreesOfConstantsUnderCasts) {
    // Trees as pg_attrdef.adbin holds them, cut to their node names and
    // the fields that matter.
    const struct {
        const char* tree;
        bool constant;
    } cases[] = {
        {"{CONST :consttype 23 :constisnull false :constvalue 4 [ 5 0 0 0 0 0 0 0 ]}", true},
        // an implicit length coercion with its typmod and flag constants
        {"{FUNCEXPR :funcid 669 :funcresulttype 1043 :funcretset false :funcvariadic false "
         ":funcformat 2 :args ({CONST :consttype 1043 :constvalue 5 [ 20 0 0 0 120 ]} "
         "{CONST :consttype 23 :constvalue 4 [ 24 0 0 0 0 0 0 0 ]} {CONST :consttype 16 "
         ":constvalue 1 [ 0 0 0 0 0 0 0 0 ]}) :location -1}",
         true},
        {"{FUNCEXPR :funcid 481 :funcformat 1 :args ({CONST :consttype 23 :constvalue 4 [ 0 0 0 "
         "0 0 0 0 0 ]}) :location 547}",
         true},
        {"{RELABELTYPE :arg {CONST :consttype 1043 :constvalue 5 [ 20 0 0 0 120 ]} :resulttype "
         "25 :relabelformat 2 :location -1}",
         true},
        {"{COERCETODOMAIN :arg {CONST :consttype 25 :constvalue 7 [ 28 0 0 0 100 111 109 ]} "
         ":resulttype 16386 :coercionformat 2 :location -1}",
         true},
        // gen_random_uuid()
        {"{FUNCEXPR :funcid 3432 :funcresulttype 2950 :funcretset false :funcvariadic false "
         ":funcformat 0 :funccollid 0 :inputcollid 0 :args <> :location 287}",
         false},
        // now() under the cast to the column's type
        {"{FUNCEXPR :funcid 2027 :funcformat 2 :args ({FUNCEXPR :funcid 1299 :funcformat 0 "
         ":args <> :location 326}) :location -1}",
         false},
        // EXTRACT(year FROM ...): a call in SQL syntax
        {"{FUNCEXPR :funcid 6202 :funcformat 3 :args ({CONST :consttype 25 :constvalue 8 [ 32 0 "
         "0 0 121 101 97 114 ]}) :location 7}",
         false},
        // ('now'::text)::date
        {"{COERCEVIAIO :arg {CONST :consttype 25 :constvalue 7 [ 28 0 0 0 110 111 119 ]} "
         ":resulttype 1082 :coerceformat 1 :location 445}",
         false},
        {"{OPEXPR :opno 551 :args ({CONST :consttype 23 :constvalue 4 [ 1 0 0 0 0 0 0 0 ]} "
         "{CONST :consttype 23 :constvalue 4 [ 2 0 0 0 0 0 0 0 ]}) :location 627}",
         false},
        {"{SQLVALUEFUNCTION :op 3 :type 1184 :typmod -1 :location 348}", false},
        {"{FUNCEXPR :funcid 481 :funcformat 1 :args ({PARAM :paramid 1}) :location 5}", false},
        {"", false},
        {"5", false},
        {"{CONST", false},
        {"{RELABELTYPE :arg <> :resulttype 25}", false},  // no constant under it
    };
    for (const auto& c : cases)
        EXPECT_EQ(pgs_is_constant_default(c.tree), c.constant) << c.tree;
}

}  // namespace
