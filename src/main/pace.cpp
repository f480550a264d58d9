#include "main/pace.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/clock.h"
#include "main/loop.h"
#include "main/signals.h"
#include "overlay/compositor.h"
#include "overlay/present.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "pointer/thread.h"

namespace {

// The revision the last inline sample left, so a frame whose samples changed nothing is seen.
uint64_t inlineRevisionBefore = 0;

double frameRemainingMs(float rate, double frameStart, double now) {
    return 1000.0 / static_cast<double>(rate) + frameStart - now;
}

long long remainingToSleepUs(double remainingMs) {
    if (!(remainingMs > 0.0)) {
        return 0;
    }
    return static_cast<long long>(std::fmin(remainingMs, kMaxFrameSleepMs) * 1000.0);
}

// Under a hidden cursor the pointer is not sampled at all.
void sampleInline() {
    if (!mouse->cursorHidden) {
        mouseUpdate(mouse);
    }
}

// Inline sampling on a server with raw motion follows it: one query per batch of motion read
// together, an input to the history's clock, and no sample on a timer.
bool followsInline() {
    return !args.mouseOwnThread && loopPointerEvents.rawMotion;
}

// When a fast device is next read inline.
MouseReadPace inlineReadPace = mouseReadPaceStart();

// The period of the history's clock when sampling inline.
double inlinePeriodMs() {
    return mouseSamplingPeriodMs(rateToInt(args.mousePollRate));
}

// Until when the main connection is left unread for motion: a device faster than the
// history's clock costs one wake-up a tick (MouseReadPace).
double inlineHeldUntil() {
    if (!followsInline()) {
        return -1e300;
    }
    return mouseReadPaceHeldUntil(inlineReadPace, inlinePeriodMs());
}

// Inline sampling has come to rest when this frame's samples changed nothing; raw motion is
// then selected first and one more sample taken, so a motion made in between is not lost.
bool inlineAtRest() {
    if (mouse->cursorHidden) {
        return true;
    }
    if (!loopPointerEvents.rawMotion || mouse->revision != inlineRevisionBefore) {
        return false;
    }
    mouseEventsArm(&loopPointerEvents, true);
    mouseUpdate(mouse);
    if (mouse->revision != inlineRevisionBefore) {
        mouseEventsArm(&loopPointerEvents, false);
        return false;
    }
    return true;
}

// Nothing is left to draw and nothing samples on a timer: the frame loop may block.
bool atRest() {
    if (hasRenderedVisualRevision == 0 || mouse == nullptr ||
        presentRingsDue(getCurrentTimeMsDouble())) {
        return false;
    }
    if (followsInline()) {
        return mouse->revision == renderedVisualRevision && !mouse->ticking;
    }
    if (!args.mouseOwnThread) {
        return mouse->revision == renderedVisualRevision && inlineAtRest();
    }
    // A thread that failed to start never changes the history again.
    if (!mouseThreaded) {
        return true;
    }
    mouseThreadUse();
    const uint64_t revision = mouse->revision;
    const bool ticking = mouse->ticking;
    mouseThreadRelease();
    return revision == renderedVisualRevision && !ticking && mouseResting.load();
}

bool samplerWakes() {
    return args.mouseOwnThread && mouseWakeFd >= 0;
}

void emptySamplerWake() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(mouseWakeFd, &count, sizeof count);
}

// Whether the queue holds news of the compositing manager. The predicate sees every queued
// event and takes none, so the queue is left as it was.
Bool noteCompositorChange(Display*, XEvent* ev, XPointer found) {
    if (compositorIsChange(*ev)) {
        *reinterpret_cast<bool*>(found) = true;
    }
    return False;
}

// `mode` QueuedAfterReading reads what the socket holds first; QueuedAlready looks only at
// what earlier replies brought in, with no system call.
bool compositorChangeQueued(int mode) {
    if (XEventsQueued(display, mode) == 0) {
        return false;
    }
    bool found = false;
    XEvent ev;
    XCheckIfEvent(display, &ev, noteCompositorChange, reinterpret_cast<XPointer>(&found));
    return found;
}

// The rest of a frame. A first motion after the sampler came to rest ends it early, so that
// motion is shown at once even while the last frames of a trail are still being paced. So
// does a compositing manager that stopped: it leaves the ARGB overlay's pixels unblended on
// the screen until the overlay is rebuilt, which must not wait for the frame's end. Other
// events of the main connection wait for the next frame.
void sleepUnlessWoken(long long us) {
    const double end = getCurrentTimeMsDouble() + static_cast<double>(us) / 1000.0;
    for (int mode = QueuedAlready;; mode = QueuedAfterReading) {
        if (compositorChangeQueued(mode)) {
            return;
        }
        const double left = end - getCurrentTimeMsDouble();
        if (!(left > 0.0)) {
            return;
        }
        // A device faster than the history's clock is read once a tick, as the thread reads it.
        const double held = inlineHeldUntil() - getCurrentTimeMsDouble();
        const bool holding = held > 0.0;
        // Motion read in beside other events, or while a fast device was held, waits in the
        // queue, where the poll below would not see it.
        if (followsInline() && !holding && XEventsQueued(display, QueuedAlready) > 0) {
            const MouseBatch queued = mouseEventsTakeMotion(&loopPointerEvents);
            if (queued.moved && paceTakeInput(queued)) {
                return;
            }
            if (queued.moved) {
                continue;
            }
        }
        const long long leftUs =
            static_cast<long long>(std::fmin(left, holding ? held : left) * 1000.0);
        pollfd fds[3] = {{signalsFd, POLLIN, 0},
                         {holding ? -1 : ConnectionNumber(display), POLLIN, 0},
                         {mouseWakeFd, POLLIN, 0}};
        const timespec limit{static_cast<time_t>(leftUs / 1000000),
                             static_cast<long>(leftUs % 1000000 * 1000)};
        const int ready = ppoll(fds, samplerWakes() ? 3 : 2, &limit, nullptr);
        if (ready == 0 && holding) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        if (fds[0].revents != 0 || (samplerWakes() && fds[2].revents != 0)) {
            if (samplerWakes()) {
                emptySamplerWake();
            }
            return;
        }
        // Inline, motion is taken as it comes, so that each input has its own time; the first
        // after a rest is drawn at once (the next turn takes it).
    }
}

