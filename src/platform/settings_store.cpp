/*
 * Keeps named DWORD and text values per key, each key a folder whose values sit in one text file
 * named settings. Every operation loads and parses the whole file into a sorted map. create and
 * set take an exclusive flock on the key's folder, then load, change and write the map back
 * through save, which renders it and hands it to replace_file; query reads without the lock. errno
 * values leave as the registry-style codes of error_from_errno, and any file that does not parse
 * exactly gives error_baddb.
 */
#include "platform/settings_store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/system.hpp"
#include "platform/utf.hpp"

namespace platform {

namespace fs = std::filesystem;

// Several errno values share one code; for example EACCES, EPERM, EROFS and EISDIR all give
// error_access_denied. Any value not listed gives error_gen_failure.
std::uint32_t error_from_errno(int error_number) {
    switch (error_number) {
        case 0:
            return error_success;
        case ENOENT:
            return error_file_not_found;
        case ENOTDIR:
        case ELOOP:
            return error_path_not_found;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return error_access_denied;
        case EMFILE:
        case ENFILE:
            return error_too_many_open_files;
        case EBADF:
            return error_invalid_handle;
        case ENOMEM:
            return error_not_enough_memory;
        case EINVAL:
            return error_invalid_parameter;
        case ENOSPC:
        case EDQUOT:
            return error_disk_full;
        case EEXIST:
            return error_already_exists;
        case ENAMETOOLONG:
            return error_filename_exced_range;
        case EFBIG:
            return error_file_too_large;
        case EIO:
            return error_io_device;
        default:
            return error_gen_failure;
    }
}

namespace {

using value_map = std::map<std::string, settings_value, std::less<>>;

// parse requires this line byte for byte, its LF included, at the start of every non-empty file,
// and render begins each file with it.
constexpr std::string_view file_header = "# Tarnwell settings 1\n";
// The temporary files of replace_file for the settings file.
constexpr std::string_view temp_prefix = ".settings.";
// Far above anything this program writes; a larger file is not ours.
constexpr off_t file_size_limit = 16 * 1024 * 1024;

// Owns one descriptor, -1 meaning none, and closes it when destroyed or reset; copying is refused
// so no descriptor is closed twice.
class unique_fd {
  public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // The result of closing the old descriptor is dropped here; callers that need it use close().
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports the result: close can report a delayed write error.
    int close() noexcept {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

// An exclusive lock on a key's folder, held while its file is read, changed
// and replaced; released when the descriptor closes.
class folder_lock {
  public:
    // Opens the folder itself and takes an exclusive flock on that descriptor, retrying when a
    // signal interrupts the wait. The lock lasts as long as this object, so callers keep it in
    // scope across load and save. A missing folder gives error_file_not_found, which set turns
    // into error_key_deleted.
    std::uint32_t acquire(const fs::path& folder) {
        fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_)
            return error_from_errno(errno);
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return error_from_errno(errno);
        }
        return error_success;
    }
    int fd() const noexcept { return fd_.get(); }

