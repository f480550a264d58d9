#include "pointer/sampler.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/args.h"
#include "common/clock.h"
#include "common/report.h"
#include "pointer/events.h"
#include "pointer/mouse.h"

int (*mouseThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*) = pthread_create;
int mouseWakeFd = -1;

namespace {

// The sampling connection's events; only the sampler's host (the thread, or the frame loop)
// touches them while sampling runs.
MouseEvents events{};
MouseReadPace readPace = mouseReadPaceStart();
double periodMs = 0.0;
// Without raw motion: when the next query falls.
double nextPollMs = 0.0;
// Which host steps the sampler: its own thread, or the frame loop.
bool hostedByThread = false;
pthread_t threadID{};
// The signal mask every sampling thread starts with: the caller's at mouseSamplerStart.
sigset_t threadSignals;
bool paused = false;
// The inputs the history had taken at the last frame check.
uint32_t inputsAtFrameCheck = 0;

// Written by mouseThreadStop: ends the thread's wait at once.
int stopFd = -1;
std::atomic<bool> stopRequested{false};

void signalFd(int fd) {
    const uint64_t one = 1;
    // An eventfd only fails to take a write when its counter is full, and then it is
    // readable anyway.
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

void emptyFd(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
}

bool polling() {
    return !events.rawMotion;
}

// One input from `batch` (mouseEventsTake); the read pace learns from it.
bool takeInput(const MouseBatch& batch) {
    const bool wake = mouseEventsTake(&events, batch);
    mouseReadPaceNote(&readPace, batch, wake, getCurrentTimeMsDouble(), periodMs);
    return wake;
}

// Follows the pointer from where it is now: motion selected (unless the cursor is hidden),
// then one query as an input that starts the clock, so that no motion made before the
// selection is lost. At start, on a resume and when the cursor shows again.
bool followFromHere() {
    mouseEventsArm(&events, !events.cursorHidden);
    if (events.cursorHidden) {
        return false;
    }
    mouseThreadUse();
    mouse->position.onScreen = false;  // so that the input below starts the clock
    mouseThreadRelease();
    nextPollMs = getCurrentTimeMsDouble() + periodMs;
    events.positionsCome = false;  // a query now, not a motion event of before
    return takeInput(mouseBatchQuery());
}

// The cursor was hidden or shown: the check is recorded. Hidden, motion is dropped (nothing is
// sampled under a hidden cursor); shown again, the pointer is followed from where it is. True
// when the flag flipped: the picture changes.
bool cursorChanged() {
    const bool hidden = mouseCursorCheck(events.display);
    mouseThreadUse();
    const bool flipped = mouseCursorChanged(mouse, hidden);
    mouseThreadRelease();
    events.cursorHidden = hidden;
    if (flipped && hidden) {
        mouseEventsArm(&events, false);
    } else if (flipped) {
        followFromHere();
    }
    return flipped;
}

// Takes every event the connection holds, with one read of the socket: any number of cursor
// notifications make one check. Returns what the motion and buttons among them say.
MouseBatch drainEvents(bool* cursorChange) {
    MouseBatch batch = mouseBatchEmpty();
    XEventsQueued(events.display, QueuedAfterReading);
    while (XEventsQueued(events.display, QueuedAlready) > 0) {
        XEvent ev;
        XNextEvent(events.display, &ev);
        *cursorChange =
            *cursorChange || mouseEventsClassify(&events, ev) == MouseEvent::CursorChange;
        mouseEventsNote(&events, &ev, &batch);
    }
    return batch;
}

// Waits until `w` is over or a stop is requested.
void threadWait(const MouseSamplerWait& w) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {w.fd, POLLIN, 0}};
    const double left = w.deadlineMs - getCurrentTimeMsDouble();
    const long long us = left > 0.0 ? static_cast<long long>(left * 1000.0) : 0;
    const timespec limit{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
    ppoll(fds, w.fd >= 0 ? 2 : 1, w.deadlineMs == kMouseNoDeadline ? nullptr : &limit, nullptr);
}

// A thread inherits the mask of the thread that starts it: on a resume, the frame loop's, which
// takes signals the sampling thread must not.
void startThread() {
    // A stop, or a wake-up, left over from an earlier thread must not act on this one.
    emptyFd(stopFd);
    emptyFd(mouseWakeFd);
    stopRequested.store(false);
    mouseThreaded = true;
    sigset_t callers;
    pthread_sigmask(SIG_SETMASK, &threadSignals, &callers);
    const int failed = mouseThreadCreate(&threadID, nullptr, mouseThreadLoop, nullptr);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (failed != 0) {
        mouseThreaded = false;
        hostedByThread = false;
        reportWarning("mouseSpawnThread",
                      "failed to create a thread; sampling on the frame loop's thread");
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

bool mouseSamplerStart(bool threaded, int32_t historyCount, int32_t smoothFactor) {
    if (threaded && !openFds()) {
        reportError("mouseSpawnThread", "Unable to create the sampling thread's wake-up");
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        reportError("mouseSpawnThread", "Unable to open a display connection for pointer sampling");
        return false;
    }
    const Window root = RootWindow(display, DefaultScreen(display));
    // Cursor changes are selected before the cursor is first looked at, so none is missed.
    mouseEventsInit(&events, display, root);
    periodMs = mouseSamplingPeriodMs(args.mousePollRate);
    MouseState* m = mouseInit(display, root, historyCount, smoothFactor, periodMs);
    if (m == nullptr) {
        XCloseDisplay(display);
        return false;
    }
    events.cursorHidden = m->cursorHidden;
    readPace = mouseReadPaceStart();
    paused = false;
    hostedByThread = threaded;
    pthread_sigmask(SIG_BLOCK, nullptr, &threadSignals);
    mouse = m;
    // No other thread exists yet: no lock is needed.
    followFromHere();
    if (threaded) {
        startThread();
    }
    return true;
}

MouseSamplerWait mouseSamplerWait() {
    if (paused || mouse == nullptr) {
        return MouseSamplerWait{-1, kMouseNoDeadline};
    }
    const double now = getCurrentTimeMsDouble();
    const double heldUntil = mouseReadPaceHeldUntil(readPace, periodMs);
    if (heldUntil > now) {
        return MouseSamplerWait{-1, heldUntil};  // what comes meanwhile makes one batch
    }
    const int fd = ConnectionNumber(events.display);
    XFlush(events.display);
    // A reply (a query) may have brought events in with it that wait in the library's queue
    // rather than on the socket.
    if (XEventsQueued(events.display, QueuedAlready) > 0) {
        return MouseSamplerWait{fd, 0.0};  // already over
    }
    const bool ticks = polling() && !events.cursorHidden;
    return MouseSamplerWait{fd, ticks ? nextPollMs : kMouseNoDeadline};
}

bool mouseSamplerStep() {
    if (paused || mouse == nullptr) {
        return false;
    }
    bool cursorChange = false;
    MouseBatch batch = drainEvents(&cursorChange);
    const bool flipped = cursorChange && cursorChanged();
    const double now = getCurrentTimeMsDouble();
    if (polling() && !events.cursorHidden && now >= nextPollMs) {
        batch.moved = true;
        batch.positioned = false;  // a query at the tick
        // A late step does not make up for the ticks it missed.
        nextPollMs = now - nextPollMs < periodMs ? nextPollMs + periodMs : now + periodMs;
    }
    return takeInput(batch) || flipped;
}

void* mouseThreadLoop(void*) {
    while (!stopRequested.load()) {
        threadWait(mouseSamplerWait());
        if (stopRequested.load()) {
            break;
        }
        if (mouseSamplerStep()) {
            signalFd(mouseWakeFd);
        }
    }
    return nullptr;
}

MouseSamplerWait mouseSamplerFrameWait() {
    return hostedByThread ? MouseSamplerWait{mouseWakeFd, kMouseNoDeadline} : mouseSamplerWait();
}

bool mouseSamplerFrameReady() {
    if (hostedByThread) {
        emptyFd(mouseWakeFd);
        return true;
    }
    return mouseSamplerStep();
}

void mouseSamplerFrameEnd() {
    if (!hostedByThread) {
        mouseSamplerStep();
    }
}

void mouseSamplerFrameCheck(Display* display) {
    if (mouse == nullptr) {
        return;
    }
    mouseThreadUse();
    const bool due = mouse->ticking && !mouse->cursorHidden && mouse->inputs == inputsAtFrameCheck;
    const uint32_t inputs = mouse->inputs;
    mouseThreadRelease();
    inputsAtFrameCheck = inputs;
    if (!due) {
        return;
    }
    const MouseQuery q = mouseQuery(display, mouse->root);
    mouseThreadUse();
    // An input the sampler took meanwhile is newer than this query.
    if (mouse->inputs == inputs) {
        mouseTicksInput(mouse, getCurrentTimeMsDouble(), q);
    }
    mouseThreadRelease();
}

void mouseSamplerPause() {
    if (mouse == nullptr || paused) {
        return;
    }
    mouseThreadStop();
    paused = true;
    mouseEventsQuiet(&events, true);
    // What came before the selections were dropped is of before the pause: none of it may
    // become the first input after it.
    XSync(events.display, True);
}

void mouseSamplerResume() {
    if (mouse == nullptr || !paused) {
        return;
    }
    paused = false;
    mouseEventsQuiet(&events, false);
    const bool hidden = mouseCursorCheck(events.display);
    mouseCursorChanged(mouse, hidden);
    events.cursorHidden = hidden;
    mouseEmpty(mouse);
    readPace = mouseReadPaceStart();
    followFromHere();
    if (hostedByThread) {
        startThread();
    }
}

void mouseThreadStop() {
    if (!mouseThreaded) {
        return;
    }
    stopRequested.store(true);
    signalFd(stopFd);
    pthread_join(threadID, nullptr);
    mouseThreaded = false;
}

void mouseSamplerEnd() {
    if (mouse == nullptr) {
        return;
    }
    mouseThreadStop();
    XCloseDisplay(mouse->display);
    mouseFree(mouse);
    mouse = nullptr;
}
