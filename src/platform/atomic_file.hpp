#pragma once
// Replacing a file's whole content so that a crash never leaves a
// half-written file: the content goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Both ways below write under the temporary name ".name.XXXXXX" (six random
// characters), the name cut short where that would pass the longest name the
// file system takes.

// 0 on success, else the errno of the step that failed; the target is then
// unchanged and no temporary file is left behind.
int replace_file(const std::filesystem::path& target, std::string_view content, mode_t mode = 0600);

// A file written step by step under a temporary name and put in place in one
// rename: the temporary file is created in the target's folder (a rename
// does not cross file systems), for its owner alone until commit_temp.
// 0 on success, with `temp` naming the file, `fd` open for writing and
// `mode` the mode the file takes in place: that of the file it will
// replace, or the mode a new file gets under the process's umask (0644
// under 022); else the errno and nothing is created.
int create_temp_beside(const std::filesystem::path& target, std::string& temp, int& fd,
                       mode_t& mode);

// The file a path names once the symbolic links of its last part are
// followed (a relative link from the link's folder): a file replaced
// through a link is its target, and the link stays. A path that is no
// link is returned as it is; a link whose target does not exist gives that
// target. 0 on success with `target` set; else the errno (ELOOP for a
// chain of links that does not end).
int follow_links(const std::filesystem::path& path, std::filesystem::path& target);

// Flushes the written temporary file to disk, gives it `mode` (from
// create_temp_beside; a target the user may write but not read, 0222,
// keeps that mode) and renames it onto the target (the caller has closed
// it). 0 on success; else the errno, and the temporary file is removed
// while the target is left as it was.
int commit_temp(const std::string& temp, const std::filesystem::path& target, mode_t mode);

// Starts writing `length` bytes of the file from `offset` to disk without
// waiting for them, so that the flush before a rename finds little left to
// write. Does nothing where the file system cannot (a pipe, a device).
void start_writeback(int fd, std::int64_t offset, std::int64_t length) noexcept;

}  // namespace platform
