// The screen's scale: one factor by which every size given in pixels is multiplied, so that
// the trail and the rings look on a 2x desktop as they look on a 1x one.
#pragma once

#include <cstdint>

#include "common/args.h"

// The factors taken, both ends included: 48 to 768 dots per inch. Beyond them a factor is a
// mistake (or a desktop's nonsense) rather than a screen, and 1 is used instead.
inline constexpr double kScaleMin = 0.5;
inline constexpr double kScaleMax = 8.0;

// The dots per inch of a 1x desktop: Xft.dpi / kScaleDpi is its factor.
inline constexpr double kScaleDpi = 96.0;

// The factor the frames draw with: --scale's, or with `--scale auto` the desktop's as read at
// the start of the latest stroke; 1 until set. Main thread only.
extern float scaleInUse;

// Whether `factor` lies within [kScaleMin, kScaleMax]; NaN does not.
bool scaleValid(double factor);

// `px` times `factor`, rounded to the nearest integer (halves away from zero) and held within
// the int32 range; a positive size stays at least 1, so nothing asked for vanishes. A NaN
// factor leaves the size as it is.
int32_t scalePixels(int32_t px, float factor);

// `a` as the frames draw it: its sizes in pixels (trail length and thickness, the clear disc,
// the click radius) multiplied by `factor`, and `scale` set to `factor`, which the rings'
// widths follow. With a factor of 1 the record is `a` itself.
Args scaleArgs(const Args& a, float factor);
