// The paced frame loop.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "common/args.h"
#include "pointer/events.h"

extern int32_t ticksCounterForUpdates;  // frames left until the next infrequent check
extern int32_t detected_refresh_rate;   // frames per second used while the rate is automatic
// Inline sampling: the pointer's wake-up sources on the main connection.
extern MouseEvents loopPointerEvents;
// Event base of the screen-change notifications on the main connection; -1 without them.
extern int loopScreenEventBase;

// Frames between two infrequent screen checks.
inline constexpr int32_t kFramesBetweenChecks = 10000;
// Upper bound on the extra pointer samples of one inline-sampling frame.
inline constexpr int32_t kMaxInlineSamplesPerFrame = 1000;
// Upper bound on one frame's sleep, so that no rate makes the sleep arithmetic overflow.
inline constexpr double kMaxFrameSleepMs = 1000.0 * 1000.0;

// What a frame tells the program: go on; end with status 1 (the overlay could not be
// rebuilt, already reported); or end with status 0 (another wispel took the screen over).
enum class FrameResult { Continue, Fatal, Replaced };

// One frame: a SIGUSR1 switches the trail off or on; then stamp, inline sample, event drain,
// screen check (periodic or on a change), raise, present; then, when nothing is left to draw
// and nothing samples on a timer, block until an event, a new sample or a signal (no timer
// at all), else pace. While switched off, a frame only drains events and blocks.
FrameResult runFrame();

// Re-measures the default screen and rebuilds the overlay when its size changed. False when
// the rebuild failed.
bool updateInfrequently();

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

// The overlay's raises within the last second: at most kMaxRaisesPerSecond, so that a window
// that keeps raising itself is let be rather than raised over for ever, and the two settle.
inline constexpr int kMaxRaisesPerSecond = 5;
struct RaiseBudget {
    double times[kMaxRaisesPerSecond];  // when the last raises were made, ms, a ring
    int next;                           // the oldest of them
    int count;                          // raises recorded, up to kMaxRaisesPerSecond
};
bool raiseAllowed(const RaiseBudget* b, double now);
void raiseRecord(RaiseBudget* b, double now);

// Whether an event from the root window's substructure asks for the overlay to be raised.
bool eventRaisesOverlay(const XEvent& ev, Window root, Window overlay);
