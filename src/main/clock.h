// The one clock every time stamp is taken from.
#pragma once

// Monotonic time in milliseconds: seconds * 1000 plus nanoseconds * 1e-6.
double getCurrentTimeMsDouble();

// Sleeps for the given number of microseconds; zero or less returns at once.
void sleepMicroseconds(long long us);
