#pragma once
// Text helpers: conversions between wide text and UTF-8, case-insensitive
// comparison, trimming, splitting and the hexadecimal form of bytes.
//
// Narrow text is UTF-8 (what the engine calls its "ANSI" text is UTF-8 on
// Linux); wide text is std::wstring. Conversions are strict: an invalid
// sequence raises, nothing is silently substituted. Every conversion stops
// at the first NUL of its input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Raise tk_exception_ex, level 0, "Cannot convert to UTF8 string: " etc.
std::string tk_unicode_to_utf8(std::wstring_view text);
std::string tk_unicode_to_ansi(std::wstring_view text, int code_page = -1);
std::wstring tk_utf8_to_unicode(std::string_view text);
// The same into `out`, whose buffer is reused.
void tk_utf8_to_unicode(std::string_view text, std::wstring& out);
std::wstring tk_ansi_to_unicode(std::string_view text);
// Never raises: an empty text when the conversion fails.
std::string tk_wstring_to_string(std::wstring_view text);

// The text with every control character (C0, DEL and C1; in UTF-8 text
// the C1 characters' two bytes) replaced by one '?': a name printed or
// logged this way stays on its line and cannot start another one.
std::string tk_control_safe(std::string_view text);
std::wstring tk_control_safe(std::wstring_view text);
bool tk_has_control(std::string_view text) noexcept;
bool tk_has_control(std::wstring_view text) noexcept;

// New buffers for C-string callers; false (and the holder unchanged) for a
// null input or a failed conversion.
bool tk_to_narrow(const wchar_t* text, std::unique_ptr<char[]>& holder);
bool tk_to_wide(const char* text, std::unique_ptr<wchar_t[]>& holder);

struct tk_string {
    // Case ignored per character; negative, 0 or positive.
    static int compare_nocase(std::string_view a, std::string_view b);
    // Replaces every `what` (not empty) left to right; inserted text is not searched again.
    static std::string replace_all(std::string& text, std::string_view what, std::string_view with);
    // Lower-cases A to Z only.
    static std::string to_lower(std::string& text);
    // The pieces between separators, empty ones included; an empty text gives none.
    static std::vector<std::string> split(std::string_view text, char separator);
};

struct tk_wstring {
    static int compare_nocase(std::wstring_view a, std::wstring_view b);
    static bool begins_with(std::wstring_view text, std::wstring_view prefix, bool exact);
    static std::wstring replace_all(std::wstring& text, std::wstring_view what,
                                    std::wstring_view with);
    static std::wstring to_lower(std::wstring& text);
};

// The blank is the space character only.
std::string tk_trim_left(std::string_view text);
std::string tk_trim_right(std::string_view text);
std::string tk_trim(std::string_view text);
std::wstring tk_trim_left(std::wstring_view text);
std::wstring tk_trim_right(std::wstring_view text);
std::wstring tk_trim(std::wstring_view text);
// A message as the first part of a longer one: without the full stops and
// white space it ends with.
std::string tk_without_full_stop(std::string_view text);
// A message as a whole sentence, for another sentence to follow it: without
// the white space it ends with, and with a full stop unless it already ends
// in '.', '?' or '!' (a server's "... accepting TCP/IP connections?").
std::string tk_as_sentence(std::string_view text);

// Two upper-case hexadecimal digits per byte and a NUL; `out` holds
// 2 * length + 1 characters. A null `out` is an internal error.
void tk_to_hex(std::size_t length, const std::uint8_t* bytes, char* out);
std::string tk_to_hex(const std::uint8_t* bytes, std::size_t length);
