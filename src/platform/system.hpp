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

}  // namespace platform
