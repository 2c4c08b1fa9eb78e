/*
 * Splits paths into folder, name and extension parts and answers questions about the file system:
 * whether a file opens, whether a folder can be entered, and what the program's own path is. Paths
 * are made absolute and lexically normalised through std::filesystem, then kept in the template's
 * text type, with wide text passing through UTF-8. tk_temp_chdir saves the working folder and
 * changes it; its destructor restores the folder only when the change succeeded.
 */
#include "tk/tk_fname.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system.hpp"
#include "platform/utf.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

namespace fs = std::filesystem;

namespace {

struct path_parts {
    std::string dir, name, ext;
};

// Splits an absolute, normalised UTF-8 path.
path_parts split_absolute(const fs::path& p) {
    path_parts parts;
    // A path ending in '/' has no file name, so all of it is the folder: "/tmp/" gives dir "/tmp/"
    // with an empty name and ext.
    if (!p.has_filename()) {
        parts.dir = p.string();
        if (parts.dir.empty() || parts.dir.back() != '/')
            parts.dir += '/';
        return parts;
    }
    // Example: "/home/u/a.tar.gz" gives dir "/home/u/", name "a.tar" and ext ".gz"; "/x" gives dir
    // "/" because the root parent already ends in '/'.
    parts.dir = p.parent_path().string();
    if (parts.dir.empty() || parts.dir.back() != '/')
        parts.dir += '/';
    parts.name = p.stem().string();
    parts.ext = p.extension().string();
    return parts;
}

std::string narrow_of(std::string_view s) {
    return std::string(s);
}
std::string narrow_of(std::wstring_view s) {
    auto u = platform::utf32_to_utf8(s);
    if (!u)
        throw tk_mail_assertion("tk_fname", 91);
    return std::move(*u);
}

template <typename C>
std::basic_string<C> as_text(const std::string& s) {
    if constexpr (sizeof(C) == 1) {
        return s;
    } else {
        auto w = platform::utf8_to_utf32(s);
        if (!w)
            throw tk_mail_assertion("tk_fname", 91);
        return std::move(*w);
    }
}

bool file_opens(const std::string& path, int mode) {
    tk_logger::write(tk_log_detail, "tk_is_file_exist(%s)", path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The file is really opened and closed at once, so missing permission counts as absence;
        // any mode other than tk_file_exist_rw tests read access only.
        int fd = ::open(path.c_str(), (mode == tk_file_exist_rw ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    tk_logger::write(tk_log_detail, "File not exists!");
    return false;
}

bool folder_enters(const std::string& path) {
    tk_logger::write(tk_log_detail, "tk_is_path_exist(%s)", path);
    std::string folder = path.empty() ? tk_get_program_folder() : path;
    struct stat st {};
    // Search (execute) permission is what entering a folder needs.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(folder.c_str(), X_OK) == 0;
}

}  // namespace

template <typename C>
tk_basic_file_name<C>::tk_basic_file_name(std::basic_string_view<C> path) {
    tk_logger::write(tk_log_detail,
                     sizeof(C) == 1 ? "tk_file_name::ctor(%s)" : "tk_file_wname::ctor(%s)", path);
    initialize(path);
}

template <typename C>
void tk_basic_file_name<C>::initialize(std::basic_string_view<C> path) {
    if constexpr (sizeof(C) != 1)
        tk_logger::write(tk_log_detail, L"tk_file_wname::initialize(%s)", path);
    path_parts parts;
    if (path.empty()) {
        // The program's own path supplies the folder; the name is cleared, but any extension of
        // the program file stays.
        parts = split_absolute(fs::path(tk_get_program_name()));
        parts.name.clear();
    } else {
        std::error_code ec;
        // absolute resolves against the current working folder, so a tk_temp_chdir alive at this
        // moment changes the result.
        fs::path abs = fs::absolute(fs::path(narrow_of(path)), ec);
        if (ec)
            throw tk_mail_assertion("tk_fname", sizeof(C) == 1 ? 39 : 91);
        // lexically_normal removes "." and ".." parts by text alone, without touching the disk or
        // resolving links.
        parts = split_absolute(abs.lexically_normal());
    }
    drive.clear();
    dir = as_text<C>(parts.dir);
    name = as_text<C>(parts.name);
    ext = as_text<C>(parts.ext);
}

template <typename C>
void tk_basic_file_name<C>::set_ext(std::basic_string_view<C> extension) {
    // Example: "txt" becomes ".txt", ".txt" stays as it is, and an empty extension removes the old
    // one.
    if (extension.empty() || extension.front() == C('.')) {
        ext = text(extension);
    } else {
        ext = text(1, C('.'));
        ext += extension;
    }
}

template class tk_basic_file_name<char>;
template class tk_basic_file_name<wchar_t>;

std::wstring tk_make_file_name(std::wstring_view current_path, std::wstring_view name,
                               std::wstring_view extension, bool keep_name) {
    if (keep_name)
        return std::wstring(name);
    // The name part of current_path is replaced and the extension set, so "/a/b.txt" with name "c"
    // and extension "log" gives "/a/c.log".
    tk_file_wname file(current_path);
    file.name = name;
    file.set_ext(extension);
    return file.get_full_path();
}

bool tk_is_file_exist(std::string_view path, int mode) {
    return file_opens(std::string(path), mode);
}

bool tk_is_file_exist(std::wstring_view path, int mode) {
    auto narrow = platform::utf32_to_utf8(path);
    // Wide text with no UTF-8 form answers false rather than throwing.
    return narrow && file_opens(*narrow, mode);
}

bool tk_is_path_exist(std::string_view path) {
    return folder_enters(std::string(path));
}

bool tk_is_path_exist(std::wstring_view path) {
    auto narrow = platform::utf32_to_utf8(path);
    return narrow && folder_enters(*narrow);
}

tk_temp_chdir::tk_temp_chdir(std::string_view folder) {
    tk_logger::write(tk_log_entry, "tk_temp_chdir::ctor");
    initialize(folder.empty() ? std::string_view(tk_get_program_folder()) : folder);
}

void tk_temp_chdir::initialize(std::string_view folder) {
    std::string target(folder);
    tk_logger::write(tk_log_entry, "tk_temp_chdir::initialize(%s)", target);
    std::error_code ec;
    // When the working folder cannot be read, nothing is changed and the destructor does nothing.
    fs::path cwd = fs::current_path(ec);
    if (ec) {
        tk_logger::write(tk_log_detail, "_getcwd failed");
        changed = false;
        return;
    }
    saved = cwd.string();
    // A failed chdir leaves changed false, so the destructor does not change folder either.
    changed = ::chdir(target.c_str()) == 0;
    if (!changed)
        tk_logger::write(tk_log_detail, "_chdir failed");
}

tk_temp_chdir::~tk_temp_chdir() {
    tk_logger::write(tk_log_entry, "tk_temp_chdir::dtor");
    // A failure to restore is only traced, because an exception leaving a destructor would end the
    // program.
    if (changed && ::chdir(saved.c_str()) != 0)
        tk_logger::write(tk_log_detail, "_chdir failed");
    tk_logger::write(tk_log_entry, "tk_temp_chdir::dtor - at the END");
}

std::string tk_get_program_name() {
    auto path = platform::program_path();
    if (!path)
        throw tk_mail_assertion("tk_utils", 116);
    return std::move(*path);
}

std::wstring tk_get_program_wname() {
    auto path = platform::program_path();
    if (!path)
        throw tk_mail_assertion("tk_utils", 129);
    auto wide = platform::utf8_to_utf32(*path);
    if (!wide)
        throw tk_mail_assertion("tk_utils", 129);
    return std::move(*wide);
}

std::string tk_get_program_folder() {
    return tk_file_name(tk_get_program_name()).get_folder();
}
