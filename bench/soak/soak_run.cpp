#include "soak_run.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "children.h"
#include "clock.h"
#include "soak_readings.h"
#include "x_session.h"

namespace {

struct Size {
    int width, height;
};

// The home size, where every reading is taken, then the sizes of the excursions: a larger
// screen (its mask image is twice the home one's) and a smaller one. The outer Xvfb holds
// the largest Xephyr window.
constexpr Size kSizes[] = {{1280, 800}, {1920, 1080}, {1024, 640}};
constexpr Size kOuter = {2000, 1200};

constexpr double kSpeed = 1500.0;  // px/s, as in the footprint
// A rest: the overlay unmapped and its shape unchanged for this long.
constexpr double kRestQuietMs = 200.0;
constexpr double kReadingEveryMs = 10 * 60 * 1000.0;
constexpr int kExcursionEvery = 3;  // cycles
constexpr double kRssTolerance = 0.05;

struct Soak {
    Server outer, inner;
    Display* outerDpy = nullptr;
    Window xephyr = 0;  // Xephyr's window on the outer server
    Watch w;            // on the inner server: moves the pointer, watches the overlay, reads
    Size size = kSizes[0];
    Path path;
    double s = 0;  // arc length the pointer has reached
    double startMs = 0, phaseMs = 0;
    int steadyClients = 2;

