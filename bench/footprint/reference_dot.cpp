// The yardstick the footprint harness sets wispel beside: a solid dot that follows the pointer
// the way event-driven pointer highlighters do it. A small shaped override-redirect window,
// its shape a disc set once, its input shape empty; it sleeps on its connection until XInput 2
// reports raw motion on the root, then asks where the pointer is and moves the window there:
// one query and one configure request per batch of motion events.
//
//   reference_dot [--radius R]
//
// Runs until it is killed or its connection closes. Written for the measurement only: it has
// no options beyond the dot's radius (15 px, the size of wispel's click ring, by default).

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void dotFail(const char* message) {
    std::fprintf(stderr, "reference_dot: %s\n", message);
    std::exit(1);
}

int parseRadius(int argc, char** argv) {
    int radius = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--radius") == 0 && i + 1 < argc) {
            radius = std::atoi(argv[++i]);
        } else {
            dotFail("usage: reference_dot [--radius R]");
        }
    }
    if (radius < 1 || radius > 1000) {
        dotFail("--radius wants 1 to 1000");
    }
    return radius;
}

// The disc of `radius` as a depth-1 mask, set once as the window's bounding shape.
void shapeDisc(Display* dpy, Window win, int radius) {
    const unsigned size = static_cast<unsigned>(2 * radius + 1);
    const Pixmap mask = XCreatePixmap(dpy, win, size, size, 1);
    const GC gc = XCreateGC(dpy, mask, 0, nullptr);
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, mask, gc, 0, 0, size, size);
    XSetForeground(dpy, gc, 1);
    XFillArc(dpy, mask, gc, 0, 0, size, size, 0, 360 * 64);
    XShapeCombineMask(dpy, win, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, mask);
}

Window makeDot(Display* dpy, int radius) {
    const int screen = DefaultScreen(dpy);
    const unsigned size = static_cast<unsigned>(2 * radius + 1);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0xff4040;
    const Window win =
        XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, size, size, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    shapeDisc(dpy, win, radius);
    // Clicks go through to whatever lies below.
    XShapeCombineRectangles(dpy, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapRaised(dpy, win);
    return win;
}

void selectRawMotion(Display* dpy) {
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
        dotFail("the X server has no XInput 2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int radius = parseRadius(argc, argv);
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        dotFail("cannot open the display");
    }
    const Window dot = makeDot(dpy, radius);
    selectRawMotion(dpy);
    XFlush(dpy);
    int lastX = -1, lastY = -1;
    while (true) {
        // Blocks until motion; the batch queued by then is one move.
        XEvent ev;
        XNextEvent(dpy, &ev);
        while (XPending(dpy) > 0) {
            XNextEvent(dpy, &ev);
        }
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned buttons = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &rootReturn, &child, &x, &y, &wx, &wy, &buttons);
        if (x != lastX || y != lastY) {
            XMoveWindow(dpy, dot, x - radius, y - radius);
            XFlush(dpy);
            lastX = x;
            lastY = y;
        }
    }
}
