#pragma once
// The screen as the X server shows it, windows of every client and popups
// included (a GTK drop-down list is a window of its own that no wx window
// holds), and whose window the pointer is over: test programs that run at
// the same time share the display.

#include <string>

namespace gui_test {

// Saves the rectangle (x, y, width, height) of the display's screen as a
// PNG at `path`; false when the display or the image cannot be read.
bool save_screen_area(const std::string& path, int x, int y, int width, int height);

// The top-level window under the pointer is one of this process's (by its
// _NET_WM_PID); false when it is another program's, or none.
bool pointer_over_own_window();

// Saves a PNG at `path` of a top-level window of the process `pid` (by its
// _NET_WM_PID) that is shown on the screen, once something is drawn in it
// (more than one colour); false while it has none so drawn.
bool save_window_of(long pid, const std::string& path);

}  // namespace gui_test
