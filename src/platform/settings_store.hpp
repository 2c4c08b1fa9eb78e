#pragma once
// Per-user settings: typed named values grouped under keys, in place of the
// current user's registry.
//
// A key is a folder; its values live in the file "settings" in that folder.
// The current user's root is $XDG_CONFIG_HOME (default $HOME/.config), and
// the key path Software\Quillmere\Tarnwell below it is the file
// <root>/Quillmere/Tarnwell/settings.
//
// Every operation reads or rewrites the whole file, so all key objects of
// the same folder, in this process or another, see the same values. A write
// replaces the file atomically (temporary file in the same folder, fsync,
// rename, mode 0600) under an exclusive lock on the folder, so a crash never
// leaves a half-written file and two writers never lose each other's values.
//
// Operations return codes in the numbering of the Windows system error
// table, which the engine's callers compare against.
//
// File format (UTF-8, every line ending in LF):
//   # Tarnwell settings 1
//   dword <name>=<decimal number>
//   text <name>=<text>
// Names and texts escape backslash (\\), LF (\n), CR (\r), tab (\t) and
// every other control byte (\xHH); names also escape '=' (\=). Anything
// else, including a missing final LF, makes the file unreadable
// (error_baddb); an unreadable file is never rewritten, unless the caller
// opens its key with option_replace_unreadable.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// System error codes.
inline constexpr std::uint32_t error_success = 0;
inline constexpr std::uint32_t error_file_not_found = 2;
inline constexpr std::uint32_t error_path_not_found = 3;
inline constexpr std::uint32_t error_too_many_open_files = 4;
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_invalid_handle = 6;
inline constexpr std::uint32_t error_not_enough_memory = 8;
inline constexpr std::uint32_t error_gen_failure = 31;
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t error_disk_full = 112;
inline constexpr std::uint32_t error_already_exists = 183;
inline constexpr std::uint32_t error_filename_exced_range = 206;
inline constexpr std::uint32_t error_file_too_large = 223;
inline constexpr std::uint32_t error_more_data = 234;
inline constexpr std::uint32_t error_baddb = 1009;  // the settings file cannot be parsed
inline constexpr std::uint32_t error_key_deleted = 1018;
inline constexpr std::uint32_t error_no_unicode_translation = 1113;
inline constexpr std::uint32_t error_io_device = 1117;
inline constexpr std::uint32_t error_unsupported_type = 1630;

// The system error code for an errno value (0 gives error_success).
std::uint32_t error_from_errno(int error_number);

// Value types (the registry's numbers).
inline constexpr std::uint32_t settings_type_none = 0;
inline constexpr std::uint32_t settings_type_text = 1;   // REG_SZ
inline constexpr std::uint32_t settings_type_dword = 4;  // REG_DWORD

// Access rights of an opened key (the registry's bits); only the query and
// set bits are enforced.
inline constexpr std::uint32_t key_query_value = 0x0001;
inline constexpr std::uint32_t key_set_value = 0x0002;
inline constexpr std::uint32_t key_read = 0x20019;
inline constexpr std::uint32_t key_write = 0x20006;
inline constexpr std::uint32_t key_all_access = 0xF003F;

// Options of settings_key::create.
inline constexpr std::uint32_t option_non_volatile = 0;
// An existing settings file that cannot be parsed is replaced by an empty
// one instead of failing the open. Without it such a file is left alone.
inline constexpr std::uint32_t option_replace_unreadable = 0x00010000;

// Dispositions reported by settings_key::create.
inline constexpr std::uint32_t created_new_key = 1;
inline constexpr std::uint32_t opened_existing_key = 2;

// A DWORD or a UTF-8 text.
using settings_value = std::variant<std::uint32_t, std::string>;

inline std::uint32_t settings_type(const settings_value& v) {
    return std::holds_alternative<std::uint32_t>(v) ? settings_type_dword : settings_type_text;
}

class settings_key {
  public:
    // A key not yet opened: holds no folder, every operation fails.
    settings_key() = default;

    // The current user's root key. Its folder is empty when neither
    // $XDG_CONFIG_HOME (absolute) nor a home folder is known; create then
    // answers error_path_not_found.
    static settings_key current_user();
    // A root key at `folder` (tests point it at a temporary folder). The
    // folder is created on the first create below it, mode 0700.
    static settings_key root(std::filesystem::path folder);

    // Creates or opens the key `path` below this one. `path` is a
    // backslash-separated list of key names; below a root key a leading
    // "Software\" is dropped and at least one name must remain. Names must
    // not be empty, "." or "..", nor contain '/' or NUL (else
    // error_invalid_parameter). Missing folders are created (mode 0700), a
    // missing settings file is created empty (disposition created_new_key).
    // With key_set_value in `access`, a folder or settings file the user
    // cannot write gives error_access_denied. An existing file that cannot
    // be parsed gives error_baddb (see option_replace_unreadable). On
    // failure `result` is left as it was.
    std::uint32_t create(std::string_view path, std::uint32_t options, std::uint32_t access,
                         settings_key& result, std::uint32_t* disposition) const;

    // The settings file of the key `path` below this one, whether or not it
    // exists (the rules of create); empty when this key holds no folder or
    // the path is refused.
    std::filesystem::path file_of(std::string_view path) const;

    // Reads the value `name`: error_file_not_found when the key holds no such
    // value; `value` is changed only on success.
    std::uint32_t query(std::string_view name, settings_value& value) const;

    // Writes the value `name`, replacing any value of that name and type.
    // Names and texts must be valid UTF-8 (else error_no_unicode_translation).
    // On failure the file is unchanged.
    std::uint32_t set(std::string_view name, const settings_value& value) const;

    bool is_open() const noexcept { return !folder_.empty() && !root_; }
    bool is_root() const noexcept { return root_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::uint32_t access() const noexcept { return access_; }
    // The settings file of this key.
    std::filesystem::path file() const { return folder_ / "settings"; }

  private:
    settings_key(std::filesystem::path folder, bool root, std::uint32_t access)
        : folder_(std::move(folder)), root_(root), access_(access) {}

    std::filesystem::path folder_;
    bool root_ = false;
    std::uint32_t access_ = 0;
};

}  // namespace platform
