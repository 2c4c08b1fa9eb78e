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
#include "support/mysql_client.hpp"
#include "support/mysql_database.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "support/test_servers.hpp"
#include "tk/tk_exception.hpp"

namespace conv_test {

inline std::string unique_name(const std::string& stem) {
    return tarnwell::test::unique_name("conv_", stem);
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
class pg_database : public tarnwell::test::pg_database {
  public:
    explicit pg_database(const std::string& stem) : tarnwell::test::pg_database("conv_", stem) {}
};

using tarnwell::test::row;

using my_client = tarnwell::test::mysql_client;

// A MariaDB database of the test's own, dropped at its end.
class my_database : public tarnwell::test::mysql_database {
  public:
    explicit my_database(const std::string& stem) : mysql_database("conv_", stem) {}
};

// Loads a script with the mariadb client, which stops at the first failing
// statement; gives its exit status and what it printed.
inline int load_with_client(const std::string& script, std::string& output) {
    return tarnwell::test::load_with_client(script, "", output);
}

// Points a converter at the PostgreSQL test server and connects to `db`.
inline void connect_source(tovrel_convertor& c, const pg_database& db) {
    c.store_pgs_settings(db.login().host, db.login().user, db.login().password,
                         static_cast<int>(db.login().port));
    c.src = std::wstring(db.name().begin(), db.name().end());
    c.connect_pgs_server(c.src);
}

// Connects to the test MariaDB server with `database` as the destination.
inline void connect_destination(tovrel_convertor& c, const std::string& database) {
    const auto login = tarnwell::test::my_login();
    c.mysql_converter_impl::store_mysql_settings(login.host, login.user, login.password,
                                                 std::to_string(login.port));
    c.connect_mysql_server();
    c.dest = std::wstring(database.begin(), database.end());
}

}  // namespace conv_test
