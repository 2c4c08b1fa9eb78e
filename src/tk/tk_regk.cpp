/*
 * Reads and writes typed values (32-bit numbers and UTF-8 texts) of one settings key held open,
 * answering with system error codes. Each get_value queries the store, checks that the stored type
 * matches the form asked for and writes a trace of the stored type and size. The text readers
 * follow a size-query protocol: a null buffer asks for the size, and a second call with a buffer
 * of that size copies the text. The serialize methods sit on top, turning that protocol and the
 * return codes into one bool per value, with loads going through temporaries so the caller's value
 * changes only on success.
 */
#include "tk/tk_regk.hpp"

#include <algorithm>
#include <variant>

#include "platform/utf.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

namespace {

// The stored value and its type; the type stays settings_type_none when
// the value cannot be read.
std::uint32_t query(const std::optional<platform::settings_key>& key, const char* name,
                    platform::settings_value& value, std::uint32_t& type) {
    // Reset first, so a failed query always reports settings_type_none in the trace.
    type = platform::settings_type_none;
    // No open key gives a system code rather than an internal error, so a reader can run before
    // create.
    if (!key)
        return platform::error_invalid_handle;
    std::uint32_t rc = key->query(name, value);
    if (rc == platform::error_success)
        type = platform::settings_type(value);
    return rc;
}

// The registry's size of a value of the other type, for the trace.
std::uint32_t stored_size(const platform::settings_value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return static_cast<std::uint32_t>(text->size() + 1);
    return sizeof(std::uint32_t);
}

}  // namespace

tk_reg_key::tk_reg_key(std::string path) : path_(std::move(path)) {}

tk_reg_key::~tk_reg_key() {
    close();
}

std::uint32_t tk_reg_key::create(const platform::settings_key* parent, std::string_view path,
                                 const char* /*key_class*/, std::uint32_t options,
                                 std::uint32_t access, const void* /*security*/,
                                 std::uint32_t* disposition) {
    if (!parent)
        throw tk_mail_assertion("tk_regk", 64);
    platform::settings_key opened;
    // Opened into a local, so a failure leaves the held key as it was.
    std::uint32_t rc = parent->create(path, options, access, opened, disposition);
    if (rc != platform::error_success)
        return rc;
    close();
    key_ = std::move(opened);
    return platform::error_success;
}

void tk_reg_key::close() noexcept {
    key_.reset();
}

std::uint32_t tk_reg_key::get_value(std::uint32_t& value, const char* name) const {
    if (!name)
        throw tk_mail_assertion("tk_regk", 98);
    tk_logger::write(tk_log_entry, "tk_reg_key::get_value(ulong, %s)", name);
    platform::settings_value stored;
    std::uint32_t type = platform::settings_type_none;
    // The trace reports 4 for a number; a text replaces it with its stored size.
    std::uint32_t size = sizeof(std::uint32_t);
    std::uint32_t rc = query(key_, name, stored, type);
    if (rc == platform::error_success) {
        if (const auto* number = std::get_if<std::uint32_t>(&stored)) {
            value = *number;
        } else {
            // The bytes of a text are no number; answering with them would
            // hand the caller a made-up value.
            size = stored_size(stored);
            rc = platform::error_unsupported_type;
        }
    }
    tk_logger::write(tk_log_detail, "type=%d, size=%d", type, size);
    return rc;
}

std::uint32_t tk_reg_key::get_value(char* buffer, const char* name, std::uint32_t* size) const {
    if (!size)
        throw tk_mail_assertion("tk_regk", 115);
    if (!name)
        throw tk_mail_assertion("tk_regk", 116);
    tk_logger::write(tk_log_entry, "tk_reg_key::get_value(LPSTR, %s)", name);
    platform::settings_value stored;
    std::uint32_t type = platform::settings_type_none;
    std::uint32_t rc = query(key_, name, stored, type);
    if (rc == platform::error_success) {
        if (const auto* text = std::get_if<std::string>(&stored)) {
            // The store refuses files far below 4 GiB, so the size fits.
            auto needed = static_cast<std::uint32_t>(text->size() + 1);
            // Example: "abc" needs 4 bytes; with *size 3 the answer is error_more_data and *size
            // becomes 4, while a null buffer gets success and 4.
            if (buffer && *size < needed) {
                rc = platform::error_more_data;
            } else if (buffer) {
                std::copy(text->begin(), text->end(), buffer);
                buffer[text->size()] = '\0';
            }
            *size = needed;
        } else {
            // A number leaves *size as the caller passed it.
            rc = platform::error_unsupported_type;
        }
    }
    tk_logger::write(tk_log_detail, "type=%d, size=%d", type, *size);
    return rc;
}

