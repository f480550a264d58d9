#include "main/loop.h"

#include <algorithm>
#include <cstdlib>

#include "common/clock.h"
#include "common/scale.h"
#include "main/instance.h"
#include "main/pace.h"
#include "main/signals.h"
#include "main/xerrors.h"
#include "overlay/compositor.h"
#include "overlay/follow.h"
#include "overlay/present.h"
#include "overlay/window.h"
#include "pointer/buttons.h"
#include "pointer/mouse.h"
#include "pointer/sampler.h"
#include "rings/rings.h"
#include "rings/shake.h"
#include "screen/screen.h"

int32_t ticksCounterForUpdates = 0;
int32_t detected_refresh_rate = 60;
int loopScreenEventBase = -1;

namespace {

// What one drain of the main connection found.
struct Drained {
    bool raise;          // another top-level window came up or moved while the overlay shows
    bool destroyed;      // another client destroyed the overlay
    bool followGone;     // another client destroyed the window of the marks that follow
    bool replaced;       // another wispel took the screen over
    bool screenChanged;  // the screen, a CRTC or an output changed
    bool compositor;     // a compositing manager started or stopped
};

// SIGUSR1 or a command switched the trail off: nothing is sampled or drawn until one switches
// it on again.
bool paused = false;

// Takes every queued event of the main connection.
Drained drainEvents() {
    const Window root = RootWindow(display, screen.screenNumber);
    Drained d{false, false, false, false, false, false};
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        d.raise = d.raise ||
                  (eventRaisesOverlay(ev, root, window, followWindow) && !compositorIsProbe(ev));
        d.destroyed =
            d.destroyed || (ev.type == DestroyNotify && ev.xdestroywindow.window == window);
        d.followGone =
            d.followGone || (ev.type == DestroyNotify && followIs(ev.xdestroywindow.window));
        d.replaced = d.replaced || instanceLost(ev);
        instanceForwardCommand(ev);
        d.screenChanged = d.screenChanged || screenIsChange(loopScreenEventBase, ev);
        d.compositor = d.compositor || compositorIsChange(ev);
    }
    return d;
}

// The overlay's raises within the last second: at most kMaxRaisesPerSecond, so that a window
// that keeps raising itself is let be rather than raised over for ever, and the two settle.
constexpr int kMaxRaisesPerSecond = 5;
struct RaiseBudget {
    double times[kMaxRaisesPerSecond];  // when the last raises were made, ms, a ring
    int next;                           // the oldest of them
    int count;                          // raises recorded, up to kMaxRaisesPerSecond
};
RaiseBudget raiseBudget{};

bool raiseAllowed(const RaiseBudget* b, double now) {
    return b->count < kMaxRaisesPerSecond || now - b->times[b->next] >= 1000.0;
}

void raiseRecord(RaiseBudget* b, double now) {
    b->times[b->next] = now;
    b->next = (b->next + 1) % kMaxRaisesPerSecond;
    b->count = std::min(b->count + 1, kMaxRaisesPerSecond);
}

// The presses and releases since the last frame: a press ring where each press was, and the
// held ring while a button is down (--clicks).
void takeButtons() {
    MouseButtonEvent got[kMouseButtonQueue];
    bool held = false;
    const int32_t n = mouseButtonsTake(got, kMouseButtonQueue, &held);
    if (n == 0 || !args.clicks) {
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (got[i].press && got[i].onScreen) {
            ringsPress(&rings, got[i].at, got[i].timeMs);
        }
    }
    ringsButtons(&rings, held, got[n - 1].timeMs);
}

ShakeState shake{};
uint64_t shakeFedUpTo = 0;

// The samples the history took since the last frame, each at its tick's time, go to the shake
// detector (--shake-to-find); those that did not move are left out.
void feedShake(double now) {
    if (!args.shakeToFind) {
        return;
    }
    bool shook = false;
    const ShakeSizes sizes = shakeSizesScaled(scaleInUse);
    mouseThreadUse();
    const uint64_t fresh = std::min<uint64_t>(mouse->appended - shakeFedUpTo, mouse->count);
    const double period = mouse->tickPeriodMs;
    const double newest = mouse->ticking ? mouse->nextTickMs - period : now;
    for (uint64_t k = fresh; k-- > 0;) {
        const uint32_t at =
            static_cast<uint32_t>((mouse->head + mouse->capacity - k) % mouse->capacity);
        const uint32_t before = (at + mouse->capacity - 1) % mouse->capacity;
        const MousePoint& p = mouse->points[at];
        const MousePoint& q = mouse->points[before];
        if (mouse->count > 1 && p.x == q.x && p.y == q.y) {
            continue;
        }
        shook =
            shakeFeed(&shake, sizes, Point{p.x, p.y}, newest - static_cast<double>(k) * period) ||
            shook;
    }
    shakeFedUpTo = mouse->appended;
    mouseThreadRelease();
    if (shook) {
        ringsShake(&rings, now);
    }
}

// Whether a frame found the history's clock stopped since the last input, and the inputs it had
// taken then: a frame that finds more is the first of a stroke.
bool historyRested = false;
uint32_t inputsAtRest = 0;

bool strokeBegins() {
    mouseThreadUse();
    const bool ticking = mouse->ticking;
    const uint32_t inputs = mouse->inputs;
    mouseThreadRelease();
    const bool begins = historyRested && inputs != inputsAtRest;
    historyRested = !ticking;
    inputsAtRest = inputs;
    return begins;
}

