/*
 * A printf-style formatter over an array of typed arguments, for both narrow and wide output.
 * format_core scans the format text, parses flags, width, precision and length modifiers into a
 * conversion, and passes each conversion with its next argument to format_one. Text arguments are
 * converted and padded here. Numbers and pointers are rebuilt into a C format string, printed
 * through snprintf under the C locale, then widened byte by byte. A conversion with an unknown
 * letter, or one cut short by the end of the format, is copied to the output as written.
 */
#include "tk/tk_format.hpp"

#include <locale.h>

#include <cstdio>
#include <string>

#include "platform/utf.hpp"

namespace tk {

namespace {

// Numbers always print with the C locale's '.' whatever the process locale.
class c_numeric_scope {
  public:
    c_numeric_scope() {
        // The C locale object is created once for the process; uselocale switches only the calling
        // thread, and the destructor restores that thread's previous locale.
        static locale_t c_loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (c_loc != static_cast<locale_t>(0))
            old_ = ::uselocale(c_loc);
    }
    ~c_numeric_scope() {
        if (old_ != static_cast<locale_t>(0))
            ::uselocale(old_);
    }
    c_numeric_scope(const c_numeric_scope&) = delete;
    c_numeric_scope& operator=(const c_numeric_scope&) = delete;

  private:
    locale_t old_ = static_cast<locale_t>(0);
};

// One parsed conversion: each flag of "-+ #0" at most once, width and precision at -1 when not
// given, and the conversion letter.
struct conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conv = 0;
};

// Appends narrow (ASCII) text produced by snprintf.
template <typename C>
void append_ascii(std::basic_string<C>& out, const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<C>(static_cast<unsigned char>(s[i]));
}

// `f` is always built by printf_format from parsed flags, numbers and one
// conversion letter that matches the type of `value`: never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string c_format(const std::string& f, auto value) {
    char buf[128];
    // A first try into 128 bytes covers most numbers; when snprintf reports a longer result, such
    // as with a width of 500, a second call fills a buffer of exactly that size plus the
    // terminator.
    int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, n);
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    big.resize(n);
    return big;
}
#pragma GCC diagnostic pop

std::string printf_format(const conversion& s, const char* length, char conv) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on "." + std::string.
    std::string f(1, '%');
    f += s.flags;
    if (s.width >= 0)
        f += std::to_string(s.width);
    if (s.precision >= 0) {
        f += '.';
        f += std::to_string(s.precision);
    }
    f += length;
    f += conv;
    return f;
}

// The text of a string argument in the output's encoding.
void text_of(const fmt_arg& a, std::string& out) {
    if (a.k == fmt_arg::kind::narrow) {
        // A null narrow text prints as "(null)", which precision may still shorten like any text.
        out.assign(a.null_text ? std::string_view("(null)") : a.n);
        return;
    }
    if (a.null_text) {
        out = "(null)";
        return;
    }
    // Wide text prints as UTF-8; a character that has no UTF-8 form prints as '?'.
    if (auto u = platform::utf32_to_utf8(a.w)) {
        out = std::move(*u);
        return;
    }
    out.clear();
    // This runs when the whole text fails to convert: each character is converted alone, so only
    // those without a form become '?'.
    for (wchar_t c : a.w) {
        auto u = platform::utf32_to_utf8(std::wstring_view(&c, 1));
        out += u ? *u : "?";
    }
}

void text_of(const fmt_arg& a, std::wstring& out) {
    if (a.null_text) {
        out = L"(null)";
        return;
    }
    if (a.k == fmt_arg::kind::wide) {
        out.assign(a.w);
        return;
    }
    // Narrow text is UTF-8; bytes that are not valid UTF-8 print one by one.
    if (auto w = platform::utf8_to_utf32(a.n)) {
        out = std::move(*w);
        return;
    }
    out.clear();
    // Each byte becomes the code point of the same value, as in Latin-1: byte 0xE9 prints as
    // U+00E9.
    for (char c : a.n)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
}

