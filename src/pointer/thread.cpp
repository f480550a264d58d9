#include "pointer/thread.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/report.h"
#include "pointer/events.h"
#include "pointer/mouse.h"

pthread_t mouseThreadID{};
std::atomic<int32_t> mouseRefreshRate{500};
int (*mouseThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*) = pthread_create;
int mouseWakeFd = -1;
std::atomic<bool> mouseResting{false};

namespace {

constexpr int32_t kDefaultRate = 500;

// The sampling connection's wake-up sources; the thread alone uses them once it runs.
MouseEvents events{};
// Written by mouseThreadStop: ends any sleep or wait of the thread at once.
int stopFd = -1;
std::atomic<bool> stopRequested{false};

void signalFd(int fd) {
    const uint64_t one = 1;
    // An eventfd only fails to take a write when its counter is full, and then it is
    // readable anyway.
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

// Waits until `fd` (or, for -1, nothing but a stop) is readable, or `timeoutUs` passes
// (negative: no time limit).
void waitFor(int fd, long long timeoutUs) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    timespec limit{static_cast<time_t>(timeoutUs / 1000000),
                   static_cast<long>(timeoutUs % 1000000 * 1000)};
    ppoll(fds, fd >= 0 ? 2 : 1, timeoutUs >= 0 ? &limit : nullptr, nullptr);
}

// Set once the thread has waited with `mouseResting` up: the frame loop may be blocked since,
// and only a wake-up brings it back. Cleared by the first sample that changes the picture.
bool waitedSinceWake = false;

// One sample: the query without the lock, then its record under it, so a frame never
// waits for the server. True when the revision grew; the first such sample after a wait
// wakes the frame loop, whichever path took it.
bool sampleOnce() {
    const MouseQuery q = mouseQuery(mouse);
    mouseThreadUse();
    const uint64_t before = mouse->revision;
    mouseRecordSample(mouse, q);
    const bool grew = mouse->revision != before;
    mouseThreadRelease();
    if (grew && waitedSinceWake) {
        waitedSinceWake = false;
        signalFd(mouseWakeFd);
    }
    return grew;
}

// When a fast device is next read.
MouseReadPace readPace = mouseReadPaceStart();

// One input for the history's clock at this moment, with the buttons that came (see
// mouseEventsTake); the first input after a rest, or a press, wakes the frame loop, which is
// blocked or about to be.
void takeInput(const MouseBatch& batch) {
    const bool woke = mouseEventsTake(&events, batch);
    if (woke) {
        signalFd(mouseWakeFd);
    }
    mouseReadPaceNote(&readPace, batch, woke, getCurrentTimeMsDouble(),
                      mouseSamplingPeriodMs(mouseRefreshRate.load()));
}

// An input from a query.
void queryInput() {
    takeInput(mouseBatchQuery());
}

// The cursor was hidden or shown: the check is recorded and the frame loop woken. While the
// thread follows raw motion, a hidden cursor also drops raw motion (nothing is sampled), and
// the cursor shown again selects it and takes the pointer where it is.
void cursorChanged() {
    const bool hidden = mouseCursorCheck(events.display);
    const bool following = events.rawMotion;
    if (following && !hidden) {
        mouseEventsArm(&events, true);
    }
    mouseThreadUse();
    const bool flipped = mouseCursorChanged(mouse, hidden);
    if (flipped && !hidden) {
        mouse->position.onScreen = false;  // so that the next input starts the clock
    }
    mouseThreadRelease();
    if (following && hidden) {
        mouseEventsArm(&events, false);
    }
    if (flipped) {
        signalFd(mouseWakeFd);
    }
    if (flipped && following && !hidden) {
        queryInput();
    }
}

// Takes every queued event of the sampling connection; any number of cursor notifications
// make one check. Returns what the motion among them says.
MouseBatch drainEvents() {
    bool changed = false;
    MouseBatch motion = mouseBatchEmpty();
    // One read of what the socket holds, then the queue alone: asking the socket again after
    // each event costs a system call a time.
    XEventsQueued(events.display, QueuedAfterReading);
    while (XEventsQueued(events.display, QueuedAlready) > 0) {
        XEvent ev;
        XNextEvent(events.display, &ev);
        changed = changed || mouseEventsClassify(&events, ev) == MouseEvent::CursorChange;
        mouseEventsNote(&events, &ev, &motion);
    }
    if (changed) {
        cursorChanged();
    }
    return motion;
}

// Blocks until the sampling connection has an event (or a stop), marked as resting so that
// the frame loop may block too.
void waitForEvents() {
    // A reply (the last pointer query) may have brought events in with it that wait in the
    // library's queues rather than on the socket: counted after reading, they are not missed.
    if (XEventsQueued(events.display, QueuedAfterFlush) > 0) {
        return;
    }
    mouseResting.store(true);
    waitedSinceWake = true;
    waitFor(ConnectionNumber(events.display), -1);
    mouseResting.store(false);
}

// Following raw motion, the thread only waits: for motion, a cursor change or a stop. Each
// batch of motion read together makes one input to the history's clock, which fills in the
// ticks between inputs when the next comes or a frame asks: the position the last motion
// carries, or a query where it carries none. So a moving pointer costs at most one query per
// batch of the device's reports, and a tick none.
//
// A device that reports faster than the history's clock is read once a tick (MouseReadPace).
void followCycle() {
    const double period = mouseSamplingPeriodMs(mouseRefreshRate.load());
    const double left = mouseReadPaceHeldUntil(readPace, period) - getCurrentTimeMsDouble();
    if (left > 0.0) {
        waitFor(-1, static_cast<long long>(left * 1000.0));
    }
    // Anything unread is still on the socket, where the wait sees it.
    XFlush(events.display);
    if (XEventsQueued(events.display, QueuedAlready) == 0) {
        waitFor(ConnectionNumber(events.display), -1);
    }
    const MouseBatch batch = drainEvents();
    if (!stopRequested.load()) {
        takeInput(batch);
    }
}

// Sets the thread to follow raw motion: selected unless the cursor is hidden, then one input
// for the motion made before it was.
void startFollowing() {
    mouseResting.store(true);
    if (!mouse->cursorHidden) {
        mouseEventsArm(&events, true);
        XFlush(events.display);
        queryInput();
    }
}

// Without raw motion: a sample every period, whether the pointer moves or not.
void sampleCycle() {
    const double period = mouseSamplingPeriodMs(mouseRefreshRate.load());
    const double deadline = getCurrentTimeMsDouble() + period;
    sampleOnce();
    const double remaining = deadline - getCurrentTimeMsDouble();
    if (remaining > 0.0) {
        waitFor(-1, static_cast<long long>(remaining * 1000.0));
    }
}

// The history's clock, from the samples just taken, at the sampling rate; only where inputs
// feed it (without raw motion every tick is a query).
void startTicks() {
    if (!events.rawMotion) {
        return;
    }
    const double period = mouseSamplingPeriodMs(mouseRefreshRate.load());
    mouseTicksStart(mouse, getCurrentTimeMsDouble() + period, period);
}

void startThread() {
    uint64_t pending = 0;
    // A stop left over from an earlier thread must not end this one at once.
    [[maybe_unused]] const ssize_t n = read(stopFd, &pending, sizeof pending);
    stopRequested.store(false);
    mouseResting.store(false);
    mouseThreaded = true;
    if (mouseThreadCreate(&mouseThreadID, nullptr, mouseThreadLoop, nullptr) != 0) {
        mouseThreaded = false;
        reportError("mouseSpawnThread", "failed to create a thread");
    }
}

bool openFds() {
    if (stopFd < 0) {
        stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (mouseWakeFd < 0) {
        mouseWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return stopFd >= 0 && mouseWakeFd >= 0;
}

}  // namespace

double mouseSamplingPeriodMs(int32_t rate) {
    return 1000.0 / static_cast<double>(rate == 0 ? kDefaultRate : rate);
}

bool mouseInitThread(int32_t historyCount, int32_t smoothFactor) {
    if (!openFds()) {
        reportError("mouseSpawnThread", "Unable to create the sampling thread's wake-up");
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        reportError("mouseSpawnThread", "Unable to open a display connection for pointer sampling");
        return false;
    }
    const Window root = RootWindow(display, DefaultScreen(display));
    MouseState* m = mouseCreate(display, root, historyCount, smoothFactor);
    if (m == nullptr) {
        XCloseDisplay(display);
        return false;
    }
    // Cursor changes are selected before the cursor is first looked at, so none is missed.
    mouseEventsInit(&events, display, root);
    m->cursorHidden = mouseCursorCheck(display);
    // No other thread exists yet, so these two samples need no lock.
    mouseUpdate(m);
    mouse = m;
    mouseUpdate(m);
    startTicks();

    startThread();
    return true;
}

void mouseThreadPause() {
    mouseThreadStop();
    if (mouse != nullptr) {
        mouseEventsQuiet(&events, true);
        XFlush(events.display);
    }
}

void mouseThreadResume() {
    if (mouse == nullptr || mouseThreaded) {
        return;
    }
    mouseEventsQuiet(&events, false);
    mouseCursorChanged(mouse, mouseCursorCheck(events.display));
    mouseEmpty(mouse);
    mouseUpdate(mouse);
    startTicks();
    startThread();
}

void* mouseThreadLoop(void*) {
    if (events.rawMotion) {
        startFollowing();
        while (!stopRequested.load()) {
            followCycle();
        }
        return nullptr;
    }
    while (!stopRequested.load()) {
        drainEvents();
        if (mouse->cursorHidden) {
            // Nothing is sampled under a hidden cursor: only a cursor change wakes the thread.
            waitForEvents();
            continue;
        }
        sampleCycle();
    }
    return nullptr;
}

void mouseThreadStop() {
    if (!mouseThreaded) {
        return;
    }
    stopRequested.store(true);
    signalFd(stopFd);
    pthread_join(mouseThreadID, nullptr);
    mouseThreaded = false;
}

void mouseThreadEnd() {
    if (mouse == nullptr) {
        return;
    }
    mouseThreadStop();
    if (mouse->display != nullptr) {
        XCloseDisplay(mouse->display);
    }
    mouseFree(mouse);
    mouse = nullptr;
}