    // What the run saw.
    int cycles = 0, resizes = 0;
    int motions = 0, motionsWithoutFrames = 0;
    int rests = 0, restsWithTrail = 0;
    int hiddenSpells = 0;
    long long hiddenFrames = 0;
};

std::string sizeText(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// A figure-eight filling most of the screen, as the footprint's.
Path pathFor(Size s) {
    return pathFigureEight(s.width / 2.0, s.height / 2.0, std::min(560.0, s.width * 0.4),
                           std::min(300.0, s.height * 0.4));
}

// Polls `cond` every 10 ms, handling the watch's events, until it holds; fails after
// `timeoutMs`, saying that `what` did not happen.
void soakWaitFor(Soak* k, const std::string& what, double timeoutMs,
                 const std::function<bool()>& cond) {
    const double deadline = nowMs() + timeoutMs;
    while (!cond()) {
        if (nowMs() > deadline) {
            fail(what + " did not happen within " + std::to_string(static_cast<int>(timeoutMs)) +
                 " ms");
        }
        watchIdle(&k->w, 10.0);
    }
}

// The one viewable top-level window of the outer server: Xephyr's.
Window xephyrWindow(Display* outer) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(outer, DefaultRootWindow(outer), &root, &parent, &children, &n) == 0) {
        return 0;
    }
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes wa{};
        if (XGetWindowAttributes(outer, children[i], &wa) && wa.map_state == IsViewable) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Resizes Xephyr's window, so its screen takes the new size; waits until the screen has it
// and wispel's overlay has followed.
void soakResize(Soak* k, Size to) {
    XResizeWindow(k->outerDpy, k->xephyr, static_cast<unsigned>(to.width),
                  static_cast<unsigned>(to.height));
    XSync(k->outerDpy, False);
    soakWaitFor(k, "Xephyr's screen becoming " + sizeText(to), 10000.0, [&] {
        int width = 0, height = 0;
        rootSize(k->w.dpy, &width, &height);
        return width == to.width && height == to.height;
    });
    soakWaitFor(k, "wispel's overlay following the screen to " + sizeText(to), 10000.0, [&] {
        XWindowAttributes wa{};
        return XGetWindowAttributes(k->w.dpy, k->w.overlay, &wa) && wa.width == to.width &&
               wa.height == to.height;
    });
    k->size = to;
    k->path = pathFor(to);
    ++k->resizes;
}

void soakMove(Soak* k) {
    const long long before = k->w.shapes;
    moveAlong(&k->w, k->path, &k->s, kSpeed, k->phaseMs / 1000.0);
    ++k->motions;
    if (k->w.shapes == before) {
        ++k->motionsWithoutFrames;
    }
}

// Waits until the trail has gone, calls `atRest` (a reading, when one is due), then rests
// for a phase.
void soakRest(Soak* k, const std::function<void()>& atRest = {}) {
    ++k->rests;
    if (!watchUntilRest(&k->w, kRestQuietMs, 5000.0)) {
        ++k->restsWithTrail;
    }
    if (atRest) {
        atRest();
    }
    watchIdle(&k->w, k->phaseMs);
}

// Motion under a screen-sized window with an invisible cursor.
void soakHidden(Soak* k) {
    const Window hider = mapHiddenCursorWindow(k->w.dpy);
    const long long before = k->w.shapes;
    moveAlong(&k->w, k->path, &k->s, kSpeed, k->phaseMs / 1000.0);
    k->hiddenFrames += k->w.shapes - before;
    ++k->hiddenSpells;
    XDestroyWindow(k->w.dpy, hider);
    XSync(k->w.dpy, False);
}

Reading soakRead(Soak* k, const std::string& label) {
    Reading r;
    if (!readingTake(k->w.dpy, k->w.wispel, k->steadyClients, nowMs() + 30000.0, &r)) {
        wispelCheckAlive(k->w);
        fail("no reading within 30 s: wispel did not keep to its " +
             std::to_string(k->steadyClients) + " X connections (see --mouse-share-thread)");
    }
    r.label = label;
    r.atMs = nowMs() - k->startMs;
    r.width = k->size.width;
    r.height = k->size.height;
    std::printf("%s\n", readingLine(r).c_str());
    std::fflush(stdout);
    return r;
}

void soakStart(Soak* k, const SoakOptions& o) {
    k->outer = serverStart(kOuter.width, kOuter.height);
    k->outerDpy = serverConnect(k->outer);
    k->inner = serverStartNested(k->outer, kSizes[0].width, kSizes[0].height);
    k->w.dpy = serverConnectForXTest(k->inner);
    std::string why;
    if (!xresAvailable(k->w.dpy, &why)) {
        fail(why);
    }
    const double deadline = nowMs() + 10000.0;
    while ((k->xephyr = xephyrWindow(k->outerDpy)) == 0) {
        if (nowMs() > deadline) {
            fail("Xephyr's window did not appear within 10 s");
        }
        sleepUntilMs(nowMs() + 10.0);
    }
    k->path = pathFor(k->size);
    const bool shareThread = std::find(o.wispelArgs.begin(), o.wispelArgs.end(),
                                       "--mouse-share-thread") != o.wispelArgs.end();
    k->steadyClients = shareThread ? 1 : 2;
    Options run;
    run.wispel = o.wispel;
    run.wispelArgs = o.wispelArgs;
    k->w.wispel = wispelStart(run, k->inner);
    watchStart(&k->w);
    k->startMs = nowMs();
}

void soakStop(Soak* k) {
    childStop(k->w.wispel);
    XCloseDisplay(k->w.dpy);
    childStop(k->inner.pid);
    XCloseDisplay(k->outerDpy);
    childStop(k->outer.pid);
}

void printHeader(const Soak& k, const SoakOptions& o) {
    std::printf(
        "soak: wispel for %.1f min on a resizable Xephyr (%s, excursions to %s and %s) nested in "
        "a %s Xvfb;\n"
        "phases of %.1f s: motion at %.0f px/s, a rest, motion under an invisible cursor.\n"
        "Readings are taken at rest, at %s, while wispel has exactly its %d X connection%s "
        "(%s):\n"
        "its client list (X-Resource, by process id) and its descriptor count are read before "
        "and\n"
        "after each reading and must agree, so none of its short-lived screen connections is "
        "counted.\n\n",
        o.minutes, sizeText(kSizes[0]).c_str(), sizeText(kSizes[1]).c_str(),
        sizeText(kSizes[2]).c_str(), sizeText(kOuter).c_str(), k.phaseMs / 1000.0, kSpeed,
        sizeText(kSizes[0]).c_str(), k.steadyClients, k.steadyClients == 1 ? "" : "s",
        k.steadyClients == 1 ? "the main one" : "the main one and the sampling thread's");
    std::fflush(stdout);
}

// Motion and a rest at every size in turn, twice, and back home, each rest with a reading.
// Twice, because the first larger image is a memory map of its own, and freeing it raises
// the allocator's threshold for maps (glibc's is dynamic): the next one comes from the heap,
// which keeps that size from then on.
void soakWarmUp(Soak* k) {
    for (const Size& s :
         {kSizes[0], kSizes[1], kSizes[2], kSizes[0], kSizes[1], kSizes[2], kSizes[0]}) {
        if (s.width != k->size.width || s.height != k->size.height) {
            soakResize(k, s);
        }
        soakMove(k);
        soakRest(k, [k] { soakRead(k, "warm-up"); });
    }
}

// A cycle at the current size: motion, a rest, hidden-cursor motion.
void soakCycle(Soak* k, const std::function<void()>& atRest) {
    soakMove(k);
    soakRest(k, atRest);
    soakHidden(k);
}

void printSummary(const Soak& k, const std::vector<Reading>& readings) {
    std::printf(
        "\nThe run: %d cycles, %d screen resizes, %d motion phases, %d rests, %d "
        "hidden-cursor spells (%lld frames drawn in them); %.1f min in all.\n\n",
        k.cycles, k.resizes, k.motions, k.rests, k.hiddenSpells, k.hiddenFrames,
        (nowMs() - k.startMs) / 60000.0);
    std::printf("%s", readingsTable(readings).c_str());
    std::printf(
        "\nPixmap bytes are the server's own estimate, reported, not judged: it counts "
        "whole bytes per pixel,\nso wispel's depth-1 mask scratch counts none.\n");
}

}  // namespace

