#include "sql/sql_view.hpp"

#include <gtest/gtest.h>

namespace {

TEST(sql_view, refine_view_out_drops_qualification_order_by_and_comment) {
    EXPECT_EQ(sql_refine_view_out(L"shop",
                                  L"/* ALGORITHM=UNDEFINED */select `SHOP`.`t`.`a` AS `a` from "
                                  L"`shop`.`t` order by `shop`.`t`.`a`"),
              L"select `t`.`a` AS `a` from `t`");
    // a "*/" before the first "/*" leaves the text whole
    EXPECT_EQ(sql_refine_view_out(L"db", L"select 1 */ x /*"), L"select 1 */ x /*");
}

TEST(sql_view, joins_become_cross_joins_only_with_a_where_outside_quotes) {
    struct join_case {
        const wchar_t* text;
        const wchar_t* out;
    };
    const join_case cases[] = {
        {L"select * from a INNER JOIN b where a.x = b.x",
         L"select * from a INNER cross join b where a.x = b.x"},
        {L"select * from a join b on a.x = b.x", L"select * from a join b on a.x = b.x"},
        // "join" only inside a quoted name does not count
        {L"select * from `join` where x = 1", L"select * from `join` where x = 1"},
        {L"select * from \"t\" where \"join\" = 1", L"select * from \"t\" where \"join\" = 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_view_converter(c.text).convert_to_ansi(), c.out) << c.text;
}

TEST(sql_view, two_argument_calls) {
    struct call_case {
        const wchar_t* text;
        std::ptrdiff_t position;
        bool two;
    };
    const call_case cases[] = {
        {L"isnull(a, b)", 0, true}, {L"isnull(a)", 0, false},     {L"isnull(f(a, b), c)", 0, false},
        {L"x isnull", 2, false},    {L"isnull(a, b)", -1, false}, {L"isnull(a, b)", 40, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_view_converter::check_isnull_for_replace(c.text, c.position), c.two)
            << c.text;
}

TEST(sql_view, collapse_blanks_outside_quotes) {
    EXPECT_EQ(collapse_blanks(L"\n select\t\ta,\r\n  'a  b', \"c \t d\"  "),
              L" select a, 'a  b', \"c \t d\" ");
}

TEST(sql_view, refine_view_in_rewrites_whole_word_calls_outside_quotes) {
    const udb_names_map none;
    struct in_case {
        const wchar_t* text;
        const wchar_t* out;
    };
    const in_case cases[] = {
        {L"SELECT isnull([a], 0), getdate(), len([b]) FROM [t]",
         L"SELECT ifnull(`a`, 0), NOW(), CHAR_LENGTH(`b`) FROM `t`;"},
        // the date part becomes the unit; the arguments keep their order
        {L"select datediff(dd, x, y), DateDiff( month , a, f(b, c))",
         L"select TIMESTAMPDIFF(DAY, x, y), TIMESTAMPDIFF(MONTH, a, f(b, c));"},
        // MySQL's own two-date DATEDIFF, and a part MySQL has no unit for
        {L"select datediff(x, y), datediff(ms, x, y)",
         L"select datediff(x, y), datediff(ms, x, y);"},
        {L"select dateadd(d, 1, x)", L"select dateadd(d, 1, x);"},
        {L"select dateadd(x, interval 1 day)", L"select date_add(x, interval 1 day);"},
        // two arguments counted at the call's own depth, quoted commas aside
        {L"select isnull(f(a, b), c), isnull(a, ','), isnull(a)",
         L"select ifnull(f(a, b), c), ifnull(a, ','), isnull(a);"},
        // only time() itself; MySQL's TIME(x) and names containing time stay
        {L"select time(), time ( ), time(x), datetime, time_zone, time from t",
         L"select curtime(), curtime ( ), time(x), datetime, time_zone, time from t;"},
        // longer words, calls only, quoted literals and names stay
        {L"select strlen(x), mylen(x), getdate2(), len, getdate from t",
         L"select strlen(x), mylen(x), getdate2(), len, getdate from t;"},
        {L"select 'len(x) [a] getdate()', \"isnull(a, b)\", `len`(x) from t",
         L"select 'len(x) [a] getdate()', \"isnull(a, b)\", `len`(x) from t;"},
        {L"select 'it\\'s len(x)', 'a''b', len(y)",
         L"select 'it\\'s len(x)', 'a''b', CHAR_LENGTH(y);"},
        // a backquote inside brackets is doubled in the backquoted name
        {L"select [a`b] from [t]", L"select `a``b` from `t`;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_refine_view_in(none, c.text), c.out) << c.text;

    udb_names_map names;
    names.add_tn_mapping(L"old t", L"new_t");
    EXPECT_EQ(sql_refine_view_in(names, L"select * from old t"), L"select * from `new_t`;");
    // a dump file is loaded into the same servers: the same rewrites
    EXPECT_EQ(dmp_refine_view_in(none, L"select time, len(x), getdate()"),
              L"select time, CHAR_LENGTH(x), NOW();");
}

}  // namespace
