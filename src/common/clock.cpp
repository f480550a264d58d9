#include "common/clock.h"

#include <time.h>

#include <cstdint>

double frameTimer = 0.0;
double frameDelta = 0.0;

double getCurrentTimeMsDouble() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000;
    return static_cast<double>(ms) + static_cast<double>(ts.tv_nsec) * 1e-6;
}

void sleepMicroseconds(long long us) {
    if (us <= 0) {
        return;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
    // A signal may cut the sleep short; the frame is then just early.
    nanosleep(&ts, nullptr);
}
