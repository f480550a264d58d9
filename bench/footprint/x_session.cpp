/*
 * Starts private X servers, wispel and picom, moves the pointer through XTEST and times wispel's
 * frames by the X events they cause. A server start yields a display name, serverConnectForXTest
 * opens it, and watchStart finds the overlay and selects its events. watchDrain turns those events
 * into the counters and flags of the shared Watch, which the waiting functions then judge, so
 * watchStart has to come before them and the flags are as fresh as the last drain. Waits have a
 * time limit; a missed one ends the run through `fail` or is returned as false.
 */
#include "x_session.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "children.h"
#include "clock.h"

namespace {

// A missing property still returns Success, with type None, so both are tested. At most one 32-bit
// unit is fetched, since its presence is all that counts.
bool windowHasProperty(Display* dpy, Window w, Atom prop) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int r = XGetWindowProperty(dpy, w, prop, 0, 1, False, AnyPropertyType, &type, &format, &n,
                                     &after, &data);
    if (data != nullptr) {
        XFree(data);
    }
    return r == Success && type != None;
}

// Starts the X server `argv` (its program first) with DISPLAY `parent` (unless empty), gives
// it -displayfd and waits for the display number it writes there; fails after 20 s.
Server serverStartWithDisplayFd(std::vector<std::string> argv, const std::string& parent) {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started later; the write end is handed to
    // childSpawn by number for this server.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe failed");
    }
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    Server s;
    s.pid = childSpawn(argv, parent, false, fds[1]);
    // With this copy left open, a server that dies early would give no end of file below, and the
    // loop would sit out the full 20 s.
    close(fds[1]);
    std::string text;
    const double deadline = nowMs() + 20000.0;
    while (nowMs() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short slices let the deadline be checked while the server is silent; an interrupted poll
        // is simply tried again.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        // Ends at the newline, at end of file or on a read error. The bytes "99\n" leave "99",
        // which becomes the display name ":99".
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        text += c;
    }
    close(fds[0]);
    if (text.empty()) {
        fail(argv[0] + " did not start within 20 s (is its package installed?)");
    }
    s.name = ":" + text;
    return s;
}

// Reading the root takes in the windows that lie over it, so the pixel is what the screen shows
// there, a compositor's picture included.
unsigned long cornerPixel(Display* dpy) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) {
        fail("cannot read the screen's corner pixel");
    }
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

// True when a bounding shape shows nothing: it covers no pixel. An unshaped window reports its
// full size, so `shaped` false is a window that shows whole.
bool shapeShowsNothing(bool shaped, unsigned width, unsigned height) {
    return shaped && (width == 0 || height == 0);
}

std::string sizeSpec(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

Server serverStart(int width, int height, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv{
        "Xvfb", "-nolisten", "tcp", "-noreset", "-screen", "0", sizeSpec(width, height) + "x24"};
    // The size argument above has the form 1920x1080x24, the last number being the depth; extra
    // arguments follow the fixed ones.
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return serverStartWithDisplayFd(argv, "");
}

// Xephyr is itself a client of `outer` and draws its screen in a window there, so it gets that
// server's name as its DISPLAY.
Server serverStartNested(const Server& outer, int width, int height) {
    return serverStartWithDisplayFd({"Xephyr", "-nolisten", "tcp", "-noreset", "-resizeable",
                                     "-screen", sizeSpec(width, height)},
                                    outer.name);
}

// A refused connection is tried again every 10 ms until the deadline. The caller owns the returned
// connection.
Display* serverConnect(const Server& s) {
    const double deadline = nowMs() + 10000.0;
    while (nowMs() < deadline) {
        if (Display* d = XOpenDisplay(s.name.c_str())) {
            return d;
        }
        sleepUntilMs(nowMs() + 10.0);
    }
    fail("cannot connect to the private X server " + s.name);
}

namespace {

// The observer walks the root's children, which come and go (wispel's own short-lived
// windows among them): asking about one that went is no failure. Other errors end the run
// as Xlib's own handler does.
int (*xlibHandler)(Display*, XErrorEvent*) = nullptr;
int ignoreVanishedWindows(Display* d, XErrorEvent* e) {
    return e->error_code == BadWindow ? 0 : xlibHandler(d, e);
}

}  // namespace

Display* serverConnectForXTest(const Server& server) {
    Display* dpy = serverConnect(server);
    // The handler is shared by the whole process and installed once: a second install would save
    // ignoreVanishedWindows as the earlier handler, and any other error would then call itself
    // without end.
    if (xlibHandler == nullptr) {
        xlibHandler = XSetErrorHandler(ignoreVanishedWindows);
    }
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        fail("the X server has no XTEST extension");
    }
    return dpy;
}

