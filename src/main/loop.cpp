#include "main/loop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/clock.h"
#include "overlay/present.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "screen/screen.h"

int32_t ticksCounterForUpdates = 0;
int32_t detected_refresh_rate = 60;

namespace {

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

// Drains every queued event; raises the overlay once when another top-level window was
// mapped, moved, resized or restacked, so that it stays on top.
void drainEvents() {
    const Window root = RootWindow(display, screen.screenNumber);
    bool raise = false;
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        raise = raise || eventRaisesOverlay(ev, root, window);
    }
    if (raise) {
        XRaiseWindow(display, window);
    }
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
        sleepMicroseconds(remainingToSleepUs(remaining));
        return;
    }
    // Each pause ends at its own point of the frame, so the time the samples themselves take
    // does not stretch the frame.
    for (int32_t i = 1; i <= p.samples; ++i) {
        mouseUpdate(mouse);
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

bool runFrame() {
    const double now = getCurrentTimeMsDouble();
    frameDelta = now - frameTimer;
    frameTimer = now;
    if (ticksCounterForUpdates == 0) {
        ticksCounterForUpdates = kFramesBetweenChecks;
        if (!updateInfrequently()) {
            return false;
        }
    }
    --ticksCounterForUpdates;
    if (!args.mouseOwnThread) {
        mouseUpdate(mouse);
    }
    drainEvents();
    render_task();
    pace();
    return true;
}
