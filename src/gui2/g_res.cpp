/*
 * Draws the wizard's images in code, as 24-bit bitmaps painted through one wxMemoryDC, rather than
 * loading them. gui_bitmap picks a drawing by resource id: each branch makes a blank bitmap of its
 * size and background colour, selected into the DC, draws on it, and the bitmap is deselected
 * before it is returned. gui_icon wraps the same bitmap as an icon, and an unknown id gives an
 * invalid bitmap and so an empty icon.
 */
#include "gui2/g_res.hpp"

#include <wx/dcmemory.h>

#include <cmath>

namespace {

const wxColour brand(0x1F, 0x5F, 0x8B);
const wxColour brand_light(0xD6, 0xE6, 0xF2);

// Two stacked database drums with an arrow: the product's mark.
void draw_mark(wxDC& dc, int x, int y, int size, const wxColour& ink = brand) {
    // The pen width scales with the mark and is at least 1 pixel: size 32 gives 2, 64 gives 4, 41
    // gives 2.
    dc.SetPen(wxPen(ink, std::max(1, size / 16)));
    dc.SetBrush(wxBrush(brand_light));
    // For size 32: w = 20, h = 12; the light drum sits at the top left, the filled one at the
    // right edge (x + size - w) in the lower half.
    int w = size * 5 / 8, h = size * 3 / 8;
    dc.DrawRoundedRectangle(x, y + size / 8, w, h, size / 10);
    dc.SetBrush(wxBrush(ink));
    dc.DrawRoundedRectangle(x + size - w, y + size / 2, w, h, size / 10);
    // The arrow runs from the first drum's bottom centre down, then across to the second drum's
    // left edge; for size 32 at (0,0): (10,16) to (10,22) to (12,22).
    dc.DrawLine(x + w / 2, y + size / 8 + h, x + w / 2, y + size * 11 / 16);
    dc.DrawLine(x + w / 2, y + size * 11 / 16, x + size - w, y + size * 11 / 16);
}

// Leaves the bitmap selected into `dc` for the caller's drawing; the caller must deselect it
// before using the bitmap.
wxBitmap blank(int w, int h, const wxColour& colour, wxMemoryDC& dc) {
    wxBitmap bmp(w, h, 24);
    dc.SelectObject(bmp);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bmp;
}

}  // namespace

wxBitmap gui_bitmap(int id) {
    wxMemoryDC dc;
    wxBitmap bmp;
    if (id == res_icon_main) {
        bmp = blank(32, 32, *wxWHITE, dc);
        draw_mark(dc, 0, 0, 32);
    } else if (id >= res_icon_anim_first && id < res_icon_anim_first + res_anim_frames) {
        // A ring of eight dots; the frame's own dot is the dark one.
        bmp = blank(32, 32, *wxWHITE, dc);
        int frame = id - res_icon_anim_first;
        dc.SetPen(*wxTRANSPARENT_PEN);
        for (int i = 0; i < res_anim_frames; ++i) {
            // Dot i sits i eighths of a turn clockwise from the top, 11 pixels from (16,16): i = 0
            // is at (16,5), i = 2 at (27,16).
            double angle = i * 2 * M_PI / res_anim_frames;
            int cx = 16 + static_cast<int>(std::lround(11 * std::sin(angle)));
            int cy = 16 - static_cast<int>(std::lround(11 * std::cos(angle)));
            dc.SetBrush(wxBrush(i == frame ? brand : brand_light));
            dc.DrawCircle(cx, cy, 4);
        }
    } else if (id == res_bmp_watermark) {
        bmp = blank(164, 314, brand, dc);
        dc.SetBrush(wxBrush(brand_light));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(0, 250, 164, 64);
        draw_mark(dc, 50, 100, 64, *wxWHITE);
    } else if (id == res_bmp_header) {
        bmp = blank(49, 49, *wxWHITE, dc);
        draw_mark(dc, 4, 4, 41);
    } else {
        return wxBitmap();
    }
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

wxIcon gui_icon(int id) {
    wxIcon icon;
    wxBitmap bmp = gui_bitmap(id);
    if (bmp.IsOk())
        icon.CopyFromBitmap(bmp);
    return icon;
}
