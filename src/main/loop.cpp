#include "main/loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/clock.h"
#include "main/instance.h"
#include "main/signals.h"
#include "main/xerrors.h"
#include "overlay/present.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "pointer/thread.h"
#include "screen/screen.h"

int32_t ticksCounterForUpdates = 0;
int32_t detected_refresh_rate = 60;
MouseEvents loopPointerEvents{};
int loopScreenEventBase = -1;

namespace {

// What one drain of the main connection found.
struct Drained {
    bool raise;          // another top-level window came up or moved while the overlay shows
    bool destroyed;      // another client destroyed the overlay
    bool replaced;       // another wispel took the screen over
    bool screenChanged;  // the screen, a CRTC or an output changed
    bool cursorChanged;  // inline sampling: the cursor image changed
    bool compositor;     // a compositing manager started or stopped
};

// The revision the last inline sample left, so a frame whose samples changed nothing is seen.
uint64_t inlineRevisionBefore = 0;
// SIGUSR1 switched the trail off: nothing is sampled or drawn until it comes again.
bool paused = false;

// -1 asks to follow the display; 0 and NaN have no usable period and are taken the same way.
bool frameRateAutomatic(const Args& a) {
    return a.refreshRate == -1.0f || a.refreshRate == 0.0f || std::isnan(a.refreshRate);
}

double frameRemainingMs(float rate, double frameStart, double now) {
    return 1000.0 / static_cast<double>(rate) + frameStart - now;
}

long long remainingToSleepUs(double remainingMs) {
    if (!(remainingMs > 0.0)) {
        return 0;
    }
    return static_cast<long long>(std::fmin(remainingMs, kMaxFrameSleepMs) * 1000.0);
}

// Takes every queued event of the main connection.
Drained drainEvents() {
    const Window root = RootWindow(display, screen.screenNumber);
    Drained d{false, false, false, false, false, false};
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        d.raise = d.raise || eventRaisesOverlay(ev, root, window);
        d.destroyed =
            d.destroyed || (ev.type == DestroyNotify && ev.xdestroywindow.window == window);
        d.replaced = d.replaced || instanceLost(ev);
        d.screenChanged = d.screenChanged || screenIsChange(loopScreenEventBase, ev);
        d.compositor = d.compositor || windowIsCompositorChange(ev);
        d.cursorChanged = d.cursorChanged ||
                          (!args.mouseOwnThread &&
                           mouseEventsClassify(&loopPointerEvents, ev) == MouseEvent::CursorChange);
    }
    return d;
}

RaiseBudget raiseBudget{};

void raiseOverlay(double now) {
    if (raiseAllowed(&raiseBudget, now) && windowRaise()) {
        raiseRecord(&raiseBudget, now);
    }
}

// Under a hidden cursor the pointer is not sampled at all.
void sampleInline() {
    if (!mouse->cursorHidden) {
        mouseUpdate(mouse);
    }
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
    if (hasRenderedVisualRevision == 0 || mouse == nullptr) {
        return false;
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
    mouseThreadRelease();
    return revision == renderedVisualRevision && mouseResting.load();
}

bool samplerWakes() {
    return args.mouseOwnThread && mouseWakeFd >= 0;
}

void emptySamplerWake() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(mouseWakeFd, &count, sizeof count);
}

// Blocks until the main connection has an event or the sampling thread has a new sample.
void waitForWake() {
    XFlush(display);
    if (XEventsQueued(display, QueuedAlready) == 0) {
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0},
                         {signalsFd, POLLIN, 0},
                         {mouseWakeFd, POLLIN, 0}};
        ppoll(fds, samplerWakes() && !paused ? 3 : 2, nullptr, nullptr);
    }
    if (samplerWakes()) {
        emptySamplerWake();
    }
    mouseEventsArm(&loopPointerEvents, false);
}

