#pragma once
// Throwaway servers of a test's own, started with extra server options by
// scripts/test-servers in a temporary folder, on a free loopback port, and
// stopped at the end: a MariaDB (start-mariadb: --autocommit=0,
// --require-secure-transport=ON, ...) or a PostgreSQL (start-postgres:
// -c max_locks_per_transaction=10, ...), a hot standby of such a
// PostgreSQL (start-standby), or a pgbouncer in front of the test run's
// PostgreSQL or of such a PostgreSQL (start-pgbouncer:
// pool_mode=transaction, ...). A start takes
// seconds: a test file shares one per option set.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/test_servers.hpp"

namespace tarnwell::test {

class extra_server {
  public:
    // `command`: "start-mariadb" or "start-postgres"; `prefix`: the
    // variables its env file writes ("TARNWELL_MY" or "TARNWELL_PG").
    // A failed start throws std::runtime_error with the script's output.
    // `script_env`: entries ("NAME=value") that take the place of the
    // script's own environment's of the same names.
    extra_server(const std::string& command, const std::string& prefix,
                 const std::vector<std::string>& server_options,
                 const std::vector<std::string>& script_env = {}) {
        std::vector<std::string> args{script(), command, folder_.path().string()};
        args.insert(args.end(), server_options.begin(), server_options.end());
        const std::string log = run(args, script_env);
        std::ifstream env(folder_.file("env"));
        if (!env) {
            stop();
            throw std::runtime_error("extra server (" + command + ") did not start: " + log);
        }
        // Lines "export TARNWELL_MY_PORT=..."
        for (std::string line; std::getline(env, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key =
                line.substr(line.rfind(' ', eq) + 1, eq - line.rfind(' ', eq) - 1);
            const std::string value = line.substr(eq + 1);
            if (key == prefix + "_HOST")
                login_.host = value;
            else if (key == prefix + "_PORT")
                login_.port = static_cast<unsigned>(std::stoul(value));
            else if (key == prefix + "_USER")
                login_.user = value;
            else if (key == prefix + "_PASSWORD")
                login_.password = value;
        }
    }
    ~extra_server() { stop(); }
    extra_server(const extra_server&) = delete;
    extra_server& operator=(const extra_server&) = delete;

    // Its superuser, over TCP on 127.0.0.1.
    const server_login& login() const { return login_; }
    // The temporary folder that holds its data and logs.
    const temp_folder& folder() const { return folder_; }

  private:
    static std::string script() {
        return std::string(TARNWELL_SOURCE_DIR) + "/scripts/test-servers";
    }

    // Runs the script with `script_env` over this process's environment; its
    // output (both streams).
    std::string run(const std::vector<std::string>& args,
                    const std::vector<std::string>& script_env = {}) {
        const std::string out = folder_.file("script.log");
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(script_env.begin(), script_env.end(),
                             [&](const std::string& own) { return own.rfind(name, 0) == 0; }))
                entries.push_back(entry);
        }
        entries.insert(entries.end(), script_env.begin(), script_env.end());
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                ::_exit(120);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(121);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return read_file(out);
    }
    void stop() noexcept {
        try {
            run({script(), "stop", folder_.path().string()});
        } catch (...) {
        }
    }

    temp_folder folder_;
    server_login login_;
};

class extra_mariadb : public extra_server {
  public:
    // `tls`: a self-signed certificate, so the server offers TLS.
    explicit extra_mariadb(const std::vector<std::string>& server_options, bool tls = false)
        : extra_server("start-mariadb", "TARNWELL_MY", with_tls(server_options, tls)) {}

  private:
    static std::vector<std::string> with_tls(std::vector<std::string> options, bool tls) {
        if (tls)
            options.insert(options.begin(), "--tls");
        return options;
    }
};

class extra_postgres : public extra_server {
  public:
    // Options for postgres, as "-c" "name=value" pairs.
    explicit extra_postgres(const std::vector<std::string>& server_options)
        : extra_server("start-postgres", "TARNWELL_PG", server_options) {}
};

// A hot standby of an extra_postgres (a base backup of it, streaming from
// it), with the same login. Stop it before its primary (declare it after).
class extra_standby : public extra_server {
  public:
    // Options for its postgres, as "-c" "name=value" pairs.
    extra_standby(const extra_postgres& primary, const std::vector<std::string>& server_options)
        : extra_server("start-standby", "TARNWELL_PG",
                       with_primary(primary.folder().path().string(), server_options)) {}

  private:
    static std::vector<std::string> with_primary(const std::string& folder,
                                                 std::vector<std::string> options) {
        options.insert(options.begin(), folder);
        return options;
    }
};

// A pgbouncer in front of the test run's PostgreSQL (pg_login()) or of an
// extra_postgres, for each of its databases, with its login; login() is the
// pooler's.
class extra_pgbouncer : public extra_server {
  public:
    // Settings of its [pgbouncer] section, as "name=value".
    explicit extra_pgbouncer(const std::vector<std::string>& settings)
        : extra_server("start-pgbouncer", "TARNWELL_PG", settings) {}
    // The same in front of `server` (an extra_postgres), with its login.
    extra_pgbouncer(const extra_server& server, const std::vector<std::string>& settings)
        : extra_server("start-pgbouncer", "TARNWELL_PG", settings, env_of(server.login())) {}

  private:
    static std::vector<std::string> env_of(const server_login& login) {
        return {"TARNWELL_PG_HOST=" + login.host, "TARNWELL_PG_PORT=" + std::to_string(login.port),
                "TARNWELL_PG_USER=" + login.user, "TARNWELL_PG_PASSWORD=" + login.password};
    }
};

}  // namespace tarnwell::test
