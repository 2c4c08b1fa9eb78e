#pragma once
// The MariaDB test server from the tests' side: a plain client connection
// to read back what the code under test wrote, unique database names, and
// loading a script with the mariadb client.

#include <fcntl.h>
#include <mysql.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_servers.hpp"

namespace tarnwell::test {

using row = std::vector<std::optional<std::string>>;

// A database name no other test uses: "tw_<prefix><stem>_<pid>_<n>".
inline std::string unique_name(const std::string& prefix, const std::string& stem) {
    static std::atomic<int> counter{0};
    return "tw_" + prefix + stem + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++);
}

class mysql_client {
  public:
    mysql_client() : mysql_client(my_login()) {}
    // Another server's login (an extra MariaDB); `tls` connects with TLS.
    explicit mysql_client(const server_login& login, bool tls = false) {
        mysql_ = mysql_init(nullptr);
        if (tls)
            mysql_ssl_set(mysql_, nullptr, nullptr, nullptr, nullptr, nullptr);
        mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(mysql_, login.host.c_str(), login.user.c_str(),
                                login.password.c_str(), nullptr, login.port, nullptr, 0)) {
            const std::string error = mysql_error(mysql_);
            mysql_close(mysql_);
            throw std::runtime_error("connect: " + error);
        }
    }
    ~mysql_client() { mysql_close(mysql_); }
    mysql_client(const mysql_client&) = delete;
    mysql_client& operator=(const mysql_client&) = delete;

    void run(const std::string& statement) {
        if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0)
            throw std::runtime_error(statement + ": " + mysql_error(mysql_));
        if (MYSQL_RES* result = mysql_store_result(mysql_))
            mysql_free_result(result);
    }
    std::vector<row> rows(const std::string& statement) {
        if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0)
            throw std::runtime_error(statement + ": " + mysql_error(mysql_));
        std::vector<row> out;
        MYSQL_RES* result = mysql_store_result(mysql_);
        if (!result)
            return out;
        const unsigned n = mysql_num_fields(result);
        while (MYSQL_ROW r = mysql_fetch_row(result)) {
            unsigned long* lengths = mysql_fetch_lengths(result);
            row values;
            for (unsigned i = 0; i < n; ++i)
                values.push_back(r[i] ? std::optional<std::string>(std::string(r[i], lengths[i]))
                                      : std::nullopt);
            out.push_back(std::move(values));
        }
        mysql_free_result(result);
        return out;
    }
    std::string value(const std::string& statement) {
        auto r = rows(statement);
        if (r.empty() || r[0].empty() || !r[0][0])
            throw std::runtime_error(statement + ": no value");
        return *r[0][0];
    }
    MYSQL* handle() const noexcept { return mysql_; }

  private:
    MYSQL* mysql_ = nullptr;
};

// Loads a script with the mariadb client from standard input, so that it
// stops at the first failing statement (the password goes through the
// environment, not the command line). Gives the client's exit status and
// fills `output` with what it printed.
inline int load_with_client(const std::string& script, const std::string& database,
                            std::string& output) {
    const auto login = my_login();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        const int in = ::open(script.c_str(), O_RDONLY);
        if (in < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::setenv("MYSQL_PWD", login.password.c_str(), 1);
        const std::string host = "-h" + login.host;
        const std::string port = "-P" + std::to_string(login.port);
        const std::string user = "-u" + login.user;
        std::vector<const char*> args = {"mariadb", host.c_str(), port.c_str(), user.c_str(),
                                         "--batch"};
        if (!database.empty())
            args.push_back(database.c_str());
        args.push_back(nullptr);
        ::execvp("mariadb", const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    output.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnwell::test
