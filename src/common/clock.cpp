/*
 * Reads the monotonic clock, which setting the wall time never moves, and holds the frame's two
 * times.
 */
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
