#pragma once
// A settings key held open and used as a two-way settings serializer: the
// wizard reads its settings through it when it starts and writes them back
// when it ends. The values live in the per-user settings store
// (platform/settings_store.hpp).
//
// Texts are stored as UTF-8: a text written in narrow form reads back in
// wide form with the same characters, and the reverse. Return codes are
// system error codes (platform::error_*).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings_store.hpp"

class tk_reg_key {
  public:
    // Stores the key path; no key is open.
    explicit tk_reg_key(std::string path);
    // Closes the key.
    ~tk_reg_key();
    tk_reg_key(const tk_reg_key&) = delete;
    tk_reg_key& operator=(const tk_reg_key&) = delete;

    // Creates or opens `path` below `parent` (see platform::settings_key::create;
    // the class and the security attributes are accepted and ignored: keys are
    // always private to the user). A null parent is an internal error. On
    // success the key held so far is closed and the new one held, and
    // `disposition` (when given) receives platform::created_new_key or
    // platform::opened_existing_key; on failure the held key stays.
    std::uint32_t create(const platform::settings_key* parent, std::string_view path,
                         const char* key_class = nullptr,
                         std::uint32_t options = platform::option_non_volatile,
                         std::uint32_t access = platform::key_all_access,
                         const void* security = nullptr, std::uint32_t* disposition = nullptr);

    // Closes the held key, if any.
    void close() noexcept;

    bool is_open() const noexcept { return key_.has_value(); }
    const std::string& path() const noexcept { return path_; }

    // Reads a DWORD value into `value` (changed only on success). A text
    // value gives platform::error_unsupported_type. A null name is an
    // internal error.
    std::uint32_t get_value(std::uint32_t& value, const char* name) const;
    // Reads a text value as UTF-8. `size` is the buffer size in bytes on
    // entry and the size the text needs, terminating NUL included, on
    // return. A null buffer only asks for the size; a buffer too small gives
    // platform::error_more_data and is left alone. A DWORD value gives
    // platform::error_unsupported_type. A null size or name is an internal
    // error.
    std::uint32_t get_value(char* buffer, const char* name, std::uint32_t* size) const;
    // The same in wide form: sizes count sizeof(wchar_t) bytes per character.
    std::uint32_t get_value(wchar_t* buffer, const char* name, std::uint32_t* size) const;

    // Writes a DWORD value. No open key is an internal error. A null name
    // writes the key's unnamed value.
    std::uint32_t set_value(std::uint32_t value, const char* name);
    // Writes a text value. A text with a NUL inside could not be read back
    // whole and gives platform::error_invalid_parameter; narrow text that is
    // not valid UTF-8, or wide text with a surrogate or a value above
    // U+10FFFF, gives platform::error_no_unicode_translation.
    std::uint32_t set_value(std::string_view value, const char* name);
    std::uint32_t set_value(std::wstring_view value, const char* name);

    // Stores `value` (store true) or loads it (store false). Without an open
    // key: false. A value that is missing or cannot be read leaves `value`
    // unchanged and answers false. The bool form is a DWORD of 0 or 1 and
    // loads any non-zero number as true; an empty stored text loads as the
    // empty text.
    bool serialize(const char* name, std::uint32_t& value, bool store);
    bool serialize(const char* name, bool& value, bool store);
    bool serialize(const char* name, std::string& value, bool store);
    bool serialize(const char* name, std::wstring& value, bool store);

  private:
    std::optional<platform::settings_key> key_;
    std::string path_;
};
