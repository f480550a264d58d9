#include "measure.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "children.h"
#include "clock.h"
#include "proc_readings.h"
#include "x_session.h"

namespace {

// What the phases share: the server, our watch on the overlay (which also moves the
// pointer) and the pointer's place on its path.
struct Run {
    Server server;
    Watch w;
    Path path;
    double s = 0;  // arc length the pointer has reached
};

// The figures of one run. CPU pairs are percent of one core: wispel first, the server second.
struct Figures {
    std::string baseline;  // " move_x_alone=..." or empty without the baseline phase
    std::pair<double, double> moving, resting, hidden;
    double fps = 0, hiddenFps = 0;
    long long restShapes = 0;  // shape changes while resting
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

// The server's own cost of the pointer motion, before wispel exists.
std::string measureBaseline(Run* r, const Options& o) {
    moveAlong(&r->w, r->path, &r->s, o.speed, 0.5);
    const CpuMark a = cpuMark(-1, r->server.pid);
    moveAlong(&r->w, r->path, &r->s, o.speed, o.seconds);
    char text[64];
    std::snprintf(text, sizeof text, " move_x_alone=%.2f",
                  cpuPercent(a, cpuMark(-1, r->server.pid)).second);
    return text;
}

void measureMoving(Run* r, const Options& o, Figures* f) {
    const long long shapesBefore = r->w.shapes;
    const CpuMark a = cpuMark(r->w.wispel, r->server.pid);
    moveAlong(&r->w, r->path, &r->s, o.speed, o.seconds);
    const CpuMark b = cpuMark(r->w.wispel, r->server.pid);
    f->moving = cpuPercent(a, b);
    f->fps = static_cast<double>(r->w.shapes - shapesBefore) * 1000.0 / (b.ms - a.ms);
}

// Resting, once the trail has gone.
void measureResting(Run* r, const Options& o, Figures* f) {
    Watch* w = &r->w;
    const double restStart = nowMs();
    if (!watchUntilRest(w, 100.0, 5000.0)) {
        std::fprintf(stderr, "footprint_driver: the trail did not go away within 5 s\n");
    }
    f->trailGoneMs = nowMs() - restStart - 100.0;
    const CpuMark a = cpuMark(w->wispel, r->server.pid);
    const long long shapesAtRest = w->shapes;
    while (nowMs() < a.ms + o.seconds * 1000.0) {
        watchPoll(w, 50.0);
        watchDrain(w);
        wispelCheckAlive(*w);
    }
    f->resting = cpuPercent(a, cpuMark(w->wispel, r->server.pid));
    f->restShapes = w->shapes - shapesAtRest;
}

// Latency: from rest, one motion; the time until the next bounding-shape change.
void measureLatency(Run* r, const Options& o, Figures* f) {
    Watch* w = &r->w;
    const int screen = DefaultScreen(w->dpy);
    const double latencyEnd = nowMs() + o.seconds * 1000.0;
    unsigned int jitter = 12345;
    int side = 1;
    while (nowMs() < latencyEnd) {
        if (!watchUntilRest(w, 40.0, 5000.0)) {
            fail("the trail did not go away within 5 s between latency samples");
        }
        // A pseudo-random pause so motions fall at every point of the frame period.
        jitter = jitter * 1103515245u + 12345u;
        sleepUntilMs(nowMs() + static_cast<double>((jitter >> 16) % 17));
        watchDrain(w);
        int x = 0, y = 0;
        pathAt(r->path, r->s, &x, &y);
        side = -side;
        const double t0 = nowMs();
        XTestFakeMotionEvent(w->dpy, screen, x + side * 20, y, CurrentTime);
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
    watchUntilRest(w, 40.0, 5000.0);
    const Window hider = mapHiddenCursorWindow(w->dpy);
    moveAlong(w, r->path, &r->s, o.speed, 0.5);
    const long long shapesHidden = w->shapes;
    const CpuMark a = cpuMark(w->wispel, r->server.pid);
    moveAlong(w, r->path, &r->s, o.speed, o.seconds);
    const CpuMark b = cpuMark(w->wispel, r->server.pid);
    f->hidden = cpuPercent(a, b);
    f->hiddenFps = static_cast<double>(w->shapes - shapesHidden) * 1000.0 / (b.ms - a.ms);
    XDestroyWindow(w->dpy, hider);
    XSync(w->dpy, False);
}

void figuresPrint(const Figures& f) {
    std::printf(
        "rest_wispel=%.2f rest_x=%.2f move_wispel=%.2f move_x=%.2f%s "
        "hidden_wispel=%.2f hidden_x=%.2f latency_median=%.2f latency_p99=%.2f "
        "latency_samples=%zu latency_misses=%d fps=%.1f hidden_fps=%.1f rest_shapes=%lld "
        "trail_gone_ms=%.0f peak_rss_kib=%lld rss_kib=%lld\n",
        f.resting.first, f.resting.second, f.moving.first, f.moving.second, f.baseline.c_str(),
        f.hidden.first, f.hidden.second, percentile(f.latencies, 0.5),
        percentile(f.latencies, 0.99), f.latencies.size(), f.misses, f.fps, f.hiddenFps,
        f.restShapes, f.trailGoneMs, f.peakRssKib, f.rssKib);
    std::fflush(stdout);
}

// Fails unless the figures show a working trail: frames while moving, none while hidden,
// no shape change at rest, and at least one latency sample.
void figuresCheck(const Figures& f) {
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
    if (!why.empty()) {
        fail("check failed:" + why);
    }
}

}  // namespace

int runMeasure(const Options& o) {
    Run r;
    r.server = serverStart(o.width, o.height);
    r.w.dpy = serverConnectForXTest(r.server);
    // A fixed figure-eight, so only the screen area differs between sizes.
    r.path = pathFigureEight(o.width / 2.0, o.height / 2.0, std::min(560.0, o.width * 0.4),
                             std::min(300.0, o.height * 0.4));
    Figures f;
    if (o.baseline) {
        f.baseline = measureBaseline(&r, o);
    }

    r.w.wispel = wispelStart(o, r.server);
    watchStart(&r.w);
    moveAlong(&r.w, r.path, &r.s, o.speed, 0.5);  // warm-up: first frames, infrequent check
    measureMoving(&r, o, &f);
    measureResting(&r, o, &f);
    measureLatency(&r, o, &f);
    measureHidden(&r, o, &f);

    wispelCheckAlive(r.w);
    f.peakRssKib = procStatusKb(r.w.wispel, "VmHWM");
    f.rssKib = procStatusKb(r.w.wispel, "VmRSS");
    childStop(r.w.wispel);
    XCloseDisplay(r.w.dpy);
    childStop(r.server.pid);

    figuresPrint(f);
    if (o.check) {
        figuresCheck(f);
    }
    return 0;
}
