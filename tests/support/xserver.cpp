/*
 * Starts an X server as a child process for a test and gives the test ways to drive its pointer
 * and read its windows and pixels. The constructor forks, learns the display number through a pipe
 * and probes the display until a client gets in; the fixture then points DISPLAY at it and opens
 * its own connection. X requests take effect asynchronously, so the helpers that change or await
 * something poll through waitUntil rather than check once. Windows may vanish between being listed
 * and being asked about, which the fixture's error handler tolerates on its own connection.
 */
#include "support/xserver.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <thread>

namespace xtest {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the display number the server writes to -displayfd, up to its line feed.
int readDisplayNumber(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // The cast below truncates: with 0.4 ms left it gives 0, and poll would return at once and
        // spin. The added 1 makes it sleep instead.
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        char c = 0;
        // One byte at a time, because the digits may arrive in several writes; "1", "2" and a line
        // feed give 12.
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) {
            return -1;  // the server died before naming its display
        }
        if (c == '\n') {
            return text.empty() ? -1 : std::atoi(text.c_str());
        }
        text += c;
    }
    return -1;
}

// XQueryPointer returns False when the pointer is on another X screen, so equal coordinates on the
// wrong screen don't count.
bool pointerAt(Display* dpy, int screenNumber, int x, int y) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    const Bool same =
        XQueryPointer(dpy, RootWindow(dpy, screenNumber), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return same && rx == x && ry == y;
}

}  // namespace

// On each failure number_ ends at -1, which is what ok() tests, and error_ says why.
XServer::XServer(std::vector<std::string> screens, std::string binary,
                 std::vector<std::string> extraArgs, std::string parentDisplay) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // The child inherits the descriptor under the same number, so fds[1] can be passed as text.
    // Without -noreset the server would reset once its last client leaves, which the connection
    // probe below would already cause.
    std::vector<std::string> argv{binary,      "-displayfd", std::to_string(fds[1]),
                                  "-nolisten", "tcp",        "-noreset"};
    for (size_t i = 0; i < screens.size(); ++i) {
        // Xvfb takes a screen number before the size ("-screen 0 1920x1080x24"), the other server
        // only the size.
        if (binary == "Xvfb") {
            argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
        } else {
            argv.insert(argv.end(), {"-screen", screens[i]});
        }
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());

    pid_ = fork();
    if (pid_ == 0) {
        // The setting survives exec, so the server goes even if the test crashes and the
        // destructor never runs.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The display fd must survive exec; everything else is close-on-exec already.
        fcntl(fds[1], F_SETFD, 0);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        if (std::getenv("WISPEL_TEST_XLOG") == nullptr) {
            dup2(devnull, STDERR_FILENO);
        }
        // Set after the fork, so only the child sees the parent display; the test's own DISPLAY
        // stays as it was.
        if (!parentDisplay.empty()) {
            setenv("DISPLAY", parentDisplay.c_str(), 1);
        }
        // The pointers refer into argv's strings, which must stay unchanged until exec; the list
        // has to end in a null pointer.
        std::vector<char*> cargv;
        for (auto& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from
        // the test, and closes the pipe, so the parent reads end of file instead of waiting out
        // its 20 seconds.
        _exit(127);
    }
    // While the parent held its own write end open, read could never report end of file for a
    // server that died.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return;
    }
    number_ = readDisplayNumber(fds[0], std::chrono::seconds(20));
    close(fds[0]);
    if (number_ < 0) {
        error_ = binary + " did not start (is it installed?)";
        return;
    }
    // The server names its display once it listens; wait until a client really gets in.
    const std::string display = name();
    const bool accepts = waitUntil([&] {
        Display* d = XOpenDisplay(display.c_str());
        if (d != nullptr) {
            XCloseDisplay(d);
        }
        return d != nullptr;
    });
    if (!accepts) {
        error_ = binary + " does not accept connections";
        // Makes ok() false although a number was read; pid_ stays set, so the destructor still
        // ends the process.
        number_ = -1;
    }
}

