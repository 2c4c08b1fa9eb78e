#pragma once
// Type-safe printf-style formatting for trace lines.
//
// The format texts keep the printf conventions the engine's trace lines were
// written with ("%s", "%d", "%08X", "%I64d", "%02d"), but every argument is
// printed by its real type: a narrow or wide text prints whole into either
// kind of output, an integer prints at its own width, and an argument never
// becomes a format. A text from outside must always be passed as an
// argument ("%s"), never as the format itself.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tk {

struct fmt_arg {
    enum class kind { signed_int, unsigned_int, floating, narrow, wide, pointer, boolean };
    kind k = kind::signed_int;
    int bytes = 0;  // width of an integer argument, for %x of negative values
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    const void* p = nullptr;
    std::string_view n;
    std::wstring_view w;
    bool null_text = false;
};

namespace detail {

inline fmt_arg make_arg(bool v) {
    fmt_arg a;
    a.k = fmt_arg::kind::boolean;
    a.i = v ? 1 : 0;
    return a;
}
inline fmt_arg make_arg(char v) {
    fmt_arg a;
    a.k = fmt_arg::kind::signed_int;
    a.bytes = 1;
    a.i = static_cast<unsigned char>(v);
    return a;
}
inline fmt_arg make_arg(wchar_t v) {
    fmt_arg a;
    a.k = fmt_arg::kind::unsigned_int;
    a.bytes = sizeof(wchar_t);
    a.u = static_cast<unsigned long long>(static_cast<std::make_unsigned_t<wchar_t>>(v));
    return a;
}
template <std::signed_integral T>
requires(!std::same_as<T, char> && !std::same_as<T, wchar_t>) fmt_arg make_arg(T v) {
    fmt_arg a;
    a.k = fmt_arg::kind::signed_int;
    a.bytes = sizeof(T);
    a.i = v;
    return a;
}
template <std::unsigned_integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, wchar_t>) fmt_arg make_arg(T v) {
    fmt_arg a;
    a.k = fmt_arg::kind::unsigned_int;
    a.bytes = sizeof(T);
    a.u = v;
    return a;
}
template <typename T>
requires std::is_enum_v<T> fmt_arg make_arg(T v) {
    return make_arg(static_cast<std::underlying_type_t<T>>(v));
}
template <std::floating_point T>
fmt_arg make_arg(T v) {
    fmt_arg a;
    a.k = fmt_arg::kind::floating;
    a.d = static_cast<double>(v);
    return a;
}
inline fmt_arg make_arg(const char* v) {
    fmt_arg a;
    a.k = fmt_arg::kind::narrow;
    if (v)
        a.n = v;
    a.null_text = v == nullptr;
    return a;
}
inline fmt_arg make_arg(char* v) {
    return make_arg(static_cast<const char*>(v));
}
inline fmt_arg make_arg(std::string_view v) {
    fmt_arg a;
    a.k = fmt_arg::kind::narrow;
    a.n = v;
    return a;
}
inline fmt_arg make_arg(const std::string& v) {
    return make_arg(std::string_view(v));
}
inline fmt_arg make_arg(const wchar_t* v) {
    fmt_arg a;
    a.k = fmt_arg::kind::wide;
    if (v)
        a.w = v;
    a.null_text = v == nullptr;
    return a;
}
inline fmt_arg make_arg(wchar_t* v) {
    return make_arg(static_cast<const wchar_t*>(v));
}
inline fmt_arg make_arg(std::wstring_view v) {
    fmt_arg a;
    a.k = fmt_arg::kind::wide;
    a.w = v;
    return a;
}
inline fmt_arg make_arg(const std::wstring& v) {
    return make_arg(std::wstring_view(v));
}
template <typename T>
requires(!std::same_as<std::remove_cv_t<T>, char> &&
         !std::same_as<std::remove_cv_t<T>, wchar_t>) fmt_arg make_arg(T* v) {
    fmt_arg a;
    a.k = fmt_arg::kind::pointer;
    a.p = v;
    return a;
}

}  // namespace detail

// Formats `fmt` with the arguments; the result is UTF-8 (narrow form) or
// wide text. Never throws on a format or argument problem: an unknown
// conversion is copied as it stands and a missing argument prints nothing.
std::string vformat(std::string_view fmt, std::span<const fmt_arg> args);
std::wstring vformat(std::wstring_view fmt, std::span<const fmt_arg> args);

template <typename... A>
std::string format(std::string_view fmt, const A&... args) {
    const fmt_arg list[] = {detail::make_arg(args)..., fmt_arg{}};
    return vformat(fmt, std::span<const fmt_arg>(list, sizeof...(A)));
}

template <typename... A>
std::wstring format(std::wstring_view fmt, const A&... args) {
    const fmt_arg list[] = {detail::make_arg(args)..., fmt_arg{}};
    return vformat(fmt, std::span<const fmt_arg>(list, sizeof...(A)));
}

}  // namespace tk
