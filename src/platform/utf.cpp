/*
 * Converts between UTF-8 and wide text strictly: on any invalid input the output is emptied and
 * false or nothing is returned, and no character is ever replaced. Each conversion sizes its
 * output once and then writes into it in place; the optional forms wrap the forms that fill a
 * caller's string. utf8_boundary finds a byte cut that does not split a character.
 */
#include "platform/utf.hpp"

#include <cerrno>

namespace platform {

bool utf32_to_utf8(std::wstring_view text, std::string& out) {
    // Measured first, then written in place.
    std::size_t size = 0;
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // A negative wchar_t turns into a value above U+10FFFF here, so it fails this test as
        // well.
        if (!is_code_point(c)) {
            out.clear();
            return false;
        }
        // These are the same byte counts put_utf8 writes: U+00E9 takes 2, U+20AC takes 3 and
        // U+1F600 takes 4.
        size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    out.resize(size);
    char* p = out.data();
    for (wchar_t wc : text)
        p = put_utf8(static_cast<char32_t>(wc), p);
    return true;
}

std::optional<std::string> utf32_to_utf8(std::wstring_view text) {
    std::string out;
    if (!utf32_to_utf8(text, out))
        return std::nullopt;
    return out;
}

bool utf8_to_utf32(std::string_view text, std::wstring& out) {
    // One character at most for each byte, written in place.
    out.resize(text.size());
    wchar_t* p = out.data();
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            *p++ = static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int extra;
        char32_t c;
        char32_t min;
        if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out.clear();
            return false;
        }
        // The lead byte needs `extra` bytes after it. At i=0 with extra 2, the text must be at
        // least 3 bytes long.
        if (i + extra >= text.size()) {
            out.clear();
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) {
                out.clear();
                return false;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Rejects overlong forms: C0 80 decodes to 0, which is below its minimum of 0x80.
        if (c < min || !is_code_point(c)) {
            out.clear();
            return false;
        }
        *p++ = static_cast<wchar_t>(c);
        i += extra + 1;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return true;
}

std::optional<std::wstring> utf8_to_utf32(std::string_view text) {
    std::wstring out;
    if (!utf8_to_utf32(text, out))
        return std::nullopt;
    return out;
}

// Example: "aé" (61 C3 A9) cut at 2 lands on A9, steps back to C3 and returns 1. Only the bytes at
// the cut are looked at; the prefix itself is not checked.
std::size_t utf8_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text.size();
    std::size_t n = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

int utf_error_number() {
    return EILSEQ;
}

}  // namespace platform
