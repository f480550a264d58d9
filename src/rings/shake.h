// Shake detection: decides, one pointer sample at a time, that the user shook the mouse to
// find the pointer.
#pragma once

#include <cstdint>

#include "common/point.h"

// A shake, along one axis (horizontal or vertical): four reversals, each after a leg of
// `minLeg` px or more along the axis of which no single step carries more than half (a jump is
// not a leg); the first and the fourth turning points at most `shakeWindowMs` apart and all
// four within `maxSpan` px along the axis; and between the first and the fourth the pointer
// kept within half that span across the axis, which rules out circles and the loops of
// handwriting. A reversal is confirmed once the pointer has come back `hysteresis` px from the
// furthest point of the leg, so a tremor is none.
struct ShakeSizes {
    int32_t hysteresis;  // px back from a leg's end that turn it
    int32_t minLeg;      // px along the axis, turning point to turning point
    int32_t maxSpan;     // px along the axis over the four turning points
};
inline constexpr ShakeSizes kShakeSizes{10, 60, 400};  // at a scale of 1
inline constexpr double shakeWindowMs = 500.0;         // from the first turning point to the fourth
inline constexpr uint32_t shakeReversals = 4;

// kShakeSizes times the screen's scale (scalePixels): a hand moves the pointer as far on the
// screen as the sizes drawn there.
ShakeSizes shakeSizesScaled(float factor);

// The pointer spread across the axis, and its longest step along it, over part of a leg.
struct ShakeStretch {
    int32_t acrossMin;
    int32_t acrossMax;
    int64_t longestStep;
};

// A turning point that ended a leg fit for a shake.
struct ShakeTurn {
    int32_t at;         // along the axis
    int32_t acrossMin;  // across the axis, over the leg that ended here
    int32_t acrossMax;
    double ms;
};

// The motion along one axis.
struct ShakeAxis {
    int32_t direction;  // +1 or -1, 0 until the pointer has left its first place by the hysteresis
    int32_t legStart;   // where the current leg began: the last turning point
    int32_t extreme;    // furthest point of the current leg so far: the next turning point
    double extremeMs;
    ShakeStretch leg;                 // from legStart to extreme
    ShakeStretch tail;                // from extreme to the latest sample
    ShakeTurn turns[shakeReversals];  // the latest fit turns, a ring; `next` is the oldest
    uint32_t next;
    uint32_t run;  // fit turns in a row since the last unfit one or report, at most shakeReversals
};

// Fixed in size: feeding a sample allocates nothing. A zeroed state is a reset one.
struct ShakeState {
    ShakeAxis axes[2];  // horizontal, vertical
    Point last;
    double lastMs;
    bool started;
};

// Forgets every sample; the next one fed starts afresh.
void shakeReset(ShakeState* s);

// Feeds one sample that moved, judged by `sizes` (the same for every sample since the last
// reset); true on the sample that confirms a shake's fourth reversal.
// After a report both axes count from zero again, so steady shaking reports once per four
// fresh reversals. A clock that goes back starts afresh from the sample; a sample whose time
// is not finite is dropped and resets the state. Any int32 position is safe.
bool shakeFeed(ShakeState* s, const ShakeSizes& sizes, Point at, double timeMs);
