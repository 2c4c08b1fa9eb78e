#pragma once
// What the tvragent tests share: running the built program as a process,
// PostgreSQL and MariaDB databases of a test's own, and the command-line
// options that reach the test servers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/dump_load.hpp"
#include "support/mysql_client.hpp"
#include "support/mysql_database.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "support/test_servers.hpp"

namespace agent_test {

inline constexpr int exit_fatal = 255;

struct run_result {
    int code = -1;
    std::string out;
    std::string err;
    // How long the run went on after a test acted on it (run_acting_once).
    std::chrono::milliseconds ended_after{-1};
};

// A sanitizer's report must not pass for the program's own exit code 1.
inline void distinct_sanitizer_exit_codes() {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* old = std::getenv(name);
        std::string value = old ? std::string(old) + ":exitcode=97" : "exitcode=97";
        ::setenv(name, value.c_str(), 1);
    }
}

// The environment of a started program: this one's, with sanitizer reports
// given an exit code of their own.
inline std::vector<std::string> agent_environment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=exitcode=97";
    std::string ubsan = "UBSAN_OPTIONS=exitcode=97";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = entry + ":exitcode=97";
        else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0)
            ubsan = entry + ":exitcode=97";
        else
            env.push_back(entry);
    }
    env.push_back(asan);
    env.push_back(ubsan);
    return env;
}

// How a test starts the program, where it differs from a plain start.
struct start_options {
    // Standard descriptors the program starts with closed (as >&- does).
    std::vector<int> closed;
    // Another build of the program (a test probe of it).
    std::string program = TVRAGENT_PATH;
    // Entries added to the environment ("NAME=value"); one of
    // ASAN_OPTIONS is added to the sanitizer's options.
    std::vector<std::string> env;
    // A limit on the program's address space in bytes (ulimit -v), for a
    // program built without AddressSanitizer (TVRAGENT_PLAIN_PATH).
    std::optional<rlim_t> address_space;
};

