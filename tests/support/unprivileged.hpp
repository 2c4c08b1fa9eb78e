#pragma once
// Runs a check in a child process that, when the tests run as root, first
// drops to the unprivileged user nobody: root writes to read-only files, so
// read-only checks are only meaningful without its rights.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The child's answer (0 to 255), or -1 when it did not exit normally.
inline int run_unprivileged(const std::function<int()>& check) {
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(250);
        }
        int answer = 251;
        try {
            answer = check();
        } catch (...) {
            answer = 252;
        }
        ::_exit(answer);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