template <typename C>
void pad_append(std::basic_string<C>& out, const std::basic_string<C>& body, const conversion& s) {
    std::size_t len = body.size();
    // Only the '-' flag matters for text; '0' still pads with spaces. Width counts code units of
    // C, so a multi-byte UTF-8 character counts once per byte.
    bool left = s.flags.find('-') != std::string::npos;
    std::size_t w = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
    if (!left && w > len)
        out.append(w - len, static_cast<C>(' '));
    out += body;
    if (left && w > len)
        out.append(w - len, static_cast<C>(' '));
}

template <typename C>
void format_text(std::basic_string<C>& out, const fmt_arg& a, const conversion& s) {
    std::basic_string<C> t;
    text_of(a, t);
    if (s.precision >= 0 && t.size() > static_cast<std::size_t>(s.precision)) {
        std::size_t cut = static_cast<std::size_t>(s.precision);
        if constexpr (sizeof(C) == 1)
            cut = platform::utf8_boundary(t, cut);
        t.resize(cut);
    }
    pad_append(out, t, s);
}

unsigned long long as_unsigned(const fmt_arg& a) {
    if (a.k == fmt_arg::kind::unsigned_int)
        return a.u;
    // A negative value prints as the two's complement of its own width.
    unsigned long long v = static_cast<unsigned long long>(a.i);
    // Example: a one-byte argument of -1 masks to 0xFF and prints with %x as "ff"; byte counts of
    // 0 or 8 keep all 64 bits.
    if (a.bytes > 0 && a.bytes < 8)
        v &= (1ULL << (a.bytes * 8)) - 1;
    return v;
}

template <typename C>
void format_one(std::basic_string<C>& out, const fmt_arg& a, const conversion& s) {
    std::string r;
    using K = fmt_arg::kind;
    bool is_text = a.k == K::narrow || a.k == K::wide;
    switch (s.conv) {
        case 's':
        case 'S':
            if (is_text)
                return format_text(out, a, s);
            break;
        case 'c':
        case 'C':
            // %c takes an integer as a code point and prints it as a one-character wide text;
            // precision is dropped, so %.0c still prints the character.
            if (a.k == K::signed_int || a.k == K::unsigned_int) {
                char32_t ch =
                    a.k == K::signed_int ? static_cast<char32_t>(a.i) : static_cast<char32_t>(a.u);
                fmt_arg t;
                std::wstring one(1, static_cast<wchar_t>(ch));
                t.k = K::wide;
                t.w = one;
                conversion ts = s;
                ts.precision = -1;
                return format_text(out, t, ts);
            }
            break;
        default:
            break;
    }
    // A text argument under a numeric letter such as %d prints as text rather than being read as a
    // number.
    if (is_text)
        return format_text(out, a, s);  // a text always prints whole
    const bool float_conv = std::string_view("eEfFgGaA").find(s.conv) != std::string_view::npos;
    if (a.k == K::pointer) {
        r = c_format(printf_format(s, "", 'p'), a.p);
    } else if (a.k == K::floating) {
        // A floating value under a non-floating letter prints with %g: 2.5 under %d gives "2.5".
        r = c_format(printf_format(s, "", float_conv ? s.conv : 'g'), a.d);
    } else if (float_conv) {  // an integer asked for as a floating-point number
        // Example: the integer 3 under %.2f prints "3.00".
        double d = a.k == K::unsigned_int ? static_cast<double>(a.u) : static_cast<double>(a.i);
        r = c_format(printf_format(s, "", s.conv), d);
    } else if (std::string_view("uxXo").find(s.conv) != std::string_view::npos) {
        r = c_format(printf_format(s, "ll", s.conv), as_unsigned(a));
    } else if (a.k == K::unsigned_int) {
        // %d with an unsigned argument prints it unsigned, so large values do not turn negative;
        // other letters such as 'p' with an integer fall back to %llu or %lld by signedness.
        r = c_format(printf_format(s, "ll", 'u'), a.u);
    } else {
        r = c_format(printf_format(s, "ll", 'd'), a.i);
    }
    append_ascii(out, r.data(), r.size());
}

