#include "platform/system.hpp"

#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace platform {

std::optional<std::string> program_path() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

namespace {
// strerror_r comes in two flavours; each overload picks the right result.
[[maybe_unused]] std::string pick(int rc, const char* buf) {
    return rc == 0 ? std::string(buf) : std::string();
}
[[maybe_unused]] std::string pick(const char* res, const char*) {
    return res ? res : "";
}
}  // namespace

std::string error_text(int error_number) {
    char buf[512] = {};
    return pick(::strerror_r(error_number, buf, sizeof buf), buf);
}

std::optional<std::tm> local_time_now() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return std::nullopt;
    std::tm tm{};
    if (!::localtime_r(&now, &tm))
        return std::nullopt;
    return tm;
}

bool is_special_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool is_kernel_file(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
            return true;
        default:
            return false;
    }
}

bool is_same_file(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    const bool a_exists = ::stat(a.c_str(), &first) == 0;
    const bool b_exists = ::stat(b.c_str(), &second) == 0;
    if (a_exists && b_exists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    auto resolved = [](const std::string& path, std::error_code& error) {
        const auto absolute = std::filesystem::absolute(path, error);
        return error ? absolute : std::filesystem::weakly_canonical(absolute, error);
    };
    std::error_code a_error, b_error;
    const auto a_path = resolved(a, a_error);
    const auto b_path = resolved(b, b_error);
    return !a_error && !b_error && a_path == b_path;
}

void ignore_file_size_signal() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
