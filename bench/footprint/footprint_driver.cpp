// Drives a real wispel on a private Xvfb and measures what it costs, or takes a demo picture.
//
//   footprint_driver measure --wispel PATH [--size WxH] [--seconds S] [--check] [--no-baseline]
//                            [-- OPTIONS...]
//   footprint_driver demo --wispel PATH --out FILE.png [--size WxH] [--speed PX_PER_S]
//                         [-- OPTIONS...]
//
// `measure` prints one line of name=value figures for one run (the shell driver takes the
// median of several); `demo` writes a PNG of the trail taken while the pointer moves.
// Every process started here dies with the driver: children get PR_SET_PDEATHSIG, and
// SIGINT, SIGTERM and SIGHUP kill them before the driver exits.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// Clock and failure

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

void sleepUntilMs(double t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / 1000.0);
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// ---------------------------------------------------------------------------------------
// Child processes: every one is registered so that a signal can kill them all.

constexpr int kMaxChildren = 8;
volatile pid_t childPids[kMaxChildren] = {};

void childRegister(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (childPids[i] == 0) {
            childPids[i] = pid;
            return;
        }
    }
}

// Kills and reaps one child; safe to call for a child that has exited already.
void childStop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < kMaxChildren; ++i) {
        if (childPids[i] == pid) {
            childPids[i] = 0;
        }
    }
}

void childStopAll() {
    for (int i = kMaxChildren - 1; i >= 0; --i) {
        childStop(childPids[i]);
    }
}

extern "C" void onFatalSignal(int sig) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (childPids[i] > 0) {
            kill(childPids[i], SIGKILL);
            waitpid(childPids[i], nullptr, 0);
        }
    }
    _exit(128 + sig);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "footprint_driver: %s\n", message.c_str());
    childStopAll();
    std::exit(1);
}

// Starts `argv` with DISPLAY set to `display` (unless empty). Standard output and standard
// error go to /dev/null, or both to our standard error with `keepStderr` (so the child's
// messages show without mixing into the figures on standard output). The child dies with
// this process.
pid_t childSpawn(const std::vector<std::string>& argv, const std::string& display, bool keepStderr,
                 int keepFd = -1) {
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork failed");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (keepFd >= 0) {
            fcntl(keepFd, F_SETFD, 0);
        }
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        if (keepStderr) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
        }
        std::vector<char*> cargv;
        for (const auto& a : argv) {
            cargv.push_back(const_cast<char*>(a.c_str()));
        }
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        std::fprintf(stderr, "footprint_driver: cannot run %s: %s\n", cargv[0],
                     std::strerror(errno));
        _exit(127);
    }
    childRegister(pid);
    return pid;
}

// True while `pid` has not exited; reaps it (and reports its status) when it has.
bool childAlive(pid_t pid, int* status = nullptr) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        if (status != nullptr) {
            *status = st;
        }
        for (int i = 0; i < kMaxChildren; ++i) {
            if (childPids[i] == pid) {
                childPids[i] = 0;
            }
        }
        return false;
    }
    return r == 0;
}

// ---------------------------------------------------------------------------------------
// The private X server

struct Server {
    pid_t pid = -1;
    std::string name;  // ":N"
};

Server serverStart(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe failed");
    }
    const std::string screenSpec = std::to_string(width) + "x" + std::to_string(height) + "x24";
    Server s;
    s.pid = childSpawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                        "-noreset", "-screen", "0", screenSpec},
                       "", false, fds[1]);
    close(fds[1]);
    std::string text;
    const double deadline = nowMs() + 20000.0;
    while (nowMs() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        text += c;
    }
    close(fds[0]);
    if (text.empty()) {
        fail("Xvfb did not start within 20 s (is the xvfb package installed?)");
    }
    s.name = ":" + text;
    return s;
}

Display* serverConnect(const Server& s) {
    const double deadline = nowMs() + 10000.0;
    while (nowMs() < deadline) {
        if (Display* d = XOpenDisplay(s.name.c_str())) {
            return d;
        }
        sleepUntilMs(nowMs() + 10.0);
    }
    fail("cannot connect to the private Xvfb " + s.name);
}

