// The ring as its definition reads, for comparison: every pixel of the image inside the square
// rFCircle scans for the outer bound, decided alone when its distance lies within the bounds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "raster/primitives.h"

namespace rtest {

inline void plainRing(RenderContext* ctx, Point centre, float radius, float width, float value) {
    if (!(width > 0.0f) || value == 0.0f) {
        return;
    }
    const float outer = radius + width * 0.5f;
    const float inner = radius - width * 0.5f;
    if (!(outer >= 0.0f) || std::isnan(inner)) {
        return;
    }
    // The square's bounds rounded half away from zero in float and held to +-2^40, as the
    // primitives hold them.
    const auto bound = [](float f) {
        return static_cast<int64_t>(
            std::clamp(static_cast<double>(std::round(f)), -1099511627776.0, 1099511627776.0));
    };
    const float cx = static_cast<float>(centre.x);
    const float cy = static_cast<float>(centre.y);
    const int64_t x0 = std::max<int64_t>(bound(cx - outer), 0);
    const int64_t x1 = std::min<int64_t>(bound(cx + outer), ctx->image->width - 1);
    const int64_t y0 = std::max<int64_t>(bound(cy - outer), 0);
    const int64_t y1 = std::min<int64_t>(bound(cy + outer), ctx->image->height - 1);
    for (int64_t y = y0; y <= y1; ++y) {
        for (int64_t x = x0; x <= x1; ++x) {
            const float d = static_cast<float>(
                std::hypot(static_cast<double>(x - centre.x), static_cast<double>(y - centre.y)));
            if (d >= inner && d <= outer) {
                canvasDecide(ctx, static_cast<int32_t>(x), static_cast<int32_t>(y), value);
            }
        }
    }
}

}  // namespace rtest