  private:
    unique_fd fd_;
};

// Bytes 0x80 and above are not control bytes, so UTF-8 sequences pass through unescaped.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Because the first unescaped '=' ends a name, '=' is escaped only in names. For example, the name
// a=b with the text value x<TAB>y renders as a\=b=x\ty. Other control bytes become \xHH with
// lowercase digits.
void append_escaped(std::string& out, std::string_view text, bool is_name) {
    static const char digits[] = "0123456789abcdef";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '=':
                out += is_name ? "\\=" : "=";
                break;
            default:
                if (is_control(c)) {
                    out += "\\x";
                    out += digits[c >> 4];
                    out += digits[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes `text` from `pos`; a name stops at its first unescaped '='.
bool unescape(std::string_view text, std::size_t& pos, std::string& out, bool is_name) {
    // A raw control byte fails, so a literal tab or CR in a line makes the file unreadable. For a
    // name, the scan stops at the '=' and leaves `pos` on it for parse_line. A trailing lone
    // backslash, an unknown escape letter or a short \x also fails.
    while (pos < text.size()) {
        char ch = text[pos];
        if (is_name && ch == '=')
            return true;
        if (is_control(static_cast<unsigned char>(ch)))
            return false;
        ++pos;
        if (ch != '\\') {
            out += ch;
            continue;
        }
        if (pos >= text.size())
            return false;
        char e = text[pos++];
        switch (e) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '=':
                out += '=';
                break;
            // \x takes exactly two hex digits in either case. For example, \x09 decodes to a tab,
            // while \x9 at the end of the text fails.
            case 'x': {
                if (pos + 2 > text.size())
                    return false;
                int hi = hex_value(text[pos]);
                int lo = hex_value(text[pos + 1]);
                if (hi < 0 || lo < 0)
                    return false;
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// Names and texts are checked after unescaping, so a \xHH escape cannot bring in an invalid UTF-8
// sequence.
bool is_utf8(std::string_view text) {
    return utf8_to_utf32(text).has_value();
}

// The type word runs to the first space, and the name runs to its first unescaped '='; a line with
// no '=' fails. A name already seen fails through emplace, so a duplicate makes the whole file
// unreadable.
bool parse_line(std::string_view line, value_map& values) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return false;
    std::string_view type = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);

    std::string name;
    std::size_t pos = 0;
    if (!unescape(rest, pos, name, true) || pos >= rest.size())
        return false;
    std::string_view raw = rest.substr(pos + 1);  // after the '='
    if (!is_utf8(name))
        return false;

    settings_value value;
    if (type == "dword") {
        std::uint32_t number = 0;
        // The first byte must be a digit and the number must reach the end of the line, so 12abc
        // fails. A number above 4294967295 fails with result_out_of_range, while 007 reads as 7.
        if (raw.empty() || raw.front() < '0' || raw.front() > '9')
            return false;
        auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), number);
        if (ec != std::errc() || end != raw.data() + raw.size())
            return false;
        value = number;
    } else if (type == "text") {
        std::string text;
        std::size_t vpos = 0;
        if (!unescape(raw, vpos, text, false) || !is_utf8(text))
            return false;
        value = std::move(text);
    } else {
        return false;
    }
    return values.emplace(std::move(name), std::move(value)).second;
}

bool parse(std::string_view text, value_map& values) {
    // A file of no bytes holds no values; anything else starts with the header.
    if (text.empty())
        return true;
    if (!text.starts_with(file_header))
        return false;
    std::size_t pos = file_header.size();
    // Each line must end in LF, and a final line without one counts as cut short. One bad line
    // fails the whole parse.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            return false;  // cut short
        if (!parse_line(text.substr(pos, end - pos), values))
            return false;
        pos = end + 1;
    }
    return true;
}

// The map is sorted by name, so the same values always render to the same bytes.
std::string render(const value_map& values) {
    std::string out(file_header);
    for (const auto& [name, value] : values) {
        if (const auto* number = std::get_if<std::uint32_t>(&value)) {
            out += "dword ";
            append_escaped(out, name, true);
            out += '=';
            out += std::to_string(*number);
        } else {
            out += "text ";
            append_escaped(out, name, true);
            out += '=';
            append_escaped(out, std::get<std::string>(value), false);
        }
        out += '\n';
    }
    return out;
}

// Reads and parses the settings file; a missing file is an empty key.
std::uint32_t load(const fs::path& file, value_map& values, bool& exists) {
    exists = false;
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
    unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return errno == ENOENT ? error_success : error_from_errno(errno);
    exists = true;
    // The type and size are checked on the open descriptor, so they belong to the file read next.
    // A directory, device or file over the limit gives error_baddb.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return error_from_errno(errno);
    if (!S_ISREG(st.st_mode) || st.st_size > file_size_limit)
        return error_baddb;

    std::string text;
    if (const int error = read_to_end(fd.get(), text, static_cast<std::size_t>(file_size_limit)))
        return error_from_errno(error);
    // read_to_end stops only after passing the limit, so a file that grew after fstat is refused
    // here.
    if (text.size() > static_cast<std::size_t>(file_size_limit))
        return error_baddb;
    // Parsing into a local map leaves `values` as it was when the file is unreadable.
    value_map parsed;
    if (!parse(text, parsed))
        return error_baddb;
    values = std::move(parsed);
    return error_success;
}

// Temporary files of a writer that died before its rename. Only called under
// the folder lock, so no live writer owns one.
void remove_stale_temps(const fs::path& folder) {
    std::error_code ec;
    // A listing error ends the scan quietly and failed removals are ignored; save goes on to write
    // the settings file either way.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(temp_prefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Replaces the settings file with `values`. Call with the folder locked.
std::uint32_t save(const fs::path& folder, const value_map& values) {
    remove_stale_temps(folder);
    return error_from_errno(replace_file(folder / "settings", render(values), 0600));
}

// Creates every missing folder of `path`, each with mode 0700.
std::uint32_t ensure_folders(const fs::path& path) {
    // Walks the path one component at a time, so /a/b checks /, /a and /a/b in turn. An existing
    // component that is not a folder gives error_path_not_found, and folders that already exist
    // keep their mode.
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return error_path_not_found;
            continue;
        }
        if (errno != ENOENT)
            return error_from_errno(errno);
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            if (errno != EEXIST)
                return error_from_errno(errno);
            continue;  // made by someone else meanwhile
        }
        // mkdir's mode passes through the umask; the folder must still be usable.
        if (::chmod(prefix.c_str(), 0700) != 0)
            return error_from_errno(errno);
    }
    return error_success;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Splits a key path into folder names; false for a name that cannot be a
// folder of its own (it would escape the key's folder or merge with another).
bool split_key_path(std::string_view path, bool below_root, std::vector<std::string>& names) {
    // Splitting keeps empty pieces, so a doubled or trailing backslash yields an empty name, which
    // the check below refuses. An empty path gives no names.
    if (!path.empty()) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t end = path.find('\\', pos);
            names.emplace_back(path.substr(pos, end == std::string_view::npos ? end : end - pos));
            if (end == std::string_view::npos)
                break;
            pos = end + 1;
        }
    }
    // Below a root, Software\Quillmere\Tarnwell becomes Quillmere and Tarnwell, with Software
    // matched in any letter case. A lone Software stays as a folder name. Below an opened key an
    // empty path is allowed and names that key's own folder.
    if (below_root && names.size() > 1 && ascii_iequals(names.front(), "Software"))
        names.erase(names.begin());
    if (below_root && names.empty())
        return false;
    for (const std::string& n : names) {
        if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
            n.find('\0') != std::string::npos)
            return false;
    }
    return true;
}

