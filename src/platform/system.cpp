/*
 * Wraps Linux and POSIX calls: finding the program's own path, starting threads, wording error
 * numbers, reading the local time, telling kinds of files apart, reading whole files and refilling
 * closed standard descriptors. Most helpers report failure as an error number or an empty result
 * instead of throwing. file_problem explains why a path cannot be used: use_problem runs the stat
 * and open checks first, and for a replace rename_problem then checks the folder rights, the
 * sticky bit and the mount. file_problem_text wraps that reason in a sentence.
 */
#include "platform/system.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "platform/atomic_file.hpp"

namespace platform {

// readlink adds no NUL and truncates silently, so a result that fills the buffer may be cut. It is
// retried with double the size: 256, then 512, then 1024 bytes and so on.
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
    // XSI form: 0 means `buf` holds the text, and any other result gives an empty string.
    return rc == 0 ? std::string(buf) : std::string();
}
[[maybe_unused]] std::string pick(const char* res, const char*) {
    // GNU form: the returned pointer may point somewhere other than `buf`, so it is used directly.
    return res ? res : "";
}
}  // namespace

namespace {

// Takes ownership of the function start_thread allocated, so it is freed when the work ends, even
// by an exception.
void* run_thread_work(void* work) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
    try {
        (*owned)();
    } catch (...) {
        // Nothing may leave a thread; the work reports its own failures.
    }
    return nullptr;
}

}  // namespace

// Returns 0 or the error number from the pthread calls, which do not set errno. The function
// leaves its unique_ptr only after pthread_create succeeds; on failure it is freed here. The
// attributes are destroyed on every path after a successful init.
int start_thread(std::function<void()> work, std::size_t stack_size, pthread_t& thread) {
    pthread_attr_t attributes;
    if (const int rc = ::pthread_attr_init(&attributes); rc != 0)
        return rc;
    int rc = ::pthread_attr_setstacksize(&attributes, stack_size);
    if (rc == 0) {
        try {
            auto owned = std::make_unique<std::function<void()>>(std::move(work));
            rc = ::pthread_create(&thread, &attributes, run_thread_work, owned.get());
            if (rc == 0)
                owned.release();
        } catch (const std::bad_alloc&) {
            rc = ENOMEM;
        }
    }
    ::pthread_attr_destroy(&attributes);
    return rc;
}

std::string error_text(int error_number) {
    char buf[512] = {};
    return pick(::strerror_r(error_number, buf, sizeof buf), buf);
}

// time reports failure as -1.
std::optional<std::tm> local_time_now() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return std::nullopt;
    std::tm tm{};
    if (!::localtime_r(&now, &tm))
        return std::nullopt;
    return tm;
}

// stat follows links, so a link to a device counts as special. A path that cannot be examined does
// not.
bool is_special_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Matches statfs's type field against the proc, sysfs, debugfs, tracefs, securityfs, cgroup and
// bpf filesystems. A failed statfs gives false.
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

// When both paths exist, the device and inode decide, so hard links and different spellings of one
// file match. Otherwise both are made absolute and weakly canonical and then compared. Any error
// gives false.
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

