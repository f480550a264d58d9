/*
 * Reads and sleeps on CLOCK_MONOTONIC, so setting the wall clock moves no deadline.
 */
#include "clock.h"

#include <errno.h>
#include <time.h>

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

void sleepUntilMs(double t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / 1000.0);
    // For t = 1500.25 this leaves 1 s and 500250000 ns.
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so retrying after a signal adds no delay.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
