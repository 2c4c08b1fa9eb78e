#pragma once
// The wizard's images, drawn in code: the window icon, the eight frames of
// the waiting animation, the watermark and the header bitmap.

#include <wx/bitmap.h>
#include <wx/icon.h>

// Resource ids of the images.
inline constexpr int res_icon_main = 501;
inline constexpr int res_icon_anim_first = 502;  // 502..509, the animation frames
inline constexpr int res_anim_frames = 8;
inline constexpr int res_bmp_watermark = 311;
inline constexpr int res_bmp_header = 312;

// The image with that id; an invalid bitmap for an unknown id or 0.
wxBitmap gui_bitmap(int id);
// The same as an icon.
wxIcon gui_icon(int id);
