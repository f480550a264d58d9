#include "pointer/thread.h"

#include <X11/Xlib.h>
#include <time.h>

#include <cerrno>

#include "common/clock.h"
#include "common/report.h"
#include "pointer/mouse.h"

pthread_t mouseThreadID{};
std::atomic<int32_t> mouseRefreshRate{500};
int (*mouseThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*) = pthread_create;

namespace {

constexpr int32_t kDefaultRate = 500;

// The stop request and the sleep that it cuts short. The flag is read without the lock once
// per cycle; the lock only pairs the request with the wake-up, so a sleep that starts as the
// request is made is still cut short. It is never held together with `mouseMutex`, so no lock
// order arises.
pthread_mutex_t stopMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t stopWake;
pthread_once_t stopWakeOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> stopRequested{false};

// The sleep runs on the monotonic clock, like every other time stamp, so a change of the
// wall clock cannot stretch it.
void initStopWake() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&stopWake, &attr);
    pthread_condattr_destroy(&attr);
}

// Sleeps for `us` microseconds or until a stop is requested, whichever comes first.
void sleepUnlessStopped(long long us) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long ns = static_cast<long long>(until.tv_nsec) + (us % 1000000) * 1000;
    until.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    pthread_mutex_lock(&stopMutex);
    while (!stopRequested.load()) {
        if (pthread_cond_timedwait(&stopWake, &stopMutex, &until) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&stopMutex);
}

void sampleOnce() {
    mouseThreadUse();
    mouseUpdate(mouse);
    mouseThreadRelease();
}

}  // namespace

double mouseSamplingPeriodMs(int32_t rate) {
    return 1000.0 / static_cast<double>(rate == 0 ? kDefaultRate : rate);
}

bool mouseInitThread(int32_t historyCount, int32_t smoothFactor) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        reportError("mouseSpawnThread", "Unable to open a display connection for pointer sampling");
        return false;
    }
    MouseState* m = mouseCreate(display, RootWindow(display, DefaultScreen(display)), historyCount,
                                smoothFactor);
    if (m == nullptr) {
        XCloseDisplay(display);
        return false;
    }
    // No other thread exists yet, so these two samples need no lock.
    mouseUpdate(m);
    mouse = m;
    mouseUpdate(m);

    pthread_once(&stopWakeOnce, initStopWake);
    stopRequested.store(false);
    mouseThreaded = true;
    if (mouseThreadCreate(&mouseThreadID, nullptr, mouseThreadLoop, nullptr) != 0) {
        mouseThreaded = false;
        reportError("mouseSpawnThread", "failed to create a thread");
    }
    return true;
}

void* mouseThreadLoop(void*) {
    // The deadline is set anew each cycle: a late cycle is not made up by a shorter next one.
    while (!stopRequested.load()) {
        const double period = mouseSamplingPeriodMs(mouseRefreshRate.load());
        const double deadline = getCurrentTimeMsDouble() + period;
        sampleOnce();
        const double remaining = deadline - getCurrentTimeMsDouble();
        if (remaining > 0.0) {
            sleepUnlessStopped(static_cast<long long>(remaining * 1000.0));
        }
    }
    return nullptr;
}

void mouseThreadStop() {
    if (!mouseThreaded) {
        return;
    }
    pthread_mutex_lock(&stopMutex);
    stopRequested.store(true);
    pthread_cond_signal(&stopWake);
    pthread_mutex_unlock(&stopMutex);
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
