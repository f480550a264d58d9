// The driver's one clock: monotonic milliseconds, and sleeping until a point of it.
#pragma once

// Monotonic time in milliseconds.
double nowMs();

// Sleeps until the monotonic time `t` (ms); returns at once when it has passed.
void sleepUntilMs(double t);
