// The connections as the client libraries' users set them up: settings that
// no option gives come from the libraries' environment and files (each run
// with a throwaway home folder and environment), an option given wins, and
// a connection that fails is told with the address tried and the reason.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "agent_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_listener.hpp"

namespace {

using namespace agent_test;

// Every variable the client libraries read that the test environment might
// hold: each case starts from none of them, with HOME a folder of its own.
constexpr const char* library_variables[] = {
    "PGHOST",    "PGHOSTADDR", "PGPORT",         "PGUSER",          "PGPASSWORD",
    "PGSERVICE", "PGDATABASE", "PGSERVICEFILE",  "PGPASSFILE",      "PGSYSCONFDIR",
    "MYSQL_PWD", "MYSQL_HOST", "MYSQL_TCP_PORT", "MYSQL_UNIX_PORT",
};

class library_environment {
  public:
    // `files`: name in the home folder -> content (written 0600, as libpq
    // wants ~/.pgpass); `variables`: set after every other is cleared.
    library_environment(const std::map<std::string, std::string>& files,
                        const std::map<std::string, std::string>& variables) {
        for (const char* name : library_variables)
            vars_.push_back(std::make_unique<scoped_env>(name, std::nullopt));
        vars_.push_back(std::make_unique<scoped_env>("HOME", home_.path().string()));
        for (const auto& [name, content] : files) {
            write_file(home_.file(name), content);
            ::chmod(home_.file(name).c_str(), 0600);
        }
        for (const auto& [name, value] : variables)
            vars_.push_back(std::make_unique<scoped_env>(name.c_str(), value));
    }

