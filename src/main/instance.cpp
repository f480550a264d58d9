#include "main/instance.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/report.h"
#include "main/signals.h"
#include "overlay/trap.h"

namespace {

constexpr double kReplaceWaitMs = 3000.0;
// How long a command waits for the running copy's answer; a paused copy answers at once, a
// running one within a frame, or a resume's rebuild of the overlay.
constexpr double kAnswerWaitMs = 5000.0;

// The selection, the client messages' type and the state property, in this order.
struct Atoms {
    Atom selection;
    Atom command;
    Atom state;
};

Atoms atoms{None, None, None};
Window owner = None;

Atoms internAtoms(Display* display, int screenNumber) {
    char selection[32];
    std::snprintf(selection, sizeof selection, "WISPEL_S%d", screenNumber);
    char* names[] = {selection, const_cast<char*>("WISPEL_COMMAND"),
                     const_cast<char*>("WISPEL_STATE")};
    Atom got[3] = {None, None, None};
    XInternAtoms(display, names, 3, False, got);
    return Atoms{got[0], got[1], got[2]};
}

const char* stateName(bool paused) {
    return paused ? "paused" : "running";
}

void setState(Display* display, Window w, bool paused) {
    const char* name = stateName(paused);
    XChangeProperty(display, w, atoms.state, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name),
                    static_cast<int>(std::strlen(name)));
}

// Publishes the first state on our own window; the time of that change is the server
// timestamp the claim needs. Later changes are not watched: each would wake the copy.
Time publishFirstState(Display* display, Window w, bool paused) {
    setState(display, w, paused);
    XEvent ev;
    XWindowEvent(display, w, PropertyChangeMask, &ev);
    XSelectInput(display, w, NoEventMask);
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

// The sending side: the running copy's window and the command for it.
struct Peer {
    Window owner;
    Command command;
};

void watchPeer(Display* display, void* data) {
    XSelectInput(display, static_cast<Peer*>(data)->owner,
                 StructureNotifyMask | PropertyChangeMask);
}

void sendToPeer(Display* display, void* data) {
    const Peer* peer = static_cast<Peer*>(data);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = peer->owner;
    ev.xclient.message_type = atoms.command;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(peer->command);
    // With no event mask the message goes to the client that made the window: the copy.
    XSendEvent(display, peer->owner, False, NoEventMask, &ev);
}

// Prints the state the owner window carries; false when it has none (the window went).
bool printState(Display* display, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    const int status = XGetWindowProperty(display, w, atoms.state, 0, 16, False, XA_STRING, &type,
                                          &format, &count, &after, &value);
    const bool got = status == Success && type == XA_STRING && format == 8 && count > 0;
    if (got) {
        std::printf("%.*s\n", static_cast<int>(count), reinterpret_cast<const char*>(value));
        std::fflush(stdout);
    }
    if (value != nullptr) {
        XFree(value);
    }
    return got;
}

enum class Answer { State, Gone, Silent };

// Waits for the copy's answer: its state published again (what a Quit does not wait for) or
// its window destroyed.
Answer awaitAnswer(Display* display, Window w, bool quit) {
    const double until = getCurrentTimeMsDouble() + kAnswerWaitMs;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == DestroyNotify && ev.xdestroywindow.window == w) {
                return Answer::Gone;
            }
            if (!quit && ev.type == PropertyNotify && ev.xproperty.atom == atoms.state &&
                ev.xproperty.state == PropertyNewValue) {
                return Answer::State;
            }
        }
        const double left = until - getCurrentTimeMsDouble();
        if (!(left > 0.0)) {
            return Answer::Silent;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::ceil(left)));
    }
}

int sendCommand(Display* display, Command command) {
    const int number = DefaultScreen(display);
    atoms = internAtoms(display, number);
    Peer peer{XGetSelectionOwner(display, atoms.selection), command};
    // The copy may end at any moment: a window gone before it is watched, or before the
    // message reaches it, means no copy as much as no owner does.
    if (peer.owner == None || trapFailed(display, X_ChangeWindowAttributes, watchPeer, &peer) ||
        trapFailed(display, X_SendEvent, sendToPeer, &peer)) {
        reportError("main", "No wispel runs on screen %d", number);
        return 1;
    }
    const bool quit = command == Command::Quit;
    switch (awaitAnswer(display, peer.owner, quit)) {
        case Answer::State:
            if (printState(display, peer.owner)) {
                return 0;
            }
            break;
        case Answer::Gone:
            if (quit) {
                return 0;
            }
            break;
        case Answer::Silent:
            reportError("main", "wispel on screen %d did not answer within %.0f s", number,
                        kAnswerWaitMs / 1000.0);
            return 1;
    }
    reportError("main", "wispel on screen %d ended before it answered", number);
    return 1;
}

}  // namespace

int instanceSend(Command command) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        reportError("main", "Unable to open display; are you sure you're using x11?");
        return 1;
    }
    const int status = sendCommand(display, command);
    XCloseDisplay(display);
    return status;
}

InstanceClaim instanceClaim(Display* display, int screenNumber, bool replace, bool paused) {
    atoms = internAtoms(display, screenNumber);
    const Window previous = XGetSelectionOwner(display, atoms.selection);
    if (previous != None && !replace) {
        return InstanceClaim::Taken;
    }
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = PropertyChangeMask;
    owner = XCreateWindow(display, RootWindow(display, screenNumber), -1, -1, 1, 1, 0, 0, InputOnly,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    const Time now = publishFirstState(display, owner, paused);
    if (previous != None) {
        // Gone already is fine: the error handler lets a vanished window pass.
        XSelectInput(display, previous, StructureNotifyMask);
    }
    XSetSelectionOwner(display, atoms.selection, owner, now);
    if (XGetSelectionOwner(display, atoms.selection) != owner) {
        return InstanceClaim::Failed;
    }
    if (previous != None) {
        waitForDestroy(display, previous);
    }
    return InstanceClaim::Owned;
}

bool instanceLost(const XEvent& ev) {
    return ev.type == SelectionClear && ev.xselectionclear.selection == atoms.selection &&
           ev.xselectionclear.window == owner;
}

void instanceForwardCommand(const XEvent& ev) {
    if (ev.type != ClientMessage || ev.xclient.window != owner ||
        ev.xclient.message_type != atoms.command) {
        return;
    }
    const long value = ev.xclient.format == 32 ? ev.xclient.data.l[0] : -1;
    if (value < static_cast<long>(Command::Toggle) || value > static_cast<long>(Command::Quit)) {
        reportWarning("main", "Ignoring a command this version does not know (%ld)", value);
        return;
    }
    signalsPost(static_cast<Command>(value));
}

void instancePublish(Display* display, bool paused) {
    setState(display, owner, paused);
    XFlush(display);
}