template <typename C>
std::basic_string<C> format_core(std::basic_string_view<C> fmt, std::span<const fmt_arg> args) {
    c_numeric_scope c_locale;
    std::basic_string<C> out;
    out.reserve(fmt.size() + 16 * args.size());
    std::size_t next = 0;
    std::size_t i = 0;
    // A '*' takes the next argument as an int; past the end it yields -1, which makes a width
    // left-justified width 1 and a precision not given.
    auto take_int = [&]() -> int {
        if (next >= args.size())
            return -1;
        const fmt_arg& a = args[next++];
        return a.k == fmt_arg::kind::unsigned_int ? static_cast<int>(a.u) : static_cast<int>(a.i);
    };
    while (i < fmt.size()) {
        C c = fmt[i];
        if (c != static_cast<C>('%')) {
            out += c;
            ++i;
            continue;
        }
        std::size_t start = i++;
        // "%%" prints one '%' and consumes no argument.
        if (i < fmt.size() && fmt[i] == static_cast<C>('%')) {
            out += c;
            ++i;
            continue;
        }
        conversion s;
        while (i < fmt.size()) {
            C f = fmt[i];
            if (f == '-' || f == '+' || f == ' ' || f == '#' || f == '0') {
                // Repeated flags are kept once, so "%--5d" is the same as "%-5d".
                if (s.flags.find(static_cast<char>(f)) == std::string::npos)
                    s.flags += static_cast<char>(f);
                ++i;
            } else {
                break;
            }
        }
        if (i < fmt.size() && fmt[i] == static_cast<C>('*')) {
            s.width = take_int();
            if (s.width < 0) {
                s.flags += '-';
                s.width = -s.width;
            }
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                s.width = (s.width < 0 ? 0 : s.width) * 10 + (fmt[i] - '0');
                // Width and precision are capped at 100000, which also keeps them from overflowing
                // int.
                if (s.width > 100000)
                    s.width = 100000;
                ++i;
            }
        }
        if (i < fmt.size() && fmt[i] == static_cast<C>('.')) {
            ++i;
            // A lone '.' means precision 0, as in printf, so "%.s" prints no text.
            s.precision = 0;
            if (i < fmt.size() && fmt[i] == static_cast<C>('*')) {
                s.precision = take_int();
                ++i;
            } else {
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                    s.precision = s.precision * 10 + (fmt[i] - '0');
                    if (s.precision > 100000)
                        s.precision = 100000;
                    ++i;
                }
            }
        }
        // Length modifiers say nothing here: the argument's own type decides.
        while (i < fmt.size()) {
            C m = fmt[i];
            if (m == 'h' || m == 'l' || m == 'L' || m == 'q' || m == 'j' || m == 'z' || m == 't' ||
                m == 'w') {
                ++i;
            } else if (m == 'I') {
                // The I64 and I32 length forms are skipped whole; a bare 'I' is skipped alone.
                ++i;
                if (i + 1 < fmt.size() &&
                    ((fmt[i] == '6' && fmt[i + 1] == '4') || (fmt[i] == '3' && fmt[i + 1] == '2')))
                    i += 2;
            } else {
                break;
            }
        }
        if (i >= fmt.size()) {
            // A format that ends inside a conversion is copied out literally from its '%'.
            out.append(fmt.substr(start));
            break;
        }
        C conv = fmt[i++];
        static const std::string_view known = "diouxXeEfFgGaAcCsSp";
        // Characters above 127 are rejected before narrowing, so a wide character cannot be
        // truncated into a false match with a known letter.
        if (conv > 127 || known.find(static_cast<char>(conv)) == std::string_view::npos) {
            out.append(fmt.substr(start, i - start));
            continue;
        }
        s.conv = static_cast<char>(conv);
        if (next >= args.size())
            continue;  // missing argument: nothing printed
        // Each conversion consumes exactly one argument after any taken by '*', in left-to-right
        // order.
        format_one(out, args[next++], s);
    }
    return out;
}

}  // namespace

std::string vformat(std::string_view fmt, std::span<const fmt_arg> args) {
    return format_core<char>(fmt, args);
}

std::wstring vformat(std::wstring_view fmt, std::span<const fmt_arg> args) {
    return format_core<wchar_t>(fmt, args);
}

}  // namespace tk