XServer::~XServer() {
    if (pid_ > 0) {
        // The child isn't reaped before this point, so its pid can't have passed to another
        // process, even if the server exited long ago. waitpid then clears the zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// The condition runs at least once, even with a zero timeout, and once more after the deadline, so
// a test held up by a busy machine gets a last look. It isn't called again after it returns true,
// so a condition may consume what it finds.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() >= deadline) {
            return cond();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool movePointer(Display* dpy, int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XSync(dpy, False);
    return waitUntil([&] { return pointerAt(dpy, DefaultScreen(dpy), x, y); });
}

bool warpPointerToScreen(Display* dpy, int screenNumber, int x, int y) {
    // With no source window the move is unconditional, and x and y count from the destination
    // root's corner.
    XWarpPointer(dpy, None, RootWindow(dpy, screenNumber), 0, 0, 0, 0, x, y);
    XSync(dpy, False);
    return waitUntil([&] { return pointerAt(dpy, screenNumber, x, y); });
}

Window mapInvisibleCursorWindow(Display* dpy) {
    const int s = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, s);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from intercepting the map or resizing the window.
    attrs.override_redirect = True;
    const Window w = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(DisplayWidth(dpy, s)),
                                   static_cast<unsigned>(DisplayHeight(dpy, s)), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    const Pixmap blank = XCreatePixmap(dpy, w, 1, 1, 1);
    const GC gc = XCreateGC(dpy, blank, 0, nullptr);
    // A new pixmap has undefined contents, so its single bit is cleared explicitly. Used as the
    // cursor's mask, a 0 bit draws nothing, whatever the colour.
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, blank, gc, 0, 0, 1, 1);
    XFreeGC(dpy, gc);
    XColor black{};
    const Cursor invisible = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
    XDefineCursor(dpy, w, invisible);
    // The server keeps the cursor alive as long as the window uses it, so the ids can be freed
    // here.
    XFreeCursor(dpy, invisible);
    XFreePixmap(dpy, blank);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    waitUntil([&] {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy, w, &wa);
        return wa.map_state == IsViewable;
    });
    return w;
}

namespace {

// wispel's windows among the children of the root: override-redirect, carrying
// _NET_WM_BYPASS_COMPOSITOR; with `wholeScreen` the overlay (as large as the root), without it
// the others (the window of the marks that follow the pointer).
std::vector<Window> wispelWindows(Display* dpy, int screenNumber, bool wholeScreen) {
    const Atom bypass = XInternAtom(dpy, "_NET_WM_BYPASS_COMPOSITOR", False);
    const Window rootWindow = RootWindow(dpy, screenNumber);
    std::vector<Window> found;
    XWindowAttributes rootAttrs{};
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XGetWindowAttributes(dpy, rootWindow, &rootAttrs) ||
        XQueryTree(dpy, rootWindow, &root, &parent, &children, &n) == 0) {
        return found;
    }
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes wa{};
        int count = 0;
        Atom* props = nullptr;
        // The order matters: attributes are read before they are tested, and the property list is
        // fetched last, so no skipped window leaves a list to free. On a 1920x1080 root, a 1920x40
        // window counts as smaller, since both sides must reach the root's.
        if (!XGetWindowAttributes(dpy, children[i], &wa) || !wa.override_redirect ||
            (wa.width >= rootAttrs.width && wa.height >= rootAttrs.height) != wholeScreen ||
            (props = XListProperties(dpy, children[i], &count)) == nullptr) {
            continue;
        }
        if (std::find(props, props + count, bypass) != props + count) {
            found.push_back(children[i]);
        }
        XFree(props);
    }
    XFree(children);
    return found;
}

}  // namespace

// XQueryTree lists children from bottom to top, so with several matches this is the lowest in the
// stack.
Window findOverlay(Display* dpy, int screenNumber) {
    const std::vector<Window> w = wispelWindows(dpy, screenNumber, true);
    return w.empty() ? 0 : w.front();
}

Window findFollower(Display* dpy, int screenNumber) {
    const std::vector<Window> w = wispelWindows(dpy, screenNumber, false);
    return w.empty() ? 0 : w.front();
}

bool wispelShowsNothing(Display* dpy, int screenNumber) {
    for (const bool whole : {true, false}) {
        for (const Window w : wispelWindows(dpy, screenNumber, whole)) {
            if (!overlayShowsNothing(dpy, w)) {
                return false;
            }
        }
    }
    return true;
}

bool overlayShowsNothing(Display* dpy, Window w) {
    XWindowAttributes wa{};
    // A window that has gone counts as showing nothing, just like an unmapped one.
    if (!XGetWindowAttributes(dpy, w, &wa) || wa.map_state == IsUnmapped) {
        return true;
    }
    if (wa.depth == 32) {
        XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(wa.width),
                                static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
        // Contents that can't be read are not taken as empty.
        if (img == nullptr) {
            return false;
        }
        bool clear = true;
        for (int y = 0; y < img->height && clear; ++y) {
            // Rows are stepped by bytes_per_line, which may include padding. The whole 32-bit
            // value must be 0, colour bits as well as alpha.
            const auto* row =
                reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
            clear = std::all_of(row, row + img->width, [](uint32_t p) { return p == 0; });
        }
        XDestroyImage(img);
        return clear;
    }
    // A window without a shape of its own reports one rectangle, its full area, so a count of 0
    // means the shape was set to empty.
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
    if (rects != nullptr) {
        XFree(rects);
    }
    return count == 0;
}

