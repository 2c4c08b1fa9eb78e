// The MySQL session of a run as servers set up differently from the test
// server see it: autocommit off, TLS required, COMPACT rows by default;
// logins that lack a privilege; a refused login; and tables that modes 3
// and 4 cannot match. Each extra server starts once, in the one test that
// covers its cases.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_mariadb;
using tarnwell::test::mysql_user;
using tarnwell::test::server_login;

// Two source tables of 50 and 30 rows; expect_counts checks exactly these counts, so a run whose
// rows were never committed, or that lost a table, shows as a wrong count.
constexpr const char* two_tables_sql = R"(
    CREATE TABLE first (id int PRIMARY KEY, v text);
    INSERT INTO first SELECT g, 'v' || g FROM generate_series(1, 50) g;
    CREATE TABLE last (id int PRIMARY KEY, v text);
    INSERT INTO last SELECT g, 'w' || g FROM generate_series(1, 30) g;
)";

// The counts come back as text, so they are compared with "50" and "30"; the database name is
// streamed on failure to tell which case went wrong.
void expect_counts(my_client& my, const std::string& db) {
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.first"), "50") << db;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.last"), "30") << db;
}

TEST(AutocommitOff, EveryRowIsCommittedWhetherTheServerDefaultOrInitConnectTurnsItOff) {
    // Autocommit is turned off both as the server default and through init_connect, so the admin
    // login and the plain login each meet it from a different source.
    extra_mariadb server({"--autocommit=0", "--init-connect=SET autocommit=0"});
    pg_database pg("autocommit");
    pg.run(two_tables_sql);
    my_client admin(server.login());
    // init_connect runs for logins without SUPER only.
    admin.run("CREATE DATABASE plain_dest");
    mysql_user plain(admin, "plain", {"ALL ON plain_dest.* "});
    struct login_case {
        const char* name;
        server_login login;
        std::string db;
    };
    const login_case cases[] = {
        {"server default", server.login(), "super_dest"},
        {"init_connect", plain.login(server.login()), "plain_dest"},
    };
    // Each case runs the public schema into its own database as its own login, then checks both
    // tables' counts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r =
            run_agent(join(join(pg.options(), my_options(c.login, c.db)), {"--schema=public"}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        // A fresh connection reads after the agent process has ended, so only rows the agent
        // committed are counted.
        my_client reader(server.login());
        expect_counts(reader, c.db);
    }
}

// A run of the public schema of `pg` into `db` as `user`, in `mode`.
run_result run_as(const pg_database& pg, const mysql_user& user, const std::string& db, int mode,
                  bool tab_def) {
    // --mode always goes on the command line, even where the test wants mode 0.
    std::vector<std::string> args{"--schema=public", "--mode=" + std::to_string(mode)};
    if (tab_def)
        args.push_back("--tab_def");
    // The created user's login is built from the default test server's login, so these runs use
    // the default server and not an extra one.
    return run_agent(
        join(join(pg.options(), my_options(user.login(tarnwell::test::my_login()), db)), args));
}

// The check before the run asks for every right the mode's statements
// use: a login that lacks one is named with what it lacks and nothing is
// changed, where the server would have refused every table (or, in mode 0,
// every table after the drop). The rights CREATE, INSERT, DROP and ALTER
// alone let the run drop the database and then fail each table for SELECT,
// and mode 4 for UPDATE; exactly the rights of each mode convert.
TEST(Privileges, ARunTheLoginCannotFinishStopsBeforeAnythingIsDropped) {
    pg_database pg("rights");
    pg.run("CREATE TABLE items (id int PRIMARY KEY, v text); INSERT INTO items VALUES (1, 'a');");
    my_client admin;
    using rows = std::vector<row>;
    // The rows the admin puts in items before each run; a case that expects them afterwards shows
    // the run changed nothing in that table.
    const rows kept{{"1", "old"}, {"9", "kept"}};
    struct rights_case {
        const char* name;
        int mode;
        std::string grants;   // on the destination database
        const char* missing;  // named in the message; none when the run converts
        rows after;           // items, once the run has ended
        // Only the definitions-only cases set this, turning on --tab_def.
        bool tab_def = false;
    };
    // Every right the modes use except SELECT (and UPDATE), so these cases miss only SELECT, or
    // SELECT and UPDATE in mode 4.
    const std::string listed = "CREATE, INSERT, DROP, ALTER";
    // The expected rows follow the mode: modes 0 and 1 end with the source's single row {1, a};
    // modes 2 and 3 keep both old rows; mode 4 updates id 1 to 'a' and keeps id 9, which the
    // source lacks; definitions-only runs in modes 0 and 1 leave items empty.
    const rights_case cases[] = {
        {"mode 0 may drop, not create", 0, "DROP, SELECT", "CREATE, INSERT", kept},
        {"mode 0 may not drop the database", 0, "CREATE, INSERT, SELECT", "DROP", kept},
        {"mode 1 may not drop tables", 1, "CREATE, INSERT, SELECT, ALTER", "DROP", kept},
        {"mode 1 may not rename tables", 1, "CREATE, INSERT, SELECT, DROP", "ALTER", kept},
        {"mode 3 may not insert", 3, "CREATE, SELECT", "INSERT", kept},
        {"mode 0, without SELECT", 0, listed, "SELECT", kept},
        {"mode 1, without SELECT", 1, listed, "SELECT", kept},
        {"mode 2, without SELECT", 2, listed, "SELECT", kept},
        {"mode 3, without SELECT", 3, listed, "SELECT", kept},
        {"mode 4, without SELECT and UPDATE", 4, listed, "SELECT, UPDATE", kept},
        {"mode 4 may not update", 4, "CREATE, INSERT, SELECT", "UPDATE", kept},
        // RENAME TABLE takes INSERT on the new name, rows or none.
        {"mode 1, definitions only, may not insert", 1, "CREATE, DROP, ALTER, SELECT", "INSERT",
         kept, true},
        {"mode 0 with every right",
         0,
         "CREATE, DROP, INSERT, SELECT, ALTER, INDEX",
         nullptr,
         {{"1", "a"}}},
        {"mode 0 with its rights", 0, "CREATE, DROP, INSERT, SELECT", nullptr, {{"1", "a"}}},
        {"mode 1 with its rights", 1, "CREATE, DROP, INSERT, SELECT, ALTER", nullptr, {{"1", "a"}}},
        {"mode 2 with its rights", 2, "CREATE, INSERT, SELECT", nullptr, kept},
        {"mode 3 with its rights", 3, "CREATE, INSERT, SELECT", nullptr, kept},
        {"mode 4 with its rights",
         4,
         "CREATE, INSERT, SELECT, UPDATE",
         nullptr,
         {{"1", "a"}, {"9", "kept"}}},
        {"mode 0, definitions only, with its rights", 0, "CREATE, DROP, SELECT", nullptr, {}, true},
        {"mode 1, definitions only, with its rights",
         1,
         "CREATE, DROP, ALTER, INSERT, SELECT",
         nullptr,
         {},
         true},
        {"mode 4, definitions only, with its rights", 4, "CREATE, SELECT", nullptr, kept, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new database that holds items with the two old rows, and a user
        // whose rights reach only that database.
        my_database dest("rights");
        admin.run("CREATE DATABASE `" + dest.name() + "`");
        admin.run("CREATE TABLE `" + dest.name() + "`.items (id int PRIMARY KEY, v text)");
        admin.run("INSERT INTO `" + dest.name() + "`.items VALUES (1, 'old'), (9, 'kept')");
        mysql_user user(admin, "rights", {c.grants + " ON `" + dest.name() + "`.*"});
        const run_result r = run_as(pg, user, dest.name(), c.mode, c.tab_def);
        // exit_fatal is expected exactly when the case names a missing right; every other case
        // must convert with code 0.
        EXPECT_EQ(r.code, c.missing ? exit_fatal : 0) << r.out << r.err;
        if (c.missing) {
            const std::string lacked = c.missing;
            // The message's wording depends on the count: "CREATE, INSERT" gives "privileges",
            // "DROP" gives "privilege".
            const bool several = lacked.find(',') != std::string::npos;
            EXPECT_NE(
                r.out.find("Error:\nThe MySQL login " + user.name() + "@% lacks the " + lacked +
                           (several ? " privileges" : " privilege") + " on the database '" +
                           dest.name() + "' that this run needs; nothing was changed."),
                std::string::npos)
                << r.out;
            // Only one error line: the check stops the run before any table is tried, so no
            // per-table error follows.
            EXPECT_EQ(lines_with(r.out, "Error:").size(), 1u) << r.out;
            // No "denied" from the server: no statement reached it that it could refuse.
            EXPECT_EQ(r.out.find("denied"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        }
        EXPECT_EQ(admin.rows("SELECT id, v FROM `" + dest.name() + "`.items ORDER BY id"), c.after);
        // Only items may remain, so a replace that stopped left no table written beside it.
        EXPECT_EQ(admin.rows("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = '" +
                             dest.name() + "'"),
                  (rows{{"items"}}))
            << "no new table left behind";
    }
}

// Rights the login holds through PUBLIC or through its default role count
// as its own, and over a database that does not exist yet no mode asks for
// what only an existing one needs (DROP and ALTER to replace tables, UPDATE,
// INSERT for RENAME TABLE under --tab_def), nor does mode 1 where no table
// of the run is there to replace: each run converts as a login holding
// every right converts. A right none of them gives still stops the run
// before anything is dropped.
TEST(Privileges, RightsThroughPublicOrARoleCountAndANewDatabaseNeedsNoMore) {
    using tarnwell::test::mysql_role;
    using tarnwell::test::plain_pattern;
    using tarnwell::test::public_grant;
    pg_database pg("rights_via");
    pg.run("CREATE TABLE items (id int PRIMARY KEY, v text); INSERT INTO items VALUES (1, 'a');");
    my_client admin;
    using rows = std::vector<row>;
    // replaced is the source's single row, kept the admin's two rows, and synchronized row 1
    // updated from the source with row 9 left in place.
    const rows kept{{"1", "old"}, {"9", "kept"}}, replaced{{"1", "a"}},
        synchronized{{"1", "a"}, {"9", "kept"}};
    enum class via { own, public_select, public_pattern, default_role };
    enum class destination { none, without_items, with_items };
    struct rights_case {
        const char* name;
        int mode;
        via rights;
        std::string grants;  // on the destination database: the login's own, or its role's
        destination existing;
        rows after;
        const char* missing = nullptr;
        bool tab_def = false;
    };
    // Everything but SELECT: in the public_select cases the run can convert only if the SELECT
    // granted to PUBLIC counts as the login's own.
    const std::string others = "CREATE, INSERT, DROP, ALTER, UPDATE";
    // Indexed by mode 0 to 4: modes 0 and 1 replace, 2 and 3 keep, 4 synchronizes.
    const std::vector<rows> by_mode{replaced, replaced, kept, kept, synchronized};
    std::vector<rights_case> cases;
    // Three cases per mode, fifteen in all, each expecting the rows of a full conversion for that
    // mode.
    for (int mode = 0; mode <= 4; ++mode) {
        const rows& after = by_mode[static_cast<std::size_t>(mode)];
        cases.push_back({"SELECT granted to PUBLIC", mode, via::public_select, others,
                         destination::with_items, after});
        // No grant of the login's own: every right must come through the pattern granted to
        // PUBLIC.
        cases.push_back({"every right through PUBLIC's pattern", mode, via::public_pattern, "",
                         destination::with_items, after});
        cases.push_back({"every right through the default role", mode, via::default_role, "ALL",
                         destination::with_items, after});
    }
    // These cases hold no DROP, ALTER or UPDATE, yet expect the source's row, because only an
    // existing database or table would need them.
    cases.push_back({"mode 4 into a new database, without UPDATE", 4, via::own,
                     "CREATE, INSERT, SELECT", destination::none, replaced});
    cases.push_back({"mode 1 into a new database, without DROP and ALTER", 1, via::own,
                     "CREATE, INSERT, SELECT", destination::none, replaced});
    cases.push_back({"mode 1 into a new database, definitions only, without INSERT", 1, via::own,
                     "CREATE, SELECT", destination::none, {}, nullptr, true});
    cases.push_back({"mode 1 beside other tables, the default role without DROP and ALTER", 1,
                     via::default_role, "CREATE, INSERT, SELECT", destination::without_items,
                     replaced});
    cases.push_back({"mode 1 beside other tables, definitions only, without INSERT", 1, via::own,
                     "CREATE, SELECT", destination::without_items, {}, nullptr, true});
    // The last two cases miss a right the role does not give and must stop with that right named.
    cases.push_back({"mode 0, the default role may not drop", 0, via::default_role,
                     "CREATE, INSERT, SELECT", destination::with_items, kept, "DROP"});
    cases.push_back({"mode 1 over the table, the default role may not drop it", 1,
                     via::default_role, "CREATE, INSERT, SELECT, DROP",
                     destination::with_items, kept, "ALTER"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(c.mode));
        my_database dest("rights_via");
        // With destination::none the run itself creates the database; the other two kinds add an
        // empty table the run does not convert.
        if (c.existing != destination::none) {
            admin.run("CREATE DATABASE `" + dest.name() + "`");
            admin.run("CREATE TABLE `" + dest.name() + "`.other (id int)");
        }
        if (c.existing == destination::with_items) {
            admin.run("CREATE TABLE `" + dest.name() + "`.items (id int PRIMARY KEY, v text)");
            admin.run("INSERT INTO `" + dest.name() + "`.items VALUES (1, 'old'), (9, 'kept')");
        }
        const std::string on_dest = " ON `" + plain_pattern(dest.name()) + "`.*";
        // The PUBLIC grant and the role are made only for the cases that need them and live until
        // the end of this iteration.
        std::optional<public_grant> to_public;
        std::optional<mysql_role> role;
        std::vector<std::string> grants;
        switch (c.rights) {
            case via::own:
                grants.push_back(c.grants + on_dest);
                break;
            case via::public_select:
                to_public.emplace(admin, "SELECT" + on_dest);
                grants.push_back(c.grants + on_dest);
                break;
            case via::public_pattern: {
                // Every database named as this one up to its last _, as
                // `test\_%`.
                const std::string stem = dest.name().substr(0, dest.name().rfind('_') + 1);
                to_public.emplace(admin, "ALL ON `" + plain_pattern(stem) + "%`.*");
                break;
            }
            case via::default_role:
                role.emplace(admin, "rights_via", std::vector<std::string>{c.grants + on_dest});
                // The user is granted the role itself; its rights come into play only once it is
                // the default role.
                grants.push_back("`" + role->name() + "`");
                break;
        }
        mysql_user user(admin, "rights_via", grants);
        // Set after the user exists, so the role is active at login without the run issuing SET
        // ROLE.
        if (role)
            admin.run("SET DEFAULT ROLE `" + role->name() + "` FOR `" + user.name() + "`@`%`");
        const run_result r = run_as(pg, user, dest.name(), c.mode, c.tab_def);
        // Each case here names a single right, so the message is always the singular "privilege".
        if (c.missing) {
            EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
            EXPECT_NE(r.out.find("Error:\nThe MySQL login " + user.name() + "@% lacks the " +
                                 c.missing + " privilege on the database '" + dest.name() +
                                 "' that this run needs; nothing was changed."),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        }
        EXPECT_EQ(admin.rows("SELECT id, v FROM `" + dest.name() + "`.items ORDER BY id"), c.after);
        // Every mode but 0 leaves the unconverted table in place and empty; mode 0 is skipped
        // because of the database it drops.
        if (c.existing != destination::none && c.mode != 0) {
            EXPECT_EQ(admin.rows("SELECT COUNT(*) FROM `" + dest.name() + "`.other"),
                      (rows{{"0"}}));
        }
    }
}

TEST(Login, ARefusalKeepsItsAdviceAndAddsTheServersMessage) {
    pg_database pg("refused");
    my_database dest("refused");
    auto options = dest.options();
    // The fourth option is replaced by a wrong password, while the others are kept as given.
    options[3] = "--mysqlp=wrong";
    const run_result r = run_agent(join(pg.options(), options));
    EXPECT_EQ(r.code, exit_fatal);
    // The advice comes first, and the server's own refusal, with the user and the host it was seen
    // from, is added after it.
    EXPECT_TRUE(
        r.out.starts_with("Error:\nAccess denied. Verify the user name and password are "
                          "correct"))
        << r.out;
    EXPECT_NE(r.out.find("Server message: Access denied for user '" +
                         tarnwell::test::my_login().user + "'@'127.0.0.1' (using password: YES)"),
              std::string::npos)
        << r.out;
}

TEST(Modes, MergeAndSynchronizeReportATableWithoutAKeyOnceAndStillAppendItsRows) {
    pg_database pg("unmatched");
    pg.run(R"(
        CREATE TABLE loose (a int, b text);
        INSERT INTO loose VALUES (1, 'x'), (2, 'y');
        CREATE TABLE keyed (id int PRIMARY KEY, b text);
        INSERT INTO keyed VALUES (1, 'x');
    )");
    my_database dest("unmatched");
    const auto base = join(join(pg.options(), dest.options()), {"--schema=public"});
    // A first run creates loose with 2 rows and keyed with 1.
    ASSERT_EQ(run_agent(base).code, 0);
    my_client my;
    struct rerun {
        int mode;
        const char* loose_rows;
    };
    // Both reruns use the same database in turn: mode 3 appends loose's 2 rows (2 + 2 = 4), then
    // mode 4 appends them again (4 + 2 = 6).
    for (const rerun& c : {rerun{3, "4"}, rerun{4, "6"}}) {
        SCOPED_TRACE(c.mode);
        const run_result r = run_agent(join(base, {"--mode=" + std::to_string(c.mode)}));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const std::string report =
            "loose: The existing MySQL table loose has no primary or "
            "unique key";
        const auto at = r.out.find(report);
        EXPECT_NE(at, std::string::npos) << r.out;
        // A second search from just past the first match finds nothing, so the table is reported
        // once only.
        EXPECT_EQ(r.out.find(report, at + 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("keyed:"), std::string::npos) << r.out;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.loose"), c.loose_rows);
        // keyed matches on its primary key, so neither rerun adds a duplicate and it stays at 1
        // row.
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.keyed"), "1");
    }
}

TEST(TimeZone, MergeAndSynchronizeKeepEachInstantOnAServerInAnotherZone) {
    // No time-zone tables on this server: an offset is all it takes.
    extra_mariadb server({"--default-time-zone=+05:30"});
    pg_database pg("zone");
    pg.run(R"(
        CREATE TABLE stamps (id int PRIMARY KEY, at timestamptz, wall timestamp);
        INSERT INTO stamps VALUES
            (1, '2024-01-01 00:00:00+00', '2024-01-01 00:00:00'),
            (2, '2024-07-01 12:34:56+00', '2024-07-01 12:34:56'),
            (3, '1999-12-31 23:59:59+00', '1999-12-31 23:59:59');
    )");
    my_client admin(server.login());
    for (const int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        const std::string db = "zone" + std::to_string(mode);
        admin.run("CREATE DATABASE " + db);
        // at is a TIMESTAMP, an instant shown in the session's zone, while wall is a DATETIME,
        // which holds the wall-clock text unchanged.
        admin.run("CREATE TABLE " + db +
                  ".stamps (id INT PRIMARY KEY, at TIMESTAMP NULL, wall DATETIME)");
        // In mode 4, id 1 already exists with other values, so it is updated in place, while ids 2
        // and 3 are inserted.
        if (mode == 4)  // updated in place
            admin.run("INSERT INTO " + db + ".stamps VALUES (1, '2001-01-01', '2001-01-01')");
        const run_result r = run_agent(join(join(pg.options(), my_options(server.login(), db)),
                                            {"--schema=public", "--mode=" + std::to_string(mode)}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        // UNIX_TIMESTAMP reads the instant whatever the session zone: 1704067200 is 2024-01-01
        // 00:00:00 UTC, the value the source holds, and wall must read back exactly as inserted.
        EXPECT_EQ(
            admin.rows("SELECT id, UNIX_TIMESTAMP(at), wall FROM " + db + ".stamps ORDER BY id"),
            (std::vector<row>{{"1", "1704067200", "2024-01-01 00:00:00"},
                              {"2", "1719837296", "2024-07-01 12:34:56"},
                              {"3", "946684799", "1999-12-31 23:59:59"}}));
    }
}

// HOME of the runs started in its scope, so that Connector/C reads the
// ~/.my.cnf given.
class home_option_file {
  public:
    // The option file's text goes into a temporary folder that serves as HOME for as long as this
    // object lives.
    explicit home_option_file(const std::string& text) { write_file(dir_.file(".my.cnf"), text); }

  private:
    temp_folder dir_;
    // Declared after dir_, so the folder exists before HOME points at it, and home_ is destroyed
    // before the folder.
    scoped_env home_{"HOME", dir_.path().string()};
};

TEST(Tls, ARequiredTlsIsUsedAndTheOptionGroupDecides) {
    // The server refuses connections that are not encrypted, so these runs convert only over TLS.
    extra_mariadb server({"--require-secure-transport=ON"}, true);
    pg_database pg("tls");
    pg.run(two_tables_sql);
    my_client admin(server.login(), true);
    admin.run("CREATE DATABASE only_tls");
    // This user is also required to use SSL at the user level, on top of the server's requirement.
    mysql_user tls_user(admin, "tls", {"ALL ON only_tls.* "}, " REQUIRE SSL");
    for (const server_login& login : {server.login(), tls_user.login(server.login())}) {
        SCOPED_TRACE(login.user);
        // The admin login converts into any_login; the TLS user holds rights on only_tls alone.
        const std::string db = login.user == server.login().user ? "any_login" : "only_tls";
        const run_result r =
            run_agent(join(join(pg.options(), my_options(login, db)), {"--schema=public"}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        expect_counts(admin, db);
    }

    constexpr const char* not_encrypted =
        "The connection was not encrypted: the server offers TLS, but the client option files "
        "turned it off";
    struct group_case {
        const char* name;
        const char* option_file;
        bool wrong_password;
        const char* shown;
        bool said_not_encrypted;
    };
    // Each option file sets or leaves the group that decides the client's TLS settings; the third
    // case has no file and only a wrong password.
    const group_case groups[] = {
        {"TLS turned off", "[QM MySQL Lib]\nssl-enforce=0\n", false, not_encrypted, true},
        // The self-signed certificate does not pass a verification.
        {"certificate verified", "[QM MySQL Lib]\nssl-verify-server-cert=1\n", false,
         "TLS/SSL error", false},
        // The connection used TLS: a refused password is only that.
        {"wrong password over TLS", "", true, "Access denied", false},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.name);
        home_option_file home(g.option_file);
        server_login login = server.login();
        if (g.wrong_password)
            login.password = "wrong";
        // Every run here is refused before converting, so the database never must not be created.
        const run_result r =
            run_agent(join(join(pg.options(), my_options(login, "never")), {"--schema=public"}));
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_NE(r.out.find(g.shown), std::string::npos) << r.out;
        // The not-encrypted message may appear only in the case whose option file turned TLS off.
        EXPECT_EQ(r.out.find(not_encrypted) != std::string::npos, g.said_not_encrypted) << r.out;
    }
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                          "'never'"),
              "0");
}

TEST(CompactRows, AWideTableWithAnIndexedVarcharConvertsOnAServerThatDefaultsToCompact) {
    extra_mariadb server({"--innodb-default-row-format=compact"});
    pg_database pg("compact");
    std::string columns, values;
    // Twenty varchar(1000) columns, each filled with 1000 copies of one letter: c1 gets 'b' ('a' +
    // 1), and c20 gets 'a' + 20, 'u'.
    for (int i = 1; i <= 20; ++i) {
        columns += ", c" + std::to_string(i) + " varchar(1000)";
        values += ", repeat('" + std::string(1, static_cast<char>('a' + i)) + "', 1000)";
    }
    // k is indexed at its full 255 characters; the whole row, over 20000 characters, is inserted
    // as a single row.
    pg.run("CREATE TABLE wide (id int PRIMARY KEY, k varchar(255)" + columns +
           "); CREATE INDEX wide_k ON wide (k); INSERT INTO wide VALUES (1, repeat('k', 255)" +
           values + ");");
    const run_result r = run_agent(
        join(join(pg.options(), my_options(server.login(), "compact")), {"--schema=public"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    my_client my(server.login());
    // Although the server defaults to COMPACT, the table ends up with the Dynamic row format.
    EXPECT_EQ(my.value("SELECT ROW_FORMAT FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                       "'compact' AND TABLE_NAME = 'wide'"),
              "Dynamic");
    // Length 255 for k, 1000 for c20, and its letter 'u' show the row was written whole.
    EXPECT_EQ(my.value("SELECT CONCAT(LENGTH(k), ',', LENGTH(c20), ',', LEFT(c20, 1)) FROM "
                       "`compact`.wide"),
              "255,1000,u");
}

}  // namespace
