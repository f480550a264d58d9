// How a frame ends: paced while something moves, and a wait with no timer at all once
// nothing is left to draw and nothing samples on a timer.
#pragma once

#include <cstdint>
#include <limits>

#include "common/args.h"
#include "pointer/events.h"

// Upper bound on the extra pointer samples of one inline-sampling frame.
inline constexpr int32_t kMaxInlineSamplesPerFrame = 1000;
// Upper bound on one frame's sleep, so that no rate makes the sleep arithmetic overflow.
inline constexpr double kMaxFrameSleepMs = 1000.0 * 1000.0;

// The frame rate in use: `refreshRate`, or `detected_refresh_rate` when it is automatic
// (-1), zero or not a number.
float frameRate(const Args& a);

// Microseconds to sleep for the rest of a frame begun at `frameStart`, now being `now`;
// 0 when the frame has overrun. Never overflows, whatever the rate.
long long frameSleepUs(float rate, double frameStart, double now);

// Extra pointer samples of one inline-sampling frame and the pause after each: the frame's
// share of pointer samples (poll rate / frame rate), spread evenly over the `remainingMs` left
// of the frame. No samples when none fall to the frame or no time is left; the frame then
// sleeps out what is left, as with a sampling thread.
struct InlinePacing {
    int32_t samples;
    long long intervalUs;
};
InlinePacing inlinePacing(float pollRate, float rate, double remainingMs);

// Converts a float rate to a whole number of events per second, truncating toward zero;
// NaN gives 0 and values beyond the 32-bit range saturate.
int32_t rateToInt(float rate);

// -1 asks to follow the display; 0 and NaN have no usable period and are taken the same way.
bool frameRateAutomatic(const Args& a);

// The frame's inline sample (inline sampling only); none under a hidden cursor, and none where
// inline sampling follows raw motion (inputs come with the motion instead).
void paceSampleInline();

// Inline sampling following raw motion: what a batch of events read together says, given to
// the history and the button queue (mouseEventsTake). True when it was the first input after a
// rest, or a press.
bool paceTakeInput(const MouseBatch& batch);

// Inline sampling on a server with raw motion: selects it (unless the cursor is hidden) and
// starts the history's clock from the pointer where it is now. Called at start-up, on a resume
// and when the cursor is shown again; does nothing otherwise.
void paceFollowInline();

// Ends the frame: blocks (paceWait, until compositorArgbDueAt) when the history is at rest and
// drawn, the sampler asleep or, inline, one more sample taken with raw motion selected changed
// nothing; otherwise sleeps out the frame period, or takes the frame's extra inline samples in its
// place. A first motion after the sampler came to rest, or a signal, ends the sleep early.
void paceEndFrame();

// Blocks until the main connection has an event, a signal came, the sampling thread has a
// new sample after a rest, or the clock reaches `untilMs` (never, by default).
void paceWait(double untilMs = std::numeric_limits<double>::infinity());

// Forgets a wake-up the sampler left, so that a loop that stops the sampler (a pause) is not
// woken by it.
void paceForgetWakes();
