// One wispel per X screen: the running one owns the selection "WISPEL_S" followed by the
// screen number, on a small window of its own, as compositors own _NET_WM_CM_S0. The same
// window takes the commands (`wispel --toggle` and the like) as client messages and carries
// the copy's state, "running" or "paused", in its WISPEL_STATE property.
#pragma once

#include <X11/Xlib.h>

#include "common/args.h"

enum class InstanceClaim {
    Owned,  // this program owns the selection now
    Taken,  // another wispel owns it and no --replace was given
    Failed  // the selection could not be set (another claim won the race)
};

// Claims the selection of `screenNumber` with a server timestamp and checks that it holds;
// the window carries the state `paused` says before it owns the selection, so that a command
// never finds it without one. With `replace` it takes it from a running wispel and waits (at
// most a few seconds) until that one's window is gone, so that its overlay has left the screen.
InstanceClaim instanceClaim(Display* display, int screenNumber, bool replace, bool paused);

// Whether `ev` says another wispel took the selection (--replace): this one is to end,
// with status 0.
bool instanceLost(const XEvent& ev);

// When `ev` is a command sent to this copy, hands it to the frame loop (signalsPost); an
// unknown one draws a warning. Any other event is left alone.
void instanceForwardCommand(const XEvent& ev);

// Publishes the state on the owner window and flushes: every command is answered this way,
// changed or not, and the sender reads it.
void instancePublish(Display* display, bool paused);

// The command line's side: sends `command` to the wispel of $DISPLAY's default screen and
// waits (a few seconds at most) for its answer, the new state, which it prints on standard
// output; for Quit, until that copy's window is gone. Returns the exit status: 0 once
// answered; 1 after one error line when the display cannot be opened, no copy runs (or its
// window goes before the command reaches it), or it ends or stays silent instead of answering.
int instanceSend(Command command);