bool cursorHidden() {
    mouseThreadUse();
    const bool hidden = mouse->cursorHidden;
    mouseThreadRelease();
    return hidden;
}

// Nothing of the rings outlives a pause or a hidden cursor.
void forgetRings() {
    ringsClear(&rings);
    mouseButtonsClear();
    shakeReset(&shake);
}

void raiseOverlay(double now) {
    if (raiseAllowed(&raiseBudget, now) && windowRaise()) {
        raiseRecord(&raiseBudget, now);
    }
}

// The overlay follows the compositing manager: rebuilt when one started or stopped
// (`seenChanging`), or may have while paused, in the path that now fits. A new manager may
// reuse the old one's window id, and while paused the changes go unwatched, so whoever owns
// the selection now is given its time to settle again. False when the rebuild fails.
bool followCompositor(bool seenChanging) {
    compositorForget(seenChanging);
    return windowFitsDesktop() || windowRebuild();
}

// Switches the trail off: off the screen at once, and nothing selected that would wake the
// program but the signal (and the overlay's own structure).
void switchOff() {
    paused = true;
    forgetRings();
    compositorWatch(false);
    windowBlank();
    mouseSamplerPause();
    screenStopWatching(display, RootWindow(display, screen.screenNumber), loopScreenEventBase);
    XFlush(display);
}

// Switches it on again: the screen is measured anew, sampling restarts from an empty history.
bool switchOn() {
    paused = false;
    compositorWatch(true);
    if (!followCompositor(false)) {
        return false;
    }
    loopScreenEventBase = screenWatchChanges(display, RootWindow(display, screen.screenNumber));
    mouseSamplerResume();
    return updateInfrequently();
}

// Drains the main connection and acts on what every frame must, switched off or not: the X
// errors, another wispel taking over, the overlay destroyed by another client.
FrameResult takeEvents(Drained* d) {
    *d = drainEvents();
    xerrorsReport(display);
    if (d->replaced) {
        return FrameResult::Replaced;
    }
    // The marks' window is made anew when next shown; a new overlay brings a new one anyway.
    if (d->followGone) {
        followForget();
    }
    if (d->destroyed && !windowRecreate()) {
        return FrameResult::Fatal;
    }
    return FrameResult::Continue;
}

// Acts on what SIGUSR1 and the commands asked, through the same switch, and publishes the
// state for the commands to read.
FrameResult takeRequests() {
    const SignalsAsked asked = signalsTake(paused);
    if (asked.quit) {
        return FrameResult::Quit;
    }
    if (asked.paused && !paused) {
        switchOff();
    } else if (!asked.paused && paused && !switchOn()) {
        return FrameResult::Fatal;
    }
    if (asked.any) {
        instancePublish(display, paused);
    }
    return FrameResult::Continue;
}

// A paused frame: only the events of the main connection and the signal can wake it.
FrameResult pausedFrame() {
    Drained d{};
    const FrameResult result = takeEvents(&d);
    if (result != FrameResult::Continue) {
        return result;
    }
    paceRest();
    return FrameResult::Continue;
}

}  // namespace

void loopReadScale() {
    scaleInUse = args.scaleAuto ? screenScale(display) : args.scale;
}

void loopStartPaused() {
    switchOff();
}

bool eventRaisesOverlay(const XEvent& ev, Window root, Window overlay, Window follow) {
    const auto other = [&](Window w) { return w != overlay && w != follow; };
    switch (ev.type) {
        case ConfigureNotify:
            return ev.xconfigure.event == root && other(ev.xconfigure.window);
        case CirculateNotify:
            return ev.xcirculate.event == root && other(ev.xcirculate.window);
        case MapNotify:
            return other(ev.xmap.window);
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
    if (signalsFd >= 0) {
        const FrameResult asked = takeRequests();
        if (asked != FrameResult::Continue) {
            return asked;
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
    Drained d{};
    const FrameResult result = takeEvents(&d);
    if (result != FrameResult::Continue) {
        return result;
    }
    if (d.compositor && !followCompositor(true)) {
        return FrameResult::Fatal;
    }
    // Between strokes only, so a stroke is never cut by the new window.
    if (presentBetweenStrokes() && windowAlpha == 0 && compositorArgbDue() && !windowRebuild()) {
        return FrameResult::Fatal;
    }
    if (cursorHidden()) {
        forgetRings();
    }
    // A screen change is acted on at once; the periodic check is a safety net.
    if ((checkDue || d.screenChanged) && !updateInfrequently()) {
        return FrameResult::Fatal;
    }
    if (d.raise && (windowMapped == 1 || followShown())) {
        raiseOverlay(now);
    }
    // The ticks since the last input, recorded now that the frame asks for the history, after
    // a look at where the pointer went when no input came.
    mouseSamplerFrameCheck(display);
    mouseCatchUp();
    // A stroke keeps one look: the desktop's scale is read as one begins. (Watching the property
    // instead would wake the program at rest at every focus change, which sets the root's.)
    if (args.scaleAuto && strokeBegins()) {
        loopReadScale();
    }
    takeButtons();
    feedShake(now);
    render_task();
    paceEndFrame();
    return FrameResult::Continue;
}
