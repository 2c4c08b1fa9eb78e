#pragma once
// Passwords kept in settings and profiles, protected for the current user:
// sealed with libsodium's crypto_secretbox under a random per-user key in
// <config>/Quillmere/Tarnwell/key (mode 0600, made on first use), and
// stored as a tagged base64 text. A stored value without the tag is a
// password kept in clear by an older file and is taken as it stands.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The folder holding the key: $XDG_CONFIG_HOME (or ~/.config) plus
// Quillmere/Tarnwell. Empty when no home folder is known.
std::filesystem::path default_secret_folder();

enum class secret_status {
    opened,      // a protected value, opened
    clear_text,  // no tag: the value itself
    failed,      // tagged, but it does not open (another user's key, damaged)
};

class secret_box {
  public:
    // Uses (and on first protect, creates) the key file in `folder`.
    explicit secret_box(std::filesystem::path folder = default_secret_folder());

    // The protected form of `clear`; an empty password stays empty. Throws
    // std::runtime_error when the key cannot be read or made.
    std::string protect(std::string_view clear) const;
    // Reads a stored value into `clear` (left empty when it fails).
    secret_status unprotect(std::string_view stored, std::string& clear) const;

    static bool is_protected(std::string_view stored);

    // The file holding the key (it may not exist yet).
    std::filesystem::path key_file() const { return folder_ / "key"; }

  private:
    // The key, made when `create` and missing; false when unavailable.
    bool load_key(unsigned char* key, bool create) const;

    std::filesystem::path folder_;
};

}  // namespace platform