// ---------------------------------------------------------------------------------------
// /proc figures

// utime + stime of the whole process (all threads), in clock ticks.
long long procCpuTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::atoll(field.c_str());
        } else if (i == 15) {
            stime = std::atoll(field.c_str());
        }
    }
    return utime + stime;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), or -1.
long long procStatusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::atoll(line.c_str() + key.size() + 1);
        }
    }
    return -1;
}

struct CpuMark {
    double ms;
    long long wispel;
    long long server;
};

CpuMark cpuMark(pid_t wispel, pid_t server) {
    return {nowMs(), wispel > 0 ? procCpuTicks(wispel) : 0, procCpuTicks(server)};
}

// Percent of one core used between two marks by the wispel (first) and the server (second).
std::pair<double, double> cpuPercent(const CpuMark& a, const CpuMark& b) {
    const double ticksPerMs = static_cast<double>(sysconf(_SC_CLK_TCK)) / 1000.0;
    const double span = (b.ms - a.ms) * ticksPerMs;
    return {100.0 * static_cast<double>(b.wispel - a.wispel) / span,
            100.0 * static_cast<double>(b.server - a.server) / span};
}

// ---------------------------------------------------------------------------------------
// The pointer path: a figure-eight walked at a steady speed by arc length.

struct Path {
    std::vector<double> x, y, along;  // polyline and the arc length at each vertex
    double total = 0;
};

Path pathFigureEight(double cx, double cy, double halfWidth, double halfHeight) {
    Path p;
    const int n = 4096;
    for (int i = 0; i <= n; ++i) {
        const double t = 2.0 * std::numbers::pi * i / n;
        p.x.push_back(cx + halfWidth * std::sin(t));
        p.y.push_back(cy + halfHeight * std::sin(2.0 * t));
        p.along.push_back(
            i == 0 ? 0.0 : p.along.back() + std::hypot(p.x[i] - p.x[i - 1], p.y[i] - p.y[i - 1]));
    }
    p.total = p.along.back();
    return p;
}

void pathAt(const Path& p, double s, int* x, int* y) {
    s = std::fmod(s, p.total);
    const auto it = std::upper_bound(p.along.begin(), p.along.end(), s);
    const size_t i =
        std::clamp<size_t>(static_cast<size_t>(it - p.along.begin()), 1, p.along.size() - 1);
    const double seg = p.along[i] - p.along[i - 1];
    const double f = seg > 0 ? (s - p.along[i - 1]) / seg : 0.0;
    *x = static_cast<int>(std::lround(p.x[i - 1] + (p.x[i] - p.x[i - 1]) * f));
    *y = static_cast<int>(std::lround(p.y[i - 1] + (p.y[i] - p.y[i - 1]) * f));
}

// ---------------------------------------------------------------------------------------
// Watching the overlay from a connection of our own

struct Watch {
    Display* dpy = nullptr;  // observer connection; also drives the pointer
    Window overlay = 0;
    int shapeEvent = 0;  // event type of ShapeNotify
    bool mapped = false;
    long long shapes = 0;    // ShapeNotify events seen
    double lastShapeMs = 0;  // when the last one arrived
    bool lastShapeEmpty = true;
    pid_t wispel = -1;
};

bool windowHasProperty(Display* dpy, Window w, Atom prop) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int r = XGetWindowProperty(dpy, w, prop, 0, 1, False, AnyPropertyType, &type, &format, &n,
                                     &after, &data);
    if (data != nullptr) {
        XFree(data);
    }
    return r == Success && type != None;
}

