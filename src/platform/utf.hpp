#pragma once
// Strict conversions between UTF-8 and wide text (UTF-32 on Linux).
// Nothing is substituted: an invalid sequence or code point makes the
// conversion fail, so no character is ever silently replaced.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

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
