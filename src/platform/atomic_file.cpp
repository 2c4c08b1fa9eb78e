#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace platform {

namespace {

int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// ".name.XXXXXX": the mkostemp pattern of a temporary file in `folder`
// beside `target`. The name is cut (at a character's start) so that the
// pattern is never longer than a name the folder's file system takes: a
// target of the longest name still gets a temporary file.
std::string temp_name_of(const std::filesystem::path& folder, const std::filesystem::path& target) {
    constexpr std::string_view random_part = ".XXXXXX";
    long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (most <= 0)
        most = NAME_MAX;
    std::string base = target.filename().string();
    const std::size_t room = static_cast<std::size_t>(most) - 1 - random_part.size();
    if (base.size() > room) {
        std::size_t cut = room;
        // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    // Built by appending: GCC 12 warns (-Wrestrict) on "." + std::string.
    std::string name(1, '.');
    name += base;
    name += random_part;
    return (folder / name).string();
}

}  // namespace

int replace_file(const std::filesystem::path& target, std::string_view content, mode_t mode) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string temp = temp_name_of(folder, target);
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = 0;
    if (::fchmod(fd, mode) != 0)
        rc = errno;
    if (rc == 0)
        rc = write_all(fd, content);
    if (rc == 0 && ::fsync(fd) != 0)
        rc = errno;
    if (::close(fd) != 0 && rc == 0)
        rc = errno;
    if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        rc = errno;
    if (rc != 0) {
        ::unlink(temp.c_str());
        return rc;
    }
    // Makes the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

int create_temp_beside(const std::filesystem::path& target, std::string& temp, int& fd,
                       mode_t& mode) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask cannot be read without setting it; nothing else in the
        // process creates files meanwhile.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Created for its owner alone (mkostemp's 0600): the file is read
    // again to flush it before it takes its name, which a target's mode
    // without the owner's read right (0222) would refuse.
    std::string name = temp_name_of(folder, target);
    const int created = ::mkostemp(name.data(), O_CLOEXEC);
    if (created < 0)
        return errno;
    temp = std::move(name);
    fd = created;
    return 0;
}

int follow_links(const std::filesystem::path& path, std::filesystem::path& target) {
    // As many links as the kernel follows in one path.
    constexpr int most_links = 40;
    std::filesystem::path at = path;
    for (int hop = 0; hop <= most_links; ++hop) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(at, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return error.value();
        if (!std::filesystem::is_symlink(status)) {
            target = at;
            return 0;
        }
        std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error)
            return error.value();
        if (next.is_relative())
            next = at.parent_path() / next;
        at = std::move(next);
    }
    return ELOOP;
}

void start_writeback(int fd, std::int64_t offset, std::int64_t length) noexcept {
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

int commit_temp(const std::string& temp, const std::filesystem::path& target, mode_t mode) {
    int rc = 0;
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    // The mode first, so that the flush holds it too: a file put in place
    // before a crash has the mode it was meant to have.
    if (fd < 0 || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        rc = errno;
    if (fd >= 0)
        ::close(fd);
    if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        rc = errno;
    if (rc != 0) {
        ::unlink(temp.c_str());
        return rc;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace platform
