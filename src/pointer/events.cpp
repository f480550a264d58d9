#include "pointer/events.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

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
        XISetMask(bits, XI_RawMotion);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(e->display, e->root, &mask, 1);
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
        ev.xcookie.evtype == XI_RawMotion) {
        return MouseEvent::Motion;
    }
    return MouseEvent::Other;
}
