// A pixel position in root-window coordinates.
#pragma once

#include <cstdint>

struct Point {
    int32_t x;
    int32_t y;
};

inline bool operator==(Point a, Point b) {
    return a.x == b.x && a.y == b.y;
}
