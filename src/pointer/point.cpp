/*
 * Measures the distance between two pointer positions and finds points between them.
 */
#include "pointer/point.h"

#include "common/distance.h"

float pointGetDistance(Point a, Point b) {
    if (a == b) {
        return 0.0f;
    }
    // The differences are taken in 64 bits: two far-apart 32-bit coordinates would overflow.
    const int64_t dx = static_cast<int64_t>(b.x) - a.x;
    const int64_t dy = static_cast<int64_t>(b.y) - a.y;
    return pixelDistance(dx, dy);
}

Point pointInterpolate(Point a, Point b, float t) {
    // From x = 0 to x = 10, a `t` of 0.25 gives 2.5, which is stored as 2; towards -10 it gives
    // -2.
    const float x = static_cast<float>(a.x) * (1.0f - t) + static_cast<float>(b.x) * t;
    const float y = static_cast<float>(a.y) * (1.0f - t) + static_cast<float>(b.y) * t;
    return Point{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}
