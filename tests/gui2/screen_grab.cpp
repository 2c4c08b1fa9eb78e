#include "gui2/screen_grab.hpp"

#include <wx/image.h>

#include <memory>

// After wx: Xlib defines macros (None, Bool, Status) that wx's headers use
// as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gui_test {

bool save_screen_area(const std::string& path, int x, int y, int width, int height) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display || width <= 0 || height <= 0)
        return false;
    // A window's image holds what its children show; the root's, the screen.
    // XDestroyImage is a macro: no function to point at.
    auto destroy = [](XImage* image) { XDestroyImage(image); };
    std::unique_ptr<XImage, decltype(destroy)> shot(
        XGetImage(display.get(), DefaultRootWindow(display.get()), x, y,
                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap),
        destroy);
    if (!shot)
        return false;
    wxImage image(width, height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const unsigned long pixel = XGetPixel(shot.get(), col, row);
            image.SetRGB(col, row, static_cast<unsigned char>((pixel & shot->red_mask) >> 16),
                         static_cast<unsigned char>((pixel & shot->green_mask) >> 8),
                         static_cast<unsigned char>(pixel & shot->blue_mask));
        }
    }
    return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

}  // namespace gui_test
