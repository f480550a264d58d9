#include "support/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>

namespace xtest {

namespace {

constexpr std::chrono::milliseconds kStartTimeout(10000);

// The first element of the 32-bit property `name` of `w`, or 0 when it has none.
unsigned long firstLong(Display* dpy, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(dpy, name, False);
    unsigned long value = 0;
    if (XGetWindowProperty(dpy, w, property, 0, 1, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && n == 1) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

// openbox sets the check on the root last, on a window of its own that carries it too.
bool windowManagerReady(Display* dpy) {
    const Window check =
        firstLong(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check != 0 && firstLong(dpy, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
}

unsigned long cornerPixel(Display* dpy) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

// picom owns the selection before it paints its first frame. With no root pixmap set it paints
// the desktop grey where the server showed the root's black background: the corner changing
// tells that the screen is picom's picture.
bool compositorReady(Display* dpy, unsigned long bare) {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != 0 &&
           cornerPixel(dpy) != bare;
}

// Starts `argv` and waits until `ready` holds; null when the program ends or time runs out.
std::unique_ptr<Background> startUntil(const std::vector<std::string>& argv,
                                       const std::string& display,
                                       const std::function<bool()>& ready) {
    auto run = std::make_unique<Background>(argv, display);
    const bool up = waitUntil([&] { return ready() || !run->running(); }, kStartTimeout);
    if (!up || !ready()) {
        ADD_FAILURE() << argv[0] << " did not start: " << run->err();
        return nullptr;
    }
    return run;
}

Window parentOf(Display* dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) {
        return 0;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent;
}

bool isViewable(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state == IsViewable;
}

// A map request sent right after openbox names itself can go unanswered. A probe window, its
// map asked for again until openbox frames it, tells that openbox manages windows; it is gone
// before the test maps its own, which are then mapped once.
bool framesWindows(Display* dpy) {
    const Window root = DefaultRootWindow(dpy);
    const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
    int polls = 0;
    const bool framed = waitUntil(
        [&] {
            if (parentOf(dpy, probe) != root) {
                return true;
            }
            if (polls++ % 100 == 0) {
                XMapWindow(dpy, probe);
                XSync(dpy, False);
            }
            return false;
        },
        kStartTimeout);
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return framed;
}

}  // namespace

std::unique_ptr<Background> startWindowManager(Display* dpy, const std::string& display) {
    // The system's own configuration, so a developer's ~/.config/openbox does not change it.
    auto run = startUntil({"openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"},
                          display, [&] { return windowManagerReady(dpy); });
    if (run != nullptr && !framesWindows(dpy)) {
        ADD_FAILURE() << "openbox does not frame windows: " << run->err();
        return nullptr;
    }
    return run;
}

std::unique_ptr<Background> startCompositor(Display* dpy, const std::string& display) {
    const std::vector<std::string> argv{"picom",    "--backend", "xrender",  "--shadow",
                                        "--fading", "--config",  "/dev/null"};
    const Window root = DefaultRootWindow(dpy);
    XSetWindowBackground(dpy, root, BlackPixel(dpy, DefaultScreen(dpy)));
    XClearWindow(dpy, root);
    const unsigned long bare = cornerPixel(dpy);
    return startUntil(argv, display, [&] { return compositorReady(dpy, bare); });
}

Window mapManagedWindow(Display* dpy, int x, int y, unsigned w, unsigned h, unsigned long pixel) {
    const Window root = DefaultRootWindow(dpy);
    const Window win = XCreateSimpleWindow(dpy, root, x, y, w, h, 0, 0, pixel);
    // A user-given position, so the window manager places it there rather than where it likes.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(w);
    hints.height = static_cast<int>(h);
    XSetWMNormalHints(dpy, win, &hints);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    const bool framed =
        waitUntil([&] { return parentOf(dpy, win) != root && isViewable(dpy, win); });
    return framed ? win : 0;
}

Window topLevelOf(Display* dpy, Window w) {
    const Window root = DefaultRootWindow(dpy);
    for (Window parent = parentOf(dpy, w); parent != 0 && parent != root;
         parent = parentOf(dpy, w)) {
        w = parent;
    }
    return w;
}

Window topViewable(Display* dpy) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) {
        return 0;
    }
    Window top = 0;
    for (unsigned i = n; i > 0 && top == 0; --i) {
        top = isViewable(dpy, children[i - 1]) ? children[i - 1] : 0;
    }
    XFree(children);
    return top;
}

void sendWmMessage(Display* dpy, Window w, const char* type, long d0, long d1, long d2, long d3) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = d0;
    ev.xclient.data.l[1] = d1;
    ev.xclient.data.l[2] = d2;
    ev.xclient.data.l[3] = d3;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, False);
}

bool hasAtom(Display* dpy, Window w, const char* name, const char* value) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(dpy, name, False);
    const Atom wanted = XInternAtom(dpy, value, False);
    bool found = false;
    if (XGetWindowProperty(dpy, w, property, 0, 64, False, XA_ATOM, &actual, &format, &n, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            found = found || atoms[i] == wanted;
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

}  // namespace xtest

void DesktopTest::SetUp() {
    XServerTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    windowManager = xtest::startWindowManager(dpy, server->name());
    ASSERT_NE(windowManager, nullptr);
    compositor = xtest::startCompositor(dpy, server->name());
    ASSERT_NE(compositor, nullptr);
}

void DesktopTest::TearDown() {
    compositor.reset();
    windowManager.reset();
    XServerTest::TearDown();
}