// The overlay: a child of the root that is override-redirect and carries
// _NET_WM_BYPASS_COMPOSITOR. 0 when there is none yet.
Window overlayFind(Display* dpy) {
    const Atom bypass = XInternAtom(dpy, "_NET_WM_BYPASS_COMPOSITOR", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) {
        return 0;
    }
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        XWindowAttributes wa{};
        if (XGetWindowAttributes(dpy, children[i], &wa) != 0 && wa.override_redirect &&
            windowHasProperty(dpy, children[i], bypass)) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void wispelCheckAlive(const Watch& w) {
    int status = 0;
    if (!childAlive(w.wispel, &status)) {
        std::string how = WIFEXITED(status)
                              ? "exited with status " + std::to_string(WEXITSTATUS(status))
                              : "was killed by signal " + std::to_string(WTERMSIG(status));
        fail("wispel " + how + " during the run");
    }
}

// Waits for wispel's overlay and starts watching its shape and mapping.
void watchStart(Watch* w) {
    int errorBase = 0;
    if (!XShapeQueryExtension(w->dpy, &w->shapeEvent, &errorBase)) {
        fail("the X server has no SHAPE extension");
    }
    w->shapeEvent += ShapeNotify;
    const double deadline = nowMs() + 10000.0;
    while ((w->overlay = overlayFind(w->dpy)) == 0) {
        wispelCheckAlive(*w);
        if (nowMs() > deadline) {
            fail("wispel's overlay window did not appear within 10 s");
        }
        sleepUntilMs(nowMs() + 10.0);
    }
    XShapeSelectInput(w->dpy, w->overlay, ShapeNotifyMask);
    XSelectInput(w->dpy, w->overlay, StructureNotifyMask);
    XWindowAttributes wa{};
    XGetWindowAttributes(w->dpy, w->overlay, &wa);
    w->mapped = wa.map_state != IsUnmapped;
    XSync(w->dpy, False);
}

// Handles the queued events without blocking. Returns the arrival time of the first
// ShapeNotify handled, or -1.
double watchDrain(Watch* w) {
    double firstShape = -1;
    while (XPending(w->dpy) > 0) {
        XEvent ev;
        XNextEvent(w->dpy, &ev);
        if (ev.type == w->shapeEvent) {
            const auto* se = reinterpret_cast<const XShapeEvent*>(&ev);
            if (se->kind != ShapeBounding) {
                continue;
            }
            const double t = nowMs();
            if (firstShape < 0) {
                firstShape = t;
            }
            ++w->shapes;
            w->lastShapeMs = t;
            w->lastShapeEmpty = !se->shaped || se->width == 0 || se->height == 0;
        } else if (ev.type == MapNotify && ev.xmap.window == w->overlay) {
            w->mapped = true;
        } else if (ev.type == UnmapNotify && ev.xunmap.window == w->overlay) {
            w->mapped = false;
        }
    }
    return firstShape;
}

// Blocks up to `timeoutMs` for the observer connection to become readable.
void watchPoll(Watch* w, double timeoutMs) {
    pollfd p{ConnectionNumber(w->dpy), POLLIN, 0};
    poll(&p, 1, std::max(0, static_cast<int>(timeoutMs)));
}

// Waits until the overlay is unmapped and its shape has stopped changing for `quietMs`:
// the trail has gone. False when that does not happen within `timeoutMs`.
bool watchUntilRest(Watch* w, double quietMs, double timeoutMs) {
    const double deadline = nowMs() + timeoutMs;
    while (true) {
        watchDrain(w);
        const double now = nowMs();
        if (!w->mapped && now - w->lastShapeMs >= quietMs) {
            return true;
        }
        if (now > deadline) {
            return false;
        }
        wispelCheckAlive(*w);
        watchPoll(w, 5.0);
    }
}

// Moves the pointer along `path` from arc length `*s` at `speed` px/s in 1 ms steps for
// `seconds`, handling observer events between steps.
void moveAlong(Watch* w, const Path& path, double* s, double speed, double seconds) {
    const int screen = DefaultScreen(w->dpy);
    const double start = nowMs();
    const double end = start + seconds * 1000.0;
    double tick = start;
    int lastX = -1, lastY = -1;
    long step = 0;
    while (tick < end) {
        int x = 0, y = 0;
        pathAt(path, *s, &x, &y);
        if (x != lastX || y != lastY) {
            XTestFakeMotionEvent(w->dpy, screen, x, y, CurrentTime);
            XFlush(w->dpy);
            lastX = x;
            lastY = y;
        }
        if (w->wispel > 0) {
            watchDrain(w);
            if (++step % 200 == 0) {
                wispelCheckAlive(*w);
            }
        }
        *s += speed / 1000.0;
        tick += 1.0;
        sleepUntilMs(tick);
    }
    XSync(w->dpy, False);
}

// Maps a screen-sized top-level window with an invisible cursor, so the cursor is hidden.
Window mapHiddenCursorWindow(Display* dpy) {
    const int s = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window win =
        XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, s)),
                      static_cast<unsigned>(DisplayHeight(dpy, s)), 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWOverrideRedirect, &attrs);
    const Pixmap blank = XCreatePixmap(dpy, win, 1, 1, 1);
    const GC gc = XCreateGC(dpy, blank, 0, nullptr);
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, blank, gc, 0, 0, 1, 1);
    XFreeGC(dpy, gc);
    XColor black{};
    const Cursor invisible = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
    XDefineCursor(dpy, win, invisible);
    XFreeCursor(dpy, invisible);
    XFreePixmap(dpy, blank);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    const double deadline = nowMs() + 5000.0;
    while (true) {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy, win, &wa);
        if (wa.map_state == IsViewable) {
            return win;
        }
        if (nowMs() > deadline) {
            fail("the hidden-cursor window did not become viewable within 5 s");
        }
        sleepUntilMs(nowMs() + 2.0);
    }
}