// Starts tvragent with `args`, its output going to the two files; with an
// empty `err_file` both streams go to `out_file`, one open file (as 2>&1).
// Everything the child needs is made before the fork, so a test may start
// it while threads of its own run (a forked child may only make system
// calls until it executes).
inline pid_t spawn_agent(const std::vector<std::string>& args, const std::string& out_file,
                         const std::string& err_file, const start_options& how = {}) {
    std::vector<std::string> all{how.program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = agent_environment();
    for (const auto& entry : how.env) {
        const std::string asan = "ASAN_OPTIONS=";
        if (entry.rfind(asan, 0) == 0) {
            for (auto& e : env)
                if (e.rfind(asan, 0) == 0)
                    e += ":" + entry.substr(asan.size());
        } else {
            env.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            err_file.empty() ? out : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int fd : how.closed)
            ::close(fd);
        if (how.address_space) {
            const rlimit limit{*how.address_space, *how.address_space};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                ::_exit(122);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(121);
    }
    return child;
}

inline int wait_exit_code(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        throw std::runtime_error("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs tvragent to its end.
inline run_result run_agent(const std::vector<std::string>& args, const start_options& how = {}) {
    temp_folder dir;
    run_result r;
    r.code = wait_exit_code(spawn_agent(args, dir.file("out"), dir.file("err"), how));
    r.out = read_file(dir.file("out"));
    r.err = read_file(dir.file("err"));
    return r;
}

// Waits up to `bound` for `child` to end, and gives its exit code; -1 when
// it did not exit by itself (a signal ended it, or it was still running at
// `bound` and is killed, which fails the test).
inline int exit_code_within(pid_t child, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_NE(ended, 0) << "the run did not end within " << bound.count() << " s";
    return ended != 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts tvragent with `args` and, while it runs, polls `ready` (given the
// file its standard output goes to); the first value `ready` gives is
// handed to `act` with the run's process (a signal to send, a session to
// end), then the run is waited for: to its end, or with a `bound` for
// as long (see exit_code_within). A run that ends before `ready` gives
// anything fails the test with `never`.
inline run_result run_acting_once(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const std::string& out_file)>& ready,
    const std::function<void(pid_t child, const std::string&)>& act, const std::string& never,
    std::optional<std::chrono::seconds> bound = std::nullopt) {
    temp_folder dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    const pid_t child = spawn_agent(args, out, err);
    bool acted = false;
    int status = 0;
    std::chrono::steady_clock::time_point acted_at;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (const auto value = ready(out)) {
            acted_at = std::chrono::steady_clock::now();
            act(child, *value);
            acted = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run_result r;
    if (!acted) {
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        r.code = bound ? exit_code_within(child, *bound) : wait_exit_code(child);
        r.ended_after = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - acted_at);
    }
    r.out = read_file(out);
    r.err = read_file(err);
    EXPECT_TRUE(acted) << never << ": " << r.out << r.err;
    return r;
}

// Starts tvragent with `args`, sends `signal` once `waits` says the run
// waits, and gives how it ended. The waits tested with it last as long as
// the test holds its lock: a run still going 40 s after the signal has not
// been stopped, and is killed so that the test fails rather than hangs.
inline run_result signalled_while(const std::vector<std::string>& args,
                                  const std::function<bool()>& waits, int signal) {
    return run_acting_once(
        args,
        [&](const std::string&) { return waits() ? std::optional<std::string>("") : std::nullopt; },
        [signal](pid_t child, const std::string&) { ::kill(child, signal); },
        "the run never waited", std::chrono::seconds(40));
}

// How many times `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

inline std::string unique_name(const std::string& stem) {
    return tarnwell::test::unique_name("agent_", stem);
}

using tarnwell::test::row;
using my_client = tarnwell::test::mysql_client;

// A PostgreSQL database of the test's own, dropped at its end.
class pg_database : public tarnwell::test::pg_database {
  public:
    explicit pg_database(const std::string& stem, const std::string& create_options = "")
        : tarnwell::test::pg_database("agent_", stem, create_options) {}

    // The options that name this database on the test server.
    std::vector<std::string> options() const {
        return {"--posgsh=" + login().host, "--pgport=" + std::to_string(login().port),
                "--posgsu=" + login().user, "--posgsp=" + login().password, "--src=" + name()};
    }
};

// A login role of the test's own, dropped after the databases.
struct pg_role {
    explicit pg_role(const std::string& stem) : name(unique_name(stem)) {
        pqxx::connection c(tarnwell::test::pg_conninfo(tarnwell::test::pg_login()));
        pqxx::nontransaction(c).exec0("CREATE ROLE " + c.quote_name(name) + " LOGIN PASSWORD 'pw'");
    }
    ~pg_role() {
        try {
            pqxx::connection c(tarnwell::test::pg_conninfo(tarnwell::test::pg_login()));
            pqxx::nontransaction(c).exec0("DROP ROLE IF EXISTS " + c.quote_name(name));
        } catch (...) {
        }
    }
    // `options` with this role's login in place of the server's user.
    std::vector<std::string> login(std::vector<std::string> options) const {
        for (auto& o : options) {
            if (o.rfind("--posgsu=", 0) == 0)
                o = "--posgsu=" + name;
            if (o.rfind("--posgsp=", 0) == 0)
                o = "--posgsp=pw";
        }
        return options;
    }
    std::string name;
};

// A MariaDB database name of the test's own, dropped at its end.
class my_database : public tarnwell::test::mysql_database {
  public:
    explicit my_database(const std::string& stem) : mysql_database("agent_", stem) {}
    std::vector<std::string> options() const {
        const auto login = tarnwell::test::my_login();
        return {"--mysqlh=" + login.host, "--myport=" + std::to_string(login.port),
                "--mysqlu=" + login.user, "--mysqlp=" + login.password, "--dest=" + name()};
    }
};

// The options that name the PostgreSQL `database` on the server (or pooler)
// of `login`.
inline std::vector<std::string> source_options(const tarnwell::test::server_login& login,
                                               const std::string& database) {
    return {"--posgsh=" + login.host, "--pgport=" + std::to_string(login.port),
            "--posgsu=" + login.user, "--posgsp=" + login.password, "--src=" + database};
}

// The options that name database `db` on a server, as `login`.
inline std::vector<std::string> my_options(const tarnwell::test::server_login& login,
                                           const std::string& db) {
    return {"--mysqlh=" + login.host, "--myport=" + std::to_string(login.port),
            "--mysqlu=" + login.user, "--mysqlp=" + login.password, "--dest=" + db};
}

// The last line of `text`.
inline std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// The tables of the MySQL database `db`, in the order of their names: the
// server's (letter case folded), or `by_bytes`.
inline std::vector<row> tables_of(const std::string& db, bool by_bytes = false) {
    my_client my;
    return my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" + db +
                   "' ORDER BY " + (by_bytes ? "BINARY " : "") + "table_name");
}

// The lines of `text` that contain `part`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

inline std::vector<std::string> join(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Loads a dump file into `database` with the mariadb client; its exit code.
inline int load_dump(const std::string& file, const std::string& database, std::string& output) {
    const auto login = tarnwell::test::my_login();
    temp_folder dir;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("MYSQL_PWD", login.password.c_str(), 1);
        const int in = ::open(file.c_str(), O_RDONLY);
        const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string port = std::to_string(login.port);
        ::execlp("mariadb", "mariadb", "-h", login.host.c_str(), "-P", port.c_str(), "-u",
                 login.user.c_str(), database.c_str(), static_cast<char*>(nullptr));
        ::_exit(121);
    }
    const int code = wait_exit_code(child);
    output = read_file(dir.file("out"));
    return code;
}

// Both destinations of one source: a MariaDB database written by the run,
// and one loaded from the run's dump file.
struct converted {
    run_result server;
    run_result dump;
    std::string dump_text;
    int load_code = -1;                  // 0 when the dump file loaded to its end
    std::vector<std::string> databases;  // server first, then the loaded dump
};

// Converts the source that the options `source` name once into `server`
// and once into a dump file loaded into `loaded` (which must load to its
// end), each run with the `extra` options.
inline converted convert_both_ways(const std::vector<std::string>& source, my_database& server,
                                   my_database& loaded,
                                   const std::vector<std::string>& extra = {"--schema=public"}) {
    converted c;
    c.server = run_agent(join(join(source, server.options()), extra));
    temp_folder dir;
    const std::string file = dir.file("out.sql");
    c.dump = run_agent(join(join(source, {"--dump", "--dest=" + file}), extra));
    c.dump_text = read_file(file);
    my_client my;
    my.run("CREATE DATABASE `" + loaded.name() + "`");
    c.load_code = tarnwell::test::expect_dump_loads(file, loaded.name()) ? 0 : 1;
    c.databases = {server.name(), loaded.name()};
    return c;
}

// Converts `pg` both ways, as above.
inline converted convert_both_ways(pg_database& pg, my_database& server, my_database& loaded,
                                   const std::vector<std::string>& extra = {"--schema=public"}) {
    return convert_both_ways(pg.options(), server, loaded, extra);
}

// The rows of `pg_select` against those of `my_select` (which names the
// database as `db`, replaced by each destination), value by value.
inline void expect_same_rows(pg_database& pg, const std::string& pg_select, const converted& c,
                             const std::string& my_select) {
    my_client my;
    const auto expected = pg.rows(pg_select);
    ASSERT_FALSE(expected.empty()) << pg_select;
    for (const auto& db : c.databases) {
        std::string sql = my_select;
        for (auto at = sql.find("`db`"); at != std::string::npos; at = sql.find("`db`"))
            sql.replace(at, 4, "`" + db + "`");
        EXPECT_EQ(my.rows(sql), expected) << db;
    }
}

// A profile in `dir` that connects to both test servers and converts the
// schema public of `pg` into `dest` in `mode`, with `selected` as its
// [Selected Tables] lines ("name=" a table, "name=text" a query).
inline std::string write_profile(temp_folder& dir, const pg_database& pg, const my_database& dest,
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

}  // namespace agent_test
