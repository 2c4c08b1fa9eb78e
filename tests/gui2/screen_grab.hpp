#pragma once
// The screen as the X server shows it, windows of every client and popups
// included (a GTK drop-down list is a window of its own that no wx window
// holds).

#include <string>

namespace gui_test {

// Saves the rectangle (x, y, width, height) of the display's screen as a
// PNG at `path`; false when the display or the image cannot be read.
bool save_screen_area(const std::string& path, int x, int y, int width, int height);

}  // namespace gui_test
