/*
 * Multiplies pixel sizes by a factor; neither scaling function checks it with scaleValid first.
 */
#include "common/scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

float scaleInUse = 1.0f;

bool scaleValid(double factor) {
    return factor >= kScaleMin && factor <= kScaleMax;
}

int32_t scalePixels(int32_t px, float factor) {
    // In double, where any int32 times any float is exact enough and cannot overflow.
    const double v = std::round(static_cast<double>(px) * static_cast<double>(factor));
    // A NaN would pass through the clamp, and casting it to an integer is undefined.
    if (std::isnan(v)) {
        return px;
    }
    const int32_t r =
        static_cast<int32_t>(std::clamp(v, double{std::numeric_limits<int32_t>::min()},
                                        double{std::numeric_limits<int32_t>::max()}));
    // 1 px at 0.4 rounds to 0 and becomes 1; a size of 0 stays 0.
    return px > 0 && r < 1 ? 1 : r;
}

Args scaleArgs(const Args& a, float factor) {
    // `a` must hold unscaled sizes: a record already scaled would be multiplied twice.
    Args s = a;
    s.trailLength = scalePixels(a.trailLength, factor);
    s.trailThickness = scalePixels(a.trailThickness, factor);
    s.mouseEmptyArea = scalePixels(a.mouseEmptyArea, factor);
    s.clickRadius = scalePixels(a.clickRadius, factor);
    s.scale = factor;
    return s;
}
