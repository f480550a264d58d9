#include "overlay/compositor.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <limits>

#include "common/clock.h"
#include "overlay/trap.h"
#include "overlay/upload.h"
#include "overlay/window.h"
#include "screen/screen.h"

double compositorSettleMs = 2000.0;
double compositorWarmUpMs = 1000.0;

namespace {

int fixesEventBase = -1;

// The selection's owner as last seen, since when, and whether it has settled.
Window owner = None;
double ownerSeenAt = 0;
bool ownerSettled = false;
// The selection was seen changing hands: its owner may have only just started.
bool ownerStarting = false;
// The watched selection's atom, looked up when the watch is set: compositorIsChange runs
// inside an event predicate, where an Xlib call would deadlock (libX11 before 1.8.2 holds the
// display lock while a predicate runs).
Atom watched = None;
// The window the last probe mapped (destroyed since): its notifications are its own.
Window probeWindow = None;

Atom selectionAtom() {
    char name[40];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", screen.screenNumber);
    return XInternAtom(display, name, False);
}

// A 1x1 window of the default depth, mapped off the screen for one round trip: the server
// names a pixmap of its own only for a window that a manager redirected.
struct Probe {
    Window window;
    Pixmap pixmap;
};

void nameProbePixmap(Display* dpy, void* data) {
    auto* probe = static_cast<Probe*>(data);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    probe->window =
        XCreateWindow(dpy, RootWindow(dpy, screen.screenNumber), -1, -1, 1, 1, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(dpy, probe->window);
    probe->pixmap = XCompositeNameWindowPixmap(dpy, probe->window);
}

bool windowsRedirected() {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, COMPOSITE_NAME, &opcode, &event, &error)) {
        return false;
    }
    Probe probe{};
    const bool redirected = !trapFailed(display, opcode, nameProbePixmap, &probe);
    probeWindow = probe.window;
    if (redirected) {
        XFreePixmap(display, probe.pixmap);
    }
    XDestroyWindow(display, probe.window);
    return redirected;
}

bool settled() {
    if (!ownerSettled) {
        const double held = getCurrentTimeMsDouble() - ownerSeenAt;
        ownerSettled = held >= compositorSettleMs ||
                       ((!ownerStarting || held >= compositorWarmUpMs) && windowsRedirected());
    }
    return ownerSettled;
}

}  // namespace

bool compositorWatch(bool on) {
    watched = selectionAtom();
    int errorBase = 0;
    if (fixesEventBase < 0 && !XFixesQueryExtension(display, &fixesEventBase, &errorBase)) {
        fixesEventBase = -1;
        return false;
    }
    const unsigned long mask = on ? XFixesSetSelectionOwnerNotifyMask |
                                        XFixesSelectionWindowDestroyNotifyMask |
                                        XFixesSelectionClientCloseNotifyMask
                                  : 0;
    XFixesSelectSelectionInput(display, RootWindow(display, screen.screenNumber), watched, mask);
    return true;
}

bool compositorIsChange(const XEvent& ev) {
    if (fixesEventBase < 0 || ev.type != fixesEventBase + XFixesSelectionNotify) {
        return false;
    }
    const auto* se = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&ev);
    return watched != None && se->selection == watched;
}

bool compositorIsProbe(const XEvent& ev) {
    switch (ev.type) {
        case CreateNotify:
            return ev.xcreatewindow.window == probeWindow;
        case MapNotify:
            return ev.xmap.window == probeWindow;
        case UnmapNotify:
            return ev.xunmap.window == probeWindow;
        case DestroyNotify:
            return ev.xdestroywindow.window == probeWindow;
        default:
            return false;
    }
}

bool compositorArgbVisual(XVisualInfo* vi) {
    return XMatchVisualInfo(display, screen.screenNumber, 32, TrueColor, vi) != 0;
}

bool compositorWantsArgb() {
    XVisualInfo vi{};
    const Window now = XGetSelectionOwner(display, selectionAtom());
    if (now == None || !compositorArgbVisual(&vi) || !uploadPossible(display)) {
        owner = None;
        return false;
    }
    if (now != owner) {
        owner = now;
        ownerSeenAt = getCurrentTimeMsDouble();
        ownerSettled = false;
    }
    return settled();
}

void compositorForget(bool seenChanging) {
    owner = None;
    ownerStarting = seenChanging;
}

bool compositorArgbDue() {
    return owner != None && settled();
}

double compositorArgbDueAt() {
    const double held = getCurrentTimeMsDouble() - ownerSeenAt;
    ownerSettled = ownerSettled || (owner != None && held >= compositorSettleMs);
    if (owner == None || ownerSettled) {
        return std::numeric_limits<double>::infinity();
    }
    const bool warming = ownerStarting && held < compositorWarmUpMs;
    return ownerSeenAt + (warming ? compositorWarmUpMs : compositorSettleMs);
}
