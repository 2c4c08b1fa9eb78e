/*
 * Reads the major and minor version of a shared library through dlopen and dlsym and packs them
 * into one 32-bit number, answering 0 on any failure.
 */
#include "tk/tk_dllver.hpp"

#include <dlfcn.h>

#include <memory>

#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

std::uint32_t get_dll_version(const std::wstring& library) {
    std::string name;
    try {
        name = tk_unicode_to_utf8(library);
    } catch (const std::exception&) {
        tk_logger::write(tk_log_detail, "get_dll_version failed to load DLL");
        return 0;
    }
    struct unloader {
        void operator()(void* handle) const { dlclose(handle); }
    };
    // The unique_ptr with the unloader calls dlclose on every return path once the library has
    // opened.
    std::unique_ptr<void, unloader> handle(dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (!handle) {
        tk_logger::write(tk_log_detail, "get_dll_version failed to load DLL");
        return 0;
    }
    using version_fn = unsigned (*)();
    auto major = reinterpret_cast<version_fn>(dlsym(handle.get(), "gtk_get_major_version"));
    auto minor = reinterpret_cast<version_fn>(dlsym(handle.get(), "gtk_get_minor_version"));
    if (!major || !minor) {
        tk_logger::write(tk_log_detail, "get_dll_version failed to obtain DllGetVersion");
        return 0;
    }
    // Each part is masked to 16 bits: major 3 and minor 24 give 0x00030018.
    return (major() & 0xFFFFu) << 16 | (minor() & 0xFFFFu);
}
