#pragma once
// A throwaway MariaDB of a test's own, started with extra server options
// (--autocommit=0, --require-secure-transport=ON, ...) by
// scripts/test-servers start-mariadb in a temporary folder, on a free
// loopback port, and stopped at the end. A start takes seconds: a test
// file shares one per option set.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/test_servers.hpp"

namespace tarnwell::test {

class extra_mariadb {
  public:
    // `tls`: a self-signed certificate, so the server offers TLS.
    // A failed start throws std::runtime_error with the script's output.
    explicit extra_mariadb(const std::vector<std::string>& server_options, bool tls = false) {
        std::vector<std::string> args{script(), "start-mariadb", folder_.path().string()};
        if (tls)
            args.emplace_back("--tls");
        args.insert(args.end(), server_options.begin(), server_options.end());
        const std::string log = run(args);
        std::ifstream env(folder_.file("env"));
        if (!env) {
            stop();
            throw std::runtime_error("extra MariaDB did not start: " + log);
        }
        // Lines "export TARNWELL_MY_PORT=..."
        for (std::string line; std::getline(env, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key =
                line.substr(line.rfind(' ', eq) + 1, eq - line.rfind(' ', eq) - 1);
            const std::string value = line.substr(eq + 1);
            if (key == "TARNWELL_MY_HOST")
                login_.host = value;
            else if (key == "TARNWELL_MY_PORT")
                login_.port = static_cast<unsigned>(std::stoul(value));
            else if (key == "TARNWELL_MY_USER")
                login_.user = value;
            else if (key == "TARNWELL_MY_PASSWORD")
                login_.password = value;
        }
    }
    ~extra_mariadb() { stop(); }
    extra_mariadb(const extra_mariadb&) = delete;
    extra_mariadb& operator=(const extra_mariadb&) = delete;

    // Its superuser, over TCP on 127.0.0.1.
    const server_login& login() const { return login_; }

  private:
    static std::string script() {
        return std::string(TARNWELL_SOURCE_DIR) + "/scripts/test-servers";
    }

    // Runs the script; its output (both streams).
    std::string run(const std::vector<std::string>& args) {
        const std::string out = folder_.file("script.log");
        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                ::_exit(120);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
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

}  // namespace tarnwell::test
