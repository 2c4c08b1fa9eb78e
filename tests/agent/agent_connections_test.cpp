// The connections as the client libraries' users set them up: settings that
// no option gives come from the libraries' environment and files (each run
// with a throwaway home folder and environment), an option given wins, and
// a connection that fails is told with the address tried and the reason.

#include <netdb.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"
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

// Whether `name` resolves to the IPv6 loopback first and to 127.0.0.1 after
// it, as the client library takes its addresses.
bool loopback_v6_then_v4(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0)
        return false;
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST] = "";
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return !addresses.empty() && addresses[0] == "::1" &&
           std::find(addresses.begin(), addresses.end(), "127.0.0.1") != addresses.end();
}

// A host list with a host that takes the connection and never answers, as
// the option, PGHOST (or PGHOSTADDR) or a service file's host= gives it:
// that address is given up after the connect time-out and the rest of the
// list is tried, as the client library's own connect does, for the
// maintenance database's session and the source database's alike. The list
// is walked by position: where a host is named more than once (with other
// ports), an entry passed is not tried again, and a silent address costs
// one time-out for each connect of the run; a list with no server that
// answers tells that time-out once.
TEST(PostgresConnection, AHostListGoesOnPastAHostThatNeverAnswers) {
    pg_database pg("hostlist");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2), (3);");
    const auto pl = tarnwell::test::pg_login();
    ASSERT_EQ(pl.host, "127.0.0.1");
    // Another loopback address, at the server's port.
    silent_listener other_host("127.0.0.2", static_cast<int>(pl.port));
    // Another port of the server's address.
    silent_listener other_port;
    const std::string server_port = port_text(pl.port);
    const std::string refused = std::to_string(free_port());
    const std::string silent = std::to_string(other_port.port());
    const std::string list = "127.0.0.2," + pl.host;
    const std::string same_host = pl.host + "," + pl.host + "," + pl.host;
    const std::string ports = refused + "," + silent + "," + server_port;
    const std::map<std::string, std::string> login = {{"PGUSER", pl.user},
                                                      {"PGPASSWORD", pl.password}};
    const auto with_login = [&](std::map<std::string, std::string> variables) {
        variables.insert(login.begin(), login.end());
        return variables;
    };
    // How a run ends: the source converted, through every connect of the
    // run; a source database that does not exist told after the run's one
    // connect (a case that takes one time-out, not one for each connect);
    // no server reached, at that connect.
    enum class outcome { converts, one_connect, unreached };
    struct list_case {
        const char* name;
        std::map<std::string, std::string> files;
        std::map<std::string, std::string> variables;
        std::vector<std::string> pg_options;
        silent_listener* quiet;
        outcome end;
    };
    std::vector<list_case> cases = {
        {"--posgsh",
         {},
         {},
         {"--posgsh=" + list, "--pgport=" + server_port, "--posgsu=" + pl.user,
          "--posgsp=" + pl.password},
         &other_host,
         outcome::converts},
        {"PGHOST",
         {},
         with_login({{"PGHOST", list}, {"PGPORT", server_port}}),
         {},
         &other_host,
         outcome::converts},
        {"a service file's host=",
         {{".pg_service.conf",
           "[tarnwell_list]\nhost=" + list + "\nport=" + server_port + "\nuser=" + pl.user + "\n"}},
         {{"PGSERVICE", "tarnwell_list"}, {"PGPASSWORD", pl.password}},
         {},
         &other_host,
         outcome::converts},
        {"one host named thrice, --posgsh, ports refused, silent, the server's from PGPORT",
         {},
         {{"PGPORT", ports}},
         {"--posgsh=" + same_host, "--posgsu=" + pl.user, "--posgsp=" + pl.password},
         &other_port,
         outcome::one_connect},
        {"one host named thrice, PGHOST and PGPORT",
         {},
         with_login({{"PGHOST", same_host}, {"PGPORT", ports}}),
         {},
         &other_port,
         outcome::one_connect},
        {"one address named thrice, PGHOSTADDR and PGPORT",
         {},
         with_login({{"PGHOSTADDR", same_host}, {"PGPORT", ports}}),
         {},
         &other_port,
         outcome::one_connect},
        {"one host named thrice in a service file",
         {{".pg_service.conf", "[tarnwell_list]\nhost=" + same_host + "\nport=" + ports + "\n"}},
         with_login({{"PGSERVICE", "tarnwell_list"}}),
         {},
         &other_port,
         outcome::one_connect},
        {"one host named twice, ports refused and silent",
         {},
         with_login({{"PGHOST", pl.host + "," + pl.host}, {"PGPORT", refused + "," + silent}}),
         {},
         &other_port,
         outcome::unreached},
    };
    // A name of two addresses, its IPv6 one silent, named twice: at a
    // refused port, then at the server's.
    std::optional<silent_listener> v6;
    if (loopback_v6_then_v4("localhost")) {
        v6.emplace("::1", static_cast<int>(pl.port));
        cases.push_back({"localhost (::1, then 127.0.0.1) named twice",
                         {},
                         with_login({{"PGHOST", "localhost,localhost"},
                                     {"PGPORT", refused + "," + server_port}}),
                         {},
                         &*v6,
                         outcome::one_connect});
    } else {
        std::cout << "[   NOTE   ] localhost does not resolve to ::1 and then 127.0.0.1 here: "
                     "the case of a name of two addresses is left out\n";
    }
    const std::string missing = pg.name() + "_missing";
    // The connects of a run that converts: the silent host of a list that
    // names it once is tried once for each.
    std::optional<int> connects;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string dump = dir.file("out.sql");
        run_result r;
        c.quiet->take_waiting();
        {
            library_environment env(c.files, c.variables);
            r = run_agent(join(c.pg_options,
                               {"--src=" + (c.end == outcome::one_connect ? missing : pg.name()),
                                "--schema=public", "--dump", "--dest=" + dump}));
        }
        const int tries = c.quiet->take_waiting();
        switch (c.end) {
            case outcome::converts:
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_NE(read_file(dump).find("INSERT INTO `t`"), std::string::npos)
                    << r.out << r.err;
                if (!connects)
                    connects = tries;
                EXPECT_GE(tries, 1);
                EXPECT_EQ(tries, *connects) << r.out << r.err;
                break;
            case outcome::one_connect:
                EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
                EXPECT_NE(r.err.find("Database '" + missing + "' does not exist."),
                          std::string::npos)
                    << r.out << r.err;
                EXPECT_EQ(tries, 1) << r.out << r.err;
                break;
            case outcome::unreached:
                // Refused, then silent: each told once.
                EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
                EXPECT_EQ(tries, 1) << r.out << r.err;
                EXPECT_EQ(count_of(r.out, "port " + silent + " failed"), 1U) << r.out;
                EXPECT_EQ(count_of(r.out, "port " + refused + " failed"), 1U) << r.out;
                EXPECT_EQ(count_of(r.out, "timeout expired"), 1U) << r.out;
                break;
        }
    }
}

