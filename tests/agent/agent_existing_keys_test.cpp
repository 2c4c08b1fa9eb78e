// tvragent run as a process in merge (mode 3) and synchronize (mode 4) into
// MySQL tables prepared by hand: a row is matched by the key that
// identifies it, byte for byte, and a row left out or not written because
// another key or a folding collation collided is reported with its key
// value and the key's name (a key that compares only the first characters
// of a column says so); a table no filled key identifies is reported.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// `sql` with every `db` naming the database.
std::string in_db(std::string sql, const std::string& name) {
    // Each `db` token, backticks included, becomes the given name in backticks, and the search
    // goes on from one past the replaced spot. For example, "INSERT INTO `db`.t" with the name x
    // becomes "INSERT INTO `x`.t".
    for (auto at = sql.find("`db`"); at != std::string::npos; at = sql.find("`db`", at + 1))
        sql.replace(at, 4, "`" + name + "`");
    return sql;
}

// Counts overlapping matches, because the search resumes one character after each hit: "aa" occurs
// 3 times in "aaaa". An empty part matches at every position, so it counts text.size() + 1.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One parameterised run of the agent: a PostgreSQL source, MySQL statements that build the
// destination by hand, and what the destination, the output and the log must show afterwards.
struct key_case {
    const char* name;
    int mode;
    const char* pg_sql;               // the source
    std::vector<const char*> my_sql;  // the existing table and its rows
    const char* select;               // the destination's rows afterwards
    // The rows of `select`, in its order, that the destination must hold after the run.
    std::vector<row> rows;
    std::vector<std::string> reports;  // each in the output, once
    // The exit code the agent must return: 1 in every case that expects a report, 0 otherwise.
    int code;
    const char* present;  // "n" of the log's "n rows already present", or none
};

// GoogleTest calls this to print a parameter in failure messages, so a failing case shows only its
// name and not the struct's bytes.
void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

// PostgreSQL keeps 'x@a' and 'X@A' apart, but the MySQL table's utf8mb4_general_ci collation folds
// them together. Row 3 therefore has a new id but hits existing row 1 on the email key, while row
// 4 is new on both keys.
const char* const folded_email_source = R"(
    CREATE TABLE users (id int PRIMARY KEY, email text UNIQUE, name text);
    INSERT INTO users VALUES (1, 'x@a', 'n1'), (2, 'y@b', 'n2'), (3, 'X@A', 'n3'),
                             (4, 'z@c', 'n4');
)";
// Rows 1 and 2 already exist with the same ids and emails, so merge finds 2 rows present and
// synchronize overwrites their names with n1 and n2.
const std::vector<const char*> folded_email_table = {
    "CREATE TABLE `db`.users (id int PRIMARY KEY, email varchar(100) NOT NULL, name text, "
    "UNIQUE KEY email (email)) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
    "INSERT INTO `db`.users VALUES (1, 'x@a', 'o1'), (2, 'y@b', 'o2')"};
// The %s is filled by with() with "left out" for merge or "not written" for synchronize.
const std::string folded_email_report =
    "users, record #3: the row with id=3 is %s: it collides with another existing row on the key "
    "'email', while the rows are identified by the key 'PRIMARY': Duplicate entry 'X@A' for key "
    "'email'";

// All four codes differ in PostgreSQL. Under the folding collation, 'ABC', 'abc ' and 'Äbc'
// compare equal to 'abc', so only 'abc' matches the existing row byte for byte.
const char* const ci_code_source = R"(
    CREATE TABLE codes (code text PRIMARY KEY, v text);
    INSERT INTO codes VALUES ('abc', 'a1'), ('ABC', 'a2'), ('abc ', 'a3'), ('Äbc', 'a4');
)";
// The cases select HEX(code) so that the stored bytes 616263, a lower-case 'abc', prove that no
// folded variant replaced the existing value.
const std::vector<const char*> ci_code_table = {
    "CREATE TABLE `db`.codes (code varchar(10) PRIMARY KEY, v text) DEFAULT CHARSET=utf8mb4 "
    "COLLATE=utf8mb4_general_ci",
    "INSERT INTO `db`.codes VALUES ('abc', 'old')"};

