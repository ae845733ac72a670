#pragma once

#include <string>

// Plain X11 calls for the editor tests, kept apart from JUCE's headers (the
// Xlib macros clash with them).
namespace osmerin::test::x11
{

// Lets a failed X request pass, as JUCE's own handler does in an
// application; the tests are not an application, so JUCE installs none.
void ignoreProtocolErrors();

// Creates the window-manager atoms (WM_PROTOCOLS, WM_DELETE_WINDOW, ...)
// that a bare X server lacks until a window manager runs: JUCE looks them up
// once at start-up and ignores close requests without them.
void createWindowManagerAtoms();

struct WindowInfo
{
    unsigned long id = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// The first top-level window of the process with this id whose name is
// exactly the given one; id 0 when there is none.
WindowInfo findWindow(const std::string& name, int processId);

// The RGB of one pixel of a window's contents; false when it cannot be read.
bool readPixel(unsigned long windowId, int x, int y, unsigned int& rgb);

// Asks a window to close the way a window manager does (WM_DELETE_WINDOW).
bool requestClose(unsigned long windowId);

} // namespace osmerin::test::x11
