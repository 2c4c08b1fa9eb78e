// tvragent run as a process against the test servers: a table whose rows
// stop partway is reported as incomplete with the rows it holds.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Rows 1 to 100; PostgreSQL fails at row 50, after the first fetch of rows.
constexpr const char* failing_query =
    "SELECT n AS id, 100 / (n - 50) AS v FROM generate_series(1, 100) AS n";

// A profile that connects to both test servers and converts from `pg` into
// `dest` in `mode`, with `selected` as its [Selected Tables] lines.
std::string write_profile(temp_folder& dir, const pg_database& pg, const my_database& dest,
                          int mode, const std::string& selected) {
    const auto pl = tarnwell::test::pg_login();
    const auto ml = tarnwell::test::my_login();
    const std::string profile = dir.file("run.tvr");
    write_file(profile, "[Generic settings]\r\nsrc=" + pg.name() + "\r\ndest=" + dest.name() +
                            "\r\nmode=" + std::to_string(mode) +
                            "\r\n[pgs settings]\r\nhost=" + pl.host + "\r\nuser=" + pl.user +
                            "\r\npassword=" + pl.password + "\r\nport=" + std::to_string(pl.port) +
                            "\r\nschema=public\r\n[MySQL settings]\r\nhost=" + ml.host +
                            "\r\nuser=" + ml.user + "\r\npassword=" + ml.password + "\r\nport=" +
                            std::to_string(ml.port) + "\r\n[Selected Tables]\r\n" + selected);
    return profile;
}

std::vector<row> rows_of(const std::string& db, const std::string& select_list,
                         const std::string& table) {
    my_client my;
    return my.rows("SELECT " + select_list + " FROM `" + db + "`.`" + table + "` ORDER BY 1");
}

TEST(Replace, RowsFailingPartwayLeaveAnIncompleteTableAndSaySo) {
    const struct {
        const char* name;
        bool dump;
        const char* outcome;
    } cases[] = {
        {"server", false, "q (table q is incomplete: 16 rows were written): "},
        {"dump", true, "q (table q is incomplete in the dump file: 16 rows were written): "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pg_database pg("incomplete");
        my_database target("incomplete"), loaded("incomplete_load");
        temp_folder dir;
        // The entry after the failing one is still converted.
        const std::string profile = write_profile(
            dir, pg, target, 0, std::string("q=") + failing_query + "\r\nr=SELECT 7 AS x\r\n");
        const std::string file = dir.file("out.sql");
        std::vector<std::string> args{"--profile=" + profile};
        if (k.dump)
            args = join(args, {"--dump", "--dest=" + file});
        const run_result r = run_agent(args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Error:\n") + k.outcome +
                             "Cannot read the rows of query q: ERROR:  division by zero"),
                  std::string::npos)
            << r.out;
        std::string db = target.name();
        if (k.dump) {
            // The file is written, holding the rows before the error.
            my_client my;
            my.run("CREATE DATABASE `" + loaded.name() + "`");
            std::string output;
            ASSERT_EQ(load_dump(file, loaded.name(), output), 0) << output;
            db = loaded.name();
        }
        EXPECT_EQ(rows_of(db, "COUNT(*), MIN(id), MAX(id)", "q"),
                  (std::vector<row>{{"16", "1", "16"}}));
        EXPECT_EQ(rows_of(db, "x", "r"), (std::vector<row>{{"7"}}));
    }
}

}  // namespace