// A key over the first 3 characters of name: 'abce' has the key value of
// 'abcd', 'ABCe' too as the collation folds it, and 'XY' differs from 'xy'
// only as the collation compares them.
const char* const prefix_key_source = R"(
    CREATE TABLE t (name text PRIMARY KEY, v text);
    INSERT INTO t VALUES ('abce', 'n1'), ('ABCe', 'n2'), ('XY', 'n3'), ('abcd', 'n4');
)";
// The existing 'abcd' matches the source's 'abcd' exactly, which gives the single present row in
// merge and the n4 value in synchronize. The existing 'xy' is matched by no source row.
const std::vector<const char*> prefix_key_table = {
    "CREATE TABLE `db`.t (name varchar(20) NOT NULL, v text, PRIMARY KEY (name(3))) DEFAULT "
    "CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
    "INSERT INTO `db`.t VALUES ('abcd', 'o1'), ('xy', 'o2')"};

// Row 30 has no counterpart by id, but its email 'c@x' is held by existing row 3, so inserting it
// collides on the email key.
const char* const changed_key_source = R"(
    CREATE TABLE people (id int PRIMARY KEY, email text UNIQUE, name text);
    INSERT INTO people VALUES (1, 'a@x', 'n1'), (2, 'b@x', 'n2'), (30, 'c@x', 'n30');
)";
// The swapped cases reuse this table, so their source rows 1 and 2 match existing rows 1 and 2 by
// id.
const std::vector<const char*> changed_key_table = {
    "CREATE TABLE `db`.people (id int PRIMARY KEY, email varchar(50) UNIQUE, name text)",
    "INSERT INTO `db`.people VALUES (1, 'a@x', 'o1'), (2, 'b@x', 'o2'), (3, 'c@x', 'o3')"};
// This has no table or record prefix; it is checked only as a substring of the output.
const std::string changed_key_report =
    "the row with id=30 is %s: it collides with another existing row on the key 'email'";

// Rows 1 and 2 swap their e-mail addresses: each is its own row, but the
// update of one takes the other's address.
const char* const swapped_source = R"(
    CREATE TABLE people (id int PRIMARY KEY, email text UNIQUE, name text);
    INSERT INTO people VALUES (1, 'b@x', 'n1'), (2, 'a@x', 'n2');
)";

// Row 1 differs from the destination's row with id 1 only in v, while row 2 is identical.
const char* const surrogate_source = R"(
    CREATE TABLE items (id int PRIMARY KEY, v text);
    INSERT INTO items VALUES (1, 'new'), (2, 'b');
)";
// sid is filled by AUTO_INCREMENT, not by the run. With %s empty, no key in the table is one the
// run fills; with ", UNIQUE KEY (id)", the id key identifies rows.
const char* const surrogate_table =
    "CREATE TABLE `db`.items (sid int AUTO_INCREMENT PRIMARY KEY, id int, v text%s)";
// These two rows receive sid 1 and 2, which the selects order by.
const char* const surrogate_rows = "INSERT INTO `db`.items (id, v) VALUES (1, 'a'), (2, 'b')";
// No key on either side, and no row to append.
const char* const keyless_empty_source = "CREATE TABLE items (id int, v text)";
// Neither side has a key, and the source is empty, so the run has nothing to match or append and
// must leave (1, 'a') alone without a report.
const std::vector<const char*> keyless_table = {"CREATE TABLE `db`.items (id int, v text)",
                                                "INSERT INTO `db`.items VALUES (1, 'a')"};
// A surrogate table with no key the run fills gets this one report, yet the expected rows show
// that the source rows are still appended after the existing ones.
const std::string unmatched_report =
    "items: The existing MySQL table items has no primary or unique key whose columns this run "
    "fills";

// Only the first "%s" is replaced. A format without it makes find return npos, and replace then
// throws std::out_of_range.
std::string with(const std::string& format, const std::string& word) {
    std::string text = format;
    text.replace(text.find("%s"), 2, word);
    return text;
}

