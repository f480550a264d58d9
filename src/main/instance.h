// One wispel per X screen: the running one owns the selection "WISPEL_S" followed by the
// screen number, on a small window of its own, as compositors own _NET_WM_CM_S0.
#pragma once

#include <X11/Xlib.h>

enum class InstanceClaim {
    Owned,  // this program owns the selection now
    Taken,  // another wispel owns it and no --replace was given
    Failed  // the selection could not be set (another claim won the race)
};

// Claims the selection of `screenNumber` with a server timestamp and checks that it holds.
// With `replace` it takes it from a running wispel and waits (at most a few seconds) until
// that one's window is gone, so that its overlay has left the screen.
InstanceClaim instanceClaim(Display* display, int screenNumber, bool replace);

// Whether `ev` says another wispel took the selection (--replace): this one is to end,
// with status 0.
bool instanceLost(const XEvent& ev);