// ---------------------------------------------------------------------------------------
// Command line

struct Options {
    std::string wispel;
    int width = 1920, height = 1080;
    double seconds = 10.0;  // length of each measured phase
    double speed = 0;       // px/s; 0 picks the command's own (1500 measure, 4000 demo)
    bool check = false;     // fail unless the figures show a working trail
    bool baseline = true;   // measure the server moving the pointer without wispel first
    std::string out;
    std::vector<std::string> wispelArgs;
};

bool parseSize(const std::string& text, int* w, int* h) {
    char x = 0;
    std::istringstream in(text);
    return (in >> *w >> x >> *h) && x == 'x' && in.eof() && *w >= 64 && *h >= 64 && *w <= 32768 &&
           *h <= 32768;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fail(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--") {
            o.wispelArgs.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--wispel") {
            o.wispel = value();
        } else if (a == "--size") {
            if (!parseSize(value(), &o.width, &o.height)) {
                fail("--size wants WIDTHxHEIGHT between 64 and 32768, e.g. 1920x1080");
            }
        } else if (a == "--seconds") {
            o.seconds = std::atof(value().c_str());
            if (!(o.seconds >= 0.2 && o.seconds <= 600)) {
                fail("--seconds wants a number from 0.2 to 600");
            }
        } else if (a == "--speed") {
            o.speed = std::atof(value().c_str());
            if (!(o.speed >= 10 && o.speed <= 100000)) {
                fail("--speed wants pixels per second from 10 to 100000");
            }
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--no-baseline") {
            o.baseline = false;
        } else {
            fail("unknown argument '" + a + "'");
        }
    }
    if (o.wispel.empty() || access(o.wispel.c_str(), X_OK) != 0) {
        fail("--wispel must name the built wispel executable");
    }
    return o;
}

pid_t wispelStart(const Options& o, const Server& s) {
    std::vector<std::string> argv{o.wispel};
    argv.insert(argv.end(), o.wispelArgs.begin(), o.wispelArgs.end());
    return childSpawn(argv, s.name, true);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// ---------------------------------------------------------------------------------------
// measure

// A connection to `server` that can move the pointer.
Display* serverConnectForXTest(const Server& server) {
    Display* dpy = serverConnect(server);
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        fail("the X server has no XTEST extension");
    }
    return dpy;
}