// Uses the effective user and group, as the later writes do. The folder needs write and search
// rights for the temporary file and the rename. A settings file that does not exist yet passes.
std::uint32_t check_writable(const fs::path& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return error_from_errno(errno);
    if (::faccessat(AT_FDCWD, (folder / "settings").c_str(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT)
        return error_from_errno(errno);
    return error_success;
}

}  // namespace

// When no absolute $XDG_CONFIG_HOME is set, $HOME is used, then the effective user's password
// entry, with .config appended. A home that is still empty or relative gives a root key with no
// folder.
settings_key settings_key::current_user() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative $XDG_CONFIG_HOME.
    if (xdg && xdg[0] == '/')
        return root(xdg);
    std::string home;
    if (const char* h = std::getenv("HOME"))
        home = h;
    if (home.empty()) {
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty() || home[0] != '/')
        return settings_key({}, true, 0);
    return root(fs::path(home) / ".config");
}

settings_key settings_key::root(fs::path folder) {
    return settings_key(std::move(folder), true, 0);
}

fs::path settings_key::folder_of(std::string_view path) const {
    std::vector<std::string> names;
    if (folder_.empty() || !split_key_path(path, root_, names))
        return {};
    fs::path target = folder_;
    for (const std::string& n : names)
        target /= n;
    return target;
}

// Folders are made before locking because flock needs the folder to exist. The writability check
// and the load happen under the lock, so no other writer changes the file in between. Only
// option_replace_unreadable is accepted among the option bits.
std::uint32_t settings_key::create(std::string_view path, std::uint32_t options,
                                   std::uint32_t access, settings_key& result,
                                   std::uint32_t* disposition) const {
    if (folder_.empty())
        return error_path_not_found;
    if ((options & ~option_replace_unreadable) != 0)
        return error_invalid_parameter;
    fs::path target = folder_of(path);
    if (target.empty())
        return error_invalid_parameter;

    if (std::uint32_t rc = ensure_folders(target))
        return rc;
    folder_lock lock;
    if (std::uint32_t rc = lock.acquire(target))
        return rc;
    if (access & key_set_value) {
        if (std::uint32_t rc = check_writable(target))
            return rc;
    }

    value_map values;
    bool exists = false;
    std::uint32_t rc = load(target / "settings", values, exists);
    std::uint32_t how = opened_existing_key;
    // With option_replace_unreadable, an unparsable file counts as missing; the save below
    // overwrites it with a header-only file and reports created_new_key. Any other load error
    // fails the call and leaves `result` untouched.
    if (rc == error_baddb && (options & option_replace_unreadable)) {
        values.clear();
        exists = false;
    } else if (rc != error_success) {
        return rc;
    }
    if (!exists) {
        // The key exists from now on, as a created registry key does.
        if (std::uint32_t src = save(target, values))
            return src;
        how = created_new_key;
    }
    // The opened key is never a root and carries the caller's access bits, which query and set
    // check.
    result = settings_key(std::move(target), false, access);
    if (disposition)
        *disposition = how;
    return error_success;
}

// A root key is not open and gives error_invalid_handle. A missing settings file reads as empty,
// so query then returns error_file_not_found.
std::uint32_t settings_key::query(std::string_view name, settings_value& value) const {
    if (!is_open())
        return error_invalid_handle;
    if (!(access_ & key_query_value))
        return error_access_denied;
    value_map values;
    bool exists = false;
    if (std::uint32_t rc = load(file(), values, exists))
        return rc;
    auto it = values.find(name);
    if (it == values.end())
        return error_file_not_found;
    value = it->second;
    return error_success;
}

// UTF-8 is validated before locking. Under the lock the current file is loaded and written back
// with this one value inserted or replaced, whatever type the old value had, so concurrent sets of
// different names both survive.
std::uint32_t settings_key::set(std::string_view name, const settings_value& value) const {
    if (!is_open())
        return error_invalid_handle;
    if (!(access_ & key_set_value))
        return error_access_denied;
    if (!is_utf8(name))
        return error_no_unicode_translation;
    if (const auto* text = std::get_if<std::string>(&value); text && !is_utf8(*text))
        return error_no_unicode_translation;

    folder_lock lock;
    if (std::uint32_t rc = lock.acquire(folder_))
        return rc == error_file_not_found ? error_key_deleted : rc;
    if (std::uint32_t rc = check_writable(folder_))
        return rc;
    value_map values;
    bool exists = false;
    if (std::uint32_t rc = load(file(), values, exists))
        return rc;
    values.insert_or_assign(std::string(name), value);
    return save(folder_, values);
}

}  // namespace platform
