/*
 * Tracks the box drawn since the last reset and the one before it, and paints row spans into a
 * one-bit image. areaReset shifts the current box into the previous one, areaGrow widens the
 * current one, and areaDrawn and areaDrawnLast cut them to the canvas. canvasSpan neither clips
 * nor grows the area, so its row and ends must already lie inside the image.
 */
#include "raster/canvas.h"

#include <algorithm>

DirtyArea area{};
const float bayerMatrixFloat[16] = {0.0f,    0.5f,    0.125f,  0.625f,  0.75f,   0.25f,
                                    0.875f,  0.375f,  0.1875f, 0.6875f, 0.0625f, 0.5625f,
                                    0.9375f, 0.4375f, 0.8125f, 0.3125f};

void areaReset(int32_t width, int32_t height) {
    area.prevX0 = area.x0;
    area.prevY0 = area.y0;
    area.prevX1 = area.x1;
    area.prevY1 = area.y1;
    area.prevEmpty = area.empty;
    // Inverted bounds, so the first areaGrow on the canvas replaces them through plain min and
    // max.
    area.x0 = width;
    area.y0 = height;
    area.x1 = 0;
    area.y1 = 0;
    area.empty = true;
}

void areaGrow(DirtyArea* a, int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
    a->x0 = std::min({a->x0, xa, xb});
    a->x1 = std::max({a->x1, xa, xb});
    a->y0 = std::min({a->y0, ya, yb});
    a->y1 = std::max({a->y1, ya, yb});
    a->empty = false;
}

// A box wholly outside comes back inverted or with no extent: x from -5 to -2 gives 0 to -2.
CanvasBox canvasClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                     int32_t height) {
    return CanvasBox{std::max(0, x0), std::max(0, y0), std::min(x1, width), std::min(y1, height)};
}

CanvasBox areaDrawn(const DirtyArea& a, int32_t width, int32_t height) {
    return a.empty ? CanvasBox{} : canvasClip(a.x0, a.y0, a.x1, a.y1, width, height);
}

CanvasBox areaDrawnLast(const DirtyArea& a, int32_t width, int32_t height) {
    return a.prevEmpty ? CanvasBox{}
                       : canvasClip(a.prevX0, a.prevY0, a.prevX1, a.prevY1, width, height);
}

int32_t areaSaturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void canvasSpan(const RenderContext* ctx, int32_t y, int32_t xBegin, int32_t xEnd, float v) {
    if (xBegin >= xEnd) {
        return;
    }
    // The value rule reduced to one bit pattern per row: the threshold depends on x only
    // through x mod 4, so a byte repeats the same four decisions twice.
    unsigned pattern = 0;
    const bool clear = v == -1.0f;
    if (clear || v >= 1.0f || !ctx->dither) {
        pattern = 0xFFu;
    } else {
        for (unsigned k = 0; k < 4; ++k) {
            // Strictly greater, so 0 lights nothing. At 0.5 on row 0 the thresholds 0, 0.75,
            // 0.1875 and 0.9375 give 0x55.
            if (v > bayerMatrixFloat[k * 4 + static_cast<unsigned>(y & 3)]) {
                pattern |= 0x11u << k;
            }
        }
        if (pattern == 0) {
            return;
        }
    }
    unsigned char* row = reinterpret_cast<unsigned char*>(ctx->image->data) +
                         static_cast<long>(y) * ctx->image->bytes_per_line;
    const int32_t first = xBegin >> 3;
    const int32_t last = (xEnd - 1) >> 3;
    for (int32_t b = first; b <= last; ++b) {
        unsigned mask = 0xFFu;
        // The lowest bit is the leftmost pixel. For 3 to 10, end excluded, the masks are 0xF8 and
        // 0x03; a span within one byte gets both cuts.
        if (b == first) {
            mask &= 0xFFu << (xBegin & 7);
        }
        if (b == last) {
            mask &= 0xFFu >> (7 - ((xEnd - 1) & 7));
        }
        mask &= pattern;
        row[b] = static_cast<unsigned char>(clear ? (row[b] & ~mask) : (row[b] | mask));
    }
}
