// The distance between two pixels, as drawing and the history measure it.
#pragma once

#include <cmath>
#include <cstdint>

// hypot of the integer offsets in double, rounded to float. Below 2^26 on each axis the sum of
// the squares is exact in double and its square root correctly rounded, where hypot is only
// within an ulp; rounded to float the two give the same value, and the square root costs a
// fraction of hypot, which a frame calls for every pixel of a disc. Beyond, hypot keeps the
// squares from overflowing.
inline float pixelDistance(int64_t dx, int64_t dy) {
    constexpr int64_t kExact = int64_t{1} << 26;
    const double x = static_cast<double>(dx);
    const double y = static_cast<double>(dy);
    if (dx > -kExact && dx < kExact && dy > -kExact && dy < kExact) {
        return static_cast<float>(std::sqrt(x * x + y * y));
    }
    return static_cast<float>(std::hypot(x, y));
}
