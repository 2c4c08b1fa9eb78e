// Passwords: not left readable in the process list, and an empty password
// leaves the client libraries' own sources (PGPASSWORD, option files) free
// to supply one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Sets an environment variable for the life of the object.
class scoped_env {
  public:
    scoped_env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A TCP socket on 127.0.0.1 that takes connections and never answers.
class silent_listener {
  public:
    silent_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~silent_listener() {
        if (client_ >= 0)
            ::close(client_);
        ::close(fd_);
    }
    int port() const { return port_; }
    // Waits for a client; false when none came within `seconds`.
    bool accept_one(int seconds) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, seconds * 1000) != 1)
            return false;
        client_ = ::accept(fd_, nullptr, nullptr);
        return client_ >= 0;
    }

  private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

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