void pace() {
    const double end = getCurrentTimeMsDouble();
    const float rate = frameRate(args);
    const double remaining = frameRemainingMs(rate, frameTimer, end);
    // Inline sampling takes its extra samples in place of the sleep, so the frame keeps its
    // period and the pointer its rate.
    const InlinePacing p = args.mouseOwnThread || followsInline()
                               ? InlinePacing{0, 0}
                               : inlinePacing(args.mousePollRate, rate, remaining);
    if (p.samples == 0) {
        sleepUnlessWoken(remainingToSleepUs(remaining));
        return;
    }
    // Each pause ends at its own point of the frame, so the time the samples themselves take
    // does not stretch the frame.
    for (int32_t i = 1; i <= p.samples; ++i) {
        sampleInline();
        // The sample's round trip on the main connection read whatever had arrived.
        if (compositorChangeQueued(QueuedAlready)) {
            return;  // as in sleepUnlessWoken
        }
        const double due =
            end + static_cast<double>(i) * static_cast<double>(p.intervalUs) / 1000.0;
        sleepMicroseconds(remainingToSleepUs(due - getCurrentTimeMsDouble()));
    }
}

}  // namespace

bool frameRateAutomatic(const Args& a) {
    return a.refreshRate == -1.0f || a.refreshRate == 0.0f || std::isnan(a.refreshRate);
}

int32_t rateToInt(float rate) {
    if (std::isnan(rate)) {
        return 0;
    }
    if (rate >= 2147483647.0f) {
        return std::numeric_limits<int32_t>::max();
    }
    if (rate <= -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(rate);
}

float frameRate(const Args& a) {
    return frameRateAutomatic(a) ? static_cast<float>(detected_refresh_rate) : a.refreshRate;
}

long long frameSleepUs(float rate, double frameStart, double now) {
    return remainingToSleepUs(frameRemainingMs(rate, frameStart, now));
}

InlinePacing inlinePacing(float pollRate, float rate, double remainingMs) {
    const int32_t n = rateToInt(pollRate / rate);
    const long long remainingUs = remainingToSleepUs(remainingMs);
    if (n <= 0 || remainingUs <= 0) {
        return InlinePacing{0, 0};
    }
    const int32_t samples = std::min(n, kMaxInlineSamplesPerFrame);
    return InlinePacing{samples, remainingUs / samples};
}

void paceSampleInline() {
    if (followsInline()) {
        return;  // the inputs came with the motion
    }
    inlineRevisionBefore = mouse->revision;
    sampleInline();
}

bool paceTakeInput(const MouseBatch& batch) {
    const bool woke = mouseEventsTake(&loopPointerEvents, batch);
    mouseReadPaceNote(&inlineReadPace, batch, woke, getCurrentTimeMsDouble(), inlinePeriodMs());
    return woke;
}

void paceFollowInline() {
    if (!followsInline()) {
        return;
    }
    mouseEventsArm(&loopPointerEvents, !mouse->cursorHidden);
    if (mouse->cursorHidden) {
        return;
    }
    const double period = inlinePeriodMs();
    mouseTicksStart(mouse, getCurrentTimeMsDouble() + period, period);
    mouse->position.onScreen = false;  // so that the input below starts the clock
    paceTakeInput(mouseBatchQuery());
}

void paceWait(double untilMs) {
    // Events that a reply brought in with it may wait in the library's queues rather than on
    // the socket: asked after reading, they are counted, and the wait does not block on them.
    if (XEventsQueued(display, QueuedAfterFlush) == 0) {
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0},
                         {signalsFd, POLLIN, 0},
                         {mouseWakeFd, POLLIN, 0}};
        // Rounded up, so the wait does not end just short of the time.
        const long long us = std::isinf(untilMs)
                                 ? -1
                                 : remainingToSleepUs(untilMs - getCurrentTimeMsDouble()) + 1000;
        const timespec limit{static_cast<time_t>(us / 1000000),
                             static_cast<long>(us % 1000000 * 1000)};
        ppoll(fds, samplerWakes() ? 3 : 2, us < 0 ? nullptr : &limit, nullptr);
    }
    if (samplerWakes()) {
        emptySamplerWake();
    }
    if (!followsInline()) {
        mouseEventsArm(&loopPointerEvents, false);
    }
}

void paceForgetWakes() {
    if (samplerWakes()) {
        emptySamplerWake();
    }
}

void paceEndFrame() {
    if (atRest()) {
        paceWait(compositorArgbDueAt());
    } else {
        pace();
    }
}
