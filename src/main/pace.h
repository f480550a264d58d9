// How a frame ends: one wait, until the next frame is due (paced while something moves or a
// ring animates, no timer at all once nothing is left to draw), or something wakes it sooner.
#pragma once

#include "common/args.h"

// Upper bound on one frame's sleep, so that no rate makes the sleep arithmetic overflow.
inline constexpr double kMaxFrameSleepMs = 1000.0 * 1000.0;

// The frame rate in use: `refreshRate`, or `detected_refresh_rate` when it is automatic
// (-1), zero or not a number.
float frameRate(const Args& a);

// Microseconds to sleep for the rest of a frame begun at `frameStart`, now being `now`;
// 0 when the frame has overrun. Never overflows, whatever the rate.
long long frameSleepUs(float rate, double frameStart, double now);

// -1 asks to follow the display; 0 and NaN have no usable period and are taken the same way.
bool frameRateAutomatic(const Args& a);

// Ends the frame. The next one is due at the end of this frame's period while the history
// moves or was not drawn yet (its clock runs), else when the rings next change (no earlier than
// the period's end) or a compositing manager that has yet to settle is to be asked again
// (compositorArgbDueAt), else never: the wait then has no timer. A signal, the sampler's wake-up
// (the first input after a rest, a press, a cursor change) or a compositing manager starting or
// stopping ends it sooner; at rest, so does any event of the main connection. The sampler says
// what the wait watches for it and what is done once that is ready and at the wait's end
// (mouseSamplerFrameWait, mouseSamplerFrameReady, mouseSamplerFrameEnd), whichever its host.
void paceEndFrame();

// The wait of a paused frame: until an event of the main connection or a signal.
void paceRest();
