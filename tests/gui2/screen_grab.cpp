#include "gui2/screen_grab.hpp"

#include <wx/image.h>

#include <algorithm>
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

namespace {

// The process that made the window `window` (its _NET_WM_PID), 0 when it
// does not say.
long window_pid(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == 0)
        return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) != Success ||
        !data)
        return 0;
    const long pid =
        format == 32 && count == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : 0;
    XFree(data);
    return pid;
}

}  // namespace

bool save_window_of(long pid, const std::string& path) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    // The window may close while it is looked at: an error about it is no
    // reason to end the test program, as Xlib's own handler would.
    struct quiet_errors {
        static int ignore(Display*, XErrorEvent*) { return 0; }
        Display* display;
        int (*saved)(Display*, XErrorEvent*) = XSetErrorHandler(ignore);
        ~quiet_errors() {
            XSync(display, False);
            XSetErrorHandler(saved);
        }
    } quiet{display.get()};
    const Window root = DefaultRootWindow(display.get());
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display.get(), root, &root_back, &parent, &children, &count))
        return false;
    std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
    const int screen_width = DisplayWidth(display.get(), DefaultScreen(display.get()));
    const int screen_height = DisplayHeight(display.get(), DefaultScreen(display.get()));
    // Topmost first: the last child of the root is shown over the others.
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display.get(), children[i], &a) || a.map_state != IsViewable ||
            window_pid(display.get(), children[i]) != pid)
            continue;
        // The part on the screen, read from the root (always there).
        const int x = std::max(a.x, 0), y = std::max(a.y, 0);
        const int width = std::min(a.x + a.width, screen_width) - x;
        const int height = std::min(a.y + a.height, screen_height) - y;
        if (width <= 0 || height <= 0)
            continue;
        auto destroy = [](XImage* image) { XDestroyImage(image); };
        std::unique_ptr<XImage, decltype(destroy)> shot(
            XGetImage(display.get(), root, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap),
            destroy);
        if (!shot)
            continue;
        const unsigned long first = XGetPixel(shot.get(), 0, 0);
        bool drawn = false;
        for (int row = 0; row < height && !drawn; ++row)
            for (int col = 0; col < width && !drawn; ++col)
                drawn = XGetPixel(shot.get(), col, row) != first;
        if (drawn)
            return save_screen_area(path, x, y, width, height);
    }
    return false;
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
    return window_pid(display.get(), child) == ::getpid();
}

}  // namespace gui_test
