#pragma once
// Runs a check in a child process that, when the tests run as root, first
// drops to the unprivileged user nobody: root writes to read-only files, so
// read-only checks are only meaningful without its rights.
//
// That user may not reach the build (a clone in root's home or in a folder
// of mktemp -d, both mode 0700): a program the check starts is first put
// where it can (reachable_copy), and so are the sanitizers' suppression
// files the started program reads.

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace unprivileged_detail {

// A folder of this test program's own that every user may enter, removed
// when the program ends.
class reachable_folder {
  public:
    reachable_folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarnwell-reachable-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::permissions(path_, open_to_all);
    }
    ~reachable_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    reachable_folder(const reachable_folder&) = delete;
    reachable_folder& operator=(const reachable_folder&) = delete;

    // The copy of `file` (made once), readable and executable by all.
    std::string copy(const std::string& file) {
        std::lock_guard hold(mutex_);
        auto found = copies_.find(file);
        if (found != copies_.end())
            return found->second;
        const std::filesystem::path folder = path_ / std::to_string(copies_.size());
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, open_to_all);
        // Under its own name: a program's messages may show it.
        const std::filesystem::path to = folder / std::filesystem::path(file).filename();
        std::filesystem::copy_file(file, to);
        std::filesystem::permissions(to, open_to_all);
        return copies_.emplace(file, to.string()).first->second;
    }

  private:
    // 0755: every user may read, enter and run.
    static constexpr std::filesystem::perms open_to_all =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
        std::filesystem::perms::others_exec;

    std::filesystem::path path_;
    std::mutex mutex_;
    std::map<std::string, std::string> copies_;
};

inline reachable_folder& folder() {
    static reachable_folder instance;
    return instance;
}

// The sanitizer settings of the environment with each suppressions file
// replaced by its reachable copy: "NAME=value" entries to set in the child.
inline std::vector<std::string> reachable_sanitizer_settings() {
    std::vector<std::string> out;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (!value)
            continue;
        std::string options = value;
        const std::string key = "suppressions=";
        std::size_t at = options.find(key);
        if (at == std::string::npos || (at > 0 && options[at - 1] != ':'))
            continue;
        at += key.size();
        const std::size_t end = std::min(options.find(':', at), options.size());
        std::string file = options.substr(at, end - at);
        if (file.size() >= 2 && (file.front() == '"' || file.front() == '\'') &&
            file.back() == file.front())
            file = file.substr(1, file.size() - 2);
        if (file.empty() || !std::filesystem::exists(file))
            continue;
        options.replace(at, end - at, folder().copy(file));
        out.push_back(std::string(name) + "=" + options);
    }
    return out;
}

}  // namespace unprivileged_detail

// A copy of `file` (a program a check starts, a file it reads) that the
// unprivileged user can reach and run wherever the build is; made once and
// removed when the test program ends.
inline std::string reachable_copy(const std::string& file) {
    return unprivileged_detail::folder().copy(file);
}

// The child's answer (0 to 255), or -1 when it did not exit normally.
inline int run_unprivileged(const std::function<int()>& check) {
    // Made before the fork: the child cannot read the originals any more.
    const std::vector<std::string> settings = unprivileged_detail::reachable_sanitizer_settings();
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(250);
        }
        for (const std::string& entry : settings) {
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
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
