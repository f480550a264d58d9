#include "pointer/events.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>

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

void selectRawMotion(const MouseEvents* e, bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        // Raw motion comes for every motion of a device, also during another client's grab;
        // motion on the root window besides brings the warps of other programs where the
        // pointer lands on the desktop or a window that takes no motion of its own.
        XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_Motion);
    }
    if (on && args.clicks) {
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(e->display, e->root, &mask, 1);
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
    *e = MouseEvents{display, root, false, 0, 0, false};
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
    selectRawMotion(e, on);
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
    if (e->rawMotion && ev.type == GenericEvent && ev.xcookie.extension == e->xiOpcode &&
        (ev.xcookie.evtype == XI_RawMotion || ev.xcookie.evtype == XI_Motion)) {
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

// Where an XInput 2 motion event left the pointer, with the buttons as a query reports them.
MouseQuery motionAt(const MouseEvents* e, const XIDeviceEvent* d) {
    uint32_t mask = static_cast<uint32_t>(d->mods.effective);
    for (int b = 1; b <= 5 && b < d->buttons.mask_len * 8; ++b) {
        if (XIMaskIsSet(d->buttons.mask, b)) {
            mask |= 1u << (7 + b);  // Button1Mask is 1 << 8
        }
    }
    return MouseQuery{d->root == e->root, static_cast<int32_t>(std::floor(d->root_x)),
                      static_cast<int32_t>(std::floor(d->root_y)), mask};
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

}  // namespace

void mouseEventsNote(const MouseEvents* e, XEvent* ev, MouseBatch* b) {
    if (ev->type == MappingNotify && ev->xmapping.request == MappingPointer) {
        mouseButtonsReadMapping(e->display);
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
            b->moved = true;
            b->positioned = false;
            return;
        case XI_Motion:
            b->moved = true;
            b->positioned = XGetEventData(e->display, &ev->xcookie);
            if (b->positioned) {
                b->at = motionAt(e, static_cast<const XIDeviceEvent*>(ev->xcookie.data));
                XFreeEventData(e->display, &ev->xcookie);
            }
            return;
        default:
            return;
    }
}

MouseBatch mouseEventsTakeMotion(MouseEvents* e, unsigned long before) {
    MouseBatch b = mouseBatchEmpty();
    MotionBefore m{e, before};
    XEvent ev;
    while (XCheckIfEvent(e->display, &ev, isMotionBefore, reinterpret_cast<XPointer>(&m))) {
        mouseEventsNote(e, &ev, &b);
    }
    return b;
}

bool mouseEventsTake(MouseEvents* e, const MouseBatch& b) {
    if (mouse == nullptr || mouse->cursorHidden || (!b.moved && b.buttons == 0)) {
        return false;
    }
    MouseQuery q = b.at;
    const bool query = !b.positioned || b.buttons > 0;
    if (query) {
        // The motion the server sent before it took the query is answered by it; what came
        // after, even in the same read, is newer and stays queued.
        const unsigned long serial = NextRequest(e->display);
        q = mouseQuery(mouse);
        mouseEventsTakeMotion(e, serial);
    }
    const double now = getCurrentTimeMsDouble();
    bool wake = b.moved && mouseTakeInput(now, q);
    for (int32_t i = 0; i < b.buttons; ++i) {
        wake =
            mouseButtonsRecord(b.press[i], b.button[i], Point{q.x, q.y}, q.onScreen, now) || wake;
    }
    if (query) {
        mouseButtonsSeeMask(q.mask, now);
    }
    return wake;
}
