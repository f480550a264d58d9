// What the sampling connection's events say: raw motion (XInput 2.1 or later), core motion on
// the root window with its position, raw buttons and cursor changes (XFixes), all selected on
// the root window; and how a batch of them becomes one input.
#pragma once

#include <X11/Xlib.h>

#include "pointer/mouse.h"

// The event sources of the sampling connection, used by whoever steps the sampler.
struct MouseEvents {
    Display* display;
    Window root;
    bool rawMotion;  // the server offers raw motion on the root window; else sampling polls
    int xiOpcode;    // major opcode of XInputExtension, when rawMotion
    int fixesEventBase;
    bool armed;         // motion (and, with --clicks, buttons) is selected right now
    bool cursorHidden;  // the sampler's own copy of the last cursor check, read without a lock
    // The last motion came with its position: the pointer is where motion reaches the root
    // window, so a report's raw motion is followed by its motion event.
    bool positionsCome;
};

// Whether the server delivers raw motion to the root window (XInput 2.1 or later, so that
// motion during another client's grab still arrives); sets the extension's opcode. Tests
// put a stand-in here to reach the polling path, which a real server cannot be made to take.
extern bool (*mouseEventsRawMotionQuery)(Display* display, int* xiOpcode);

// Prepares `e` for `display`: cursor-change notifications are selected at once; raw motion
// is found out but not selected (mouseEventsArm). Without raw motion it reports "Warning
// [mouseEvents]: ..." once and the sampler polls at its tick instead.
void mouseEventsInit(MouseEvents* e, Display* display, Window root);

// Selects motion (on) or drops it (off): raw motion, which comes for every motion of a device
// (also during another client's grab), core motion on the root window, which the server
// shares among clients and which carries the position, and with --clicks raw buttons. Does
// nothing without raw motion or when already so.
void mouseEventsArm(MouseEvents* e, bool on);

// Paused (quiet): cursor changes and motion are dropped, so nothing on the connection wakes
// anything; unpaused, cursor changes are selected again (motion stays off until
// mouseEventsArm).
void mouseEventsQuiet(MouseEvents* e, bool quiet);

// What one event of the connection means to sampling.
enum class MouseEvent { Other, Motion, CursorChange };
MouseEvent mouseEventsClassify(const MouseEvents* e, const XEvent& ev);

// What a batch of events read together tells sampling: whether the pointer moved, and where
// the last motion left it when it says so (raw motion carries no position; core motion on the
// root window, the pointer over the desktop or a window that takes no motion of its own, or
// warped there, carries it); and the presses and releases of buttons 1 to 3 (--clicks only).
constexpr int32_t kMouseBatchButtons = 8;
struct MouseBatch {
    bool moved;
    int32_t reports;               // the device's reports among them (each brings one raw motion)
    Time firstReport, lastReport;  // the server's times of the first and the last
    bool positioned;  // the last motion was on the root window: `at` holds where it left it
    MouseQuery at;
    int32_t buttons;  // button events below, in order; more in one batch are dropped
    bool press[kMouseBatchButtons];
    int32_t button[kMouseBatchButtons];  // logical, after the pointer mapping
};

// A batch with nothing in it; one that only asks for a query.
MouseBatch mouseBatchEmpty();
MouseBatch mouseBatchQuery();

// Adds one event to `b`: motion sets `moved`, and `positioned` with `at` when it carries a
// position, or clears `positioned` when it does not; a raw button event of a logical button 1
// to 3 joins the buttons; a change of the pointer mapping is read at once. Other events change
// nothing.
void mouseEventsNote(const MouseEvents* e, XEvent* ev, MouseBatch* b);

// Gives what `b` says to `mouse` (mouseTakeInput) and to the button queue: one query, without
// the lock, when the motion carries no position or a button came (where the pointer is, and
// which buttons are down). True when the frame loop must be woken: the first input after a
// rest, a press or a release. Nothing under a hidden cursor (`e->cursorHidden`).
//
// The server writes a report's raw motion and its motion event apart, and a reader quick
// enough sees the first alone. So where the motion before carried its position, a batch that
// ends in raw motion waits up to kMouseMotionFollowsMs for the motion event that follows it
// before it queries.
constexpr double kMouseMotionFollowsMs = 1.0;
bool mouseEventsTake(MouseEvents* e, const MouseBatch& b);

// How a reader of motion keeps to one read a tick of a device that reports faster than the
// history's clock: only the last report before each tick is kept, so after an input whose
// reports came less than a tick apart (by the server's times), the reader leaves the
// connection unread for the rest of the tick, and the reports that come meanwhile make one
// batch. The first input after a rest is never held.
struct MouseReadPace {
    double lastInputMs;
    Time lastReport;
    bool reported;  // lastReport holds a report's time
    bool fast;
};
MouseReadPace mouseReadPaceStart();
void mouseReadPaceNote(MouseReadPace* p, const MouseBatch& b, bool woke, double now,
                       double periodMs);
// Until when (ms) the connection is left unread; in the past when it is not.
double mouseReadPaceHeldUntil(const MouseReadPace& p, double periodMs);