int runMeasure(const Options& o) {
    const Server server = serverStart(o.width, o.height);
    Watch w;
    w.dpy = serverConnectForXTest(server);
    // A fixed figure-eight, so only the screen area differs between sizes.
    const Path path = pathFigureEight(o.width / 2.0, o.height / 2.0, std::min(560.0, o.width * 0.4),
                                      std::min(300.0, o.height * 0.4));
    double s = 0;

    // The server's own cost of the pointer motion, before wispel exists.
    CpuMark a{};
    std::string baseline;
    if (o.baseline) {
        moveAlong(&w, path, &s, o.speed, 0.5);
        a = cpuMark(-1, server.pid);
        moveAlong(&w, path, &s, o.speed, o.seconds);
        char text[64];
        std::snprintf(text, sizeof text, " move_x_alone=%.2f",
                      cpuPercent(a, cpuMark(-1, server.pid)).second);
        baseline = text;
    }

    w.wispel = wispelStart(o, server);
    watchStart(&w);
    moveAlong(&w, path, &s, o.speed, 0.5);  // warm-up: first frames, infrequent check

    // Moving.
    const long long shapesBefore = w.shapes;
    a = cpuMark(w.wispel, server.pid);
    moveAlong(&w, path, &s, o.speed, o.seconds);
    CpuMark b = cpuMark(w.wispel, server.pid);
    const auto moving = cpuPercent(a, b);
    const double fps = static_cast<double>(w.shapes - shapesBefore) * 1000.0 / (b.ms - a.ms);

    // Resting, once the trail has gone.
    const double restStart = nowMs();
    if (!watchUntilRest(&w, 100.0, 5000.0)) {
        std::fprintf(stderr, "footprint_driver: the trail did not go away within 5 s\n");
    }
    const double trailGoneMs = nowMs() - restStart - 100.0;
    a = cpuMark(w.wispel, server.pid);
    const long long shapesAtRest = w.shapes;
    while (nowMs() < a.ms + o.seconds * 1000.0) {
        watchPoll(&w, 50.0);
        watchDrain(&w);
        wispelCheckAlive(w);
    }
    const auto resting = cpuPercent(a, cpuMark(w.wispel, server.pid));
    const long long restShapes = w.shapes - shapesAtRest;

    // Latency: from rest, one motion; the time until the next bounding-shape change.
    std::vector<double> latencies;
    int misses = 0;
    const int screen = DefaultScreen(w.dpy);
    const double latencyEnd = nowMs() + o.seconds * 1000.0;
    unsigned int jitter = 12345;
    int side = 1;
    while (nowMs() < latencyEnd) {
        if (!watchUntilRest(&w, 40.0, 5000.0)) {
            fail("the trail did not go away within 5 s between latency samples");
        }
        // A pseudo-random pause so motions fall at every point of the frame period.
        jitter = jitter * 1103515245u + 12345u;
        sleepUntilMs(nowMs() + static_cast<double>((jitter >> 16) % 17));
        watchDrain(&w);
        int x = 0, y = 0;
        pathAt(path, s, &x, &y);
        side = -side;
        const double t0 = nowMs();
        XTestFakeMotionEvent(w.dpy, screen, x + side * 20, y, CurrentTime);
        XFlush(w.dpy);
        double t1 = -1;
        while (t1 < 0 && nowMs() < t0 + 1000.0) {
            watchPoll(&w, 5.0);
            t1 = watchDrain(&w);
        }
        if (t1 < 0) {
            ++misses;
            wispelCheckAlive(w);
        } else {
            latencies.push_back(t1 - t0);
        }
    }

    // Hidden cursor: an invisible-cursor window under the pointer, then the same motion.
    watchUntilRest(&w, 40.0, 5000.0);
    const Window hider = mapHiddenCursorWindow(w.dpy);
    moveAlong(&w, path, &s, o.speed, 0.5);
    const long long shapesHidden = w.shapes;
    a = cpuMark(w.wispel, server.pid);
    moveAlong(&w, path, &s, o.speed, o.seconds);
    b = cpuMark(w.wispel, server.pid);
    const auto hidden = cpuPercent(a, b);
    const double hiddenFps = static_cast<double>(w.shapes - shapesHidden) * 1000.0 / (b.ms - a.ms);
    XDestroyWindow(w.dpy, hider);
    XSync(w.dpy, False);

    wispelCheckAlive(w);
    const long long hwm = procStatusKb(w.wispel, "VmHWM");
    const long long rss = procStatusKb(w.wispel, "VmRSS");
    childStop(w.wispel);
    XCloseDisplay(w.dpy);
    childStop(server.pid);

    std::printf(
        "rest_wispel=%.2f rest_x=%.2f move_wispel=%.2f move_x=%.2f%s "
        "hidden_wispel=%.2f hidden_x=%.2f latency_median=%.2f latency_p99=%.2f "
        "latency_samples=%zu latency_misses=%d fps=%.1f hidden_fps=%.1f rest_shapes=%lld "
        "trail_gone_ms=%.0f peak_rss_kib=%lld rss_kib=%lld\n",
        resting.first, resting.second, moving.first, moving.second, baseline.c_str(), hidden.first,
        hidden.second, percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size(),
        misses, fps, hiddenFps, restShapes, trailGoneMs, hwm, rss);
    std::fflush(stdout);

    if (o.check) {
        std::string why;
        if (fps < 5) {
            why += " no frames while moving;";
        }
        if (latencies.empty()) {
            why += " no latency sample;";
        }
        if (hiddenFps > 2) {
            why += " frames drawn while the cursor was hidden;";
        }
        if (restShapes > 0) {
            why += " shape changes while resting;";
        }
        if (!why.empty()) {
            fail("check failed:" + why);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// demo: a picture of the trail, with the cursor drawn in, as PNG

void pngChunk(std::string* png, const char* type, const std::string& data) {
    const auto put32 = [&](uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) {
            png->push_back(static_cast<char>((v >> sh) & 0xFF));
        }
    };
    put32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    put32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Writes 8-bit RGB rows (3 bytes per pixel) as a PNG file.
bool pngWrite(const std::string& file, int width, int height, const std::vector<uint8_t>& rgb) {
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.append(reinterpret_cast<const char*>(rgb.data()) +
                       static_cast<size_t>(y) * static_cast<size_t>(width) * 3,
                   static_cast<size_t>(width) * 3);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK) {
        return false;
    }
    packed.resize(packedSize);
    std::string ihdr;
    for (uint32_t v : {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
        for (int sh = 24; sh >= 0; sh -= 8) {
            ihdr.push_back(static_cast<char>((v >> sh) & 0xFF));
        }
    }
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no lace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    pngChunk(&png, "IHDR", ihdr);
    pngChunk(&png, "IDAT", packed);
    pngChunk(&png, "IEND", "");
    const std::string tmp = file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        return false;
    }
    return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Channel value (0..255) of `pixel` under the visual's colour mask.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long bits = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / bits);
}

constexpr unsigned long kDesktopPixel = 0x2B303B;  // a plain dark desktop behind the trail

// A desktop-like window with an arrow cursor under everything, so the picture shows the
// trail as it looks on a desktop rather than on Xvfb's bare root.
Window mapDesktop(Display* dpy) {
    const int s = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = kDesktopPixel;
    attrs.cursor = XCreateFontCursor(dpy, XC_left_ptr);
    const Window win =
        XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, s)),
                      static_cast<unsigned>(DisplayHeight(dpy, s)), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWCursor, &attrs);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    return win;
}

