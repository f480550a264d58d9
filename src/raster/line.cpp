#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/distance.h"
#include "raster/levels.h"
#include "raster/primitives.h"

namespace {

// Whether brush cell (a, b) is set: the distance is rounded to float, the test made in double.
bool brushCell(const RBrush* brush, int64_t a, int64_t b) {
    const double sq = static_cast<double>(a) * static_cast<double>(a) +
                      static_cast<double>(b) * static_cast<double>(b);
    return static_cast<double>(static_cast<float>(std::sqrt(sq))) <= brush->limit;
}

// Last set cell of row b in [lo, hi], cell (lo, b) being set: the distance grows with |a|.
int64_t brushSearch(const RBrush* brush, int64_t b, int64_t lo, int64_t hi) {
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
    // A brush beyond the table can reach the image from afar, grazing it: its rows are searched
    // only between the nearest and the farthest image column, and a row whose cell at the
    // nearest one is clear draws nothing.
    const int64_t aNear = std::max<int64_t>({-px, px - (img->width - 1), 0});
    if (aNear > brush->radius) {
        return;
    }
    for (int64_t b = bLo; b <= bHi; ++b) {
        int64_t h;
        if (brush->tabled) {
            h = rBrushSpan(brush, b, aCap);
        } else if (brushCell(brush, aNear, b)) {
            h = brushSearch(brush, b, aNear, std::min(brush->radius, aCap));
        } else {
            continue;
        }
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
    const int64_t m =
        static_cast<int64_t>(std::clamp(std::trunc(1.0 + maxW), -kRasterFar, kRasterFar));
    areaGrow(a, areaSaturate(int64_t{std::min(from.x, to.x)} - m),
             areaSaturate(int64_t{std::max(from.x, to.x)} + m),
             areaSaturate(int64_t{std::min(from.y, to.y)} - m),
             areaSaturate(int64_t{std::max(from.y, to.y)} + m));
}

// maxW: the larger width; a NaN width gives way to the other one.
double lineMaxWidth(float startWidth, float endWidth) {
    return std::fmax(static_cast<double>(startWidth), static_cast<double>(endWidth));
}

// 128 bits: a product of two walk lengths (each below 2^33) and a step count.
__extension__ using LineWide = __int128;

// Bresenham's walk from `from` towards `to`, and what each of its points draws. Point k is
// drawn for k = 0 .. n - 1; `to` (point n) is drawn apart.
struct LineWalk {
    int64_t fx, fy;        // from
    int64_t sx, sy;        // step directions, +1 or -1
    int64_t adx, ady;      // |to - from| on each axis
    int64_t n;             // max(adx, ady)
    int64_t k, x, y, err;  // the current point: its step, position and error term
    float invLength;       // 1 / the line's length
    float startValue, endValue, startWidth, endWidth;
};

// Puts the walk at point k directly. The major axis has moved k times there, and the minor
// one floor((2 minor k + major - 1) / (2 major)) times: that is where the error term with its
// strict tie rules has moved it, point for point.
void lineSeek(LineWalk* w, int64_t k) {
    const int64_t major = std::max(w->adx, w->ady);
    const int64_t minor = std::min(w->adx, w->ady);
    const auto moved =
        static_cast<int64_t>((LineWide{2} * minor * k + major - 1) / (LineWide{2} * major));
    const int64_t i = w->adx >= w->ady ? k : moved;  // x steps so far
    const int64_t j = w->adx >= w->ady ? moved : k;  // y steps so far
    w->k = k;
    w->x = w->fx + w->sx * i;
    w->y = w->fy + w->sy * j;
    w->err = static_cast<int64_t>(LineWide{w->adx} * (1 + j) - LineWide{w->ady} * (1 + i));
}

// One step. A tie (e2 equal to -ady or to adx) does not step in that axis.
void lineStep(LineWalk* w) {
    const int64_t e2 = 2 * w->err;
    if (e2 > -w->ady) {
        w->err -= w->ady;
        w->x += w->sx;
    }
    if (e2 < w->adx) {
        w->err += w->adx;
        w->y += w->sy;
    }
    ++w->k;
}

// How far along the line the current point is, by its distance from `from`.
float lineShare(const LineWalk* w) {
    return pixelDistance(w->x - w->fx, w->y - w->fy) * w->invLength;
}

float lineValue(const LineWalk* w, float share) {
    return w->startValue + share * (w->endValue - w->startValue);
}

// First k in [lo, hi] for which `reached` holds, hi + 1 if none; `reached` turns from false to
// true at most once as k grows.
template <typename Reached>
int64_t lineFirst(int64_t lo, int64_t hi, Reached reached) {
    int64_t a = lo;
    int64_t b = hi + 1;
    while (a < b) {
        const int64_t mid = a + (b - a) / 2;
        if (reached(mid)) {
            b = mid;
        } else {
            a = mid + 1;
        }
    }
    return a;
}

// Distance from the ideal line's point at step k (the walk keeps within half a pixel of it, on
// the minor axis) to the nearest pixel of the image.
double lineGap(const LineWalk* w, const XImage* img, int64_t k) {
    const double major = static_cast<double>(k);
    double minor = 0.0;
    if (w->adx >= w->ady) {
        minor = major * (static_cast<double>(w->ady) / static_cast<double>(w->adx));
    } else {
        minor = major * (static_cast<double>(w->adx) / static_cast<double>(w->ady));
    }
    const bool xMajor = w->adx >= w->ady;
    const double x =
        static_cast<double>(w->fx) + static_cast<double>(w->sx) * (xMajor ? major : minor);
    const double y =
        static_cast<double>(w->fy) + static_cast<double>(w->sy) * (xMajor ? minor : major);
    const double dx = std::max({0.0, -x, x - (img->width - 1)});
    const double dy = std::max({0.0, -y, y - (img->height - 1)});
    return std::hypot(dx, dy);
}

// The points whose brush can touch the image: no cell of the brush lies span + 1 or more from
// its centre, so a point farther than that from every pixel draws nothing. Those within it
// form one run [*kLo, *kHi] (empty when *kLo > *kHi): the distance from a line to the image is
// convex along the line, and the slack of 3 covers the walk's half pixel and rounding. Without
// it a line millions of pixels long would walk every point to draw a few.
void lineVisible(const LineWalk* w, const XImage* img, int64_t span, int64_t* kLo, int64_t* kHi) {
    const double reach = static_cast<double>(std::max<int64_t>(span, 0)) + 3.0;
    *kLo = 0;
    *kHi = w->n - 1;
    auto near = [&](int64_t k) { return lineGap(w, img, k) <= reach; };
    if (near(0) && near(w->n - 1)) {
        return;  // both ends near the image, and so every point between: the usual case
    }
    // Ternary search for the nearest point, then each side's bound by bisection.
    int64_t lo = 0;
    int64_t hi = w->n - 1;
    while (hi - lo > 2) {
        const int64_t m1 = lo + (hi - lo) / 3;
        const int64_t m2 = hi - (hi - lo) / 3;
        const double g1 = lineGap(w, img, m1);
        const double g2 = lineGap(w, img, m2);
        if (g1 < g2) {
            hi = m2 - 1;
        } else if (g1 > g2) {
            lo = m1 + 1;
        } else {
            lo = m1;
            hi = m2;
        }
    }
    int64_t nearest = lo;
    for (int64_t k = lo + 1; k <= hi; ++k) {
        if (lineGap(w, img, k) < lineGap(w, img, nearest)) {
            nearest = k;
        }
    }
    if (!near(nearest)) {
        *kLo = 1;
        *kHi = 0;
        return;
    }
    *kLo = lineFirst(0, nearest, near);
    *kHi = lineFirst(nearest, w->n - 1, [&](int64_t k) { return !near(k); }) - 1;
}

// Whether the brush at (x, y) covers every pixel of the image: the cell rule grows with |a| and
// with |b|, so the four corners decide.
bool lineCoversAll(const RBrush* brush, const XImage* img, int64_t x, int64_t y) {
    for (const int64_t cx : {int64_t{0}, int64_t{img->width - 1}}) {
        for (const int64_t cy : {int64_t{0}, int64_t{img->height - 1}}) {
            const int64_t a = cx - x;
            const int64_t b = cy - y;
            if (std::max(std::llabs(a), std::llabs(b)) > brush->radius || !brushCell(brush, a, b)) {
                return false;
            }
        }
    }
    return true;
}

// What a stamp over the whole image does with value v: -1 clears, 16 sets every pixel, 0 to 15
// set the pixels of that many thresholds, -2 (below -1) and -3 (NaN) set nothing. The values
// along a line run one way, and so do their ranks; NaN is at every point or only at the first.
int lineRank(const RenderContext* ctx, float v) {
    if (v == -1.0f) {
        return -1;
    }
    if (v >= 1.0f || !ctx->dither) {
        return 16;
    }
    if (std::isnan(v)) {
        return -3;
    }
    if (v < -1.0f) {
        return -2;
    }
    int below = 0;
    for (const float t : bayerMatrixFloat) {
        below += v > t ? 1 : 0;
    }
    return below;
}

// The last point up to kHi whose value has the rank of the current point's. Ranks run one way
// along a line, so the points of one rank follow each other: gallop to the first point of
// another rank, then bisect.
int64_t lineRankRun(const RenderContext* ctx, const LineWalk* w, int64_t kHi) {
    const int rank = lineRank(ctx, lineValue(w, lineShare(w)));
    auto other = [&](int64_t k) {
        LineWalk p = *w;
        lineSeek(&p, k);
        return lineRank(ctx, lineValue(&p, lineShare(&p))) != rank;
    };
    int64_t alike = w->k;
    for (int64_t stride = 1; alike < kHi; stride *= 2) {
        const int64_t probe = std::min(alike + stride, kHi);
        if (other(probe)) {
            return lineFirst(alike + 1, probe, other) - 1;
        }
        alike = probe;
    }
    return alike;
}

// Draws points 0 .. n - 1: only those that can touch the image, and once a brush has covered
// all of it, only the first point of each later rank. So a call costs what it can draw rather
// than the line's length, but for a brush far wider than the image whose rim sweeps along it.
void lineWalk(const RenderContext* ctx, const RBrush* brush, LineWalk* w) {
    const int64_t span = brush->radius < 0 ? -1 : rBrushSpan(brush, 0, INT64_MAX / 4);
    int64_t kLo;
    int64_t kHi;
    lineVisible(w, ctx->image, span, &kLo, &kHi);
    if (kLo > kHi) {
        return;
    }
    lineSeek(w, kLo);
    for (;;) {
        // The first point is at distance 0: share 0, as the hypot below gives too.
        const float f = lineShare(w);
        const float v = lineValue(w, f);
        const float width = w->startWidth + f * (w->endWidth - w->startWidth);
        linePoint(ctx, brush, w->x, w->y, v, width);
        // After a stamp over the whole image, the later points of the same rank can only set or
        // clear again pixels that it set or cleared: skip them.
        if (width != 1.0f && lineCoversAll(brush, ctx->image, w->x, w->y)) {
            const int64_t last = lineRankRun(ctx, w, kHi);
            if (last > w->k) {
                lineSeek(w, last);
            }
        }
        if (w->k >= kHi) {
            return;
        }
        lineStep(w);
    }
}

}  // namespace

void rBrushMake(RBrush* brush, float startWidth, float endWidth) {
    const double half = std::trunc(lineMaxWidth(startWidth, endWidth) * 0.5);
    brush->radius =
        (std::isnan(half) || half < 0.0) ? -1 : static_cast<int64_t>(std::min(half, kRasterFar));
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
    if (!brushCell(brush, 0, b)) {
        return -1;
    }
    return brushSearch(brush, b, 0, std::min(brush->radius, aCap));
}

void rTaperedGradLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                      float endValue, float endWidth) {
    if (ctx->values != nullptr) {
        rLevelLine(ctx, from, to, startValue, startWidth, endValue, endWidth);
        return;
    }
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

    if (!(from == to)) {
        LineWalk w{};
        w.fx = from.x;
        w.fy = from.y;
        w.adx = std::llabs(int64_t{to.x} - from.x);
        w.ady = std::llabs(int64_t{to.y} - from.y);
        w.sx = from.x < to.x ? 1 : -1;
        w.sy = from.y < to.y ? 1 : -1;
        w.n = std::max(w.adx, w.ady);
        w.invLength = 1.0f / static_cast<float>(std::hypot(static_cast<double>(w.adx),
                                                           static_cast<double>(w.ady)));
        w.startValue = startValue;
        w.endValue = endValue;
        w.startWidth = startWidth;
        w.endWidth = endWidth;
        lineWalk(ctx, &brush, &w);
    }
    linePoint(ctx, &brush, to.x, to.y, endValue, endWidth);
}