pid_t wispelStart(const Options& o, const Server& s) {
    std::vector<std::string> argv{o.wispel};
    argv.insert(argv.end(), o.wispelArgs.begin(), o.wispelArgs.end());
    return childSpawn(argv, s.name, true);
}

pid_t picomStart(Display* dpy, const Server& s) {
    // picom owns the selection before it paints its first frame. With no root pixmap it paints
    // the desktop grey where the server showed the black background: the corner changing tells
    // that the screen is picom's picture, so no phase measures its start-up.
    const Window root = DefaultRootWindow(dpy);
    XSetWindowBackground(dpy, root, BlackPixel(dpy, DefaultScreen(dpy)));
    // Setting the background paints nothing by itself; this clear does, so the corner has its bare
    // colour before it is sampled.
    XClearWindow(dpy, root);
    XSync(dpy, False);
    const unsigned long bare = cornerPixel(dpy);
    const pid_t pid = childSpawn(
        {"picom", "--backend", "xrender", "--shadow", "--fading", "--config", "/dev/null"}, s.name,
        false);
    // A compositor claims one selection per screen, _NET_WM_CM_S0 for screen 0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    const Atom selection = XInternAtom(dpy, name.c_str(), False);
    const double deadline = nowMs() + 10000.0;
    while (XGetSelectionOwner(dpy, selection) == None || cornerPixel(dpy) == bare) {
        if (!childAlive(pid)) {
            fail("picom exited before it composited (is its package installed?)");
        }
        if (nowMs() > deadline) {
            fail("picom did not composite within 10 s");
        }
        sleepUntilMs(nowMs() + 10.0);
    }
    return pid;
}

// x goes through one sine period while y goes through two, so the curve crosses its centre
// halfway. At i = 512, t is pi/4: x is about 0.707 half widths off the centre and y a full half
// height. The last point meets the first, so wrapping causes no jump. `along` starts at 0 and
// never falls, which the search in pathAt needs.
Path pathFigureEight(double cx, double cy, double halfWidth, double halfHeight) {
    Path p;
    const int n = 4096;
    for (int i = 0; i <= n; ++i) {
        const double t = 2.0 * std::numbers::pi * i / n;
        p.x.push_back(cx + halfWidth * std::sin(t));
        p.y.push_back(cy + halfHeight * std::sin(2.0 * t));
        p.along.push_back(
            i == 0 ? 0.0 : p.along.back() + std::hypot(p.x[i] - p.x[i - 1], p.y[i] - p.y[i - 1]));
    }
    p.total = p.along.back();
    return p;
}

void pathAt(const Path& p, double s, int* x, int* y) {
    // Distances past the end wrap round, so callers may let `s` grow without limit. The path needs
    // a length above 0.
    s = std::fmod(s, p.total);
    const auto it = std::upper_bound(p.along.begin(), p.along.end(), s);
    // The index is the far end of the segment holding `s`, at least 1 so that i - 1 exists. With
    // `along` 0, 10, 30 and s = 45, fmod leaves 15, i is 2 and the fraction below is (15 - 10) /
    // 20 = 0.25.
    const size_t i =
        std::clamp<size_t>(static_cast<size_t>(it - p.along.begin()), 1, p.along.size() - 1);
    const double seg = p.along[i] - p.along[i - 1];
    // Two equal neighbouring points would otherwise divide by zero.
    const double f = seg > 0 ? (s - p.along[i - 1]) / seg : 0.0;
    *x = static_cast<int>(std::lround(p.x[i - 1] + (p.x[i] - p.x[i - 1]) * f));
    *y = static_cast<int>(std::lround(p.y[i - 1] + (p.y[i] - p.y[i - 1]) * f));
}

