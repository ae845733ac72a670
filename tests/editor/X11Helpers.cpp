/*
 * Finds another process's window on the X server, reads its pixels and asks it to close. The
 * functions that talk to the server share one connection through DisplayHandle and give up quietly
 * when none could be opened. findWindow supplies the id that readPixel and requestClose take. The
 * window can vanish between those calls, and Xlib's default error handler would then end the test
 * process, which ignoreProtocolErrors prevents.
 */
#include "X11Helpers.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <functional>

namespace osmerin::test::x11
{
namespace
{
int ignoreError(Display*, XErrorEvent*)
{
    // Xlib ignores this result; returning at all is what keeps the process running.
    return 0;
}

// One connection for the whole test process, never closed: a bare X server
// resets, forgetting every atom, when its last client disconnects.
struct DisplayHandle
{
    DisplayHandle()
    {
        // Opened on first use. A failed open is kept too, so later handles are null as well and
        // callers must test for it.
        static Display* const shared = XOpenDisplay(nullptr);
        display = shared;
    }
    Display* display;
};

// WM_NAME as bytes, whatever its encoding (JUCE writes UTF8_STRING, which
// XFetchName does not return).
std::string windowName(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length is in 32-bit units, so this reads up to 4096 bytes; format 8 makes count a number
    // of bytes.
    if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success
        && data != nullptr && format == 8)
        name.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return name;
}

long windowPid(Display* display, Window window)
{
    // True means look up without creating: if the atom does not exist, no window can carry the
    // property.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Xlib hands out format 32 data as C longs, even where long has 64 bits, hence the cast to
    // unsigned long.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success
        && data != nullptr && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    return pid;
}
} // namespace

void ignoreProtocolErrors()
{
    XSetErrorHandler(ignoreError);
}

void createWindowManagerAtoms()
{
    DisplayHandle handle;
    if (handle.display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                              "WM_CHANGE_STATE" })
        XInternAtom(handle.display, name, False);
    XSync(handle.display, False);
}

WindowInfo findWindow(const std::string& name, int processId)
{
    DisplayHandle handle;
    WindowInfo found;
    if (handle.display == nullptr)
        return found;

    Window root = DefaultRootWindow(handle.display), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(handle.display, root, &root, &parent, &children, &count) == 0)
        return found;

    // Only direct children of the root are searched, so a window reparented into a window
    // manager's frame is not found.
    for (unsigned int i = 0; i < count && found.id == 0; ++i)
    {
        if (windowName(handle.display, children[i]) != name || windowPid(handle.display, children[i]) != processId)
            continue;
        XWindowAttributes attributes;
        // Zero means the window has gone since it was listed; id then stays 0 and the search goes
        // on.
        if (XGetWindowAttributes(handle.display, children[i], &attributes) != 0)
        {
            found.id = children[i];
            found.width = attributes.width;
            found.height = attributes.height;
            found.viewable = attributes.map_state == IsViewable;
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

bool readPixel(unsigned long windowId, int x, int y, unsigned int& rgb)
{
    DisplayHandle handle;
    if (handle.display == nullptr)
        return false;
    XImage* image = XGetImage(handle.display, windowId, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    // Drops the byte above the colour: 0xff131211 becomes 0x131211.
    rgb = static_cast<unsigned int>(XGetPixel(image, 0, 0)) & 0xffffffu;
    XDestroyImage(image);
    return true;
}

bool requestClose(unsigned long windowId)
{
    DisplayHandle handle;
    if (handle.display == nullptr)
        return false;

    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom(handle.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(handle.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. Success means
    // it was sent, not that the window will close.
    const bool sent = XSendEvent(handle.display, windowId, False, NoEventMask, &event) != 0;
    // Without this the request could stay in the output buffer, as nothing after it waits for the
    // server.
    XFlush(handle.display);
    return sent;
}

} // namespace osmerin::test::x11
