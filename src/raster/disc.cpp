#include <algorithm>
#include <cmath>
#include <cstdint>

#include "raster/primitives.h"

namespace {

// Far beyond any pixel offset that can reach an int32 image, yet small enough that sums of a
// few of them stay inside int64.
constexpr double kFar = 1099511627776.0;  // 2^40

// A float rounded half away from zero, as an integer clamped to +-kFar.
int64_t discRound(float f) {
    const double r = static_cast<double>(std::round(f));
    return static_cast<int64_t>(std::clamp(r, -kFar, kFar));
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

// The distance of a pixel from the centre as the disc test sees it: hypot of the integer
// offsets in double, rounded to float.
float discDistance(int64_t i, int64_t j, Point centre) {
    return static_cast<float>(
        std::hypot(static_cast<double>(i - centre.x), static_cast<double>(j - centre.y)));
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
            const float d = discDistance(i, j, centre);
            if (d <= radius) {
                decide(static_cast<int32_t>(i), static_cast<int32_t>(j), d);
            }
        }
    }
}

}  // namespace

void rFCircle(RenderContext* ctx, Point centre, float radius, float value) {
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
