#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "raster/primitives.h"

namespace {

// No offset that can reach an int32 image is larger; clamping brush radii and box margins
// here keeps every sum of a few of them inside int64.
constexpr double kFar = 17179869184.0;  // 2^34

// Whether brush cell (a, b) is set: the distance is rounded to float, the test made in double.
bool brushCell(const RBrush* brush, int64_t a, int64_t b) {
    const double sq = static_cast<double>(a) * static_cast<double>(a) +
                      static_cast<double>(b) * static_cast<double>(b);
    return static_cast<double>(static_cast<float>(std::sqrt(sq))) <= brush->limit;
}

// Stamps the brush at (px, py) with value v, row by row, clipped to the image.
void lineStamp(const RenderContext* ctx, const RBrush* brush, int64_t px, int64_t py, float v) {
    if (brush->radius < 0) {
        return;
    }
    // Thresholds are never negative, so a dithered value of 0 or below (or NaN) sets nothing.
    if (ctx->dither && v != -1.0f && v < 1.0f && !(v > 0.0f)) {
        return;
    }
    const XImage* img = ctx->image;
    const int64_t bLo = std::max(-brush->radius, -py);
    const int64_t bHi = std::min(brush->radius, img->height - 1 - py);
    const int64_t aCap = std::max<int64_t>({px, img->width - 1 - px, 0});
    for (int64_t b = bLo; b <= bHi; ++b) {
        const int64_t h = rBrushSpan(brush, b, aCap);
        if (h < 0) {
            continue;
        }
        const int64_t x0 = std::max<int64_t>(px - h, 0);
        const int64_t x1 = std::min<int64_t>(px + h, img->width - 1);
        if (x0 <= x1) {
            canvasSpan(ctx, static_cast<int32_t>(py + b), static_cast<int32_t>(x0),
                       static_cast<int32_t>(x1 + 1), v);
        }
    }
}

// One point of the line: a single pixel when its width is exactly 1, else the brush.
void linePoint(const RenderContext* ctx, const RBrush* brush, int64_t x, int64_t y, float v,
               float w) {
    if (w == 1.0f) {
        // Walk points lie between two 32-bit end points, so they fit 32 bits.
        const int32_t px = static_cast<int32_t>(x);
        const int32_t py = static_cast<int32_t>(y);
        if (canvasInside(ctx->image, px, py)) {
            canvasDecide(ctx, px, py, v);
        }
    } else {
        lineStamp(ctx, brush, x, y, v);
    }
}

// Grows the box by the margin m = trunc(1 + maxW) around the line's end points.
void lineGrowBox(DirtyArea* a, Point from, Point to, double maxW) {
    const int64_t m = static_cast<int64_t>(std::clamp(std::trunc(1.0 + maxW), -kFar, kFar));
    areaGrow(a, areaSaturate(int64_t{std::min(from.x, to.x)} - m),
             areaSaturate(int64_t{std::max(from.x, to.x)} + m),
             areaSaturate(int64_t{std::min(from.y, to.y)} - m),
             areaSaturate(int64_t{std::max(from.y, to.y)} + m));
}

// maxW: the larger width; a NaN width gives way to the other one.
double lineMaxWidth(float startWidth, float endWidth) {
    return std::fmax(static_cast<double>(startWidth), static_cast<double>(endWidth));
}

}  // namespace

void rBrushMake(RBrush* brush, float startWidth, float endWidth) {
    const double half = std::trunc(lineMaxWidth(startWidth, endWidth) * 0.5);
    brush->radius =
        (std::isnan(half) || half < 0.0) ? -1 : static_cast<int64_t>(std::min(half, kFar));
    brush->limit = static_cast<double>(endWidth) * 0.5;
    brush->tabled = brush->radius <= kRBrushTableMax;
    if (!brush->tabled) {
        return;
    }
    // A row's span shrinks as |b| grows, so one pass from the widest row inwards finds them all.
    int64_t a = brush->radius;
    for (int64_t b = 0; b <= brush->radius; ++b) {
        while (a >= 0 && !brushCell(brush, a, b)) {
            --a;
        }
        brush->rows[b] = static_cast<int32_t>(a);
    }
}

int64_t rBrushSpan(const RBrush* brush, int64_t b, int64_t aCap) {
    b = b < 0 ? -b : b;
    if (b > brush->radius) {
        return -1;
    }
    if (brush->tabled) {
        return std::min<int64_t>(brush->rows[b], aCap);
    }
    // The distance grows with |a|: binary search for the last set cell below the cap.
    if (!brushCell(brush, 0, b)) {
        return -1;
    }
    int64_t lo = 0;
    int64_t hi = std::min(brush->radius, aCap);
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (brushCell(brush, mid, b)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

void rTaperedGradLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                      float endValue, float endWidth) {
    bool grow = true;
    if (!ctx->dither) {
        startValue = 1.0f;
        endValue = 1.0f;
    } else {
        grow = startValue != -1.0f && endValue != -1.0f;
    }
    const double maxW = lineMaxWidth(startWidth, endWidth);
    // With both widths NaN nothing can be drawn and no margin is defined: the box stays.
    if (grow && !std::isnan(maxW)) {
        lineGrowBox(ctx->area, from, to, maxW);
    }
    RBrush brush;
    rBrushMake(&brush, startWidth, endWidth);

    const int64_t tx = to.x;
    const int64_t ty = to.y;
    if (!(from == to)) {
        const int64_t fx = from.x;
        const int64_t fy = from.y;
        const int64_t adx = std::llabs(tx - fx);
        const int64_t ady = std::llabs(ty - fy);
        const int64_t sx = fx < tx ? 1 : -1;
        const int64_t sy = fy < ty ? 1 : -1;
        int64_t err = adx - ady;
        const float length =
            static_cast<float>(std::hypot(static_cast<double>(adx), static_cast<double>(ady)));
        const float invLength = 1.0f / length;
        int64_t cx = fx;
        int64_t cy = fy;
        float d = 0.0f;
        for (;;) {
            const float f = d * invLength;
            const float v = startValue + f * (endValue - startValue);
            const float w = startWidth + f * (endWidth - startWidth);
            linePoint(ctx, &brush, cx, cy, v, w);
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
    linePoint(ctx, &brush, tx, ty, endValue, endWidth);
}
