// tvragent run as a process against the test servers: every value of a
// fixture with awkward types, values and names compared on both sides, the
// modes on an existing destination, the table-list file, the profile, the
// log file and the exit codes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// How a column's values are put into one canonical text on both sides.
enum class kind { text, number, real, dbl, boolean, binary, date, timestamp, time };

// One column of a compared table. The name is quoted unchanged on both servers. k chooses the SQL
// expression that turns the value into text, and how canonical then normalises that text.
struct column {
    std::string name;
    kind k;
};

// Wraps the name in double quotes without doubling any quote inside it, so a name used here must
// not contain a double quote. Blanks, upper case and non-ASCII letters all keep their meaning
// inside the quotes.
std::string pg_quote(const std::string& name) {
    return "\"" + name + "\"";
}
std::string my_quote(const std::string& name) {
    return "`" + name + "`";
}

// Builds PostgreSQL text for one column that matches what my_expr gives on MySQL. A NULL boolean
// matches neither WHEN branch, so it stays NULL. Binary becomes upper-case hex to match HEX().
// number, real and dbl fall to the default ::text cast and are made equal later by canonical. A
// time value is first added to a fixed date so to_char has a timestamp to format; the pattern then
// drops the date.
std::string pg_expr(const column& c) {
    const std::string q = pg_quote(c.name);
    switch (c.k) {
        case kind::boolean:
            return "CASE WHEN " + q + " THEN '1' WHEN NOT " + q + " THEN '0' END";
        case kind::binary:
            return "upper(encode(" + q + ", 'hex'))";
        case kind::date:
            return "to_char(" + q + ", 'YYYY-MM-DD')";
        case kind::timestamp:
            return "to_char(" + q + ", 'YYYY-MM-DD HH24:MI:SS.MS')";
        case kind::time:
            return "to_char(date '2000-01-01' + " + q + ", 'HH24:MI:SS.MS')";
        case kind::text:
            return q;
        default:
            return q + "::text";
    }
}

// MySQL side of pg_expr. Adding 0 turns a stored boolean into a number, so true and false print as
// 1 and 0. %f prints six fraction digits, so LEFT trims to milliseconds. A timestamp keeps 23
// characters (10 date, 1 blank, 8 time, 1 point, 3 digits). A time keeps 12, e.g.
// '23:59:59.999000' becomes '23:59:59.999'.
std::string my_expr(const column& c) {
    const std::string q = my_quote(c.name);
    switch (c.k) {
        case kind::boolean:
            return "CAST(" + q + " + 0 AS CHAR)";
        case kind::binary:
            return "HEX(" + q + ")";
        case kind::date:
            return "DATE_FORMAT(" + q + ", '%Y-%m-%d')";
        case kind::timestamp:
            return "LEFT(DATE_FORMAT(" + q + ", '%Y-%m-%d %H:%i:%s.%f'), 23)";
        case kind::time:
            return "LEFT(TIME_FORMAT(" + q + ", '%H:%i:%s.%f'), 12)";
        case kind::text:
            return q;
        default:
            return "CAST(" + q + " AS CHAR)";
    }
}

// An exact decimal by value: no '+', no trailing fraction zeros, no "-0".
std::string decimal_by_value(std::string v) {
    // A leading plus would make "+5" differ from "5".
    if (v.starts_with('+'))
        v.erase(0, 1);
    // Zeros are stripped only after a decimal point, so "100" keeps its zeros while "9.990"
    // becomes "9.99".
    if (v.find('.') != std::string::npos) {
        // If every fraction digit is zero, the point is left last and removed next: "0.000"
        // becomes "0." and then "0".
        v.erase(v.find_last_not_of('0') + 1);
        if (v.ends_with('.'))
            v.pop_back();
    }
    // A negative zero such as "-0.000" reaches here as "-0" and is made equal to "0".
    return v == "-0" ? "0" : v;
}

