#pragma once
// What the converter tests share: a private settings folder, an error
// handler that keeps what it is shown, a PostgreSQL database of their own,
// a MariaDB client to read results back, and loading a dump file with the
// mariadb client.

#include <fcntl.h>
#include <mysql.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/error_handler.hpp"
#include "converter/tovrel_conv.hpp"
#include "support/temp_folder.hpp"
#include "support/test_servers.hpp"
#include "tk/tk_exception.hpp"

namespace conv_test {

inline std::string unique_name(const std::string& stem) {
    static std::atomic<int> counter{0};
    return "tw_conv_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Points the per-user settings and key folder at a temporary folder for
// the life of the object.
class private_config {
  public:
    private_config() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~private_config() {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    const temp_folder& dir() const { return dir_; }
    std::string settings_file() const { return dir_.file("Quillmere/Tarnwell/settings"); }

  private:
    temp_folder dir_;
    std::optional<std::string> old_;
};

// An error handler that keeps every shown message with the progress at
// that moment, and can act on a report (stop the run, abort it).
class recording_handler : public error_handler {
  public:
    recording_handler() : error_handler(error_items_pgs_count, error_items_pgs) {
        load_err_map(error_items_mysql_count, error_items_mysql);
    }
    struct shown {
        std::string text;
        int level;
        int stop;
        std::int32_t table_count;
        std::int32_t table_done;
    };
    std::vector<shown> shown_messages;
    std::function<void(const tk_exception&)> on_display;

  protected:
    void display(const tk_exception& e, const std::string& text, int stop) override {
        error_handler::display(e, text, stop);
        auto* c = tovrel_convertor::try_instance();
        shown_messages.push_back(
            {text, e.level(), stop, c ? c->table_count.load() : -1, c ? c->table_done.load() : -1});
        if (on_display)
            on_display(e);
    }
};

// A PostgreSQL database of the test's own, dropped at its end.
class pg_database {
  public:
    explicit pg_database(const std::string& stem) : name_(unique_name(stem)) {
        pqxx::connection admin(tarnwell::test::pg_conninfo(login_));
        pqxx::nontransaction(admin).exec0("CREATE DATABASE " + admin.quote_name(name_));
    }
    ~pg_database() {
        try {
            pqxx::connection admin(tarnwell::test::pg_conninfo(login_));
            pqxx::nontransaction(admin).exec0("DROP DATABASE IF EXISTS " + admin.quote_name(name_) +
                                              " WITH (FORCE)");
        } catch (...) {
        }
    }
    pg_database(const pg_database&) = delete;
    pg_database& operator=(const pg_database&) = delete;

    void run(const std::string& sql) {
        pqxx::connection c(tarnwell::test::pg_conninfo(login_, name_));
        pqxx::work w(c);
        w.exec0(sql);
        w.commit();
    }
    const std::string& name() const { return name_; }
    const tarnwell::test::server_login& login() const { return login_; }

  private:
    tarnwell::test::server_login login_ = tarnwell::test::pg_login();
    std::string name_;
};

using row = std::vector<std::optional<std::string>>;

// A plain MariaDB client connection, for reading back what was written.
class my_client {
  public:
    my_client() {
        const auto login = tarnwell::test::my_login();
        mysql_ = mysql_init(nullptr);
        mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(mysql_, login.host.c_str(), login.user.c_str(),
                                login.password.c_str(), nullptr, login.port, nullptr, 0)) {
            const std::string error = mysql_error(mysql_);
            mysql_close(mysql_);
            throw std::runtime_error("connect: " + error);
        }
    }
    ~my_client() { mysql_close(mysql_); }
    my_client(const my_client&) = delete;
    my_client& operator=(const my_client&) = delete;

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

  private:
    MYSQL* mysql_ = nullptr;
};

// A MariaDB database of the test's own, dropped at its end.
class my_database {
  public:
    explicit my_database(const std::string& stem) : name_(unique_name(stem)) {}
    ~my_database() {
        try {
            my_client().run("DROP DATABASE IF EXISTS `" + name_ + "`");
        } catch (...) {
        }
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// Loads a script with the mariadb client, which stops at the first failing
// statement; gives its exit status and what it printed.
inline int load_with_client(const std::string& script, std::string& output) {
    const auto login = tarnwell::test::my_login();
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
        const char* args[] = {"mariadb",    host.c_str(), port.c_str(),
                              user.c_str(), "--batch",    nullptr};
        ::execvp("mariadb", const_cast<char* const*>(args));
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

// Points a converter at the PostgreSQL test server and connects to `db`.
inline void connect_source(tovrel_convertor& c, const pg_database& db) {
    c.store_pgs_settings(db.login().host, db.login().user, db.login().password,
                         static_cast<int>(db.login().port));
    c.src = std::wstring(db.name().begin(), db.name().end());
    c.connect_pgs_server(c.src);
}

}  // namespace conv_test