// Kept alive for the cases' pointers.
const std::string surrogate_plain = with(surrogate_table, "");
// With id unique, the run can match rows by id. In synchronize, row sid 1 gets v = 'new' and no
// row is appended.
const std::string surrogate_unique = with(surrogate_table, ", UNIQUE KEY (id)");

std::vector<key_case> key_cases() {
    // Unlike the prefix reports, this one carries no "Duplicate entry" suffix. It still matches
    // because reports are checked as substrings.
    const std::string codes_folded =
        "the row with code='%s' is left out: an existing row has this value of the key 'PRIMARY' "
        "only as the table's collation compares it (letter case, accents or trailing blanks "
        "differ)";
    // Fills the code value and then swaps the 8 characters "left out" for the mode's word. For
    // example, folded("Äbc", "not written") yields "...code='Äbc' is not written: ...".
    auto folded = [&](const char* value, const char* word) {
        std::string text = codes_folded;
        text.replace(text.find("%s"), 2, value);
        text.replace(text.find("left out"), 8, word);
        return text;
    };
    // 'abce' shares the three compared characters 'abc' with the existing 'abcd', so the key sees
    // the same value although the full column differs.
    const std::string prefix_only =
        "the row with name='abce' is left out: an existing row has this value of the key "
        "'PRIMARY' only in the first 3 characters of name, all the key compares of that column: "
        "Duplicate entry 'abc' for key 'PRIMARY'";
    // 'ABCe' needs both effects at once: the prefix gives 'ABC', and the collation folds it to the
    // existing 'abc'.
    const std::string prefix_and_collation =
        "the row with name='ABCe' is left out: an existing row has this value of the key "
        "'PRIMARY' only in the first 3 characters of name, all the key compares of that column, "
        "and only as the table's collation compares it (letter case, accents or trailing blanks "
        "differ): Duplicate entry 'ABC' for key 'PRIMARY'";
    // 'XY' fits within the three-character prefix, so only the case folding makes it equal to the
    // existing 'xy'.
    const std::string collation_only =
        "the row with name='XY' is left out: an existing row has this value of the key 'PRIMARY' "
        "only as the table's collation compares it (letter case, accents or trailing blanks "
        "differ): Duplicate entry 'XY' for key 'PRIMARY'";
    // Synchronize uses the same report texts as merge, with only the word changed.
    auto not_written = [](std::string text) {
        text.replace(text.find("left out"), 8, "not written");
        return text;
    };
    // The cases mostly come in pairs over the same setup. Merge keeps matched rows unchanged and
    // logs how many were already present; synchronize overwrites matched rows and logs no such
    // count.
    return {
        {"PrefixKeyMerge",
         3,
         prefix_key_source,
         prefix_key_table,
         "SELECT name, v FROM `db`.t ORDER BY name",
         {{"abcd", "o1"}, {"xy", "o2"}},
         {prefix_only, prefix_and_collation, collation_only},
         1,
         "1"},
        {"PrefixKeySynchronize",
         4,
         prefix_key_source,
         prefix_key_table,
         "SELECT name, v FROM `db`.t ORDER BY name",
         {{"abcd", "n4"}, {"xy", "o2"}},
         {not_written(prefix_only), not_written(prefix_and_collation),
          not_written(collation_only)},
         1,
         nullptr},
        {"SecondKeyFoldedMerge",
         3,
         folded_email_source,
         folded_email_table,
         "SELECT id, email, name FROM `db`.users ORDER BY id",
         {{"1", "x@a", "o1"}, {"2", "y@b", "o2"}, {"4", "z@c", "n4"}},
         {with(folded_email_report, "left out")},
         1,
         "2"},
        {"SecondKeyFoldedSynchronize",
         4,
         folded_email_source,
         folded_email_table,
         "SELECT id, email, name FROM `db`.users ORDER BY id",
         {{"1", "x@a", "n1"}, {"2", "y@b", "n2"}, {"4", "z@c", "n4"}},
         {with(folded_email_report, "not written")},
         1,
         nullptr},
        {"CaseFoldingPrimaryKeyMerge",
         3,
         ci_code_source,
         ci_code_table,
         "SELECT HEX(code), v FROM `db`.codes",
         {{"616263", "old"}},
         {folded("ABC", "left out"), folded("abc ", "left out"), folded("Äbc", "left out")},
         1,
         "1"},
        {"CaseFoldingPrimaryKeySynchronize",
         4,
         ci_code_source,
         ci_code_table,
         "SELECT HEX(code), v FROM `db`.codes",
         {{"616263", "a1"}},
         {folded("ABC", "not written"), folded("abc ", "not written"),
          folded("Äbc", "not written")},
         1,
         nullptr},
        {"ChangedKeyMerge",
         3,
         changed_key_source,
         changed_key_table,
         "SELECT id, email, name FROM `db`.people ORDER BY id",
         {{"1", "a@x", "o1"}, {"2", "b@x", "o2"}, {"3", "c@x", "o3"}},
         {with(changed_key_report, "left out")},
         1,
         "2"},
        {"ChangedKeySynchronize",
         4,
         changed_key_source,
         changed_key_table,
         "SELECT id, email, name FROM `db`.people ORDER BY id",
         {{"1", "a@x", "n1"}, {"2", "b@x", "n2"}, {"3", "c@x", "o3"}},
         {with(changed_key_report, "not written")},
         1,
         nullptr},
        {"SwappedSecondKeyMerge",
         3,
         swapped_source,
         changed_key_table,
         "SELECT id, email, name FROM `db`.people ORDER BY id",
         {{"1", "a@x", "o1"}, {"2", "b@x", "o2"}, {"3", "c@x", "o3"}},
         {},
         0,
         "2"},
        {"SwappedSecondKeySynchronize",
         4,
         swapped_source,
         changed_key_table,
         "SELECT id, email, name FROM `db`.people ORDER BY id",
         {{"1", "a@x", "o1"}, {"2", "b@x", "o2"}, {"3", "c@x", "o3"}},
         {"people, record #1: the row with id=1 is not written: Duplicate entry 'b@x' for key "
          "'email'",
          "people, record #2: the row with id=2 is not written: Duplicate entry 'a@x' for key "
          "'email'"},
         1,
         nullptr},
        {"SurrogateKeyMerge",
         3,
         surrogate_source,
         {surrogate_plain.c_str(), surrogate_rows},
         "SELECT id, v FROM `db`.items ORDER BY sid",
         {{"1", "a"}, {"2", "b"}, {"1", "new"}, {"2", "b"}},
         {unmatched_report},
         1,
         nullptr},
        {"SurrogateKeySynchronize",
         4,
         surrogate_source,
         {surrogate_plain.c_str(), surrogate_rows},
         "SELECT id, v FROM `db`.items ORDER BY sid",
         {{"1", "a"}, {"2", "b"}, {"1", "new"}, {"2", "b"}},
         {unmatched_report},
         1,
         nullptr},
        {"KeylessEmptySourceMerge",
         3,
         keyless_empty_source,
         keyless_table,
         "SELECT id, v FROM `db`.items",
         {{"1", "a"}},
         {},
         0,
         nullptr},
        {"KeylessEmptySourceSynchronize",
         4,
         keyless_empty_source,
         keyless_table,
         "SELECT id, v FROM `db`.items",
         {{"1", "a"}},
         {},
         0,
         nullptr},
        {"SurrogateKeyBesideUniqueIdSynchronize",
         4,
         surrogate_source,
         {surrogate_unique.c_str(), surrogate_rows},
         "SELECT sid, id, v FROM `db`.items ORDER BY sid",
         {{"1", "1", "new"}, {"2", "2", "b"}},
         {},
         0,
         nullptr},
    };
}