TEST(MysqlConnection, AFailureNamesTheAddressTriedAndTheReason) {
    pg_database pg("myfailure");
    pg.run("CREATE TABLE t (id int PRIMARY KEY);");
    const auto ml = tarnwell::test::my_login();
    silent_listener hanging, closing, speaking;
    const std::string refused = std::to_string(free_port());
    // Each peer serves the one connection its case makes.
    std::thread closer([&] {
        if (closing.accept_one(60))
            closing.close_client();
    });
    std::thread speaker([&] {
        if (speaking.accept_one(60))
            speaking.say("SSH-2.0-OpenSSH_9.6\r\n");
    });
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
          ": no MySQL server answered there: the connection timed out, no MySQL server greeting "
          "came within 2 seconds"}},
        {"hangs up",
         {"--mysqlh=127.0.0.1", "--myport=" + std::to_string(closing.port())},
         {"Tried 127.0.0.1 port " + std::to_string(closing.port()) +
          ": no MySQL server answered there: the service listening there did not greet as a "
          "MySQL server does"}},
        {"another protocol",
         {"--mysqlh=127.0.0.1", "--myport=" + std::to_string(speaking.port())},
         {"Tried 127.0.0.1 port " + std::to_string(speaking.port()) +
          ": no MySQL server answered there: the service listening there did not greet as a "
          "MySQL server does"}},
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
        // The library's words for it, and its bare error numbers, are not.
        for (const char* part : {"was lost", "Lost connection", "system error"})
            EXPECT_EQ(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        EXPECT_NE(r.err.find("Can't connect to the MySQL server."), std::string::npos) << r.err;
    }
    closer.join();
    speaker.join();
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

