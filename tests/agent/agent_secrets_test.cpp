// Passwords: not left readable in the process list, and an empty password
// leaves the client libraries' own sources (PGPASSWORD, option files) free
// to supply one.

#include <signal.h>

#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_listener.hpp"

namespace {

using namespace agent_test;

TEST(Passwords, AreOverwrittenInTheProcessListOnceRead) {
    silent_listener server;
    temp_folder dir;
    const pid_t child = spawn_agent(
        {"--posgsh=127.0.0.1", "--pgport=" + std::to_string(server.port()), "--posgsu=u",
         "--posgsp=pg-secret-1", "--mysqlp=a-much-longer-secret-2", "--src=db", "--dest=db"},
        dir.file("out"), dir.file("err"));
    // The program connects only after it has parsed its options.
    const bool connected = server.accept_one(60);
    const std::string cmdline = read_file("/proc/" + std::to_string(child) + "/cmdline");
    ::kill(child, SIGKILL);
    wait_exit_code(child);
    ASSERT_TRUE(connected) << read_file(dir.file("err"));
    EXPECT_NE(cmdline.find("--posgsp="), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("pg-secret-1"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("secret-2"), std::string::npos) << cmdline;
    // The same mask whatever the length: the arguments after it move up.
    const std::string masked = std::string("--posgsp=********\0--mysqlp=********\0--src=db\0", 45);
    EXPECT_NE(cmdline.find(masked), std::string::npos) << cmdline;
}

TEST(Passwords, EmptyOnesComeFromPgpasswordAndTheMysqlOptionFile) {
    pg_database pg("envpw");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (4);");
    my_database target("envpw");
    const auto pl = tarnwell::test::pg_login();
    const auto ml = tarnwell::test::my_login();
    temp_folder home;
    write_file(home.file(".my.cnf"), "[client]\npassword=" + ml.password + "\n");
    ::chmod(home.file(".my.cnf").c_str(), 0600);
    scoped_env pg_password("PGPASSWORD", pl.password);
    scoped_env home_dir("HOME", home.path().string());

    const run_result r = run_agent(
        {"--posgsh=" + pl.host, "--pgport=" + std::to_string(pl.port), "--posgsu=" + pl.user,
         "--src=" + pg.name(), "--mysqlh=" + ml.host, "--myport=" + std::to_string(ml.port),
         "--mysqlu=" + ml.user, "--dest=" + target.name(), "--schema=public"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(my_client().value("SELECT id FROM `" + target.name() + "`.t"), "4");
}

}  // namespace
