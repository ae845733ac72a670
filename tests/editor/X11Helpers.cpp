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
    return 0;
}

struct DisplayHandle
{
    DisplayHandle() : display(XOpenDisplay(nullptr)) {}
    ~DisplayHandle()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display;
};

long windowPid(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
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

    for (unsigned int i = 0; i < count && found.id == 0; ++i)
    {
        char* windowName = nullptr;
        if (XFetchName(handle.display, children[i], &windowName) != 0 && windowName != nullptr)
        {
            if (name == windowName && windowPid(handle.display, children[i]) == processId)
            {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(handle.display, children[i], &attributes) != 0)
                {
                    found.id = children[i];
                    found.width = attributes.width;
                    found.height = attributes.height;
                    found.viewable = attributes.map_state == IsViewable;
                }
            }
            XFree(windowName);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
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
    const bool sent = XSendEvent(handle.display, windowId, False, NoEventMask, &event) != 0;
    XFlush(handle.display);
    return sent;
}

} // namespace osmerin::test::x11