// The rest of a frame. A first motion after the sampler came to rest ends it early, so that
// motion is shown at once even while the last frames of a trail are still being paced.
void sleepUnlessWoken(long long us) {
    pollfd fds[2] = {{signalsFd, POLLIN, 0}, {mouseWakeFd, POLLIN, 0}};
    const timespec limit{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
    if (ppoll(fds, samplerWakes() ? 2 : 1, &limit, nullptr) > 0 && samplerWakes()) {
        emptySamplerWake();
    }
}

// The overlay follows the compositing manager: rebuilt in the other path when whether it can
// blend changed. False when the rebuild fails.
bool followCompositor() {
    if (windowWantsAlpha() == (windowAlpha == 1)) {
        return true;
    }
    return windowRebuild();
}

// Switches the trail off: off the screen at once, and nothing selected that would wake the
// program but the signal (and the overlay's own structure).
void switchOff() {
    paused = true;
    windowWatchCompositor(false);
    windowBlank();
    if (args.mouseOwnThread) {
        mouseThreadPause();
    } else {
        mouseEventsQuiet(&loopPointerEvents, true);
    }
    screenStopWatching(display, RootWindow(display, screen.screenNumber), loopScreenEventBase);
    XFlush(display);
}

// Switches it on again: the screen is measured anew, sampling restarts from an empty history.
bool switchOn() {
    paused = false;
    windowWatchCompositor(true);
    if (!followCompositor()) {
        return false;
    }
    loopScreenEventBase = screenWatchChanges(display, RootWindow(display, screen.screenNumber));
    if (args.mouseOwnThread) {
        mouseThreadResume();
    } else {
        mouseEventsQuiet(&loopPointerEvents, false);
        mouseCursorChanged(mouse, mouseCursorCheck(display));
        mouseEmpty(mouse);
    }
    return updateInfrequently();
}

// A paused frame: only the events of the main connection and the signal can wake it.
FrameResult pausedFrame() {
    const Drained d = drainEvents();
    xerrorsReport(display);
    if (d.replaced) {
        return FrameResult::Replaced;
    }
    if (d.destroyed && !windowRecreate()) {
        return FrameResult::Fatal;
    }
    waitForWake();
    return FrameResult::Continue;
}

void pace() {
    const double end = getCurrentTimeMsDouble();
    const float rate = frameRate(args);
    const double remaining = frameRemainingMs(rate, frameTimer, end);
    // Inline sampling takes its extra samples in place of the sleep, so the frame keeps its
    // period and the pointer its rate.
    const InlinePacing p = args.mouseOwnThread ? InlinePacing{0, 0}
                                               : inlinePacing(args.mousePollRate, rate, remaining);
    if (p.samples == 0) {
        sleepUnlessWoken(remainingToSleepUs(remaining));
        return;
    }
    // Each pause ends at its own point of the frame, so the time the samples themselves take
    // does not stretch the frame.
    for (int32_t i = 1; i <= p.samples; ++i) {
        sampleInline();
        const double due =
            end + static_cast<double>(i) * static_cast<double>(p.intervalUs) / 1000.0;
        sleepMicroseconds(remainingToSleepUs(due - getCurrentTimeMsDouble()));
    }
}

}  // namespace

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

bool raiseAllowed(const RaiseBudget* b, double now) {
    return b->count < kMaxRaisesPerSecond || now - b->times[b->next] >= 1000.0;
}

void raiseRecord(RaiseBudget* b, double now) {
    b->times[b->next] = now;
    b->next = (b->next + 1) % kMaxRaisesPerSecond;
    b->count = std::min(b->count + 1, kMaxRaisesPerSecond);
}

bool eventRaisesOverlay(const XEvent& ev, Window root, Window overlay) {
    switch (ev.type) {
        case ConfigureNotify:
            return ev.xconfigure.event == root && ev.xconfigure.window != overlay;
        case CirculateNotify:
            return ev.xcirculate.event == root && ev.xcirculate.window != overlay;
        case MapNotify:
            return ev.xmap.window != overlay;
        default:
            return false;
    }
}

bool updateInfrequently() {
    const ScreenInfo now = getScreenSimple();
    if (now.width == 0) {
        return true;  // the short-lived connection did not open: try again at the next check
    }
    if (frameRateAutomatic(args)) {
        ScreenList list = getScreenList(0);
        detected_refresh_rate = screenListHighestRate(list);
        std::free(list.screens);
    }
    if (screen.x != 0 || screen.y != 0 || screen.width != now.width ||
        screen.height != now.height) {
        screen = now;
        return windowReset();
    }
    return true;
}

FrameResult runFrame() {
    if (signalsFd >= 0 && signalsTakeToggle()) {
        if (paused) {
            if (!switchOn()) {
                return FrameResult::Fatal;
            }
        } else {
            switchOff();
        }
    }
    if (paused) {
        return pausedFrame();
    }
    const double now = getCurrentTimeMsDouble();
    frameDelta = now - frameTimer;
    frameTimer = now;
    const bool checkDue = ticksCounterForUpdates == 0;
    if (checkDue) {
        ticksCounterForUpdates = kFramesBetweenChecks;
    }
    --ticksCounterForUpdates;
    if (!args.mouseOwnThread) {
        inlineRevisionBefore = mouse->revision;
        sampleInline();
    }
    const Drained d = drainEvents();
    xerrorsReport(display);
    if (d.replaced) {
        return FrameResult::Replaced;
    }
    if (d.destroyed && !windowRecreate()) {
        return FrameResult::Fatal;
    }
    if (d.compositor && !followCompositor()) {
        return FrameResult::Fatal;
    }
    if (d.cursorChanged) {
        mouseCursorChanged(mouse, mouseCursorCheck(display));
    }
    // A screen change is acted on at once; the periodic check is a safety net.
    if ((checkDue || d.screenChanged) && !updateInfrequently()) {
        return FrameResult::Fatal;
    }
    if (d.raise && windowMapped == 1) {
        raiseOverlay(now);
    }
    render_task();
    if (atRest()) {
        waitForWake();
    } else {
        pace();
    }
    return FrameResult::Continue;
}
