// The paced frame loop.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "common/args.h"
#include "main/pace.h"

extern int32_t ticksCounterForUpdates;  // frames left until the next infrequent check
extern int32_t detected_refresh_rate;   // frames per second used while the rate is automatic
// Event base of the screen-change notifications on the main connection; -1 without them.
extern int loopScreenEventBase;

// Frames between two infrequent screen checks.
inline constexpr int32_t kFramesBetweenChecks = 10000;
// What a frame tells the program: go on; end with status 1 (the overlay could not be
// rebuilt, already reported); or end with status 0 (another wispel took the screen over, or
// `wispel --quit` asked).
enum class FrameResult { Continue, Fatal, Replaced, Quit };

// One frame: a SIGUSR1 or a command switches the trail off or on (and the state is
// published), or ends the program; then stamp, event drain, screen check (periodic or on a
// change), raise, the ticks due, rings and shake, present; then the frame's wait
// (paceEndFrame). While switched off, a frame only drains events and waits.
FrameResult runFrame();

// Sets the factor the frames draw with (scaleInUse): --scale's, or with `--scale auto` the
// desktop's as it is now (one round trip). At start-up, and with auto at each stroke's first
// frame, so that the look never changes within a stroke.
void loopReadScale();

// Switches the trail off before the first frame (--start-paused), as a pause does.
void loopStartPaused();

// Re-measures the default screen and rebuilds the overlay when its size changed. False when
// the rebuild failed.
bool updateInfrequently();

// Whether an event from the root window's substructure asks for the overlay to be raised:
// another window came up or moved, not one of wispel's own, the overlay or `follow`, the window
// of the marks that follow the pointer (0 while there is none), whose moves come back so.
bool eventRaisesOverlay(const XEvent& ev, Window root, Window overlay, Window follow);