namespace {

// The first of wispel's windows (override-redirect, with _NET_WM_BYPASS_COMPOSITOR) that covers
// the screen, or with `wholeScreen` false the first that does not.
Window wispelWindowFind(Display* dpy, bool wholeScreen) {
    const Atom bypass = XInternAtom(dpy, "_NET_WM_BYPASS_COMPOSITOR", False);
    int screenW = 0, screenH = 0;
    // Asked for on each search, because the nested server is started resizeable and its size may
    // have changed.
    rootSize(dpy, &screenW, &screenH);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) {
        return 0;
    }
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        XWindowAttributes wa{};
        // A window may vanish after the listing; its attributes then fail and the loop goes on.
        // The property comes last, so its round trip is spent just on windows that pass the
        // cheaper tests.
        if (XGetWindowAttributes(dpy, children[i], &wa) != 0 && wa.override_redirect &&
            (wa.width >= screenW && wa.height >= screenH) == wholeScreen &&
            windowHasProperty(dpy, children[i], bypass)) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

Window overlayFind(Display* dpy) {
    return wispelWindowFind(dpy, true);
}

// Tells whether the smaller window is on screen with a shape that is not empty. A newly found
// window is also subscribed to, so that watchDrain can count its changes; the same window is not
// subscribed to twice.
bool watchFollower(Watch* w) {
    const Window found = wispelWindowFind(w->dpy, false);
    if (found != 0 && found != w->follower) {
        XShapeSelectInput(w->dpy, found, ShapeNotifyMask);
        XSelectInput(w->dpy, found, StructureNotifyMask);
        w->follower = found;
    }
    XWindowAttributes wa{};
    if (found == 0 || XGetWindowAttributes(w->dpy, found, &wa) == 0 || wa.map_state != IsViewable) {
        return false;
    }
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(w->dpy, found, ShapeBounding, &count, &ordering);
    if (rects != nullptr) {
        XFree(rects);
    }
    return count > 0;
}

// Called inside the waiting loops, so that a wispel that died is reported with its exit status or
// signal and not as a timeout.
void wispelCheckAlive(const Watch& w) {
    int status = 0;
    if (!childAlive(w.wispel, &status)) {
        std::string how = WIFEXITED(status)
                              ? "exited with status " + std::to_string(WEXITSTATUS(status))
                              : "was killed by signal " + std::to_string(WTERMSIG(status));
        fail("wispel " + how + " during the run");
    }
}

void watchStart(Watch* w) {
    int errorBase = 0;
    if (!XShapeQueryExtension(w->dpy, &w->shapeEvent, &errorBase)) {
        fail("the X server has no SHAPE extension");
    }
    // The server assigns extension event numbers at run time; the query rewrites the base on each
    // call, so adding the offset again is right.
    w->shapeEvent += ShapeNotify;
    w->damage = 0;  // a damage object goes with the window it watched
    const double deadline = nowMs() + 10000.0;
    while ((w->overlay = overlayFind(w->dpy)) == 0) {
        wispelCheckAlive(*w);
        if (nowMs() > deadline) {
            fail("wispel's overlay window did not appear within 10 s");
        }
        sleepUntilMs(nowMs() + 10.0);
    }
    // Selected before the state is read below: a change in between then arrives as an event and is
    // not lost.
    XShapeSelectInput(w->dpy, w->overlay, ShapeNotifyMask);
    XSelectInput(w->dpy, w->overlay, StructureNotifyMask);
    XWindowAttributes wa{};
    XGetWindowAttributes(w->dpy, w->overlay, &wa);
    w->mapped = wa.map_state != IsUnmapped;
    w->depth = wa.depth;
    if (w->depth == 32) {
        // Its shape is the whole window and never changes: its frames show as damage, and
        // its last frame leaves every pixel transparent.
        int damageError = 0;
        if (!XDamageQueryExtension(w->dpy, &w->damageEvent, &damageError)) {
            fail("the X server has no DAMAGE extension");
        }
        w->damageEvent += XDamageNotify;
        // Reports once when the damage goes from empty to not empty, then stays silent until
        // watchDrain subtracts it.
        w->damage = XDamageCreate(w->dpy, w->overlay, XDamageReportNonEmpty);
        // watchDrain leaves this flag alone while a damage object exists, so for this overlay rest
        // means just that no frame came for the quiet time.
        w->lastShapeEmpty = true;
        XSync(w->dpy, False);
        return;
    }
    // Under a compositor the overlay is mapped from the start, hidden by its empty shape.
    Bool boundingShaped = False, clipShaped = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned int width = 0, height = 0, cw = 0, ch = 0;
    XShapeQueryExtents(w->dpy, w->overlay, &boundingShaped, &x, &y, &width, &height, &clipShaped,
                       &cx, &cy, &cw, &ch);
    w->lastShapeEmpty = shapeShowsNothing(boundingShaped != False, width, height);
    XSync(w->dpy, False);
}

void watchAwaitArgbOverlay(Watch* w, const Path& path, double* s) {
    const double deadline = nowMs() + 15000.0;
    while (w->depth != 32) {
        if (nowMs() > deadline) {
            fail("no ARGB overlay under the compositor within 15 s");
        }
        watchIdle(w, 500.0);
        // A burst of about 75 px (1500 px/s for 0.05 s) makes wispel draw; `s` carries on, so the
        // next burst continues along the path.
        moveAlong(w, path, s, 1500.0, 0.05);
        if (!watchUntilRest(w, 200.0, 5000.0)) {
            fail("the trail did not go away within 5 s while waiting for the ARGB overlay");
        }
        // Looks the overlay up afresh, since a replacement has another window id, and reads its
        // depth for the loop's test.
        watchStart(w);
    }
}

// Handles what has arrived without blocking and returns the time of the first frame among it, or
// -1 for none. Times are taken when an event is read here, so they are as exact as the calls are
// frequent.
double watchDrain(Watch* w) {
    double firstShape = -1;
    while (XPending(w->dpy) > 0) {
        XEvent ev;
        XNextEvent(w->dpy, &ev);
        if (w->damage != 0 && ev.type == w->damageEvent) {
            // Taken away at once, so the next frame is reported again.
            XDamageSubtract(w->dpy, w->damage, None, None);
            const double t = nowMs();
            if (firstShape < 0) {
                firstShape = t;
            }
            ++w->shapes;
            w->lastShapeMs = t;
        } else if ((ev.type == w->shapeEvent && ev.xany.window == w->follower) ||
                   (ev.type == ConfigureNotify && ev.xconfigure.window == w->follower)) {
            // Counted apart from the overlay's frames: `lastShapeMs` is untouched, so these
            // changes do not put off a wait for rest.
            ++w->followerChanges;
        } else if (ev.type == w->shapeEvent) {
            // The ARGB overlay's shape is set while it is made and never again: its frames
            // are its damage.
            const auto* se = reinterpret_cast<const XShapeEvent*>(&ev);
            if (se->kind != ShapeBounding || se->window != w->overlay || w->damage != 0) {
                continue;
            }
            const double t = nowMs();
            if (firstShape < 0) {
                firstShape = t;
            }
            ++w->shapes;
            w->lastShapeMs = t;
            w->lastShapeEmpty = shapeShowsNothing(se->shaped != False, se->width, se->height);
        } else if (ev.type == MapNotify && ev.xmap.window == w->overlay) {
            w->mapped = true;
        } else if (ev.type == UnmapNotify && ev.xunmap.window == w->overlay) {
            w->mapped = false;
        }
    }
    return firstShape;
}

// Sees the socket alone, not events Xlib has already queued, so drain before a wait that must not
// oversleep.
void watchPoll(Watch* w, double timeoutMs) {
    pollfd p{ConnectionNumber(w->dpy), POLLIN, 0};
    // A negative timeout would make poll wait forever. Fractions are cut, so less than 1 ms
    // returns at once.
    poll(&p, 1, std::max(0, static_cast<int>(timeoutMs)));
}

void watchIdle(Watch* w, double ms, const std::function<void()>& onTick) {
    const double end = nowMs() + ms;
    while (nowMs() < end) {
        // Slices of at most 50 ms keep the liveness check and `onTick` running when no event
        // comes.
        watchPoll(w, std::min(50.0, end - nowMs()));
        watchDrain(w);
        wispelCheckAlive(*w);
        if (onTick) {
            onTick();
        }
    }
}

namespace {

// Waits until the frames have stopped for `quietMs` and, with `showingNothing`, the overlay
// shows nothing.
bool watchUntilStill(Watch* w, double quietMs, double timeoutMs, bool showingNothing) {
    const double deadline = nowMs() + timeoutMs;
    while (true) {
        watchDrain(w);
        const double now = nowMs();
        const bool blank = !w->mapped || w->lastShapeEmpty;
        // Quiet is counted from the last frame, not from the call: if that was 300 ms ago and 200
        // are wanted, this returns at once. It is tested before the deadline, so success on the
        // last round still counts.
        if ((blank || !showingNothing) && now - w->lastShapeMs >= quietMs) {
            return true;
        }
        if (now > deadline) {
            return false;
        }
        wispelCheckAlive(*w);
        // Quiet brings no event to wake on, so the state is looked at again after 5 ms at the
        // latest.
        watchPoll(w, 5.0);
    }
}

}  // namespace

bool watchUntilRest(Watch* w, double quietMs, double timeoutMs) {
    return watchUntilStill(w, quietMs, timeoutMs, true);
}

// Also accepts an overlay that has stopped changing while it still shows something.
bool watchUntilQuiet(Watch* w, double quietMs, double timeoutMs) {
    return watchUntilStill(w, quietMs, timeoutMs, false);
}

void moveAlong(Watch* w, const Path& path, double* s, double speed, double seconds,
               const std::function<void()>& onStep, double stepMs) {
    const int screen = DefaultScreen(w->dpy);
    const double start = nowMs();
    const double end = start + seconds * 1000.0;
    double tick = start;
    int lastX = -1, lastY = -1;
    long step = 0;
    while (tick < end) {
        int x = 0, y = 0;
        pathAt(path, *s, &x, &y);
        // Slow motion can stay on one pixel for several steps; at 500 px/s and 1 ms a step is 0.5
        // px, and repeats send no event.
        if (x != lastX || y != lastY) {
            XTestFakeMotionEvent(w->dpy, screen, x, y, CurrentTime);
            // Without the flush the motion could wait in Xlib's buffer and reach the server late,
            // bunched with others.
            XFlush(w->dpy);
            lastX = x;
            lastY = y;
        }
        // With no wispel, as when the server is measured alone, there is nothing to drain or to
        // check.
        if (w->wispel > 0) {
            watchDrain(w);
            // About every 200 ms: each 200th step at 1 ms, each 25th at 8 ms. Steps longer than
            // 200 ms would give 0, and the modulo needs at least 1.
            if (++step % std::max(1L, static_cast<long>(200.0 / stepMs)) == 0) {
                wispelCheckAlive(*w);
            }
        }
        if (onStep) {
            onStep();
        }
        *s += speed * stepMs / 1000.0;
        // Ticks are absolute times, so a late step is caught up and does not stretch the run: 10 s
        // at 8 ms stays 1250 steps.
        tick += stepMs;
        sleepUntilMs(tick);
    }
    // Waits until the server has handled the motions sent; False keeps the queued events for the
    // next drain.
    XSync(w->dpy, False);
}

void rootSize(Display* dpy, int* width, int* height) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // Asks the server, because the size Xlib keeps from the connection's start can be out of date
    // after a resize.
    XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &w, &h, &border, &depth);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
}