class ExistingKeys : public ::testing::TestWithParam<key_case> {};

// Each case gets fresh databases, so no state carries over between parameters.
TEST_P(ExistingKeys, RowsAreMatchedByTheirOwnKeyAndEveryOtherCollisionIsReported) {
    const key_case& c = GetParam();
    pg_database pg("keys");
    pg.run(c.pg_sql);
    my_database dest("keys");
    my_client my;
    // The destination database is created by hand so that the case's tables, which name it through
    // in_db, exist before the agent runs.
    my.run("CREATE DATABASE `" + dest.name() + "`");
    for (const char* statement : c.my_sql)
        my.run(in_db(statement, dest.name()));
    temp_folder dir;
    const std::string log = dir.file("run.log");

    // The source and destination connection options come first; the mode and log file are added on
    // top.
    const run_result r = run_agent(
        join(join(pg.options(), dest.options()),
             {"--schema=public", "--mode=" + std::to_string(c.mode), "--logfile=" + log}));
    // On failure, the agent's stdout and stderr are printed to explain the exit code.
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(my.rows(in_db(c.select, dest.name())), c.rows);
    for (const auto& report : c.reports)
        EXPECT_EQ(occurrences(r.out, report), 1u) << report << "\n" << r.out;
    // Each report line must hold one "Error", so this equality also rules out any unexpected error
    // beyond the listed reports.
    EXPECT_EQ(occurrences(r.out, "Error"), c.reports.size()) << r.out;
    const std::string trace = read_file(log);
    // With present set, the log must say "<n> rows already present" exactly once; with nullptr, it
    // must not say it at all.
    if (c.present)
        EXPECT_EQ(occurrences(trace, std::string(c.present) + " rows already present"), 1u)
            << trace;
    else
        EXPECT_EQ(trace.find("rows already present"), std::string::npos) << trace;
}