// Makes one value comparable across servers. A missing value becomes the word NULL. Floating
// values are parsed and printed again at a fixed number of significant digits, so each server's
// own printing does not matter.
std::string canonical(kind k, const std::optional<std::string>& v) {
    if (!v)
        return "NULL";
    char buffer[64];
    switch (k) {
        case kind::number:
            return decimal_by_value(*v);
        case kind::real:
            // Six significant digits for single precision: 3.14159 stays "3.14159", and -1.5e-10
            // prints as "-1.5e-10".
            std::snprintf(buffer, sizeof buffer, "%.6g", std::stod(*v));
            return buffer;
        case kind::dbl:
            // Fifteen significant digits for double precision. -1e300 prints as "-1e+300" on both
            // sides whatever the server wrote.
            std::snprintf(buffer, sizeof buffer, "%.15g", std::stod(*v));
            return buffer;
        default:
            return *v;
    }
}

// Normalises each value by the kind of the column at the same position, so the select lists must
// follow the order of columns.
std::vector<std::vector<std::string>> canonical_rows(const std::vector<row>& rows,
                                                     const std::vector<column>& columns) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : rows) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < columns.size(); ++i)
            values.push_back(canonical(columns[i].k, r.at(i)));
        out.push_back(std::move(values));
    }
    return out;
}

// Every row and every value of the PostgreSQL table against the MySQL one;
// the first column orders the rows.
void expect_same_table(pg_database& pg, const std::string& pg_table, my_client& my,
                       const std::string& my_db, const std::string& my_table,
                       const std::vector<column>& columns) {
    // Both select lists are built from the same vector, so position i names the same column on
    // each server.
    std::string pg_select, my_select;
    for (const auto& c : columns) {
        pg_select += (pg_select.empty() ? "" : ", ") + pg_expr(c);
        my_select += (my_select.empty() ? "" : ", ") + my_expr(c);
    }
    // ORDER BY 1 sorts on the first select item, which the number kind casts to text. Ids
    // therefore sort as text on both sides ("10" before "2"). Digits only compare alike on both
    // servers, so rows still pair up by position.
    const auto expected = canonical_rows(
        pg.rows("SELECT " + pg_select + " FROM " + pg_table + " ORDER BY 1"), columns);
    const auto actual = canonical_rows(my.rows("SELECT " + my_select + " FROM " + my_quote(my_db) +
                                               "." + my_quote(my_table) + " ORDER BY 1"),
                                       columns);
    // ASSERT stops here on a count mismatch, so the loop below never indexes past the shorter
    // side.
    ASSERT_EQ(actual.size(), expected.size()) << my_table;
    // At most five mismatches are reported in all. The counter rises only when a value differs,
    // and the outer loop stops scanning once five are reached.
    int reported = 0;
    for (std::size_t r = 0; r < expected.size() && reported < 5; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (actual[r][c] != expected[r][c] && reported++ < 5)
                ADD_FAILURE() << my_table << " row " << r << " column " << columns[c].name
                              << ": MySQL " << actual[r][c] << ", PostgreSQL " << expected[r][c];
        }
    }
}

// Letter case, a blank and letters beyond ASCII: MySQL takes the name as it is.
const std::string awkward_table = "Mixed Case Ünï";
// The MySQL column names must equal the PostgreSQL ones, including the non-ASCII "größe".
const std::vector<column> awkward_columns = {
    {"id", kind::number},    {"flag", kind::boolean},  {"small", kind::number},
    {"big", kind::number},   {"amount", kind::number}, {"price", kind::number},
    {"r", kind::real},       {"d", kind::dbl},         {"born", kind::date},
    {"ts", kind::timestamp}, {"tm", kind::time},       {"txt", kind::text},
    {"vc", kind::text},      {"ch", kind::text},       {"bin", kind::binary},
    {"größe", kind::number},
};
// "select" is a reserved word and only works because both quote helpers quote every name.
const std::vector<column> order_columns = {
    {"id", kind::number}, {"select", kind::text}, {"val", kind::number}};

