#pragma once
// Process and clock facts that the engine asks of the operating system.

#include <ctime>
#include <optional>
#include <string>

namespace platform {

// The running program's own path, from /proc/self/exe; nothing when the
// link cannot be read.
std::optional<std::string> program_path();

// The text the C library gives for an error number (thread-safe).
std::string error_text(int error_number);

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

}  // namespace platform