std::uint32_t tk_reg_key::get_value(wchar_t* buffer, const char* name, std::uint32_t* size) const {
    if (!size)
        throw tk_mail_assertion("tk_regk", 132);
    if (!name)
        throw tk_mail_assertion("tk_regk", 133);
    tk_logger::write(tk_log_entry, "tk_reg_key::get_value(LPWSTR, %s)", name);
    platform::settings_value stored;
    std::uint32_t type = platform::settings_type_none;
    std::uint32_t rc = query(key_, name, stored, type);
    if (rc == platform::error_success) {
        const auto* text = std::get_if<std::string>(&stored);
        std::optional<std::wstring> wide;
        if (!text) {
            rc = platform::error_unsupported_type;
        } else if (!(wide = platform::utf8_to_utf32(*text))) {
            rc = platform::error_no_unicode_translation;  // the store keeps only valid UTF-8
        } else {
            // Counts decoded characters, not UTF-8 bytes: "é" takes 2 bytes in the store but one
            // wchar_t here, so "héllo" needs 6 characters, 24 bytes with a 4-byte wchar_t.
            auto needed = static_cast<std::uint32_t>((wide->size() + 1) * sizeof(wchar_t));
            if (buffer && *size < needed) {
                rc = platform::error_more_data;
            } else if (buffer) {
                std::copy(wide->begin(), wide->end(), buffer);
                buffer[wide->size()] = L'\0';
            }
            *size = needed;
        }
    }
    tk_logger::write(tk_log_detail, "type=%d, size=%d", type, *size);
    return rc;
}

std::uint32_t tk_reg_key::set_value(std::uint32_t value, const char* name) {
    if (!key_)
        throw tk_mail_assertion("tk_regk", 149);
    // A null name becomes "", the key's unnamed value.
    return key_->set(name ? name : "", value);
}

std::uint32_t tk_reg_key::set_value(std::string_view value, const char* name) {
    if (!key_)
        throw tk_mail_assertion("tk_regk", 157);
    // Readers end a text at its first NUL (serialize keeps buffer.c_str()), so a text with one
    // inside would read back shortened.
    if (value.find('\0') != std::string_view::npos)
        return platform::error_invalid_parameter;
    return key_->set(name ? name : "", std::string(value));
}

std::uint32_t tk_reg_key::set_value(std::wstring_view value, const char* name) {
    if (!key_)
        throw tk_mail_assertion("tk_regk", 165);
    if (value.find(L'\0') != std::wstring_view::npos)
        return platform::error_invalid_parameter;
    // Fails on a surrogate or a value above U+10FFFF; nothing is written then.
    auto narrow = platform::utf32_to_utf8(value);
    if (!narrow)
        return platform::error_no_unicode_translation;
    return key_->set(name ? name : "", std::move(*narrow));
}

bool tk_reg_key::serialize(const char* name, std::uint32_t& value, bool store) {
    if (!key_)
        return false;
    if (store)
        return set_value(value, name) == platform::error_success;
    // Loaded into a temporary, so a failed read leaves the caller's value alone.
    std::uint32_t loaded = 0;
    if (get_value(loaded, name) != platform::error_success)
        return false;
    value = loaded;
    return true;
}

bool tk_reg_key::serialize(const char* name, bool& value, bool store) {
    if (!key_)
        return false;
    if (store)
        return set_value(value ? 1u : 0u, name) == platform::error_success;
    std::uint32_t loaded = 0;
    if (get_value(loaded, name) != platform::error_success)
        return false;
    value = loaded != 0;
    return true;
}

bool tk_reg_key::serialize(const char* name, std::string& value, bool store) {
    if (!key_)
        return false;
    if (store)
        return set_value(std::string_view(value), name) == platform::error_success;
    std::uint32_t size = 0;
    // First pass asks only for the size, NUL included.
    if (get_value(static_cast<char*>(nullptr), name, &size) != platform::error_success || size == 0)
        return false;
    std::string buffer(size, '\0');
    // A text grown since the size query answers error_more_data here, and the load fails without a
    // change.
    if (get_value(buffer.data(), name, &size) != platform::error_success)
        return false;
    // Drops the terminating NUL: a size of 4 holds "abc\0" and assigns "abc".
    value.assign(buffer.c_str());
    return true;
}

bool tk_reg_key::serialize(const char* name, std::wstring& value, bool store) {
    if (!key_)
        return false;
    if (store)
        return set_value(std::wstring_view(value), name) == platform::error_success;
    std::uint32_t size = 0;
    if (get_value(static_cast<wchar_t*>(nullptr), name, &size) != platform::error_success ||
        size == 0)
        return false;
    // Rounds the byte count up to whole wchar_t: 24 bytes give 6 characters with a 4-byte wchar_t.
    std::wstring buffer((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
    // Passes the buffer's exact byte size, so the copy never runs past it.
    size = static_cast<std::uint32_t>(buffer.size() * sizeof(wchar_t));
    if (get_value(buffer.data(), name, &size) != platform::error_success)
        return false;
    value.assign(buffer.c_str());
    return true;
}