// By default SIGXFSZ ends the process when a write passes the file size limit. With it ignored,
// the write fails with EFBIG instead.
void ignore_file_size_signal() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// Appends to `bytes` until end of file, retrying on EINTR, and returns 0 or the failing errno.
// Reading stops once `bytes` exceeds `limit`, which can overshoot by up to one 64 KiB buffer, so
// callers compare the size themselves.
int read_to_end(int fd, std::string& bytes, std::size_t limit) {
    char buffer[65536];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

void open_closed_standard_descriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // A descriptor counts as closed only when F_GETFD fails with EBADF.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken: the closed one itself, as those
        // below it are open.
        int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
        // Without /dev/null (a bare chroot) the root folder holds the
        // number: a write to it fails instead of reaching another file.
        if (opened < 0)
            opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

namespace {

// Whether the process may replace another user's file in a sticky folder
// (CAP_FOWNER, which root has).
bool may_replace_others_files() {
    // If capget fails, an effective user id of 0 is taken instead. CAP_FOWNER's bit is found by
    // its 32-bit word and its position within it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The mount `path` is on; 0 where the system cannot tell.
std::uint64_t mount_of(const std::filesystem::path& path) {
    // A kernel without mount ids leaves STATX_MNT_ID out of stx_mask, which also yields 0.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return info.stx_mnt_id;
}

// What refuses the rename of a new file of the folder onto `path` (see
// file_use::replace), as file_problem words it; empty for nothing known.
std::string rename_problem(const std::string& path) {
    std::filesystem::path target;
    if (const int rc = follow_links(path, target); rc != 0)
        return "cannot be reached: " + error_text(rc);
    // The checks run on the path follow_links gave, so the folder judged is the one a rename would
    // write into.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    struct stat file {};
    const bool exists = ::stat(target.c_str(), &file) == 0;
    const std::string cannot = exists ? "cannot be replaced: " : "cannot be made: ";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return cannot + "its folder " + folder.string() + " " + file_missing_words;
        return cannot + "its folder " + folder.string() + " may not be written (" +
               error_text(error) + ")";
    }
    if (!exists)
        return {};
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
        return cannot + "its folder " + folder.string() + " cannot be reached (" +
               error_text(errno) + ")";
    // In a sticky folder, only the owner of the file, the owner of the folder or a holder of
    // CAP_FOWNER may replace the file.
    const uid_t user = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && file.st_uid != user && dir.st_uid != user &&
        !may_replace_others_files())
        return cannot + "it belongs to another user, and in its folder " + folder.string() +
               " (sticky) only the owner of a file may replace it (" + error_text(EPERM) + ")";
    // A target on another mount than its folder is a mount point, which rename refuses. The check
    // is skipped when either mount id is unknown.
    const std::uint64_t mount = mount_of(target);
    const std::uint64_t folder_mount = mount_of(folder);
    if (mount != 0 && folder_mount != 0 && mount != folder_mount)
        return cannot + "it is a mount point (" + error_text(EBUSY) + ")";
    return {};
}

// A missing file is a problem except for write, where only a missing parent folder is. Regular
// files are really opened in the wanted mode so that permission refusals show. A FIFO passes only
// for read_piped, and it is never opened.
std::string use_problem(const std::string& path, file_use use) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT && use != file_use::write)
            return file_missing_words;
        if (error == ENOENT) {
            // A file to be made: its folder must be there.
            const std::filesystem::path parent = std::filesystem::path(path).parent_path();
            struct stat folder {};
            if (!parent.empty() && ::stat(parent.c_str(), &folder) != 0 && errno == ENOENT)
                return "cannot be made: its folder " + parent.string() + " " + file_missing_words;
            return {};
        }
        if (error == EACCES)
            return "is in a folder this user may not enter (" + error_text(error) + ")";
        if (error == ENOTDIR)
            return std::string(file_missing_words) + " (a part of its path is not a folder)";
        return "cannot be reached: " + error_text(error);
    }
    if (S_ISDIR(info.st_mode))
        return file_folder_words;
    const bool piped = use == file_use::read_piped && S_ISFIFO(info.st_mode);
    if (!S_ISREG(info.st_mode) && !piped)
        return "is a device, pipe or socket, not a regular file";
    // A pipe is not opened here: its writer would see its reader go.
    if (piped)
        return {};
    const int fd = ::open(path.c_str(), (use == file_use::write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int error = errno;
    if (use != file_use::write)
        return "cannot be read: " + error_text(error);
    // EACCES on a file with no write bit for anyone is worded as read-only.
    if (error == EACCES && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return "is a read-only file";
    return "cannot be written: " + error_text(error);
}

}  // namespace

std::string file_problem(const std::string& path, file_use use) {
    if (use != file_use::replace)
        return use_problem(path, use);
    // For replace, the write checks come first and the rename checks run only if those found
    // nothing.
    std::string problem = use_problem(path, file_use::write);
    return problem.empty() ? rename_problem(path) : problem;
}

std::string file_problem_text(const std::string& what, const std::string& path,
                              const std::string& problem) {
    std::string text = what + " " + path + " " + problem + ".";
    // Only a problem containing file_missing_words gets the hint to check the path.
    if (problem.find(file_missing_words) != std::string::npos)
        text += " Please verify the correct path/name was given.";
    return text;
}

}  // namespace platform
