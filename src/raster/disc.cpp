#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/distance.h"
#include "raster/levels.h"
#include "raster/primitives.h"

namespace {

// A float rounded half away from zero, as an integer clamped to +-kRasterFar.
int64_t discRound(float f) {
    const double r = static_cast<double>(std::round(f));
    return static_cast<int64_t>(std::clamp(r, -kRasterFar, kRasterFar));
}

// The scanned square of a disc: columns left..right and rows top..bottom, both inclusive.
struct DiscSquare {
    int64_t left, right, top, bottom;
};

DiscSquare discSquare(Point centre, float radius) {
    const float cx = static_cast<float>(centre.x);
    const float cy = static_cast<float>(centre.y);
    return {discRound(cx - radius), discRound(cx + radius) + 1, discRound(cy - radius),
            discRound(cy + radius) + 1};
}

// Visits every pixel of the square that lies inside the image and inside the disc; clipping
// the scan to the image skips only pixels the bounds test would skip anyway. The square's last
// column and row are left out: they lie at least half a pixel beyond the rim, so the test never
// admits them at usual sizes, but for radii of millions of pixels the distance, rounded to
// float, can come down onto the radius and set pixels past the box that rFCircle grew.
template <typename Decide>
void discScan(const RenderContext* ctx, const DiscSquare& sq, Point centre, float radius,
              Decide decide) {
    const int64_t i0 = std::max<int64_t>(sq.left, 0);
    const int64_t i1 = std::min<int64_t>(sq.right - 1, ctx->image->width - 1);
    const int64_t j0 = std::max<int64_t>(sq.top, 0);
    const int64_t j1 = std::min<int64_t>(sq.bottom - 1, ctx->image->height - 1);
    for (int64_t i = i0; i <= i1; ++i) {
        for (int64_t j = j0; j <= j1; ++j) {
            const float d = pixelDistance(i - centre.x, j - centre.y);
            if (d <= radius) {
                decide(static_cast<int32_t>(i), static_cast<int32_t>(j), d);
            }
        }
    }
}

// The largest k in [0, limit] for which `inside(k)` holds, when it holds up to some k and for
// none beyond; -1 when it fails at 0. Strides out from `guess`, doubling, then halves back: a
// guess off by a pixel costs a few tests, and a poor one (distances rounded to float at huge
// radii) a few dozen, never a walk across the row.
template <typename Inside>
int64_t ringLast(int64_t guess, int64_t limit, Inside inside) {
    int64_t lo = std::clamp<int64_t>(guess, 0, limit);  // inside(lo) holds, or lo is -1
    int64_t hi = lo;                                    // inside(hi) fails
    int64_t step = 1;
    if (inside(lo)) {
        for (;;) {
            if (lo == limit) {
                return limit;
            }
            hi = std::min(lo + step, limit);
            if (!inside(hi)) {
                break;
            }
            lo = hi;
            step *= 2;
        }
    } else {
        for (;;) {
            if (hi == 0) {
                return -1;
            }
            lo = std::max<int64_t>(hi - step, 0);
            if (inside(lo)) {
                break;
            }
            hi = lo;
            step *= 2;
        }
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (inside(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Where a bound meets row dy, as a start for ringLast: floor(sqrt(bound^2 - dy^2)) in double,
// within [0, limit].
int64_t ringGuess(float bound, int64_t dy, int64_t limit) {
    const double b = static_cast<double>(bound);
    const double d = static_cast<double>(dy);
    const double r2 = b * b - d * d;
    const double g = r2 > 0.0 ? std::floor(std::sqrt(r2)) : 0.0;
    return g < static_cast<double>(limit) ? static_cast<int64_t>(g) : limit;
}

// A ring's two bounds and the columns it may touch: its square's, clipped to the image.
struct RingScan {
    float inner, outer;
    int64_t i0, i1;
};

// Columns x0..x1 (inclusive) of row j, clipped to the scan.
void ringSpan(const RenderContext* ctx, const RingScan& r, int64_t j, int64_t x0, int64_t x1,
              float value) {
    const int64_t lo = std::max(x0, r.i0);
    const int64_t hi = std::min(x1, r.i1);
    if (lo <= hi) {
        canvasSpan(ctx, static_cast<int32_t>(j), static_cast<int32_t>(lo),
                   static_cast<int32_t>(hi + 1), value);
    }
}

// Row j of the ring: the offsets out to the outer bound, less those short of the inner one,
// leave a span on each side of the centre, or one across it where the row misses the hole.
// The distance never falls as the offset grows, so each bound is one search.
void ringRow(const RenderContext* ctx, const RingScan& r, Point centre, int64_t j, float value) {
    const int64_t cx = centre.x;
    const int64_t dy = j - centre.y;
    const int64_t limit = std::max(r.i1 - cx, cx - r.i0);  // the farthest column, i0 <= i1
    const int64_t a = ringLast(ringGuess(r.outer, dy, limit), limit,
                               [&](int64_t k) { return pixelDistance(k, dy) <= r.outer; });
    if (a < 0) {
        return;
    }
    const int64_t b = ringLast(ringGuess(r.inner, dy, a), a,
                               [&](int64_t k) { return pixelDistance(k, dy) < r.inner; });
    if (b < 0) {
        ringSpan(ctx, r, j, cx - a, cx + a, value);
        return;
    }
    ringSpan(ctx, r, j, cx - a, cx - b - 1, value);
    ringSpan(ctx, r, j, cx + b + 1, cx + a, value);
}

}  // namespace

void rFCircle(RenderContext* ctx, Point centre, float radius, float value) {
    if (ctx->values != nullptr) {
        rLevelFCircle(ctx, centre, radius, value);
        return;
    }
    // A NaN radius admits no pixel and gives no bounds to grow the box over.
    if (radius == 0.0f || value == 0.0f || std::isnan(radius)) {
        return;
    }
    const DiscSquare sq = discSquare(centre, radius);
    if (value != -1.0f) {
        areaGrow(ctx->area, areaSaturate(sq.left), areaSaturate(sq.right), areaSaturate(sq.top),
                 areaSaturate(sq.bottom));
    }
    discScan(ctx, sq, centre, radius,
             [&](int32_t x, int32_t y, float) { canvasDecide(ctx, x, y, value); });
}

void rRadialGrad(RenderContext* ctx, Point centre, float radius, float edgeValue,
                 float centreValue) {
    if (ctx->values != nullptr) {
        rLevelRadialGrad(ctx, centre, radius, edgeValue, centreValue);
        return;
    }
    if (radius == 0.0f || (edgeValue == 0.0f && centreValue == 0.0f) || std::isnan(radius)) {
        return;
    }
    const DiscSquare sq = discSquare(centre, radius);
    if (centreValue != -1.0f) {
        areaGrow(ctx->area, areaSaturate(sq.left), areaSaturate(sq.right + 1), areaSaturate(sq.top),
                 areaSaturate(sq.bottom + 1));
    }
    const float k = 1.0f / radius;
    discScan(ctx, sq, centre, radius, [&](int32_t x, int32_t y, float d) {
        const float t = d * k;
        canvasDecide(ctx, x, y, t * edgeValue + (1.0f - t) * centreValue);
    });
}

void rRing(RenderContext* ctx, Point centre, float radius, float width, float value) {
    if (ctx->values != nullptr) {
        rLevelRing(ctx, centre, radius, width, value);
        return;
    }
    if (!(width > 0.0f) || value == 0.0f) {
        return;
    }
    const float outer = radius + width * 0.5f;
    const float inner = radius - width * 0.5f;
    // A NaN bound admits no pixel and gives no box, and no distance lies below 0.
    if (!(outer >= 0.0f) || std::isnan(inner)) {
        return;
    }
    const DiscSquare sq = discSquare(centre, outer);
    if (value != -1.0f) {
        areaGrow(ctx->area, areaSaturate(sq.left), areaSaturate(sq.right), areaSaturate(sq.top),
                 areaSaturate(sq.bottom));
    }
    // The square's last column and row stay out for the reason discScan gives.
    const RingScan r{inner, outer, std::max<int64_t>(sq.left, 0),
                     std::min<int64_t>(sq.right - 1, ctx->image->width - 1)};
    if (r.i0 > r.i1) {
        return;
    }
    const int64_t j0 = std::max<int64_t>(sq.top, 0);
    const int64_t j1 = std::min<int64_t>(sq.bottom - 1, ctx->image->height - 1);
    for (int64_t j = j0; j <= j1; ++j) {
        ringRow(ctx, r, centre, j, value);
    }
}
