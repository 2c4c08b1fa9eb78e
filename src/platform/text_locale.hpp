#pragma once
// Character classes and case folding under a fixed C.UTF-8 locale object,
// independent of the process locale (which the GUI toolkit changes).

namespace platform {

wchar_t fold_case(wchar_t c);  // lower case of one character
bool is_alnum_any(wchar_t c);  // letter or digit of any script

}  // namespace platform
