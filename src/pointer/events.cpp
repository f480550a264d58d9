#include "pointer/events.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

#include "common/args.h"
#include "common/clock.h"
#include "common/report.h"
#include "pointer/buttons.h"

namespace {

bool queryRawMotion(Display* display, int* xiOpcode) {
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", xiOpcode, &firstEvent, &firstError)) {
        return false;
    }
    int major = 2;
    int minor = 1;
    return XIQueryVersion(display, &major, &minor) == Success &&
           (major > 2 || (major == 2 && minor >= 1));
}

void selectMotion(const MouseEvents* e, bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawMotion);
    }
    if (on && args.clicks) {
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(e->display, e->root, &mask, 1);
    // Core motion, not XInput 2 motion, on the root window: an XInput 2 selection there would
    // take the root's core motion from every other client (a window manager's edge flipping,
    // hot corners, idle watchers). It brings the warps of other programs too, where the pointer
    // lands on the desktop or a window that takes no motion of its own.
    XSelectInput(e->display, e->root, on ? PointerMotionMask : NoEventMask);
}

// Motion events of `events` sent before the request `before` was taken.
struct MotionBefore {
    const MouseEvents* events;
    unsigned long before;
};

Bool isMotionBefore(Display*, XEvent* ev, XPointer arg) {
    const auto* m = reinterpret_cast<const MotionBefore*>(arg);
    return mouseEventsClassify(m->events, *ev) == MouseEvent::Motion && ev->xany.serial < m->before
               ? True
               : False;
}

}  // namespace

bool (*mouseEventsRawMotionQuery)(Display* display, int* xiOpcode) = queryRawMotion;

void mouseEventsInit(MouseEvents* e, Display* display, Window root) {
    *e = MouseEvents{display, root, false, 0, 0, false, true, false};
    int fixesError = 0;
    if (XFixesQueryExtension(display, &e->fixesEventBase, &fixesError)) {
        XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
    }
    e->rawMotion = mouseEventsRawMotionQuery(display, &e->xiOpcode);
    if (args.clicks) {
        mouseButtonsReadMapping(display);
    }
    if (!e->rawMotion) {
        reportWarning("mouseEvents",
                      "the server offers no XInput 2.1 raw motion; the pointer is polled");
    }
}

void mouseEventsArm(MouseEvents* e, bool on) {
    if (!e->rawMotion || e->armed == on) {
        return;
    }
    selectMotion(e, on);
    e->armed = on;
}

void mouseEventsQuiet(MouseEvents* e, bool quiet) {
    if (quiet) {
        mouseEventsArm(e, false);
    }
    if (e->fixesEventBase > 0) {
        XFixesSelectCursorInput(e->display, e->root, quiet ? 0 : XFixesDisplayCursorNotifyMask);
    }
}

MouseEvent mouseEventsClassify(const MouseEvents* e, const XEvent& ev) {
    if (e->fixesEventBase > 0 && ev.type == e->fixesEventBase + XFixesCursorNotify) {
        return MouseEvent::CursorChange;
    }
    if (ev.type == MotionNotify ||
        (e->rawMotion && ev.type == GenericEvent && ev.xcookie.extension == e->xiOpcode &&
         ev.xcookie.evtype == XI_RawMotion)) {
        return MouseEvent::Motion;
    }
    return MouseEvent::Other;
}

MouseBatch mouseBatchEmpty() {
    MouseBatch b{};
    b.at = MouseQuery{false, 0, 0, 0};
    return b;
}

MouseBatch mouseBatchQuery() {
    MouseBatch b = mouseBatchEmpty();
    b.moved = true;
    return b;
}

