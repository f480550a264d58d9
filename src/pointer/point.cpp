#include "pointer/point.h"

#include <cmath>

float pointGetDistance(Point a, Point b) {
    if (a == b) {
        return 0.0f;
    }
    return static_cast<float>(
        std::hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y)));
}

Point pointInterpolate(Point a, Point b, float t) {
    const float x = static_cast<float>(a.x) * (1.0f - t) + static_cast<float>(b.x) * t;
    const float y = static_cast<float>(a.y) * (1.0f - t) + static_cast<float>(b.y) * t;
    return Point{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}