// An InputOnly window draws nothing yet sets the cursor over its area, so the pointer disappears
// while the picture below stays. The window stays mapped for the caller to remove.
Window mapHiddenCursorWindow(Display* dpy) {
    const Window root = DefaultRootWindow(dpy);
    int width = 0, height = 0;
    rootSize(dpy, &width, &height);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window win =
        XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      0, CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect, &attrs);
    const Pixmap blank = XCreatePixmap(dpy, win, 1, 1, 1);
    const GC gc = XCreateGC(dpy, blank, 0, nullptr);
    XSetForeground(dpy, gc, 0);
    // A new pixmap's contents are undefined; zeros in the mask make the cursor's one pixel
    // transparent.
    XFillRectangle(dpy, blank, gc, 0, 0, 1, 1);
    XFreeGC(dpy, gc);
    XColor black{};
    const Cursor invisible = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
    XDefineCursor(dpy, win, invisible);
    // The server keeps the cursor for as long as the window uses it, so this handle and the pixmap
    // can go now.
    XFreeCursor(dpy, invisible);
    XFreePixmap(dpy, blank);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    const double deadline = nowMs() + 5000.0;
    while (true) {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy, win, &wa);
        // Returned once viewable, since until then the window does not change the cursor.
        if (wa.map_state == IsViewable) {
            return win;
        }
        if (nowMs() > deadline) {
            fail("the hidden-cursor window did not become viewable within 5 s");
        }
        sleepUntilMs(nowMs() + 2.0);
    }
}
