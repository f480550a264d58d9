#include "rings/shake.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/scale.h"

namespace {

// One sample as one axis sees it.
struct ShakeSample {
    int32_t along;
    int32_t across;
    int64_t step;  // along the axis since the previous sample
    double ms;
};

ShakeStretch shakeStretchAt(int32_t across) {
    return ShakeStretch{across, across, 0};
}

ShakeStretch shakeStretchJoin(ShakeStretch a, ShakeStretch b) {
    return ShakeStretch{std::min(a.acrossMin, b.acrossMin), std::max(a.acrossMax, b.acrossMax),
                        std::max(a.longestStep, b.longestStep)};
}

ShakeStretch shakeStretchAdd(ShakeStretch a, const ShakeSample& s) {
    return shakeStretchJoin(a, ShakeStretch{s.across, s.across, s.step});
}

void shakeAxisStart(ShakeAxis* a, const ShakeSample& s) {
    *a = ShakeAxis{};
    a->legStart = s.along;
    a->extreme = s.along;
    a->extremeMs = s.ms;
    a->leg = shakeStretchAt(s.across);
    a->tail = a->leg;
}

// The leg that ends at the extreme is long enough, and the hand moved it rather than a warp.
bool shakeLegFits(const ShakeAxis* a, const ShakeSizes& z) {
    const int64_t length = std::abs(int64_t{a->extreme} - a->legStart);
    return length >= z.minLeg && 2 * a->leg.longestStep <= length;
}

void shakeAxisRecord(ShakeAxis* a) {
    a->turns[a->next] = ShakeTurn{a->extreme, a->leg.acrossMin, a->leg.acrossMax, a->extremeMs};
    a->next = (a->next + 1) % shakeReversals;
    a->run = std::min(a->run + 1, shakeReversals);
}

// The last four fit turns were quick enough, narrow enough, and straight enough.
bool shakeAxisShook(const ShakeAxis* a, const ShakeSizes& z) {
    if (a->run < shakeReversals) {
        return false;
    }
    const ShakeTurn& first = a->turns[a->next];
    const ShakeTurn& fourth = a->turns[(a->next + shakeReversals - 1) % shakeReversals];
    if (fourth.ms - first.ms > shakeWindowMs) {
        return false;
    }
    int32_t lo = first.at;
    int32_t hi = first.at;
    int32_t acrossLo = INT32_MAX;
    int32_t acrossHi = INT32_MIN;
    // The leg into the first turn may come from anywhere; only those between the turns count.
    for (uint32_t k = 1; k < shakeReversals; ++k) {
        const ShakeTurn& t = a->turns[(a->next + k) % shakeReversals];
        lo = std::min(lo, t.at);
        hi = std::max(hi, t.at);
        acrossLo = std::min(acrossLo, t.acrossMin);
        acrossHi = std::max(acrossHi, t.acrossMax);
    }
    const int64_t span = int64_t{hi} - lo;
    const int64_t across = int64_t{acrossHi} - acrossLo;
    return span <= z.maxSpan && 2 * across <= span;
}

// Before the first direction is known, the whole motion so far is the first leg.
void shakeAxisFirstMove(ShakeAxis* a, const ShakeSizes& z, const ShakeSample& s) {
    a->leg = shakeStretchAdd(a->leg, s);
    const int64_t moved = int64_t{s.along} - a->legStart;
    if (std::abs(moved) > z.hysteresis) {
        a->direction = moved > 0 ? 1 : -1;
        a->extreme = s.along;
        a->extremeMs = s.ms;
        a->tail = shakeStretchAt(s.across);
    }
}

// True when the sample confirms a turn that completes a shake.
bool shakeAxisFeed(ShakeAxis* a, const ShakeSizes& z, const ShakeSample& s) {
    if (a->direction == 0) {
        shakeAxisFirstMove(a, z, s);
        return false;
    }
    const int64_t beyond = a->direction * (int64_t{s.along} - a->extreme);
    if (beyond > 0) {
        a->leg = shakeStretchAdd(shakeStretchJoin(a->leg, a->tail), s);
        a->tail = shakeStretchAt(s.across);
        a->extreme = s.along;
        a->extremeMs = s.ms;
        return false;
    }
    if (-beyond <= z.hysteresis) {
        a->tail = shakeStretchAdd(a->tail, s);
        return false;
    }
    const bool fits = shakeLegFits(a, z);
    if (fits) {
        shakeAxisRecord(a);
    } else {
        a->run = 0;
    }
    // The sample is the furthest yet in the new direction: the tail never got this far back.
    a->direction = -a->direction;
    a->legStart = a->extreme;
    a->leg = shakeStretchAdd(a->tail, s);
    a->tail = shakeStretchAt(s.across);
    a->extreme = s.along;
    a->extremeMs = s.ms;
    return fits && shakeAxisShook(a, z);
}

ShakeSample shakeAlong(Point at, Point last, bool vertical, double ms) {
    const int32_t along = vertical ? at.y : at.x;
    const int32_t before = vertical ? last.y : last.x;
    return ShakeSample{along, vertical ? at.x : at.y, std::abs(int64_t{along} - before), ms};
}

void shakeStart(ShakeState* s, Point at, double timeMs) {
    shakeAxisStart(&s->axes[0], shakeAlong(at, at, false, timeMs));
    shakeAxisStart(&s->axes[1], shakeAlong(at, at, true, timeMs));
    s->last = at;
    s->lastMs = timeMs;
    s->started = true;
}

}  // namespace

void shakeReset(ShakeState* s) {
    *s = ShakeState{};
}

ShakeSizes shakeSizesScaled(float factor) {
    return ShakeSizes{scalePixels(kShakeSizes.hysteresis, factor),
                      scalePixels(kShakeSizes.minLeg, factor),
                      scalePixels(kShakeSizes.maxSpan, factor)};
}

bool shakeFeed(ShakeState* s, const ShakeSizes& sizes, Point at, double timeMs) {
    if (!std::isfinite(timeMs)) {
        shakeReset(s);
        return false;
    }
    if (!s->started || timeMs < s->lastMs) {
        shakeStart(s, at, timeMs);
        return false;
    }
    const bool sideways = shakeAxisFeed(&s->axes[0], sizes, shakeAlong(at, s->last, false, timeMs));
    const bool upDown = shakeAxisFeed(&s->axes[1], sizes, shakeAlong(at, s->last, true, timeMs));
    s->last = at;
    s->lastMs = timeMs;
    if (!sideways && !upDown) {
        return false;
    }
    s->axes[0].run = 0;
    s->axes[1].run = 0;
    return true;
}
