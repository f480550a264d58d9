// The one clock every time stamp is taken from, and the frame's times.
#pragma once

// Monotonic time in milliseconds: seconds * 1000 plus nanoseconds * 1e-6.
double getCurrentTimeMsDouble();

// Written by the frame loop (main thread) only; other modules read them.
extern double frameTimer;  // monotonic ms at which the current frame began
extern double frameDelta;  // ms between the starts of this frame and the last
