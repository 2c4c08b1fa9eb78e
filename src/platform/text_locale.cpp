/*
 * Answers case and letter-or-digit questions through one locale object made once, so the results
 * do not shift when the process locale changes.
 */
#include "platform/text_locale.hpp"

#include <locale.h>
#include <wctype.h>

namespace platform {

namespace {
locale_t utf8_locale() {
    // Made on first use; where C.UTF-8 cannot be made, the plain C locale is used instead.
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}
}  // namespace

wchar_t fold_case(wchar_t c) {
    return static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), utf8_locale()));
}

bool is_alnum_any(wchar_t c) {
    return ::iswalnum_l(static_cast<wint_t>(c), utf8_locale()) != 0;
}

}  // namespace platform
