/*
 * Converts between wide text and UTF-8 through the platform UTF routines, and provides
 * case-insensitive comparison, control-character masking, trimming, splitting and hexadecimal
 * output. The converters all cut their input at the first NUL through up_to_nul. They differ only
 * in what they do when the platform returns no value: raise tk_exception_ex with the platform's
 * error number, return empty text, or return false. Each case-insensitive comparison compares
 * platform::fold_case code points as unsigned numbers, then compares lengths. The template helpers
 * serve the narrow and wide public functions alike.
 */
#include "tk/tk_utils.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/text_locale.hpp"
#include "platform/utf.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

namespace {

// Cuts the view at its first NUL character, so L"ab\0cd" gives L"ab"; without a NUL the whole view
// is kept. The result shares the input's storage.
template <typename C>
std::basic_string_view<C> up_to_nul(std::basic_string_view<C> text) {
    auto cut = text.find(C(0));
    return cut == std::basic_string_view<C>::npos ? text : text.substr(0, cut);
}

// The prefix picks the message of the raised tk_exception_ex, which carries tk_level_continue and
// the platform's error number; on success the converted string is moved out of the result.
std::string to_utf8_or_raise(std::wstring_view text, const char* prefix) {
    auto out = platform::utf32_to_utf8(up_to_nul(text));
    if (!out)
        throw tk_exception_ex(prefix, tk_level_continue, platform::utf_error_number());
    return std::move(*out);
}

// Wide counterpart of to_utf8_or_raise with a fixed message; both narrow-to-wide entry points,
// UTF-8 and ANSI, come here.
std::wstring from_utf8_or_raise(std::string_view text) {
    auto out = platform::utf8_to_utf32(up_to_nul(text));
    if (!out)
        throw tk_exception_ex("Cannot convert to UNICODE string: ", tk_level_continue,
                              platform::utf_error_number());
    return std::move(*out);
}

// Narrow text that is not valid UTF-8 compares byte by byte.
std::wstring widen_for_compare(std::string_view text) {
    // Unlike the public converters, this does not cut at a NUL and never raises.
    if (auto w = platform::utf8_to_utf32(text))
        return std::move(*w);
    std::wstring out;
    // Each byte becomes the wide character of its unsigned value, so byte 0xE9 compares as code
    // 0xE9 rather than as part of a sequence.
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

// Compares position by position after platform::fold_case, casting to uint32 so the order is by
// code point whatever the sign of wchar_t. At the first difference the smaller code sorts first:
// "abc" against "ABD" gives -1 at 'c' < 'd'. When one is a prefix of the other, the shorter sorts
// first.
int fold_compare(std::wstring_view a, std::wstring_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<std::uint32_t>(platform::fold_case(a[i]));
        auto cb = static_cast<std::uint32_t>(platform::fold_case(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Edits text in place and also returns a copy of the result. An empty what returns text unchanged,
// since find would match at every position without end. The search resumes after the inserted
// text, so "aaa" with "a" replaced by "aa" gives "aaaaaa" instead of looping.
template <typename S, typename V>
S replace_all_impl(S& text, V what, V with) {
    if (what.empty())
        return text;
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != S::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

// Changes only ASCII A to Z in place, for narrow and wide text alike; other letters, such as
// accented ones, keep their case. Returns a copy of the changed text.
template <typename S>
S to_lower_az(S& text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<typename S::value_type>(c - 'A' + 'a');
    return text;
}

// Only the space character counts as blank; tabs and newlines are kept. An empty or all-space
// input gives an empty string.
template <typename C>
std::basic_string<C> trim_left_impl(std::basic_string_view<C> text) {
    auto first = text.find_first_not_of(C(' '));
    return first == std::basic_string_view<C>::npos ? std::basic_string<C>()
                                                    : std::basic_string<C>(text.substr(first));
}

template <typename C>
std::basic_string<C> trim_right_impl(std::basic_string_view<C> text) {
    auto last = text.find_last_not_of(C(' '));
    // No non-space character means an empty result; only a non-empty input, which must then be all
    // spaces, is logged.
    if (last == std::basic_string_view<C>::npos) {
        if (!text.empty())
            tk_logger::write(tk_log_detail, "Special processing for all-spaces-string");
        return {};
    }
    return std::basic_string<C>(text.substr(0, last + 1));
}

}  // namespace

std::string tk_unicode_to_utf8(std::wstring_view text) {
    return to_utf8_or_raise(text, "Cannot convert to UTF8 string: ");
}

// Produces the same bytes as tk_unicode_to_utf8: the code page is ignored and only the error
// message differs.
std::string tk_unicode_to_ansi(std::wstring_view text,
                               int /*code_page: narrow text is always UTF-8*/) {
    return to_utf8_or_raise(text, "Cannot convert to ANSI string: ");
}

namespace {

// C0 (below 0x20), DEL (0x7F) and C1 (0x80 to 0x9F) as wide code points.
bool is_control_char(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The bytes of a control character that starts at `at`: 1 for C0 and DEL,
// 2 for a C1 character in UTF-8 (0xC2 0x80 to 0xC2 0x9F), else 0.
std::size_t control_bytes(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    // A lone 0xC2 as the last byte is not a control sequence and is kept as it is.
    if (c == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

}  // namespace

// Checks every byte offset, including those inside multibyte characters. A continuation byte never
// matches, since it lies in 0x80 to 0xBF and is neither below 0x20, 0x7F nor 0xC2.
bool tk_has_control(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (control_bytes(text, i) != 0)
            return true;
    return false;
}

bool tk_has_control(std::wstring_view text) noexcept {
    return std::any_of(text.begin(), text.end(), is_control_char);
}

std::string tk_control_safe(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    // The index moves by the bytes each control character takes, so "a\xC2\x85b" becomes "a?b":
    // the two-byte C1 character turns into one '?'. Other bytes, including parts of valid
    // multibyte characters, are copied unchanged.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = control_bytes(text, i);
        if (n == 0) {
            safe += text[i++];
        } else {
            safe += '?';
            i += n;
        }
    }
    return safe;
}

// Each wide control character is one element, so each becomes one '?' and the length stays the
// same.
std::wstring tk_control_safe(std::wstring_view text) {
    std::wstring safe(text);
    std::replace_if(safe.begin(), safe.end(), is_control_char, L'?');
    return safe;
}

std::wstring tk_utf8_to_unicode(std::string_view text) {
    return from_utf8_or_raise(text);
}

// Same conversion written into the caller's string; a failure raises with the same message as the
// returning overload.
void tk_utf8_to_unicode(std::string_view text, std::wstring& out) {
    if (!platform::utf8_to_utf32(up_to_nul(text), out))
        throw tk_exception_ex("Cannot convert to UNICODE string: ", tk_level_continue,
                              platform::utf_error_number());
}

// Identical to tk_utf8_to_unicode: narrow ANSI text is treated as UTF-8.
std::wstring tk_ansi_to_unicode(std::string_view text) {
    return from_utf8_or_raise(text);
}

// A failed conversion gives an empty string, which the caller cannot tell apart from an empty
// input.
std::string tk_wstring_to_string(std::wstring_view text) {
    auto out = platform::utf32_to_utf8(up_to_nul(text));
    return out ? std::move(*out) : std::string();
}

// The view built from the C string already stops at its terminator, so no NUL cut is needed. The
// holder is replaced only after the conversion succeeds.
bool tk_to_narrow(const wchar_t* text, std::unique_ptr<char[]>& holder) {
    if (!text)
        return false;
    auto out = platform::utf32_to_utf8(std::wstring_view(text));
    if (!out)
        return false;
    // Sized by the real encoding: up to 4 bytes per character.
    auto buf = std::make_unique<char[]>(out->size() + 1);
    // Copying size + 1 bytes takes the terminating NUL of c_str as well.
    std::memcpy(buf.get(), out->c_str(), out->size() + 1);
    holder = std::move(buf);
    return true;
}

bool tk_to_wide(const char* text, std::unique_ptr<wchar_t[]>& holder) {
    if (!text)
        return false;
    auto out = platform::utf8_to_utf32(std::string_view(text));
    if (!out)
        return false;
    auto buf = std::make_unique<wchar_t[]>(out->size() + 1);
    // The end pointer includes the NUL, so the new buffer is terminated.
    std::copy(out->c_str(), out->c_str() + out->size() + 1, buf.get());
    holder = std::move(buf);
    return true;
}

int tk_string::compare_nocase(std::string_view a, std::string_view b) {
    // ASCII text is its own UTF-32: it is compared in place, without the
    // two wide copies (date parsing compares short words for every value).
    auto is_ascii = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // If either side has a byte of 0x80 or above, both sides are widened; invalid UTF-8 is then
    // compared byte for byte.
    if (!is_ascii(a) || !is_ascii(b))
        return fold_compare(widen_for_compare(a), widen_for_compare(b));
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Same rule as fold_compare, applied to each byte as its own code point.
        auto ca = static_cast<std::uint32_t>(platform::fold_case(static_cast<wchar_t>(a[i])));
        auto cb = static_cast<std::uint32_t>(platform::fold_case(static_cast<wchar_t>(b[i])));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string tk_string::replace_all(std::string& text, std::string_view what,
                                   std::string_view with) {
    tk_logger::write(tk_log_detail, "tk_string::replace_all(%s,%s)", what, with);
    return replace_all_impl(text, what, with);
}

std::string tk_string::to_lower(std::string& text) {
    tk_logger::write(tk_log_detail, "tk_string::to_lower(%s)", text);
    return to_lower_az(text);
}

// Trace for "a,,b," with ',': the pieces are "a", "", "b", then the empty text after the last
// comma, four in all. A text without the separator gives one piece, the text itself.
std::vector<std::string> tk_string::split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

int tk_wstring::compare_nocase(std::wstring_view a, std::wstring_view b) {
    return fold_compare(a, b);
}

// An empty prefix always matches. With exact false the head is compared with case folded, so
// L"ABC" begins with L"ab".
bool tk_wstring::begins_with(std::wstring_view text, std::wstring_view prefix, bool exact) {
    if (prefix.empty())
        return true;
    if (prefix.size() > text.size())
        return false;
    auto head = text.substr(0, prefix.size());
    return exact ? head == prefix : fold_compare(head, prefix) == 0;
}

std::wstring tk_wstring::replace_all(std::wstring& text, std::wstring_view what,
                                     std::wstring_view with) {
    tk_logger::write(tk_log_detail, "tk_wstring::replace_all(%s,%s)", what, with);
    return replace_all_impl(text, what, with);
}

std::wstring tk_wstring::to_lower(std::wstring& text) {
    tk_logger::write(tk_log_detail, "tk_wstring::to_lower(%s)", text);
    return to_lower_az(text);
}

std::string tk_trim_left(std::string_view text) {
    return trim_left_impl(text);
}
std::string tk_trim_right(std::string_view text) {
    return trim_right_impl(text);
}
// The right trim runs first; its returned string converts back to a view for the left trim and
// lives until that call returns.
std::string tk_trim(std::string_view text) {
    return tk_trim_left(tk_trim_right(text));
}
std::wstring tk_trim_left(std::wstring_view text) {
    return trim_left_impl(text);
}
std::wstring tk_trim_right(std::wstring_view text) {
    return trim_right_impl(text);
}
std::wstring tk_trim(std::wstring_view text) {
    return tk_trim_left(tk_trim_right(text));
}

// Strips any mix of trailing white space and full stops, so "Done. \n" gives "Done" and "..."
// gives an empty string. A '?' or '!' at the end stays.
std::string tk_without_full_stop(std::string_view text) {
    while (!text.empty() &&
           (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.'))
        text.remove_suffix(1);
    return std::string(text);
}

// Trace: "Saved \n" loses its white space and gains a full stop, giving "Saved."; "Ready?" is kept
// as it is; an empty or all-blank text gives ".".
std::string tk_as_sentence(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::string sentence(text);
    if (sentence.empty() ||
        (sentence.back() != '.' && sentence.back() != '?' && sentence.back() != '!'))
        sentence += '.';
    return sentence;
}

// Each byte becomes two digits, high nibble first, so 0xA5 writes 'A' then '5'; the NUL is written
// last. bytes is read only when length is above zero.
void tk_to_hex(std::size_t length, const std::uint8_t* bytes, char* out) {
    if (!out)
        throw tk_mail_assertion("tk_utils", 811);
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; ++i) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0x0F];
    }
    *out = '\0';
}

std::string tk_to_hex(const std::uint8_t* bytes, std::size_t length) {
    // The extra character gives the C-string writer room for its NUL; the resize then drops it, so
    // a length of 0 gives an empty string.
    std::string out(2 * length + 1, '\0');
    tk_to_hex(length, bytes, out.data());
    out.resize(2 * length);
    return out;
}