int runDemo(const Options& o) {
    if (o.out.empty()) {
        fail("demo needs --out FILE.png");
    }
    const Server server = serverStart(o.width, o.height);
    Watch w;
    w.dpy = serverConnectForXTest(server);
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(w.dpy, &fixesEvent, &fixesError)) {
        fail("the X server has no XFIXES extension");
    }
    mapDesktop(w.dpy);
    const Path path = pathFigureEight(o.width / 2.0, o.height / 2.0, o.width * 0.3, o.height * 0.3);
    double s = path.total * 0.05;
    int x0 = 0, y0 = 0;
    pathAt(path, s, &x0, &y0);
    XTestFakeMotionEvent(w.dpy, DefaultScreen(w.dpy), x0, y0, CurrentTime);
    XSync(w.dpy, False);

    w.wispel = wispelStart(o, server);
    watchStart(&w);
    // Move into the bend of the curve, then stop and wait for the frame that shows the
    // last position: the picture is the trail of a moving pointer.
    moveAlong(&w, path, &s, o.speed, path.total * 0.18 / o.speed);
    const long long shapes = w.shapes;
    const double deadline = nowMs() + 2000.0;
    while (w.shapes == shapes && nowMs() < deadline) {
        watchPoll(&w, 5.0);
        watchDrain(&w);
    }
    if (!w.mapped) {
        fail("the overlay is not mapped while the pointer moves: no trail to show");
    }
    const int width = DisplayWidth(w.dpy, DefaultScreen(w.dpy));
    const int height = DisplayHeight(w.dpy, DefaultScreen(w.dpy));
    XImage* shot = XGetImage(w.dpy, DefaultRootWindow(w.dpy), 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XFixesCursorImage* cursor = XFixesGetCursorImage(w.dpy);
    wispelCheckAlive(w);
    childStop(w.wispel);
    if (shot == nullptr) {
        fail("could not read the screen");
    }

    // Crop to what differs from the desktop, with a margin.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (XGetPixel(shot, x, y) != kDesktopPixel) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        fail("the screenshot shows no trail");
    }
    if (cursor != nullptr) {
        left = std::min(left, static_cast<int>(cursor->x));
        top = std::min(top, static_cast<int>(cursor->y));
        right = std::max(right, cursor->x + cursor->width);
        bottom = std::max(bottom, cursor->y + cursor->height);
    }
    const int margin = 48;
    left = std::max(0, left - margin);
    top = std::max(0, top - margin);
    right = std::min(width - 1, right + margin);
    bottom = std::min(height - 1, bottom + margin);
    const int cw = right - left + 1, ch = bottom - top + 1;

    std::vector<uint8_t> rgb(static_cast<size_t>(cw) * static_cast<size_t>(ch) * 3);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const unsigned long p = XGetPixel(shot, left + x, top + y);
            uint8_t* d =
                &rgb[(static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)) *
                     3];
            d[0] = channel(p, shot->red_mask);
            d[1] = channel(p, shot->green_mask);
            d[2] = channel(p, shot->blue_mask);
        }
    }
    // The cursor is not part of the screen's contents; blend its image in where it is.
    if (cursor != nullptr) {
        const int cx = cursor->x - cursor->xhot - left, cy = cursor->y - cursor->yhot - top;
        for (int y = 0; y < cursor->height; ++y) {
            for (int x = 0; x < cursor->width; ++x) {
                const int px = cx + x, py = cy + y;
                if (px < 0 || py < 0 || px >= cw || py >= ch) {
                    continue;
                }
                const auto argb = static_cast<uint32_t>(
                    cursor->pixels[static_cast<size_t>(y) * cursor->width + x]);
                const uint32_t alpha = argb >> 24;  // premultiplied ARGB
                uint8_t* d = &rgb[(static_cast<size_t>(py) * static_cast<size_t>(cw) +
                                   static_cast<size_t>(px)) *
                                  3];
                for (int c = 0; c < 3; ++c) {
                    const uint32_t src = (argb >> (16 - 8 * c)) & 0xFF;
                    d[c] = static_cast<uint8_t>(src + d[c] * (255 - alpha) / 255);
                }
            }
        }
        XFree(cursor);
    }
    XDestroyImage(shot);
    XCloseDisplay(w.dpy);
    childStop(server.pid);
    if (!pngWrite(o.out, cw, ch, rgb)) {
        fail("cannot write " + o.out);
    }
    std::printf("%s: %dx%d pixels of a %dx%d screen\n", o.out.c_str(), cw, ch, width, height);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(sig, &sa, nullptr);
    }
    const std::string usage =
        "usage: footprint_driver measure --wispel PATH [--size WxH] [--seconds S] "
        "[--speed PX_PER_S] [--check] [--no-baseline] [-- WISPEL_OPTIONS...]\n"
        "       footprint_driver demo --wispel PATH --out FILE.png [--size WxH] "
        "[--speed PX_PER_S] [-- WISPEL_OPTIONS...]\n";
    if (argc < 2) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command != "measure" && command != "demo") {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    Options o = parseOptions(argc, argv);
    if (o.speed == 0) {
        // The demo moves like a brisk flick, so that the picture shows a long trail.
        o.speed = command == "measure" ? 1500.0 : 4000.0;
    }
    const int status = command == "measure" ? runMeasure(o) : runDemo(o);
    childStopAll();
    return status;
}