// A PostgreSQL server of the test's own that logs every session asked of
// it, so that a test counts the program's tries.
class logged_postgres {
  public:
    // Runs `sql` as the superuser, outside a transaction.
    void run(const std::string& sql, const std::string& database = "template1") {
        pqxx::connection c(tarnwell::test::pg_conninfo(server_.login(), database));
        pqxx::nontransaction(c).exec(sql);
    }
    // A role of the password "pw", with `options`.
    void add_role(const std::string& name, const std::string& options = "LOGIN") {
        run("CREATE ROLE " + name + " PASSWORD 'pw' " + options);
    }
    // pg_hba.conf refuses `user` whatever the database, from now on.
    void reject(const std::string& user) {
        const std::string hba = server_.folder().file("pg/data/pg_hba.conf");
        write_file(hba, "host all " + user + " 127.0.0.1/32 reject\n" + read_file(hba));
        run("SELECT pg_reload_conf()");
        // The server reads the file again on its own time.
        for (int i = 0; i < 500; ++i) {
            try {
                pqxx::connection c(conninfo(user, "template1"));
            } catch (const std::exception& e) {
                if (std::string(e.what()).find("pg_hba.conf rejects") != std::string::npos)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "pg_hba.conf was not read again";
    }
    // A connection string of a role added here, to `database`.
    std::string conninfo(const std::string& user, const std::string& database) const {
        tarnwell::test::server_login login = server_.login();
        login.user = user;
        login.password = "pw";
        return tarnwell::test::pg_conninfo(login, database);
    }
    std::string log() const { return read_file(server_.folder().file("pg/server.log")); }
    // The sessions asked of the server in `log_part`.
    static int sessions(const std::string& log_part) {
        return static_cast<int>(lines_with(log_part, "connection received:").size());
    }
    std::vector<std::string> options(const std::string& user) const {
        return {"--posgsh=" + server_.login().host,
                "--pgport=" + std::to_string(server_.login().port), "--posgsu=" + user};
    }

  private:
    tarnwell::test::extra_postgres server_{{"-c", "log_connections=on"}};
};

constexpr const char* maintenance_note =
    "(The program first connects to the maintenance database postgres";

// Only a server without the maintenance database is tried a second time;
// any other refusal is told once, as the server said it, for the database
// that was tried.
TEST(PostgresConnection, ARefusalIsTriedOnceAndToldAsTheServerSaidIt) {
    logged_postgres server;
    server.add_role("hba_rejected");
    server.reject("hba_rejected");
    server.add_role("no_login", "NOLOGIN");
    server.add_role("needs_password");
    server.add_role("wrong_password");
    server.add_role("one_session", "LOGIN CONNECTION LIMIT 1");
    // Another session holds the only one the role may have.
    pqxx::connection held(server.conninfo("one_session", "template1"));
    struct refusal_case {
        const char* user;
        const char* password;  // nullptr: none given
        std::string shown;
        bool note;  // the server's refusal names the maintenance database
    };
    const refusal_case cases[] = {
        {"hba_rejected", "pw",
         "pg_hba.conf rejects connection for host \"127.0.0.1\", user \"hba_rejected\", "
         "database \"postgres\"",
         true},
        {"no_login", "pw", "role \"no_login\" is not permitted to log in", false},
        {"needs_password", nullptr, "fe_sendauth: no password supplied", false},
        {"wrong_password", "nope", "password authentication failed for user \"wrong_password\"",
         false},
        {"one_session", "pw", "too many connections for role \"one_session\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        temp_folder dir;
        const std::string trace = dir.file("trace.log");
        auto args =
            join(server.options(c.user),
                 {"--src=src", "--dump", "--dest=" + dir.file("out.sql"), "--logfile=" + trace});
        if (c.password)
            args.push_back("--posgsp=" + std::string(c.password));
        const std::size_t before = server.log().size();
        run_result r;
        {
            library_environment env({}, {});  // no ~/.pgpass, no PGPASSWORD
            r = run_agent(args);
        }
        const std::string log_part = server.log().substr(before);
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(maintenance_note) != std::string::npos, c.note) << r.out;
        // The program's first session was refused, not a second one.
        EXPECT_EQ(r.out.find("refused the second one"), std::string::npos) << r.out;
        EXPECT_EQ(logged_postgres::sessions(log_part), 1) << log_part;
        EXPECT_EQ(read_file(trace).find("Connecting to PostgreSQL server (2)"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.sql")));
    }
}

// A server without the maintenance database: the second try goes to the
// database named like the user, as the client library's default.
TEST(PostgresConnection, AServerWithoutThePostgresDatabaseIsTriedOnTheUsersOwn) {
    logged_postgres server;
    server.run("ALTER DATABASE postgres RENAME TO postgres_gone");
    server.add_role("has_own");
    server.run("CREATE DATABASE has_own OWNER has_own");
    server.add_role("homeless");
    server.run("CREATE DATABASE src OWNER has_own");
    pqxx::connection owner(server.conninfo("has_own", "src"));
    pqxx::nontransaction(owner).exec(
        "CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");

    temp_folder dir;
    const std::string dump = dir.file("out.sql");
    std::size_t before = server.log().size();
    run_result r =
        run_agent(join(server.options("has_own"), {"--posgsp=pw", "--src=src", "--schema=public",
                                                   "--dump", "--dest=" + dump}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(read_file(dump).find("INSERT INTO `t`"), std::string::npos) << r.out << r.err;
    std::string log_part = server.log().substr(before);
    EXPECT_EQ(lines_with(log_part, "database \"postgres\" does not exist").size(), 1u) << log_part;

    // No database of the user's name either: that refusal is the one told.
    before = server.log().size();
    r = run_agent(join(server.options("homeless"),
                       {"--posgsp=pw", "--src=src", "--dump", "--dest=" + dir.file("no.sql")}));
    log_part = server.log().substr(before);
    EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
    EXPECT_NE(r.out.find("database \"homeless\" does not exist " + std::string(maintenance_note)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(logged_postgres::sessions(log_part), 2) << log_part;
}

// A client-side failure reached no database: no note about one, and
// libpq's further lines read as text.
TEST(PostgresConnection, AServerNotReachedIsToldWithoutTheDatabaseNote) {
    const std::string refused = std::to_string(free_port());
    silent_listener hanging;
    silent_listener silent_pair("127.0.0.2");
    silent_listener silent_pair_second("127.0.0.3", silent_pair.port());
    struct unreached_case {
        std::vector<std::string> options;
        std::string shown;
    };
    const unreached_case cases[] = {
        // The server's question ends its sentence: what the run left follows
        // it once.
        {{"--posgsh=127.0.0.1", "--pgport=" + refused},
         "port " + refused +
             " failed: Connection refused. Is the server running on that host and accepting "
             "TCP/IP connections? Nothing was converted. The dump file was not written."},
        {{"--posgsh=no-such-host.invalid", "--pgport=5432"},
         "could not translate host name \"no-such-host.invalid\" to address"},
        // The program's connect time-out, 10 seconds.
        {{"--posgsh=127.0.0.1", "--pgport=" + std::to_string(hanging.port())}, "timeout expired"},
        // A host list none of whose hosts answers: each is told.
        {{"--posgsh=127.0.0.2,127.0.0.3", "--pgport=" + std::to_string(silent_pair.port())},
         "connection to server at \"127.0.0.2\", port " + std::to_string(silent_pair.port()) +
             " failed: timeout expired connection to server at \"127.0.0.3\", port " +
             std::to_string(silent_pair.port()) + " failed: timeout expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        temp_folder dir;
        const run_result r =
            run_agent(join(c.options, {"--posgsu=u", "--posgsp=p", "--src=db", "--dump",
                                       "--dest=" + dir.file("out.sql")}));
        EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(maintenance_note), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('?' + std::string("Is")), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("?."), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("?."), std::string::npos) << r.err;
    }
}

}  // namespace