namespace {

// Where a core motion event left the pointer, as a query would report it.
MouseQuery motionAt(const MouseEvents* e, const XMotionEvent& m) {
    return MouseQuery{m.same_screen == True && m.root == e->root, m.x_root, m.y_root, m.state};
}

void noteButton(const MouseEvents* e, XEvent* ev, MouseBatch* b) {
    if (!XGetEventData(e->display, &ev->xcookie)) {
        return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(ev->xcookie.data);
    const int32_t logical = mouseButtonsLogical(raw->detail);
    if (logical >= 1 && logical <= 3 && b->buttons < kMouseBatchButtons) {
        b->press[b->buttons] = ev->xcookie.evtype == XI_RawButtonPress;
        b->button[b->buttons] = logical;
        b->buttons += 1;
    }
    XFreeEventData(e->display, &ev->xcookie);
}

// Counts a raw motion as one report of the device, at the server's time.
void noteReport(const MouseEvents* e, XEvent* ev, MouseBatch* b) {
    const bool read = XGetEventData(e->display, &ev->xcookie);
    const Time t = read ? static_cast<const XIRawEvent*>(ev->xcookie.data)->time : CurrentTime;
    if (read) {
        XFreeEventData(e->display, &ev->xcookie);
    }
    if (b->reports == 0) {
        b->firstReport = t;
    }
    b->lastReport = t;
    b->reports += 1;
}

}  // namespace

void mouseEventsNote(const MouseEvents* e, XEvent* ev, MouseBatch* b) {
    if (ev->type == MappingNotify && ev->xmapping.request == MappingPointer) {
        mouseButtonsReadMapping(e->display);
        return;
    }
    if (ev->type == MotionNotify) {
        b->moved = true;
        b->positioned = true;
        b->at = motionAt(e, ev->xmotion);
        return;
    }
    if (!e->rawMotion || ev->type != GenericEvent || ev->xcookie.extension != e->xiOpcode) {
        return;
    }
    switch (ev->xcookie.evtype) {
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            noteButton(e, ev, b);
            return;
        case XI_RawMotion:
            noteReport(e, ev, b);
            b->moved = true;
            b->positioned = false;
            return;
        default:
            return;
    }
}

namespace {

// Adds to `b` the motion events already queued that the server sent before it took request
// number `before` (all of them for ~0UL), and leaves every other event queued.
void takeMotionInto(MouseEvents* e, MouseBatch* b, unsigned long before) {
    MotionBefore m{e, before};
    XEvent ev;
    while (XCheckIfEvent(e->display, &ev, isMotionBefore, reinterpret_cast<XPointer>(&m))) {
        mouseEventsNote(e, &ev, b);
    }
}

// `b` with the motion event that follows its last raw motion, when one comes in time.
MouseBatch awaitPosition(MouseEvents* e, MouseBatch b) {
    if (XEventsQueued(e->display, QueuedAlready) == 0) {
        pollfd fd{ConnectionNumber(e->display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(kMouseMotionFollowsMs));
    }
    takeMotionInto(e, &b, ~0UL);
    return b;
}

}  // namespace

bool mouseEventsTake(MouseEvents* e, const MouseBatch& given) {
    if (mouse == nullptr || e->cursorHidden || (!given.moved && given.buttons == 0)) {
        return false;
    }
    const MouseBatch b =
        given.moved && !given.positioned && e->positionsCome ? awaitPosition(e, given) : given;
    if (b.moved) {
        e->positionsCome = b.positioned;
    }
    MouseQuery q = b.at;
    const bool query = !b.positioned || b.buttons > 0;
    if (query) {
        // The motion the server sent before it took the query is answered by it; what came
        // after, even in the same read, is newer and stays queued.
        const unsigned long serial = NextRequest(e->display);
        q = mouseQuery(mouse->display, mouse->root);
        MouseBatch answered = mouseBatchEmpty();
        takeMotionInto(e, &answered, serial);
    }
    const double now = getCurrentTimeMsDouble();
    bool wake = b.moved && mouseTakeInput(now, q);
    for (int32_t i = 0; i < b.buttons; ++i) {
        wake =
            mouseButtonsRecord(b.press[i], b.button[i], Point{q.x, q.y}, q.onScreen, now) || wake;
    }
    if (query) {
        wake = mouseButtonsSeeMask(q.mask, now) || wake;
    }
    return wake;
}

MouseReadPace mouseReadPaceStart() {
    return MouseReadPace{-1e300, CurrentTime, false, false};
}

void mouseReadPaceNote(MouseReadPace* p, const MouseBatch& b, bool woke, double now,
                       double periodMs) {
    if (!b.moved) {
        return;
    }
    if (b.reports > 0) {
        // Server times are milliseconds that wrap: differences are taken in 32 bits.
        const auto since = [](Time later, Time earlier) {
            return static_cast<double>(static_cast<uint32_t>(later - earlier));
        };
        const double apart = b.reports > 1 ? since(b.lastReport, b.firstReport) / (b.reports - 1)
                                           : since(b.lastReport, p->lastReport);
        // Times come in whole milliseconds: a device held once a tick may show a report a
        // whole tick after the last, and is still fast.
        const bool faster = apart < periodMs || (p->fast && apart <= periodMs);
        p->fast = !woke && (b.reports > 1 || p->reported) && faster;
        p->lastReport = b.lastReport;
        p->reported = true;
    } else {
        p->fast = false;
    }
    p->lastInputMs = now;
}

double mouseReadPaceHeldUntil(const MouseReadPace& p, double periodMs) {
    return p.fast ? p.lastInputMs + periodMs : -1e300;
}
