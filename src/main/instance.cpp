#include "main/instance.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <cstdio>

#include "common/clock.h"

namespace {

constexpr double kReplaceWaitMs = 3000.0;

Atom selection = None;
Window owner = None;

// A server timestamp for the claim: the time of a property change on our own window.
Time serverTime(Display* display, Window w) {
    const unsigned char none = 0;
    XChangeProperty(display, w, selection, XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent ev;
    XWindowEvent(display, w, PropertyChangeMask, &ev);
    return ev.xproperty.time;
}

// Waits until the window `old` is destroyed, or the deadline passes.
void waitForDestroy(Display* display, Window old) {
    const double until = getCurrentTimeMsDouble() + kReplaceWaitMs;
    XEvent ev;
    while (getCurrentTimeMsDouble() < until) {
        if (XCheckTypedWindowEvent(display, old, DestroyNotify, &ev)) {
            return;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 50);
    }
}

}  // namespace

InstanceClaim instanceClaim(Display* display, int screenNumber, bool replace) {
    char name[32];
    std::snprintf(name, sizeof name, "WISPEL_S%d", screenNumber);
    selection = XInternAtom(display, name, False);
    const Window previous = XGetSelectionOwner(display, selection);
    if (previous != None && !replace) {
        return InstanceClaim::Taken;
    }
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = PropertyChangeMask;
    owner = XCreateWindow(display, RootWindow(display, screenNumber), -1, -1, 1, 1, 0, 0, InputOnly,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    if (previous != None) {
        // Gone already is fine: the error handler lets a vanished window pass.
        XSelectInput(display, previous, StructureNotifyMask);
    }
    XSetSelectionOwner(display, selection, owner, serverTime(display, owner));
    if (XGetSelectionOwner(display, selection) != owner) {
        return InstanceClaim::Failed;
    }
    if (previous != None) {
        waitForDestroy(display, previous);
    }
    return InstanceClaim::Owned;
}

bool instanceLost(const XEvent& ev) {
    return ev.type == SelectionClear && ev.xselectionclear.selection == selection &&
           ev.xselectionclear.window == owner;
}