// Each case's name becomes its test name, so the names must stay unique and valid as GoogleTest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Modes, ExistingKeys, ::testing::ValuesIn(key_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A query's rows k0, k0, k1, k1 repeat their key inside one run. The second row of each key must
// be reported and not folded into the first.
TEST(ExistingKeysOfAQuery, RowsRepeatingAKeyAreReportedNotMergedIntoTheFirst) {
    pg_database pg("qkeys");
    pg.run(R"(
        CREATE TABLE src (n int PRIMARY KEY, code text, v text);
        INSERT INTO src VALUES (1, 'k0', 'a'), (2, 'k0', 'b'), (3, 'k1', 'c'), (4, 'k1', 'd');
    )");
    struct query_case {
        int mode;
        std::vector<row> rows;
        const char* word;
    };
    // Merge keeps the existing k0 = 'old' and appends k1 with its first value, 'c'. Synchronize
    // writes k0 from its first row, 'a'. In both modes, the later rows 'b' and 'd' are reported.
    for (const query_case& c : {query_case{3, {{"k0", "old"}, {"k1", "c"}}, "left out"},
                                query_case{4, {{"k0", "a"}, {"k1", "c"}}, "not written"}}) {
        SCOPED_TRACE(c.mode);
        my_database dest("qkeys");
        my_client my;
        my.run("CREATE DATABASE `" + dest.name() + "`");
        my.run(in_db("CREATE TABLE `db`.q (code varchar(10) PRIMARY KEY, v text)", dest.name()));
        my.run(in_db("INSERT INTO `db`.q VALUES ('k0', 'old')", dest.name()));
        temp_folder dir;
        // The profile defines the destination table q through a query, with a CRLF line end.
        const run_result r =
            run_agent({"--profile=" + write_profile(dir, pg, dest, c.mode,
                                                    "q=SELECT code, v FROM src ORDER BY n\r\n")});
        // Both modes must exit with 1 because two rows are reported.
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(my.rows(in_db("SELECT code, v FROM `db`.q ORDER BY code", dest.name())), c.rows);
        for (const char* at : {"q, record #2: the row with code='k0' is ",
                               "q, record #4: the row with code='k1' is "}) {
            const std::string report = std::string(at) + c.word +
                                       ": an earlier row of this run has the same value of the "
                                       "key 'PRIMARY'";
            EXPECT_EQ(occurrences(r.out, report), 1u) << report << "\n" << r.out;
        }
        // Exactly the two duplicate reports, and no other error.
        EXPECT_EQ(occurrences(r.out, "Error"), 2u) << r.out;
    }
}

