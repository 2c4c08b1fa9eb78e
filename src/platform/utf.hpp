#pragma once
// Strict conversions between UTF-8 and wide text (UTF-32 on Linux).
// Nothing is substituted: an invalid sequence or code point makes the
// conversion fail, so no character is ever silently replaced.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool is_code_point(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Writes the UTF-8 form of code point `c` (1 to 4 bytes) at `p`; returns
// the place after it.
inline char* put_utf8(char32_t c, char* p) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Encodes wide text as UTF-8. Fails on surrogates and values above U+10FFFF.
std::optional<std::string> utf32_to_utf8(std::wstring_view text);
// The same into `out`, whose buffer is reused; false (and `out` empty) on
// failure.
bool utf32_to_utf8(std::wstring_view text, std::string& out);

// Decodes UTF-8. Fails on invalid, overlong or truncated sequences, on
// surrogates and on values above U+10FFFF.
std::optional<std::wstring> utf8_to_utf32(std::string_view text);
bool utf8_to_utf32(std::string_view text, std::wstring& out);

// Length of the longest prefix of `text` (at most `max_bytes` long) that ends
// on a character boundary of valid UTF-8 input.
std::size_t utf8_boundary(std::string_view text, std::size_t max_bytes);

// The error number the conversions above stand for (EILSEQ).
int utf_error_number();

}  // namespace platform