int runSoak(const SoakOptions& o) {
    Soak k;
    const double totalMs = o.minutes * 60000.0;
    k.phaseMs = std::clamp(totalMs / 40.0, 500.0, 3000.0);
    soakStart(&k, o);
    printHeader(k, o);

    soakWarmUp(&k);
    std::vector<Reading> readings;
    double nextReading = std::min(60000.0, totalMs / 3.0);  // the baseline
    const auto readIfDue = [&] {
        const double now = nowMs() - k.startMs;
        if (now >= nextReading && (readings.empty() || now < totalMs)) {
            readings.push_back(soakRead(&k, readings.empty() ? "baseline" : "reading"));
            nextReading = (std::floor(now / kReadingEveryMs) + 1.0) * kReadingEveryMs;
        }
    };
    int excursions = 0;
    while (nowMs() - k.startMs < totalMs || readings.empty()) {
        ++k.cycles;
        soakCycle(&k, readIfDue);
        if (k.cycles % kExcursionEvery == 1) {
            soakResize(&k, kSizes[1 + excursions++ % 2]);
            soakCycle(&k, {});
            soakResize(&k, kSizes[0]);
        }
    }
    soakMove(&k);
    soakRest(&k, [&] { readings.push_back(soakRead(&k, "end")); });
    soakStop(&k);

    printSummary(k, readings);
    std::vector<std::string> lines;
    bool pass = readingsAgree(readings.front(), readings.back(), kRssTolerance, &lines);
    const bool drew = k.motionsWithoutFrames == 0 && k.restsWithTrail == 0;
    lines.push_back(std::string(drew ? "ok: " : "FAILED: ") + "drew in " +
                    std::to_string(k.motions - k.motionsWithoutFrames) + " of " +
                    std::to_string(k.motions) + " motion phases; the trail went in " +
                    std::to_string(k.rests - k.restsWithTrail) + " of " + std::to_string(k.rests) +
                    " rests");
    pass = pass && drew;
    std::printf("\nVerdict, the end against the baseline (both at %s):\n",
                sizeText(kSizes[0]).c_str());
    for (const std::string& line : lines) {
        std::printf("  %s\n", line.c_str());
    }
    std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