  private:
    temp_folder home_;
    std::vector<std::unique_ptr<scoped_env>> vars_;
};

std::string port_text(unsigned port) {
    return std::to_string(port);
}

TEST(LibrarySettings, WhatNoOptionGivesComesFromTheLibrariesAndAnOptionGivenWins) {
    pg_database pg("libsettings");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2), (3);");
    const auto pl = tarnwell::test::pg_login();
    const auto ml = tarnwell::test::my_login();
    const std::map<std::string, std::string> pg_variables = {{"PGHOST", pl.host},
                                                             {"PGPORT", port_text(pl.port)},
                                                             {"PGUSER", pl.user},
                                                             {"PGPASSWORD", pl.password}};
    const std::string service = "[tarnwell_test]\nhost=" + pl.host +
                                "\nport=" + port_text(pl.port) + "\nuser=" + pl.user + "\n";
    const std::string pgpass =
        pl.host + ":" + port_text(pl.port) + ":*:" + pl.user + ":" + pl.password + "\n";
    const std::string my_group = "[QM MySQL Lib]\nhost=" + ml.host +
                                 "\nport=" + port_text(ml.port) + "\nuser=" + ml.user +
                                 "\npassword=" + ml.password + "\n";
    const std::vector<std::string> pg_given = {"--posgsh=" + pl.host,
                                               "--pgport=" + port_text(pl.port),
                                               "--posgsu=" + pl.user, "--posgsp=" + pl.password};
    struct settings_case {
        const char* name;
        std::map<std::string, std::string> files;
        std::map<std::string, std::string> variables;
        std::vector<std::string> pg_options;
        bool server;  // a MySQL server destination (else a dump file)
        std::vector<std::string> my_options;
    };
    const settings_case cases[] = {
        {"PGHOST, PGPORT, PGUSER and PGPASSWORD", {}, pg_variables, {}, false, {}},
        {"a service of ~/.pg_service.conf, its password from ~/.pgpass",
         {{".pg_service.conf", service}, {".pgpass", pgpass}},
         {{"PGSERVICE", "tarnwell_test"}},
         {},
         false,
         {}},
        {"options win over PGPORT and PGUSER",
         {},
         {{"PGPORT", "1"}, {"PGUSER", "nobody_here"}, {"PGHOST", "no-such-host.invalid"}},
         pg_given,
         false,
         {}},
        {"the option group's host, port, user and password",
         {{".my.cnf", my_group}},
         {},
         pg_given,
         true,
         {}},
        {"MYSQL_TCP_PORT",
         {},
         {{"MYSQL_TCP_PORT", port_text(ml.port)}},
         pg_given,
         true,
         {"--mysqlh=" + ml.host, "--mysqlu=" + ml.user, "--mysqlp=" + ml.password}},
        {"options win over the option group",
         {{".my.cnf", "[QM MySQL Lib]\nport=1\nuser=nobody\nhost=no-such-host.invalid\n"}},
         {{"MYSQL_TCP_PORT", "1"}},
         pg_given,
         true,
         {"--mysqlh=" + ml.host, "--myport=" + port_text(ml.port), "--mysqlu=" + ml.user,
          "--mysqlp=" + ml.password}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string dump = dir.file("out.sql");
        my_database target("libsettings");
        auto args = join(c.pg_options, {"--src=" + pg.name(), "--schema=public"});
        args = join(args, c.server ? join(c.my_options, {"--dest=" + target.name()})
                                   : std::vector<std::string>{"--dump", "--dest=" + dump});
        run_result r;
        {
            library_environment env(c.files, c.variables);
            r = run_agent(args);
        }
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        if (c.server)
            EXPECT_EQ(my_client().value("SELECT COUNT(*) FROM `" + target.name() + "`.t"), "3");
        else
            EXPECT_NE(read_file(dump).find("INSERT INTO `t`"), std::string::npos);
    }
}

// A port nothing listens on: one that was free a moment ago.
int free_port() {
    silent_listener taken;
    return taken.port();
}

TEST(MysqlConnection, AFailureNamesTheAddressTriedAndTheReason) {
    pg_database pg("myfailure");
    pg.run("CREATE TABLE t (id int PRIMARY KEY);");
    const auto ml = tarnwell::test::my_login();
    silent_listener hanging;
    const std::string refused = std::to_string(free_port());
    struct failure_case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> shown;
    };
    const failure_case cases[] = {
        {"unknown host",
         {"--mysqlh=no-such-host.invalid", "--myport=3306"},
         {"Tried no-such-host.invalid port 3306: Unknown server host 'no-such-host.invalid'"}},
        {"nothing listens",
         {"--mysqlh=127.0.0.1", "--myport=" + refused},
         {"Tried 127.0.0.1 port " + refused + ": ", "(Connection refused)"}},
        // localhost is the local socket, whatever port is given.
        {"localhost",
         {"--mysqlh=localhost", "--myport=" + refused},
         {"Tried the local socket ", "the port is not used"}},
        // A peer that takes the connection and never speaks, as a service
        // that waits for its client to speak first: no session was ever
        // made, so nothing was lost.
        {"no answer",
         {"--mysqlh=127.0.0.1", "--myport=" + std::to_string(hanging.port())},
         {"Tried 127.0.0.1 port " + std::to_string(hanging.port()) +
              ": no MySQL server answered there",
          "timed out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A short connect time-out from the option group keeps the wait of
        // the silent peer short.
        library_environment env({{".my.cnf", "[QM MySQL Lib]\nconnect-timeout=2\n"}}, {});
        const run_result r = run_agent(join(
            join(pg.options(), c.options),
            {"--mysqlu=" + ml.user, "--mysqlp=" + ml.password, "--dest=never", "--schema=public"}));
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with("Error:\nCan't connect to the MySQL server.")) << r.out;
        for (const auto& part : c.shown)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        EXPECT_EQ(r.out.find("was lost"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("Can't connect to the MySQL server."), std::string::npos) << r.err;
    }
}

// A role of the test's own, dropped at its end.
class pg_role {
  public:
    pg_role(pg_database& db, const std::string& options) : name_(unique_name("role")) {
        db.run("CREATE ROLE " + name_ + " LOGIN PASSWORD 'pw-" + name_ + "' " + options +
               "; GRANT CONNECT ON DATABASE " + db.name() + " TO " + name_ + ";");
    }
    ~pg_role() {
        try {
            pqxx::connection admin(tarnwell::test::pg_conninfo(tarnwell::test::pg_login()));
            pqxx::nontransaction w(admin);
            w.exec0("DROP OWNED BY " + name_);
            w.exec0("DROP ROLE " + name_);
        } catch (...) {
        }
    }
    std::vector<std::string> options(const std::string& password) const {
        const auto pl = tarnwell::test::pg_login();
        return {"--posgsh=" + pl.host, "--pgport=" + std::to_string(pl.port), "--posgsu=" + name_,
                "--posgsp=" + password};
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

TEST(PostgresConnection, ARefusedLoginIsTriedOnceAndToldWithTheDatabaseItOpened) {
    pg_database pg("refusedpg");
    pg.run("CREATE TABLE t (id int PRIMARY KEY);");
    pg_role role(pg, "");
    temp_folder dir;
    const std::string log = dir.file("trace.log");
    const run_result r = run_agent(join(
        role.options("wrong"),
        {"--src=" + pg.name(), "--dump", "--dest=" + dir.file("out.sql"), "--logfile=" + log}));
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.out.find("password authentication failed for user \"" + role.name() + "\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The program first connects to the maintenance database postgres"),
              std::string::npos)
        << r.out;
    // The refusal is not tried again on another database.
    EXPECT_EQ(read_file(log).find("Connecting to PostgreSQL server (2)"), std::string::npos);
}

TEST(PostgresConnection, ARoleLimitedToOneSessionIsToldThatTheProgramOpensTwo) {
    pg_database pg("onesession");
    pg.run("CREATE TABLE t (id int PRIMARY KEY);");
    pg_role role(pg, "CONNECTION LIMIT 1");
    temp_folder dir;
    const run_result r =
        run_agent(join(role.options("pw-" + role.name()),
                       {"--src=" + pg.name(), "--dump", "--dest=" + dir.file("out.sql")}));
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.out.find("too many connections for role"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a role with CONNECTION LIMIT 1 is refused the second one"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.sql")));
}

}  // namespace
