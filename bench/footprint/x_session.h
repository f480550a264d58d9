// The X session of a run: a private Xvfb (and, for a screen that changes size, a resizable
// Xephyr nested in it), wispel started on it, and a connection of our own that moves the
// pointer with XTest and watches wispel's overlay (its bounding-shape changes and its
// mapping).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "options.h"

// ---------------------------------------------------------------------------------------
// The private X server

struct Server {
    pid_t pid = -1;
    std::string name;  // ":N"
};

// Starts Xvfb with one `width` x `height` x 24 screen, and `extraArgs` (e.g. {"-extension",
// "MIT-SHM"} to take one away), and waits for its display number; fails when it does not
// report one within 20 s.
Server serverStart(int width, int height, const std::vector<std::string>& extraArgs = {});

// Starts a resizable Xephyr of `width` x `height` as a window on `outer` and waits for its
// display number; fails when it does not report one within 20 s. Resizing its window on
// `outer` changes the size of its screen.
Server serverStartNested(const Server& outer, int width, int height);

// Connects to `s`, retrying for up to 10 s; fails after that.
Display* serverConnect(const Server& s);

// A connection to `server` that can move the pointer; fails without XTEST.
Display* serverConnectForXTest(const Server& server);

// Starts the wispel of `o` with its arguments on `s`; its messages go to our standard error.
pid_t wispelStart(const Options& o, const Server& s);

// Starts picom on `s` as the desktop tests run it (xrender, shadows and fading on, no
// configuration file), over a black root, and waits until it owns the compositing selection
// of the default screen and has painted; fails when that does not happen within 10 s. `dpy`
// is a connection to `s`. Returns picom's process id; it dies with this process.
pid_t picomStart(Display* dpy, const Server& s);

// ---------------------------------------------------------------------------------------
// The pointer path: a figure-eight walked at a steady speed by arc length.

struct Path {
    std::vector<double> x, y, along;  // polyline and the arc length at each vertex
    double total = 0;
};

// A figure-eight centred on (cx, cy), reaching `halfWidth` and `halfHeight` from it.
Path pathFigureEight(double cx, double cy, double halfWidth, double halfHeight);

// The pixel at arc length `s` (taken modulo the path's length).
void pathAt(const Path& p, double s, int* x, int* y);

// ---------------------------------------------------------------------------------------
// Watching the overlay from a connection of our own

struct Watch {
    Display* dpy = nullptr;  // observer connection; also drives the pointer
    Window overlay = 0;
    int depth = 0;       // the overlay's depth: 32 for the ARGB kind
    int shapeEvent = 0;  // event type of ShapeNotify
    // What tells a frame: a change of the shaped overlay's shape (ShapeNotify), or the ARGB
    // overlay's pixels, whose shape never changes: DAMAGE, reported once the damage is no
    // longer empty and taken away at once, so about once a frame.
    int damageEvent = 0;  // event type of DamageNotify, with `damage` on the ARGB overlay
    unsigned long damage = 0;
    bool mapped = false;
    long long shapes = 0;        // frames seen: ShapeNotify or DamageNotify events
    double lastShapeMs = 0;      // when the last one arrived
    bool lastShapeEmpty = true;  // the shape shows nothing (see watchUntilRest); always for ARGB
    pid_t wispel = -1;
    // Without a compositor, the window of the halo and the held ring (watchFollower), and its
    // shape changes and moves seen since.
    Window follower = 0;
    long long followerChanges = 0;
};

// The overlay: a child of the root that is override-redirect, carries
// _NET_WM_BYPASS_COMPOSITOR and covers the screen. 0 when there is none yet.
Window overlayFind(Display* dpy);

// Watches the window of the marks that follow the pointer (the halo, the held ring), which
// wispel makes beside the overlay without a compositor: the same kind of window, smaller than
// the screen. Returns whether it shows something now (viewable, its bounding shape not empty);
// false when there is none.
bool watchFollower(Watch* w);

// Fails, saying how, when `w.wispel` has exited.
void wispelCheckAlive(const Watch& w);

// Waits for wispel's overlay and starts watching its shape and mapping from their state now.
void watchStart(Watch* w);

// Under a compositor wispel may show the shaped overlay first and take the ARGB one between
// strokes once the compositor has settled (at once when it redirects windows already, else
// after it has held its selection for 2 s). Makes short strokes along
// `path`, each begun at rest, until the overlay is 32 bits deep, and watches the new window;
// fails after 15 s.
void watchAwaitArgbOverlay(Watch* w, const Path& path, double* s);

// Handles the queued events without blocking. Returns the arrival time of the first
// ShapeNotify handled, or -1.
double watchDrain(Watch* w);

// Blocks up to `timeoutMs` for the observer connection to become readable.
void watchPoll(Watch* w, double timeoutMs);

// Lets `ms` pass while handling observer events and checking that wispel lives, calling
// `onTick`, when given, at least every 50 ms.
void watchIdle(Watch* w, double ms, const std::function<void()>& onTick = {});

// Waits until the overlay shows nothing, unmapped or with an empty bounding shape (under a
// compositor it stays mapped; the ARGB overlay's last frame makes its pixels transparent), and
// its frames have stopped
// changing for `quietMs`: the trail has gone. False when that does not happen within
// `timeoutMs`.
bool watchUntilRest(Watch* w, double quietMs, double timeoutMs);

// Waits until the overlay's frames have stopped for `quietMs`, whatever it shows: the rest of
// a wispel that keeps something drawn at rest (--halo). False when that does not happen within
// `timeoutMs`.
bool watchUntilQuiet(Watch* w, double quietMs, double timeoutMs);

// Moves the pointer along `path` from arc length `*s` at `speed` px/s in steps of `stepMs`
// (a device reporting 1000 / stepMs times a second) for `seconds`, handling observer events
// between steps (once wispel runs) and calling `onStep`, when given, after each step.
void moveAlong(Watch* w, const Path& path, double* s, double speed, double seconds,
               const std::function<void()>& onStep = {}, double stepMs = 1.0);

// The size of the default screen now, from its root window: Xlib's DisplayWidth and
// DisplayHeight keep the size the connection was opened with.
void rootSize(Display* dpy, int* width, int* height);

// Maps a screen-sized top-level window with an invisible cursor, so the cursor is hidden.
Window mapHiddenCursorWindow(Display* dpy);