Window waitForOverlay(Display* dpy, int screenNumber) {
    Window w = 0;
    waitUntil([&] { return (w = findOverlay(dpy, screenNumber)) != 0; });
    return w;
}

// A match is removed from the queue, so a second call waits for a further event; events of other
// types or windows stay queued. `out` is written only on success.
bool waitForEvent(Display* dpy, Window w, int type, XEvent* out,
                  std::chrono::milliseconds timeout) {
    XEvent ev;
    const bool got =
        waitUntil([&] { return XCheckTypedWindowEvent(dpy, w, type, &ev) == True; }, timeout);
    if (got && out != nullptr) {
        *out = ev;
    }
    return got;
}

std::vector<double> pixelDistances(Display* dpy, unsigned long pixel, int cx, int cy, int reach) {
    std::vector<double> distances;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), cx - reach, cy - reach,
                            static_cast<unsigned>(2 * reach), static_cast<unsigned>(2 * reach),
                            AllPlanes, ZPixmap);
    if (img == nullptr) {
        return distances;
    }
    for (int y = 0; y < 2 * reach; ++y) {
        for (int x = 0; x < 2 * reach; ++x) {
            if (XGetPixel(img, x, y) == pixel) {
                // The half moves from a pixel's corner to its centre. With reach 5, column 0 lies
                // at -4.5 and column 9 at 4.5, so the smallest possible distance is hypot(0.5,
                // 0.5), about 0.71.
                distances.push_back(std::hypot(x - reach + 0.5, y - reach + 0.5));
            }
        }
    }
    XDestroyImage(img);
    return distances;
}

// Here (cx, cy) is a pixel, not a corner, so the square has an odd side with that pixel at index
// `reach`. For radius 10 the image is 25x25, and at 45 degrees the offset 7.07 rounds to 7, giving
// pixel (19, 19). Up to radius 57 the one-degree steps are shorter than a pixel; on larger rings
// some pixels between them aren't looked at.
bool ringUnbroken(Display* dpy, unsigned long pixel, int cx, int cy, int radius) {
    const int reach = radius + 2;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), cx - reach, cy - reach,
                            static_cast<unsigned>(2 * reach + 1),
                            static_cast<unsigned>(2 * reach + 1), AllPlanes, ZPixmap);
    if (img == nullptr) {
        return false;
    }
    bool unbroken = true;
    for (int degree = 0; degree < 360 && unbroken; ++degree) {
        const double a = degree * std::numbers::pi / 180.0;
        const int x = reach + static_cast<int>(std::lround(radius * std::cos(a)));
        const int y = reach + static_cast<int>(std::lround(radius * std::sin(a)));
        unbroken = XGetPixel(img, x, y) == pixel;
    }
    XDestroyImage(img);
    return unbroken;
}

}  // namespace xtest

namespace {

// The test's connection walks windows of other clients, which may go at any moment (wispel's
// own short-lived windows among them): asking about one that went is no fault of the test.
// Every other error goes on to the handler there was.
int (*previousHandler)(Display*, XErrorEvent*) = nullptr;
// Null outside a running test, so that every error is then passed on.
Display* testDisplay = nullptr;

// Returning lets Xlib carry on, and the call that asked reports failure to its caller; Xlib's
// default handler would end the process.
int ignoreVanishedWindows(Display* d, XErrorEvent* e) {
    if (d == testDisplay && e->error_code == BadWindow) {
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(d, e) : 0;
}

}  // namespace

void XServerTest::SetUp() {
    server = std::make_unique<xtest::XServer>(screens(), "Xvfb", serverArgs());
    ASSERT_TRUE(server->ok()) << server->error();
    // Must precede XOpenDisplay(nullptr), which takes the display's name from this variable.
    setenv("DISPLAY", server->name().c_str(), 1);
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    testDisplay = dpy;
    previousHandler = XSetErrorHandler(ignoreVanishedWindows);
}

// Also runs when SetUp stopped early: previousHandler may then be null, which selects Xlib's
// default handler, and dpy may be null too. The connection is closed before the server is killed,
// because Xlib ends the process when it finds a connection broken.
void XServerTest::TearDown() {
    XSetErrorHandler(previousHandler);
    testDisplay = nullptr;
    if (dpy != nullptr) {
        XCloseDisplay(dpy);
        dpy = nullptr;
    }
    server.reset();
    unsetenv("DISPLAY");
}
