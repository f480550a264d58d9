// A pixel position in root-window coordinates and the two helpers that work on it.
#pragma once

#include <cstdint>

struct Point {
    int32_t x;
    int32_t y;
};

inline bool operator==(Point a, Point b) {
    return a.x == b.x && a.y == b.y;
}

// 0 when a equals b, else hypot of the differences, in double, rounded to float.
float pointGetDistance(Point a, Point b);

// The point the fraction t of the way from a to b, in float, truncated toward zero.
Point pointInterpolate(Point a, Point b, float t);
