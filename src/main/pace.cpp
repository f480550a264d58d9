#include "main/pace.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "main/loop.h"
#include "main/signals.h"
#include "overlay/compositor.h"
#include "overlay/present.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "pointer/sampler.h"

namespace {

double frameRemainingMs(float rate, double frameStart, double now) {
    return 1000.0 / static_cast<double>(rate) + frameStart - now;
}

long long remainingToSleepUs(double remainingMs) {
    if (!(remainingMs > 0.0)) {
        return 0;
    }
    return static_cast<long long>(std::fmin(remainingMs, kMaxFrameSleepMs) * 1000.0);
}

// The history is drawn and its clock stopped: nothing of the trail is left to draw.
bool historyAtRest() {
    if (hasRenderedVisualRevision == 0) {
        return false;
    }
    mouseThreadUse();
    const bool rest = mouse->revision == renderedVisualRevision && !mouse->ticking;
    mouseThreadRelease();
    return rest;
}

// Predicates that note in `found` whether the queue holds an event of a kind and take none,
// so the queue is left as it was. No Xlib call in them: libX11 before 1.8.2 runs a predicate
// with the display lock held.
Bool noteCompositorChange(Display*, XEvent* ev, XPointer found) {
    if (compositorIsChange(*ev)) {
        *reinterpret_cast<bool*>(found) = true;
    }
    return False;
}

// Any event but the compositor probe's own, which would otherwise wake the rest that asked.
Bool noteWakingEvent(Display*, XEvent* ev, XPointer found) {
    if (!compositorIsProbe(*ev)) {
        *reinterpret_cast<bool*>(found) = true;
    }
    return False;
}

// `mode` QueuedAfterReading reads what the socket holds first; QueuedAlready looks only at
// what earlier replies brought in, with no system call.
bool queuedSuch(int mode, Bool (*note)(Display*, XEvent*, XPointer)) {
    if (XEventsQueued(display, mode) == 0) {
        return false;
    }
    bool found = false;
    XEvent ev;
    XCheckIfEvent(display, &ev, note, reinterpret_cast<XPointer>(&found));
    return found;
}

// Whether what the main connection holds ends the wait: at rest, any event but the compositor
// probe's; otherwise only a compositing manager that started or stopped, which leaves the ARGB
// overlay's pixels unblended on the screen until the overlay is rebuilt. Other events wait for
// the next frame. Only a kind that needs that news at once has the connection watched while
// the pointer moves.
bool mainConnectionEnds(bool resting, int mode) {
    return queuedSuch(mode, resting ? noteWakingEvent : noteCompositorChange);
}

timespec timespecFromMs(double ms) {
    const long long us = remainingToSleepUs(ms);
    return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
}

// The one wait of the frame loop, until `dueMs` (kMouseNoDeadline: no timer); see paceEndFrame.
void waitUntil(double dueMs, bool resting) {
    const bool watchMain = resting || windowKind->needsManagerNewsAtOnce;
    XFlush(display);
    for (int mode = QueuedAlready;;) {
        if (mainConnectionEnds(resting, mode)) {
            return;
        }
        const double now = getCurrentTimeMsDouble();
        const MouseSamplerWait sampler = mouseSamplerFrameWait();
        if (sampler.deadlineMs <= now) {
            if (mouseSamplerFrameReady()) {
                return;
            }
            mode = QueuedAlready;
            continue;
        }
        if (!(dueMs > now)) {
            mouseSamplerFrameEnd();
            return;
        }
        const double until = std::min(dueMs, sampler.deadlineMs);
        pollfd fds[3] = {{signalsFd, POLLIN, 0},
                         {watchMain ? ConnectionNumber(display) : -1, POLLIN, 0},
                         {sampler.fd, POLLIN, 0}};
        const timespec limit = timespecFromMs(until - now);
        const int ready = ppoll(fds, sampler.fd >= 0 ? 3 : 2,
                                until == kMouseNoDeadline ? nullptr : &limit, nullptr);
        if (ready > 0 && fds[0].revents != 0) {
            return;
        }
        if (ready > 0 && fds[2].revents != 0 && mouseSamplerFrameReady()) {
            return;
        }
        mode = ready > 0 && fds[1].revents != 0 ? QueuedAfterReading : QueuedAlready;
    }
}

}  // namespace

bool frameRateAutomatic(const Args& a) {
    return a.refreshRate == -1.0f || a.refreshRate == 0.0f || std::isnan(a.refreshRate);
}

float frameRate(const Args& a) {
    return frameRateAutomatic(a) ? static_cast<float>(detected_refresh_rate) : a.refreshRate;
}

long long frameSleepUs(float rate, double frameStart, double now) {
    return remainingToSleepUs(frameRemainingMs(rate, frameStart, now));
}

void paceEndFrame() {
    const double now = getCurrentTimeMsDouble();
    const double frameEnd =
        now + static_cast<double>(frameSleepUs(frameRate(args), frameTimer, now)) / 1000.0;
    if (!historyAtRest()) {
        waitUntil(frameEnd, false);
        return;
    }
    const double rings = presentNextChangeMs();
    const double due = rings == kMouseNoDeadline ? kMouseNoDeadline : std::max(rings, frameEnd);
    // A manager that has yet to settle is asked again when its time comes, so that the switch
    // to the ARGB overlay happens at rest, not at the start of the next stroke.
    waitUntil(std::min(due, compositorArgbDueAt()), true);
}

void paceRest() {
    waitUntil(kMouseNoDeadline, true);
}
