#pragma once
// The version of a shared GUI library, as the wizard's start-up check wants it.

#include <cstdint>
#include <string>

// Loads `library` (a file name the dynamic loader finds, such as
// "libgtk-3.so.0") and asks it for its version through the GTK version
// exports gtk_get_major_version and gtk_get_minor_version. Answers
// major << 16 | minor (3.24 gives 3 * 65536 + 24), or 0 when the library
// cannot be loaded or does not have the exports; both failures are traced.
// The library is unloaded again (a library the process already uses stays).
std::uint32_t get_dll_version(const std::wstring& library);
