#pragma once
// Process and clock facts that the engine asks of the operating system.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The running program's own path, from /proc/self/exe; nothing when the
// link cannot be read.
std::optional<std::string> program_path();

// The text the C library gives for an error number (thread-safe).
std::string error_text(int error_number);

// The stack of a helper thread that only waits on a server call (a
// cancel request, the next rows read ahead): far below the default 8 MiB,
// which an address-space limit (ulimit -v) may leave no room for where the
// run itself fits. Enough for the client libraries and sanitizer builds.
inline constexpr std::size_t helper_stack_size = 256 * 1024;

// Starts `work` on a thread of its own with a stack of `stack_size` bytes.
// 0 with `thread` set (to be joined or detached); else the errno (EAGAIN
// where the stack cannot be mapped) and nothing was started: the caller
// does the work without the thread.
int start_thread(std::function<void()> work, std::size_t stack_size, pthread_t& thread);

// The local time now; nothing when the clock cannot be read.
std::optional<std::tm> local_time_now();

// `path` names an existing file that, once links are followed, is neither a
// regular file nor a folder: a pipe, a device or a socket, which may block
// an open or swallow what is written.
bool is_special_file(const std::string& path);

// `path` names an existing file of a file system the kernel makes up
// (/proc, /sys and their kind): stat calls it a regular file, but what is
// written to it is a command to the kernel or an error, never kept text.
bool is_kernel_file(const std::string& path);

// Both paths name the same file: the same device and inode once links are
// followed or, when either does not exist yet, the same absolute path with
// the links of its existing part followed.
bool is_same_file(const std::string& a, const std::string& b);

// A write past the file-size limit (ulimit -f) fails with EFBIG instead of
// killing the process with SIGXFSZ, so the program reports it as any other
// failed write and removes what it leaves. Called as a program starts.
void ignore_file_size_signal() noexcept;

// Reads `fd` from where it stands to its end into `bytes` (a read that a
// signal interrupts is made again), or until `bytes` holds more than
// `limit` bytes. 0, or the error number of the failed read.
int read_to_end(int fd, std::string& bytes, std::size_t limit = SIZE_MAX);

// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null (0 to read, 1 and 2 to write). A program started with one of
// them closed would otherwise hand that number to the next file or socket
// it opens, and its standard streams would write into the dump file or the
// database connection. Called first as a program starts.
void open_closed_standard_descriptors() noexcept;

// What a user-named file is wanted for.
enum class file_use {
    read,        // read as a regular file
    read_piped,  // read once from start to end: a pipe does as well as a file
    write,       // an existing file must take writes
    // written whole beside it and renamed onto it (atomic_file): an
    // existing file must take writes, and the rename be allowed in the
    // folder the path leads to once its links are followed
    replace,
};

// Why `path` cannot serve for `use`, as words that follow its path in a
// message ("does not exist", "is a folder", "cannot be read: Permission
// denied", ...); empty when nothing stands in the way. For `write` a path
// that does not exist yet is no problem when its folder exists. For
// `replace` also what would refuse the rename that puts the file in place,
// as far as it can be known beforehand: a folder this user may not write
// (its rights, a read-only file system), a file of another user in a
// sticky folder, a mount point.
std::string file_problem(const std::string& path, file_use use);

// The words of file_problem for a missing file, and for a folder.
inline constexpr const char* file_missing_words = "does not exist";
inline constexpr const char* file_folder_words = "is a folder";

// The message about a user-named file: "<what> <path> <problem>.", and for
// a missing file or folder the request to check the path ("Profile
// /p/run.tvr does not exist. Please verify the correct path/name was
// given.").
std::string file_problem_text(const std::string& what, const std::string& path,
                              const std::string& problem);

}  // namespace platform
