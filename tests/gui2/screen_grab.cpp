#include "gui2/screen_grab.hpp"

#include <wx/image.h>

#include <memory>

// After wx: Xlib defines macros (None, Bool, Status) that wx's headers use
// as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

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

bool pointer_over_own_window() {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &root_x,
                       &root_y, &x, &y, &mask) ||
        child == 0)
        return false;
    const Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", True);
    if (pid_atom == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display.get(), child, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) != Success ||
        !data)
        return false;
    const bool own = format == 32 && count == 1 &&
                     static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == ::getpid();
    XFree(data);
    return own;
}

}  // namespace gui_test
