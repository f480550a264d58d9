#include "pointer/events.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>

#include "common/report.h"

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
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(e->display, e->root, &mask, 1);
}

Bool isMotion(Display*, XEvent* ev, XPointer events) {
    const auto* e = reinterpret_cast<const MouseEvents*>(events);
    return mouseEventsClassify(e, *ev) == MouseEvent::Motion ? True : False;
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

void mouseEventsNote(const MouseEvents* e, XEvent* ev, MouseMotion* m) {
    if (mouseEventsClassify(e, *ev) != MouseEvent::Motion) {
        return;
    }
    m->moved = true;
    m->positioned = false;
    if (ev->xcookie.evtype != XI_Motion || !XGetEventData(e->display, &ev->xcookie)) {
        return;
    }
    const auto* d = static_cast<const XIDeviceEvent*>(ev->xcookie.data);
    uint32_t mask = static_cast<uint32_t>(d->mods.effective);
    // The buttons as a query reports them: Button1Mask (1 << 8) for button 1, and so on.
    for (int b = 1; b <= 5 && b < d->buttons.mask_len * 8; ++b) {
        if (XIMaskIsSet(d->buttons.mask, b)) {
            mask |= 1u << (7 + b);
        }
    }
    m->positioned = true;
    m->at = MouseQuery{d->root == e->root, static_cast<int32_t>(std::floor(d->root_x)),
                       static_cast<int32_t>(std::floor(d->root_y)), mask};
    XFreeEventData(e->display, &ev->xcookie);
}

MouseMotion mouseEventsTakeMotion(MouseEvents* e) {
    MouseMotion m{false, false, MouseQuery{false, 0, 0, 0}};
    XEvent ev;
    while (XCheckIfEvent(e->display, &ev, isMotion, reinterpret_cast<XPointer>(e))) {
        mouseEventsNote(e, &ev, &m);
    }
    return m;
}
