/*
 * Seals short secrets with libsodium's secretbox under a key kept in a file in folder_, and opens
 * them again. protect writes the tag followed by base64 of the nonce, the MAC and the ciphertext.
 * unprotect returns untagged text unchanged as clear text, so values stored without protection
 * still read. Only protect may create the key file; unprotect fails when none exists.
 */
#include "platform/secret.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/settings_store.hpp"

namespace platform {

namespace {

constexpr std::string_view tag = "tarnwell-secret-1:";
constexpr int b64_variant = sodium_base64_VARIANT_ORIGINAL;

bool sodium_ready() {
    // sodium_init runs once per process; its result is kept in a function-local static and read on
    // every later call.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

bool read_exact(int fd, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    unsigned char extra;
    // The file must hold exactly n bytes and then end; a longer or shorter file gives no key.
    return ::read(fd, &extra, 1) == 0;  // a key file of any other size is damaged
}

bool make_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    ::chmod(folder.c_str(), 0700);
    return true;
}

}  // namespace

std::filesystem::path default_secret_folder() {
    settings_key root = settings_key::current_user();
    // With no folder for the current user, the empty path makes load_key fail, so nothing can be
    // protected or opened.
    if (root.folder().empty())
        return {};
    return root.folder() / "Quillmere" / "Tarnwell";
}

secret_box::secret_box(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool secret_box::is_protected(std::string_view stored) {
    return stored.starts_with(tag);
}

bool secret_box::load_key(unsigned char* key, bool create) const {
    if (folder_.empty() || !sodium_ready())
        return false;
    // O_NOFOLLOW makes the open fail when a symbolic link stands at the key file's place, and the
    // key is then not read.
    int fd = ::open(key_file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        bool ok = read_exact(fd, key, crypto_secretbox_KEYBYTES);
        ::close(fd);
        return ok;
    }
    // A new key is made only when the file is missing, creation was asked for and the folders
    // exist or could be made.
    if (errno != ENOENT || !create || !make_folders(folder_))
        return false;
    // O_EXCL: a key made meanwhile by another process is used, never replaced.
    fd = ::open(key_file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST && load_key(key, false);
    ::crypto_secretbox_keygen(key);
    bool ok = ::write(fd, key, crypto_secretbox_KEYBYTES) ==
                  static_cast<ssize_t>(crypto_secretbox_KEYBYTES) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        ::unlink(key_file().c_str());
    return ok;
}

std::string secret_box::protect(std::string_view clear) const {
    if (clear.empty())
        return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!load_key(key, true))
        throw std::runtime_error("Cannot read or create the key file " + key_file().string());
    // Layout: the random nonce first, then secretbox's MAC and ciphertext, which together are as
    // long as the clear text plus the MAC.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      clear.size());
    unsigned char* nonce = sealed.data();
    ::randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    ::crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                            reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                            nonce, key);
    ::sodium_memzero(key, sizeof key);
    // The encoded length includes a closing NUL, which the resize then trims off.
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), b64_variant), '\0');
    ::sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), b64_variant);
    text.resize(text.find('\0'));
    return std::string(tag) + text;
}

secret_status secret_box::unprotect(std::string_view stored, std::string& clear) const {
    clear.clear();
    if (!is_protected(stored)) {
        clear.assign(stored);
        return secret_status::clear_text;
    }
    std::string_view b64 = stored.substr(tag.size());
    // The tag alone: the decoder must not be handed an empty (null) buffer.
    if (b64.empty())
        return secret_status::failed;
    // The decoded bytes are never more than the base64 characters, so this buffer is large enough.
    std::vector<unsigned char> sealed(b64.size());
    std::size_t len = 0;
    if (!sodium_ready() ||
        ::sodium_base642bin(sealed.data(), sealed.size(), b64.data(), b64.size(), nullptr, &len,
                            nullptr, b64_variant) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return secret_status::failed;
    unsigned char key[crypto_secretbox_KEYBYTES];
    // No key is created here: with no key file, a sealed value gives failed.
    if (!load_key(key, false))
        return secret_status::failed;
    const unsigned char* nonce = sealed.data();
    std::size_t box_len = len - crypto_secretbox_NONCEBYTES;
    std::string out(box_len - crypto_secretbox_MACBYTES, '\0');
    int rc = ::crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                          nonce + crypto_secretbox_NONCEBYTES, box_len, nonce, key);
    ::sodium_memzero(key, sizeof key);
    // A wrong key or altered bytes fail the MAC check, and clear is left empty.
    if (rc != 0)
        return secret_status::failed;
    clear = std::move(out);
    return secret_status::opened;
}

}  // namespace platform
