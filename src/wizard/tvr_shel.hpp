#pragma once
// The wizard program's shell: its title and the frame it runs.

#include <memory>
#include <string>

#include "gui2/g_wiz_sh.hpp"

inline constexpr int tvr_major_version = 2;
inline constexpr int tvr_minor_version = 5;

// "Tarnwell 2.5".
std::wstring tvr_title();

// The finish page's two texts.
extern const wchar_t* const tvr_success_text;
extern const wchar_t* const tvr_errors_text;

// The frame with the program's title, icon, watermark and header, and its
// pages in step order; in quick launch only the progress and finish pages.
// Needs the wx application object.
std::unique_ptr<wizard_shell> tvr_make_shell(bool quick_launch = false);
