// The alpha path's upload, each way the levels reach the server (through a shared segment, and
// in image requests, on a server without MIT-SHM), on a private Xvfb with picom compositing:
// each iteration uploads a box's levels into the overlay, then makes a round trip, so the time
// is the client's work, the transfer and the server's work together. Between iterations a
// frame's time passes, so picom repaints once per upload as it does while the trail moves.
// Counters, per upload, in microseconds of CPU: the client (this thread, over the upload, its
// round trip and taking the events that came), the X server and picom (each a whole process,
// from its CPU clock: the scheduler's count that /proc/<pid>/task/*/schedstat show, over the
// whole frame); and the times the client slept waiting for the server (this thread's
// voluntary context switches over the same stretch as its CPU).
//
// With frame 0 only the box's levels are uploaded; with frame 1 each iteration is the
// program's frame (flushValues: the box's tiles, all of which hold levels here). With sync 0 there
// is no round trip: as in the frame loop, the events that came are taken before the upload, which
// is flushed; the time is then the client's alone.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "children.h"
#include "clock.h"
#include "common/args.h"
#include "overlay/compositor.h"
#include "overlay/trap.h"
#include "overlay/upload.h"
#include "overlay/window.h"
#include "proc_readings.h"
#include "raster/canvas.h"
#include "screen/screen.h"
#include "x_session.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kIterations = 300;
constexpr int kWarmUp = 20;

struct Session {
    Server server;
    pid_t picom = -1;
    Display* display = nullptr;
};

bool compositorRuns(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

// Xvfb and picom, started once for every benchmark and gone with the process: one server
// offers MIT-SHM, so the levels go through a shared segment, the other does not, so they go
// in image requests.
Session sessionStart(bool shared) {
    Session n;
    n.server = serverStart(
        kWidth, kHeight,
        shared ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
    n.display = serverConnect(n.server);
    n.picom = childSpawn({"picom", "--backend", "xrender", "--config", "/dev/null"}, n.server.name,
                         false);
    const double deadline = nowMs() + 10000.0;
    while (!compositorRuns(n.display)) {
        if (nowMs() > deadline) {
            fail("picom did not take _NET_WM_CM_S0 within 10 s");
        }
        sleepUntilMs(nowMs() + 20.0);
    }
    return n;
}

struct Sessions {
    Session segment, images;
};

const Session& session(bool shared) {
    static const Sessions sessions = [] {
        childStopAllOnSignals();
        std::atexit(childStopAll);
        trapInstall();  // as the program does at start-up
        args = Args{};
        // picom may not have redirected yet; its first frames are not measured.
        compositorSettleMs = 0;
        return Sessions{sessionStart(true), sessionStart(false)};
    }();
    return shared ? sessions.segment : sessions.images;
}

// The overlay of the session that `shared` names, set up in the alpha path and mapped; the
// other session's overlay goes.
const Session& useSession(bool shared) {
    const Session& s = session(shared);
    if (display == s.display) {
        return s;
    }
    if (display != nullptr) {
        windowKind->off();
        unloadMask();
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    display = s.display;
    setenv("DISPLAY", s.server.name.c_str(), 1);
    screen = getScreenSimple();
    compositorForget(false);
    if (!windowSetup() || windowAlpha != 1) {
        fail("the overlay did not take the alpha path");
    }
    if (uploadShared() != shared) {
        fail(shared ? "no shared segment" : "a shared segment without MIT-SHM");
    }
    windowKind->show();
    XSync(display, False);
    return s;
}

// Takes the queued events, as the frame loop does each frame: the completion events of the
// shared segment's puts among them.
void drainEvents() {
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
    }
}

long long threadSwitches() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

long long threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A trail-like content: every level, in stripes that change along both axes.
void fillBox(int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t y = y0; y < y0 + h; ++y) {
        for (int32_t x = x0; x < x0 + w; ++x) {
            windowValues[static_cast<long>(y) * kWidth + x] =
                static_cast<unsigned char>((x * 3 + y * 5) & 0xFF);
        }
    }
}

// Args: 1 for the shared segment, 0 for image requests, the box's width and height, 1 for the
// program's whole frame, and 0 to leave out the round trip.
void BM_Upload(benchmark::State& st) {
    const bool shared = st.range(0) != 0;
    const Session& s = useSession(shared);
    const auto w = static_cast<int32_t>(st.range(1));
    const auto h = static_cast<int32_t>(st.range(2));
    const bool wholeFrame = st.range(3) != 0;
    const bool sync = st.range(4) != 0;
    if (!windowReset()) {
        st.SkipWithError("windowReset failed");
        return;
    }
    windowKind->show();
    st.SetLabel(shared ? "segment" : "images");
    const int32_t x0 = 100, y0 = 100;
    fillBox(x0, y0, w, h);
    areaReset(kWidth, kHeight);
    areaGrow(&area, x0, x0 + w, y0, y0 + h);
    // A few frames first, so the segment and pixmaps have grown and picom has settled.
    for (int i = 0; i < kWarmUp; ++i) {
        flushValues();
        XSync(display, False);
        sleepUntilMs(nowMs() + kFrameMs);
    }
    long long clientNs = 0;
    long long clientWaits = 0;
    const long long server0 = procCpuNs(s.server.pid);
    const long long picom0 = procCpuNs(s.picom);
    for (auto _ : st) {
        areaReset(kWidth, kHeight);
        areaGrow(&area, x0, x0 + w, y0, y0 + h);
        const double start = nowMs();
        const long long cpu = threadCpuNs();
        const long long switches = threadSwitches();
        if (!sync) {
            drainEvents();
        }
        if (wholeFrame) {
            flushValues();
        } else {
            const UploadRect box{x0, y0, w, h};
            uploadRects(windowValues, kWidth, &box, 1);
        }
        if (sync) {
            XSync(display, False);
            drainEvents();
        } else {
            XFlush(display);
        }
        clientNs += threadCpuNs() - cpu;
        clientWaits += threadSwitches() - switches;
        const double end = nowMs();
        st.SetIterationTime((end - start) / 1000.0);
        sleepUntilMs(start + kFrameMs);
    }
    const auto perUpload = [&](long long ns) {
        return benchmark::Counter(static_cast<double>(ns) / 1000.0,
                                  benchmark::Counter::kAvgIterations);
    };
    st.counters["client_us"] = perUpload(clientNs);
    st.counters["client_waits"] =
        benchmark::Counter(static_cast<double>(clientWaits), benchmark::Counter::kAvgIterations);
    st.counters["server_us"] = perUpload(procCpuNs(s.server.pid) - server0);
    st.counters["picom_us"] = perUpload(procCpuNs(s.picom) - picom0);
}

// Both ways at three box sizes of a trail; both ways' whole frame at the middle one; and both
// at the smallest without the round trip.
void uploadArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shared", "w", "h", "frame", "sync"});
    for (const long shared : {1, 0}) {
        for (const auto& [w, h] : {std::pair{64, 64}, std::pair{256, 256}, std::pair{800, 500}}) {
            b->Args({shared, w, h, 0, 1});
        }
    }
    for (const long shared : {1, 0}) {
        b->Args({shared, 256, 256, 1, 1});
    }
    for (const long shared : {1, 0}) {
        b->Args({shared, 64, 64, 0, 0});
    }
}
BENCHMARK(BM_Upload)
    ->Apply(uploadArgs)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

// A round trip alone, on the same connection: what the shared segment would cost each frame
// on top of its upload if it waited for the server rather than taking its completion event.
void BM_RoundTrip(benchmark::State& st) {
    useSession(true);
    for (auto _ : st) {
        XSync(display, False);
    }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
