#pragma once
// Replacing a file's whole content so that a crash never leaves a
// half-written file: the content goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform {

// 0 on success, else the errno of the step that failed; the target is then
// unchanged and no temporary file is left behind.
int replace_file(const std::filesystem::path& target, std::string_view content, mode_t mode = 0600);

}  // namespace platform