// A run over tables that already hold the source's rows changes nothing and
// reports nothing, whatever the key's type, collation or padding: the
// byte-for-byte comparison must find every row again.
TEST(ExistingKeys, ARunOverUnchangedTablesReportsNothing) {
    // The keys here cover case, accent and trailing-blank variants, a quote and a backslash, a
    // four-byte character, a NULL inside a unique key, CHAR padding, numeric, date and millisecond
    // timestamp values.
    pg_database pg("same");
    pg.run(R"(
        CREATE TABLE t_text (k varchar(20) PRIMARY KEY, v text);
        INSERT INTO t_text VALUES ('abc', '1'), ('ABC', '2'), ('abc ', '3'), ('Äbc', '4'),
                                  ('O''Brien \ x', '5'), ('😀', '6');
        CREATE TABLE t_mixed (a int, b varchar(10), c char(4), d numeric(10,2), e date,
                              t timestamp(3), v text, UNIQUE (a, b), UNIQUE (c, d, e, t));
        INSERT INTO t_mixed VALUES (1, 'x', 'ab', 1.50, '2020-02-29', '2020-01-01 10:00:00.123', 'p'),
                                   (2, NULL, 'ab ', -0.01, '1999-12-31', '2020-01-01 10:00:00', 'q');
        CREATE TABLE t_ci (k varchar(10) PRIMARY KEY, v text);
        INSERT INTO t_ci VALUES ('abc', 'p'), ('Xyz', 'q');
        CREATE TABLE t_char (c char(5) PRIMARY KEY, v text);
        INSERT INTO t_char VALUES ('ab', 'p'), ('b c', 'q');
    )");
    my_database dest("same");
    const auto base = join(join(pg.options(), dest.options()), {"--schema=public"});
    // The first run, with no mode given, must succeed; the later runs over the same tables must
    // then find every row again.
    const run_result first = run_agent(base);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    my_client my;
    // Tables made by hand: a case-folding collation, and a CHAR key (stored
    // without the trailing blanks PostgreSQL gives).
    for (const char* statement :
         {"DROP TABLE `db`.t_ci, `db`.t_char",
          "CREATE TABLE `db`.t_ci (k varchar(10) PRIMARY KEY, v text) DEFAULT CHARSET=utf8mb4 "
          "COLLATE=utf8mb4_general_ci",
          "INSERT INTO `db`.t_ci VALUES ('abc', 'p'), ('Xyz', 'q')",
          "CREATE TABLE `db`.t_char (c char(5) PRIMARY KEY, v text)",
          "INSERT INTO `db`.t_char VALUES ('ab', 'p'), ('b c', 'q')"})
        my.run(in_db(statement, dest.name()));
    // Each select has a fixed order so that the snapshots compare row for row; t_text uses HEX to
    // compare stored bytes.
    const char* const selects[] = {
        "SELECT HEX(k), v FROM `db`.t_text ORDER BY 1",
        "SELECT a, b, c, d, e, t, v FROM `db`.t_mixed ORDER BY a",
        "SELECT k, v FROM `db`.t_ci ORDER BY k",
        "SELECT c, v FROM `db`.t_char ORDER BY c",
    };
    // Taken after the hand-made tables replace t_ci and t_char, so the later runs are checked
    // against exactly those contents.
    std::vector<std::vector<row>> before;
    for (const char* select : selects)
        before.push_back(my.rows(in_db(select, dest.name())));
    for (const int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        temp_folder dir;
        const std::string log = dir.file("run.log");
        const run_result r =
            run_agent(join(base, {"--mode=" + std::to_string(mode), "--logfile=" + log}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        // Every table must be unchanged after each mode.
        for (std::size_t i = 0; i < std::size(selects); ++i)
            EXPECT_EQ(my.rows(in_db(selects[i], dest.name())), before[i]) << selects[i];
        const std::string trace = read_file(log);
        // Only merge logs the count of rows already present; each table must report all of its
        // rows exactly once.
        if (mode == 3) {
            for (const char* line :
                 {"Table 't_text': 6 rows already present",
                  "Table 't_mixed': 2 rows already present", "Table 't_ci': 2 rows already present",
                  "Table 't_char': 2 rows already present"})
                EXPECT_EQ(occurrences(trace, line), 1u) << line << "\n" << trace;
        }
    }
}

}  // namespace