// Row 1 holds upper limits and special characters, row 2 lower limits and empty values, and row 3
// NULL in every column but id. In "order", repeat adds 0 to 6 multibyte letters, and i / 7.0 is
// rounded to three places by numeric(10,3), e.g. i = 1 stores 0.143.
void load_awkward_fixture(pg_database& pg) {
    pg.run(R"(
        CREATE TABLE "Mixed Case Ünï" (
            id integer PRIMARY KEY,
            flag boolean,
            small smallint,
            big bigint,
            amount numeric(38,10),
            price numeric(12,2) DEFAULT 9.99,
            r real,
            d double precision,
            born date,
            ts timestamp(3),
            tm time(3),
            txt text,
            vc varchar(40),
            ch char(5),
            bin bytea,
            "größe" integer
        );
        CREATE INDEX mixed_vc_idx ON "Mixed Case Ünï" (vc);
        INSERT INTO "Mixed Case Ünï" VALUES
            (1, true, 32767, 9223372036854775807, 1234567890123456789012345678.1234567890,
             0.01, 3.14159, 2.718281828459045, '1900-01-01', '1970-01-01 00:00:00.001',
             '23:59:59.999', E'quote '' backslash \\ newline\n tab\t emoji 😀 ñ\r end',
             'Grüße', 'ab', '\x00ff10'::bytea, 5),
            (2, false, -32768, -9223372036854775808, -0.0000000001, 0, -1.5e-10, -1e300,
             '9999-12-31', '2038-01-19 03:14:08.123', '00:00:00', '', ' both ends ', '',
             ''::bytea, 0),
            (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
             NULL, NULL);
        CREATE TABLE "order" (id integer PRIMARY KEY, "select" text, val numeric(10,3));
        INSERT INTO "order"
            SELECT i, md5(i::text) || repeat('é', i % 7), i / 7.0 FROM generate_series(1, 2500) i;
    )");
}

