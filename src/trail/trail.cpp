#include "trail/trail.h"

#include <algorithm>

#include "pointer/mouse.h"
#include "raster/primitives.h"

const TrailPrimitives trailRasterPrimitives = {rTaperedGradLine, rRadialGrad, rFCircle};

namespace {

// Sample k counted back from the newest; unsigned arithmetic wraps the ring.
const MousePoint& trailSample(const MouseState* m, uint32_t k) {
    return m->points[(m->head + m->capacity - k) % m->capacity];
}

Point trailPoint(const MousePoint& p) {
    return Point{p.x, p.y};
}

// How much of the history the trail may use: `segments` from the newest backwards, the one
// that reaches or crosses the trail length included, and `length`, their sum capped at it.
struct TrailWalk {
    uint32_t segments;
    float length;
};

TrailWalk trailWalk(const MouseState* m, uint32_t usable, float limit) {
    if (usable == 0) {
        return TrailWalk{0, std::min(limit, 0.0f)};
    }
    float total = 0.0f;
    uint32_t k = 0;
    while (limit > total) {
        total += trailSample(m, k).distance;
        ++k;
        if (k == usable) {
            break;
        }
    }
    return TrailWalk{k, std::min(total, limit)};
}

// The stroke: value and width fall from 1 and the thickness at the pointer to 0 at the
// walk's length. The last segment is cut where the trail length runs out.
void trailStroke(const Args* a, RenderContext* ctx, const TrailPrimitives& prims,
                 const MouseState* m, TrailWalk walk) {
    const float limit = static_cast<float>(a->trailLength);
    const float width = static_cast<float>(a->trailThickness);
    // The length is positive whenever a segment gets as far as drawing.
    const float inv = walk.length > 0.0f ? 1.0f / walk.length : 0.0f;
    float walked = 0.0f;
    for (uint32_t j = 0; j < walk.segments && limit > walked; ++j) {
        const Point p = trailPoint(trailSample(m, j));
        const Point q = trailPoint(trailSample(m, j + 1));
        const float g = trailSample(m, j).distance;
        if (g == 0.0f) {
            continue;
        }
        const float seg = std::min(limit - walked, g);
        const Point e = g > seg ? pointInterpolate(p, q, seg / g) : q;
        // Less than a pixel left: nothing to draw, and no length is used up.
        if (e == p) {
            continue;
        }
        const float t = inv * walked;
        walked += seg;
        const float u = inv * walked;
        if (t > 1.0f || u > 1.0f || t < 0.0f || u < 0.0f) {
            continue;
        }
        prims.taperedGradLine(ctx, p, e, 1.0f - t, width * (1.0f - t), 1.0f - u,
                              width * (1.0f - u));
    }
}

// Spots at the samples, each sized and valued by the length walked to the far end of its
// own segment.
void trailDots(const Args* a, RenderContext* ctx, const TrailPrimitives& prims, const MouseState* m,
               uint32_t n, uint32_t usable, float length) {
    const float limit = static_cast<float>(a->trailLength);
    // In 64 bits so that the smallest thickness cannot overflow.
    const float fullRadius = static_cast<float>(static_cast<int64_t>(a->trailThickness) - 1);
    const float inv = length > 0.0f ? 1.0f / length : 0.0f;
    float sum = 0.0f;
    for (uint32_t k = 0; k < n && limit > sum; ++k) {
        const MousePoint& s = trailSample(m, k);
        const float h = k < usable ? s.distance : 0.0f;
        sum += std::min(limit - sum, h);
        float v = 1.0f;
        float r = fullRadius;
        if (length > 0.0f) {
            v = 1.0f - inv * sum;
            r = fullRadius * v;
        }
        prims.radialGrad(ctx, trailPoint(s), r, 0.0f, v);
    }
}

}  // namespace

void renderWith(const Args* a, RenderContext* ctx, const TrailPrimitives& prims) {
    const MouseState* m = ctx->mouse;
    if (m == nullptr || m->cursorHidden || !m->onScreen || m->latest == nullptr) {
        return;
    }
    // A record never holds more samples than slots; an empty ring holds none.
    const uint32_t n = m->capacity == 0 ? 0 : std::min(m->count, m->capacity);
    const uint32_t usable = std::max(n, 1u) - 1;
    const TrailWalk walk = trailWalk(m, usable, static_cast<float>(a->trailLength));
    if (a->renderTrail && walk.segments > 0) {
        trailStroke(a, ctx, prims, m, walk);
    }
    if (a->renderDots && n > 0) {
        trailDots(a, ctx, prims, m, n, usable, walk.length);
    }
    // Last, so that nothing drawn above covers the cursor.
    prims.fCircle(ctx, trailPoint(*m->latest), static_cast<float>(a->mouseEmptyArea), -1.0f);
}

void render(const Args* a, RenderContext* ctx) {
    renderWith(a, ctx, trailRasterPrimitives);
}
