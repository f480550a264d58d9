#include "measure.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "children.h"
#include "clock.h"
#include "proc_readings.h"
#include "x_session.h"

namespace {

// A rest: the overlay showing nothing (unmapped, or under a compositor its shape empty) and
// its shape unchanged for this long, 12 frames at 60 frames per second, so a program that
// animates on a timer has stopped it before a rest is measured.
constexpr double kRestQuietMs = 200.0;

// What the phases share: the server, the compositor when one runs, our watch on the overlay
// (which also moves the pointer) and the pointer's place on its path.
struct Run {
    Server server;
    pid_t picom = 0;  // 0: no compositor
    Watch w;
    Path path;
    double s = 0;  // arc length the pointer has reached
};

// The figures of one run.
struct Figures {
    double serverAlone = -1;  // the server's CPU % moving the pointer without wispel; -1: not run
    bool compositor = false;  // picom ran: its CPU is part of every phase
    int overlayDepth = 0;     // 32: wispel chose the ARGB overlay
    Usage moving, resting, hidden;
    double fps = 0, hiddenFps = 0;
    long long restShapes = 0;  // shape changes while resting
    bool restShown = false;    // wispel showed something all through the rest
    double trailGoneMs = 0;    // from the pointer's stop until the trail has gone
    std::vector<double> latencies;
    int misses = 0;  // motions that got no shape change within 1 s
    long long peakRssKib = 0, rssKib = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// With --halo wispel keeps the halo on the screen at rest: its rest is its frames stopping.
bool haloAtRest(const Options& o) {
    return std::find(o.wispelArgs.begin(), o.wispelArgs.end(), "--halo") != o.wispelArgs.end();
}

// Waits up to 5 s for a rest after the trail has gone.
bool untilRest(Watch* w, const Options& o) {
    return haloAtRest(o) ? watchUntilQuiet(w, kRestQuietMs, 5000.0)
                         : watchUntilRest(w, kRestQuietMs, 5000.0);
}

// The shaped overlay shows something: mapped, its bounding shape not empty.
bool showsSomething(const Watch& w) {
    return w.mapped && !w.lastShapeEmpty;
}

// What rests under --halo without a compositor: the halo, in a window of its own.
bool haloShows(Watch* w) {
    return watchFollower(w);
}

// Moves the pointer for `seconds` and returns what wispel, the server and the compositor used
// meanwhile.
// With --clicks-per-second, button 1 is clicked that often meanwhile.
Usage moveMetered(Run* r, const Options& o, double seconds) {
    UsageMeter m = usageStart(r->w.wispel, r->server.pid, r->picom);
    const double start = nowMs();
    long clicks = 0;
    Display* dpy = r->w.dpy;
    moveAlong(
        &r->w, r->path, &r->s, o.speed, seconds,
        [&] {
            usageRefresh(&m);
            if (o.clicksPerSecond > 0 &&
                nowMs() - start >= static_cast<double>(clicks) * 1000.0 / o.clicksPerSecond) {
                XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
                XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
                ++clicks;
            }
        },
        o.stepMs);
    return usageEnd(&m);
}

// The server's own cost of the pointer motion, before wispel exists.
void measureBaseline(Run* r, const Options& o, Figures* f) {
    moveAlong(&r->w, r->path, &r->s, o.speed, 0.5, {}, o.stepMs);
    f->serverAlone = moveMetered(r, o, o.seconds).serverCpu;
}

void measureMoving(Run* r, const Options& o, Figures* f) {
    const long long shapesBefore = r->w.shapes;
    f->moving = moveMetered(r, o, o.seconds);
    f->fps = static_cast<double>(r->w.shapes - shapesBefore) / f->moving.seconds;
}

// Resting, from a rest after the trail has gone.
void measureResting(Run* r, const Options& o, Figures* f) {
    Watch* w = &r->w;
    const double restStart = nowMs();
    if (!untilRest(w, o)) {
        std::fprintf(stderr, "footprint_driver: the trail did not go away within 5 s\n");
    }
    f->trailGoneMs = nowMs() - restStart - kRestQuietMs;
    // The halo's window is asked about only before and after the rest: asking costs the server.
    const bool halo = haloAtRest(o) && !f->compositor;
    bool shown = halo ? haloShows(w) : showsSomething(*w);
    const long long shapesAtRest = w->shapes + w->followerChanges;
    UsageMeter m = usageStart(w->wispel, r->server.pid, r->picom);
    watchIdle(w, o.seconds * 1000.0, [&] {
        usageRefresh(&m);
        shown = shown && (halo || showsSomething(*w));
    });
    f->resting = usageEnd(&m);
    f->restShapes = w->shapes + w->followerChanges - shapesAtRest;
    f->restShown = shown && (!halo || haloShows(w));
}

// Latency: from a rest, after a pseudo-random pause, one motion; the time until the next
// bounding-shape change. Each sample waits for a rest first (about a third of a second), so
// the phase counts samples instead of time: 10 per second of `o.seconds`, at least 10, enough
// for a 99th percentile at the default 10 s; it stops early at its deadline.
void measureLatency(Run* r, const Options& o, Figures* f) {
    Watch* w = &r->w;
    const int screen = DefaultScreen(w->dpy);
    const int wanted = std::max(10, static_cast<int>(std::lround(10.0 * o.seconds)));
    const double deadline = nowMs() + std::max(10.0, 8.0 * o.seconds) * 1000.0;
    unsigned int jitter = 12345;
    int side = 1;
    while (static_cast<int>(f->latencies.size()) + f->misses < wanted && nowMs() < deadline) {
        if (!untilRest(w, o)) {
            fail("the trail did not go away within 5 s between latency samples");
        }
        // A pseudo-random pause of 0 to 16 ms, so motions fall at every point of a frame
        // period of whatever still runs.
        jitter = jitter * 1103515245u + 12345u;
        sleepUntilMs(nowMs() + static_cast<double>((jitter >> 16) % 17));
        watchDrain(w);
        int x = 0, y = 0;
        pathAt(r->path, r->s, &x, &y);
        side = -side;
        const double t0 = nowMs();
        if (o.pressLatency) {
            XTestFakeButtonEvent(w->dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(w->dpy, 1, False, CurrentTime);
        } else {
            XTestFakeMotionEvent(w->dpy, screen, x + side * 20, y, CurrentTime);
        }
        XFlush(w->dpy);
        double t1 = -1;
        while (t1 < 0 && nowMs() < t0 + 1000.0) {
            watchPoll(w, 5.0);
            t1 = watchDrain(w);
        }
        if (t1 < 0) {
            ++f->misses;
            wispelCheckAlive(*w);
        } else {
            f->latencies.push_back(t1 - t0);
        }
    }
}

// Hidden cursor: an invisible-cursor window under the pointer, then the same motion.
void measureHidden(Run* r, const Options& o, Figures* f) {
    Watch* w = &r->w;
    untilRest(w, o);
    const Window hider = mapHiddenCursorWindow(w->dpy);
    moveAlong(w, r->path, &r->s, o.speed, 0.5, {}, o.stepMs);
    const long long shapesHidden = w->shapes;
    f->hidden = moveMetered(r, o, o.seconds);
    f->hiddenFps = static_cast<double>(w->shapes - shapesHidden) / f->hidden.seconds;
    XDestroyWindow(w->dpy, hider);
    XSync(w->dpy, False);
}

// CPU in % of one core with three decimals: a 0.1 % budget needs more than two.
void figuresPrint(const Figures& f) {
    std::printf("rest_wispel=%.3f rest_x=%.3f rest_sum=%.3f rest_wakeups=%.2f ",
                f.resting.wispelCpu, f.resting.serverCpu, f.resting.wispelCpu + f.resting.serverCpu,
                f.resting.wispelWakeups);
    std::printf("move_wispel=%.3f move_x=%.3f move_wakeups=%.1f ", f.moving.wispelCpu,
                f.moving.serverCpu, f.moving.wispelWakeups);
    if (f.serverAlone >= 0) {
        std::printf("move_x_alone=%.3f ", f.serverAlone);
    }
    std::printf("hidden_wispel=%.3f hidden_x=%.3f hidden_wakeups=%.2f ", f.hidden.wispelCpu,
                f.hidden.serverCpu, f.hidden.wispelWakeups);
    if (f.compositor) {
        const auto total = [](const Usage& u) {
            return u.wispelCpu + u.serverCpu + u.compositorCpu;
        };
        std::printf(
            "rest_picom=%.3f rest_total=%.3f move_picom=%.3f move_total=%.3f hidden_picom=%.3f ",
            f.resting.compositorCpu, total(f.resting), f.moving.compositorCpu, total(f.moving),
            f.hidden.compositorCpu);
        // What the trail costs: the server's share net of the motion alone under picom.
        if (f.serverAlone >= 0) {
            const double net = f.moving.serverCpu - f.serverAlone;
            std::printf("move_x_net=%.3f move_net_total=%.3f ", net,
                        f.moving.wispelCpu + net + f.moving.compositorCpu);
        }
    }
    std::printf(
        "latency_median=%.2f latency_p99=%.2f latency_samples=%zu latency_misses=%d fps=%.1f "
        "hidden_fps=%.1f rest_shapes=%lld rest_shown=%d trail_gone_ms=%.0f peak_rss_kib=%lld "
        "rss_kib=%lld overlay_depth=%d\n",
        percentile(f.latencies, 0.5), percentile(f.latencies, 0.99), f.latencies.size(), f.misses,
        f.fps, f.hiddenFps, f.restShapes, f.restShown ? 1 : 0, f.trailGoneMs, f.peakRssKib,
        f.rssKib, f.overlayDepth);
    std::fflush(stdout);
}

// Fails unless the figures show a working trail (frames while moving, none while hidden, no
// shape change at rest, at least one latency sample), working readings (wispel's CPU time
// and context switches grow while it draws), under a compositor the ARGB overlay (of either
// look), which picom draws, and with --halo the halo's window showing it all through the rest
// while wispel slept.
void figuresCheck(const Figures& f, const Options& o) {
    std::string why;
    if (f.fps < 5) {
        why += " no frames while moving;";
    }
    if (f.latencies.empty()) {
        why += " no latency sample;";
    }
    if (f.hiddenFps > 2) {
        why += " frames drawn while the cursor was hidden;";
    }
    if (f.restShapes > 0) {
        why += " shape changes while resting;";
    }
    if (haloAtRest(o) && !f.compositor && !f.restShown) {
        why += " the halo not shown while resting;";
    }
    if (haloAtRest(o) && f.resting.wispelWakeups > 0) {
        why += " wake-ups while resting under the halo;";
    }
    if (f.moving.wispelCpu <= 0 || f.moving.serverCpu <= 0) {
        why += " no CPU time read while moving;";
    }
    if (f.moving.wispelWakeups < f.fps / 2) {
        why += " fewer context switches of wispel's threads than frames while moving;";
    }
    if (f.compositor && f.overlayDepth != 32) {
        why += " no ARGB overlay under picom;";
    }
    if (f.compositor && f.moving.compositorCpu <= 0) {
        why += " no CPU time of picom read while moving;";
    }
    if (!why.empty()) {
        fail("check failed:" + why);
    }
}

// Waits up to 10 s for the program under test to make a window of its own: an
// override-redirect child of the root (wispel's shaped overlay is mapped only once it draws).
void awaitProgramWindow(Watch* w) {
    const double deadline = nowMs() + 10000.0;
    while (true) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(w->dpy, DefaultRootWindow(w->dpy), &root, &parent, &children, &n) != 0) {
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes wa{};
                found = XGetWindowAttributes(w->dpy, children[i], &wa) != 0 && wa.override_redirect;
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        if (found) {
            return;
        }
        wispelCheckAlive(*w);
        if (nowMs() > deadline) {
            fail("the program's window did not appear within 10 s");
        }
        sleepUntilMs(nowMs() + 10.0);
    }
}

// --moving-only: the baseline and the moving phase of any program that follows the pointer,
// nothing watched but its CPU and wake-ups.
int runMeasureMoving(const Options& o) {
    Run r;
    r.server = serverStart(o.width, o.height);
    r.w.dpy = serverConnectForXTest(r.server);
    r.path = pathFigureEight(o.width / 2.0, o.height / 2.0, std::min(560.0, o.width * 0.4),
                             std::min(300.0, o.height * 0.4));
    Figures f;
    measureBaseline(&r, o, &f);
    r.w.wispel = wispelStart(o, r.server);
    awaitProgramWindow(&r.w);
    moveAlong(&r.w, r.path, &r.s, o.speed, 0.5, {}, o.stepMs);
    f.moving = moveMetered(&r, o, o.seconds);
    wispelCheckAlive(r.w);
    childStop(r.w.wispel);
    XCloseDisplay(r.w.dpy);
    childStop(r.server.pid);
    std::printf("move_wispel=%.3f move_x=%.3f move_wakeups=%.1f move_x_alone=%.3f\n",
                f.moving.wispelCpu, f.moving.serverCpu, f.moving.wispelWakeups, f.serverAlone);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int runMeasure(const Options& o) {
    if (o.movingOnly) {
        return runMeasureMoving(o);
    }
    Run r;
    r.server = serverStart(o.width, o.height);
    r.w.dpy = serverConnectForXTest(r.server);
    Figures f;
    if (o.compositor) {
        // Before wispel, which picks the overlay's kind from the compositor it finds.
        r.picom = picomStart(r.w.dpy, r.server);
        f.compositor = true;
    }
    // A fixed figure-eight, so only the screen area differs between sizes.
    r.path = pathFigureEight(o.width / 2.0, o.height / 2.0, std::min(560.0, o.width * 0.4),
                             std::min(300.0, o.height * 0.4));
    if (o.baseline) {
        measureBaseline(&r, o, &f);
    }

    r.w.wispel = wispelStart(o, r.server);
    watchStart(&r.w);
    if (f.compositor) {
        watchAwaitArgbOverlay(&r.w, r.path, &r.s);
    }
    f.overlayDepth = r.w.depth;
    moveAlong(&r.w, r.path, &r.s, o.speed, 0.5, {},
              o.stepMs);  // warm-up: first frames, infrequent check
    measureMoving(&r, o, &f);
    measureResting(&r, o, &f);
    measureLatency(&r, o, &f);
    measureHidden(&r, o, &f);

    wispelCheckAlive(r.w);
    // Without its compositor wispel would have rebuilt the overlay in the other kind.
    if (r.picom > 0 && !childAlive(r.picom)) {
        fail("picom exited during the run");
    }
    f.peakRssKib = procStatusNumber(r.w.wispel, "VmHWM");
    f.rssKib = procStatusNumber(r.w.wispel, "VmRSS");
    childStop(r.w.wispel);
    XCloseDisplay(r.w.dpy);
    childStop(r.picom);
    childStop(r.server.pid);

    figuresPrint(f);
    if (o.check) {
        figuresCheck(f, o);
    }
    return 0;
}