// Converts the fixture straight into MySQL, then again through a dump file loaded into a second
// database. Both results are compared value by value with the source.
TEST(Conversion, EveryValueArrivesIntoTheServerAndThroughTheDumpFile) {
    pg_database pg("full");
    load_awkward_fixture(pg);
    my_database target("full");
    my_client my;

    const run_result r = run_agent(join(join(pg.options(), target.options()), {"--schema=public"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The progress text has no blank before "(" and lists the awkward table before "order".
    EXPECT_EQ(r.out, "Converting database " + pg.name() + "(2 tables)\nConverting table " +
                         awkward_table + "(3 records)\nConverting table order(2500 records)\n");
    EXPECT_EQ(r.err, "");
    expect_same_table(pg, pg_quote(awkward_table), my, target.name(), awkward_table,
                      awkward_columns);
    expect_same_table(pg, pg_quote("order"), my, target.name(), "order", order_columns);
    // information_schema.statistics has one row per indexed column. Each index here has one
    // column: a PRIMARY for each table plus mixed_vc_idx gives 3.
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = '" +
                       target.name() + "' AND index_name IN ('PRIMARY', 'mixed_vc_idx')"),
              "3");

    temp_folder dir;
    const std::string dump = dir.file("out.sql");
    const run_result d =
        run_agent(join(pg.options(), {"--dump", "--dest=" + dump, "--schema=public"}));
    EXPECT_EQ(d.code, 0) << d.out << d.err;
    EXPECT_EQ(d.err, "");
    my_database loaded("dump");
    // The database the dump is loaded into is created here before loading.
    my.run("CREATE DATABASE `" + loaded.name() + "`");
    // ASSERT skips the comparisons when the dump did not load.
    ASSERT_TRUE(tarnwell::test::expect_dump_loads(dump, loaded.name()));
    expect_same_table(pg, pg_quote(awkward_table), my, loaded.name(), awkward_table,
                      awkward_columns);
    expect_same_table(pg, pg_quote("order"), my, loaded.name(), "order", order_columns);
}

using tarnwell::test::mode_case;

// Parameterised over mode_case values. Each case gives a --mode number and the expected state of a
// destination that already holds data.
class ExistingDestination : public ::testing::TestWithParam<mode_case> {};

// The destination is filled by make_mode_destination before the run. The mode number is passed as
// text, and expect_mode_result judges what the run left behind.
TEST_P(ExistingDestination, ModeDecidesWhatHappens) {
    const mode_case& mc = GetParam();
    pg_database pg("mode");
    pg.run(tarnwell::test::mode_source_sql);
    my_database target("mode");
    my_client my;
    tarnwell::test::make_mode_destination(my, target.name());

    const run_result r = run_agent(join(join(pg.options(), target.options()),
                                        {"--schema=public", "--mode=" + std::to_string(mc.mode)}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    tarnwell::test::expect_mode_result(my, target.name(), mc);
}

// Each case's name becomes the test name, so names must be unique and valid as GoogleTest names.
INSTANTIATE_TEST_SUITE_P(Modes, ExistingDestination,
                         ::testing::ValuesIn(tarnwell::test::mode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// public.orders shares its table name with sales.orders, so choosing a schema must pick the right
// one. sales.unlisted is missing from the list file, and sales.orders carries a second index.
void load_sales_fixture(pg_database& pg) {
    pg.run(R"(
        CREATE SCHEMA sales;
        CREATE TABLE sales.orders (id int PRIMARY KEY, note text);
        CREATE INDEX orders_note_idx ON sales.orders (note);
        INSERT INTO sales.orders VALUES (1, 'first'), (2, 'second');
        CREATE TABLE sales.items (id int PRIMARY KEY);
        INSERT INTO sales.items VALUES (7);
        CREATE TABLE sales.unlisted (id int);
        CREATE TABLE public.orders (id int, other text);
        INSERT INTO public.orders VALUES (99, 'public');
    )");
}

// A file written on Windows: byte-order mark, CR LF, a blank line, and a
// table the source does not have.
const std::string windows_table_file = "\xEF\xBB\xBForders\r\nnosuch\r\n\r\nitems\r\n";

// A table file naming an absent table gives exit code 1 while the listed tables present are still
// converted. Progress shows items before orders, not in the file's order.
TEST(TableSelection, SchemaAndTableFileTakeOnlyTheListedTables) {
    pg_database pg("sel");
    load_sales_fixture(pg);
    my_database target("sel");
    my_client my;
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, windows_table_file);

    const run_result r = run_agent(
        join(join(pg.options(), target.options()), {"--schema=sales", "--tab_file=" + list}));
    EXPECT_EQ(r.code, 1) << "a listed table is missing";
    // The header counts the tables found, not the names listed.
    EXPECT_EQ(
        r.out,
        "Converting database " + pg.name() +
            "(2 tables)\nConverting table items(1 records)\nConverting table orders(2 records)\n");
    EXPECT_EQ(r.err, "Table sales.nosuch not exists\n");
    // Only the listed tables exist afterwards; sales.unlisted is not created.
    EXPECT_EQ(my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                      target.name() + "' ORDER BY 1"),
              (std::vector<row>{{"items"}, {"orders"}}));
    // The rows come from sales.orders, not from public.orders, whose only id is 99.
    EXPECT_EQ(my.rows("SELECT id, note FROM `" + target.name() + "`.orders ORDER BY id"),
              (std::vector<row>{{"1", "first"}, {"2", "second"}}));
    // Two statistics rows: the primary key and orders_note_idx.
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = '" +
                       target.name() + "' AND table_name = 'orders'"),
              "2");
}

// --tab_def creates the tables without rows, although progress still reports the source counts (1
// and 2 records). --skip_idx leaves no index at all, not even a primary key, so statistics holds
// no rows.
TEST(TableSelection, DefinitionsOnlyWithoutIndexes) {
    pg_database pg("def");
    load_sales_fixture(pg);
    my_database target("def");
    my_client my;

    const run_result r = run_agent(
        join(join(pg.options(), target.options()), {"--schema=sales", "--tab_def", "--skip_idx"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Converting database " + pg.name() +
                         "(3 tables)\nConverting table items(1 records)\nConverting table orders(2 "
                         "records)\nConverting table unlisted(0 records)\n");
    EXPECT_EQ(
        my.rows("SELECT table_name, engine, table_rows FROM information_schema.tables "
                "WHERE table_schema = '" +
                target.name() + "' ORDER BY 1"),
        (std::vector<row>{
            {"items", "MyISAM", "0"}, {"orders", "MyISAM", "0"}, {"unlisted", "MyISAM", "0"}}));
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = '" +
                       target.name() + "'"),
              "0");
}

// Without --schema, all four tables are taken. Each is named schema.table inside one pair of
// backquotes, which keeps public.orders and sales.orders apart.
TEST(TableSelection, WithoutSchemaEveryTableKeepsItsSchemaInItsName) {
    pg_database pg("all");
    load_sales_fixture(pg);
    temp_folder dir;
    const std::string dump = dir.file("all.sql");
    const run_result r = run_agent(join(pg.options(), {"--dump", "--dest=" + dump}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Converting database " + pg.name() +
                  "(4 tables)\nConverting table public.orders(1 records)\nConverting table "
                  "sales.items(1 records)\nConverting table sales.orders(2 records)\nConverting "
                  "table sales.unlisted(0 records)\n");
    const std::string script = read_file(dump);
    for (const char* name :
         {"`public.orders`", "`sales.orders`", "`sales.items`", "`sales.unlisted`"})
        EXPECT_NE(script.find(std::string("CREATE TABLE ") + name), std::string::npos) << name;
    tarnwell::test::expect_dump_loads(dump);
}

// The profile is an INI-style file with CR LF line ends and three sections. The unreachable host
// and port 1 on the command line would fail if they were used, so success shows the profile
// settings won.
TEST(Profile, SuppliesEveryConnectionSettingAndOverridesTheOptions) {
    pg_database pg("prof");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");
    my_database target("prof");
    my_client my;
    const auto pl = tarnwell::test::pg_login();
    const auto ml = tarnwell::test::my_login();
    temp_folder dir;
    const std::string profile = dir.file("run.tvr");
    write_file(profile, "[Generic settings]\r\nsrc=" + pg.name() + "\r\ndest=" + target.name() +
                            "\r\nmode=0\r\n[pgs settings]\r\nhost=" + pl.host +
                            "\r\nuser=" + pl.user + "\r\npassword=" + pl.password +
                            "\r\nport=" + std::to_string(pl.port) +
                            "\r\nschema=public\r\n[MySQL settings]\r\nhost=" + ml.host +
                            "\r\nuser=" + ml.user + "\r\npassword=" + ml.password +
                            "\r\nport=" + std::to_string(ml.port) + "\r\n");

    // With a profile the connection options are not applied at all.
    const run_result r =
        run_agent({"--mysqlh=unreachable.invalid", "--pgport=1", "--profile=" + profile});
    // The profile sets mode=0.
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(my.rows("SELECT id FROM `" + target.name() + "`.t ORDER BY id"),
              (std::vector<row>{{"1"}, {"2"}}));
}

// The log differs from the console: a blank before "(" and CR LF line ends. Its database header
// counts 3 tables where stdout counted 2.
TEST(Output, SilentRunWritesItsProgressOnlyIntoTheLogFile) {
    pg_database pg("log");
    load_sales_fixture(pg);
    my_database target("log");
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, windows_table_file);
    const std::string log = dir.file("trace.log");

    const run_result r =
        run_agent(join(join({"--logfile=" + log, "--silent"}, pg.options()),
                       join(target.options(), {"--schema=sales", "--tab_file=" + list})));
    // --silent empties stdout and stderr but does not change the exit code.
    EXPECT_EQ(r.code, 1) << "a listed table is missing, even when silent";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // The converter's own count: every listed entry, the missing one too.
    const std::string trace = read_file(log);
    EXPECT_NE(trace.find("Converting database " + pg.name() + " (3 tables)\r\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Converting table orders (2 records)\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Converting table items (1 records)\r\n"), std::string::npos) << trace;
    // Neither login password may appear in the log.
    EXPECT_EQ(trace.find(tarnwell::test::pg_login().password), std::string::npos);
    EXPECT_EQ(trace.find(tarnwell::test::my_login().password), std::string::npos);
}

// The 'infinity' timestamp makes table a fail. The run still converts b and returns 1 instead of
// stopping.
TEST(ExitCode, AFailedTableIsReportedAndTheRunGoesOnWithExitCodeOne) {
    pg_database pg("fail");
    pg.run(R"(
        CREATE TABLE a (id int PRIMARY KEY, t timestamp);
        INSERT INTO a VALUES (1, '2020-01-01'), (2, 'infinity');
        CREATE TABLE b (id int PRIMARY KEY);
        INSERT INTO b VALUES (1);
    )");
    my_database target("fail");
    my_client my;
    const run_result r = run_agent(join(join(pg.options(), target.options()), {"--schema=public"}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The failure text starts with "Error:" and then names the failing table on the next line.
    EXPECT_TRUE(r.out.find("Error:\na") != std::string::npos) << r.out;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.b"), "1");
}

// The missing name carries '%' and '_', and the message must show it unchanged. exit_fatal marks a
// run that converted nothing.
TEST(ExitCode, AMissingSourceDatabaseIsNamedWhole) {
    pg_database pg("nosrc");
    std::vector<std::string> options = pg.options();
    const std::string missing = pg.name() + "_100%_missing";
    // Relies on the last element of pg.options() being the --src option.
    options.back() = "--src=" + missing;
    temp_folder dir;
    const run_result r = run_agent(join(options, {"--dump", "--dest=" + dir.file("never.sql")}));
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.err, "Database '" + missing +
                         "' does not exist. Nothing was converted. The dump file was not "
                         "written.\n");
    EXPECT_EQ(r.out, "");
}

TEST(ExitCode, ADumpDestinationThatIsADeviceIsRefusedAndKept) {
    pg_database pg("device");
    temp_folder dir;
    // A null device of the test's own: --dest=/dev/null once deleted /dev/null.
    const std::string device = dir.file("null");
    // Creating a device node needs privileges; without them the test is skipped instead of
    // failing.
    if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    const run_result r = run_agent(join(pg.options(), {"--dump", "--dest=" + device}));
    EXPECT_EQ(r.code, exit_fatal);
    EXPECT_EQ(r.out,
              "Error:\nDestination name should specify a regular file, not a device, pipe or "
              "socket: " +
                  device + ". Nothing was converted. The dump file was not written.\n");
    // The node must still be a character device after the refused run.
    EXPECT_TRUE(std::filesystem::is_character_file(device)) << "the device was deleted";
}

TEST(ExitCode, RefusedLoginsStopTheProgram) {
    pg_database pg("login");
    std::vector<std::string> bad_pg = pg.options();
    // Relies on element 3 of pg.options() being the password option. The dump path is never
    // written because the login fails first.
    bad_pg[3] = "--posgsp=wrong";
    const run_result p = run_agent(join(bad_pg, {"--dump", "--dest=/tmp/never-written.sql"}));
    EXPECT_EQ(p.code, exit_fatal);
    EXPECT_TRUE(p.out.starts_with("Error:\n")) << p.out;
    EXPECT_NE(p.out.find("password authentication failed"), std::string::npos) << p.out;

    my_database target("login");
    std::vector<std::string> bad_my = target.options();
    // Same position rule for the MySQL options: element 3 is replaced with a wrong password.
    bad_my[3] = "--mysqlp=wrong";
    const run_result m = run_agent(join(pg.options(), bad_my));
    EXPECT_EQ(m.code, exit_fatal);
    // The advice, then the server's own message.
    EXPECT_TRUE(m.out.starts_with(
        "Error:\nAccess denied. Verify the user name and password are correct, and you "
        "have the necessary privileges to connect to the target MySQL server. Server message: "
        "Access denied for user"))
        << m.out;
}

}  // namespace
