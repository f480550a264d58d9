// The tapered line as its definition reads, for comparison: Bresenham's walk with strict ties
// over every point from `from` to `to`, each stamped row by row with the brush, however far
// from the image it lies. Its time grows with the line's length, so it suits short lines only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "raster/primitives.h"

namespace rtest {

// Draws a line point by point, the value and width handed to each interpolated by its straight
// distance from the start. The walk draws before it steps and stops on reaching `to`, which is
// drawn last with the end value and width as given. A width of exactly 1 sets one pixel, others go
// through the brush, and both paths keep to the image.
inline void plainLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                      float endValue, float endWidth) {
    if (!ctx->dither) {
        startValue = 1.0f;
        endValue = 1.0f;
    }
    const XImage* img = ctx->image;
    RBrush brush;
    rBrushMake(&brush, startWidth, endWidth);
    auto point = [&](int64_t x, int64_t y, float v, float w) {
        if (w == 1.0f) {
            if (x >= 0 && y >= 0 && x < img->width && y < img->height) {
                canvasDecide(ctx, static_cast<int32_t>(x), static_cast<int32_t>(y), v);
            }
            return;
        }
        if (brush.radius < 0) {
            return;
        }
        // Rows off the image are cut here: at y = 2 with a radius of 5, b starts at -2, so y + b
        // starts at 0. A stamp wholly above or below leaves bLo past bHi and draws nothing.
        const int64_t bLo = std::max(-brush.radius, -y);
        const int64_t bHi = std::min<int64_t>(brush.radius, img->height - 1 - y);
        for (int64_t b = bLo; b <= bHi; ++b) {
            const int64_t h = rBrushSpan(&brush, b, INT64_MAX / 4);
            const int64_t x0 = std::max<int64_t>(x - h, 0);
            const int64_t x1 = std::min<int64_t>(x + h, img->width - 1);
            if (h >= 0 && x0 <= x1) {
                canvasSpan(ctx, static_cast<int32_t>(y + b), static_cast<int32_t>(x0),
                           static_cast<int32_t>(x1 + 1), v);
            }
        }
    };
    const int64_t fx = from.x;
    const int64_t fy = from.y;
    const int64_t tx = to.x;
    const int64_t ty = to.y;
    // Without length, invLength would be infinite and 0 times it NaN.
    if (!(from == to)) {
        const int64_t adx = std::llabs(tx - fx);
        const int64_t ady = std::llabs(ty - fy);
        const int64_t sx = fx < tx ? 1 : -1;
        const int64_t sy = fy < ty ? 1 : -1;
        int64_t err = adx - ady;
        int64_t cx = fx;
        int64_t cy = fy;
        const float invLength = 1.0f / static_cast<float>(std::hypot(static_cast<double>(adx),
                                                                     static_cast<double>(ady)));
        float d = 0.0f;
        for (;;) {
            const float f = d * invLength;
            point(cx, cy, startValue + f * (endValue - startValue),
                  startWidth + f * (endWidth - startWidth));
            // Both tests read the same e2, so one pass may step on both axes. From (0, 0) to (2,
            // 1), e2 = 2 steps x alone, as 2 < 2 fails; then e2 = 0 steps both.
            const int64_t e2 = 2 * err;
            if (e2 > -ady) {
                err -= ady;
                cx += sx;
            }
            if (e2 < adx) {
                err += adx;
                cy += sy;
            }
            if (cx == tx && cy == ty) {
                break;
            }
            d = static_cast<float>(
                std::hypot(static_cast<double>(cx - fx), static_cast<double>(cy - fy)));
        }
    }
    point(tx, ty, endValue, endWidth);
}

}  // namespace rtest
