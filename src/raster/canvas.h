// The canvases: a 1-bit client-side image the trail is drawn into, or, where the overlay can
// blend, an 8-bit value canvas of the same size; the box of what was drawn; the rule that turns
// an intensity value into a set, cleared or untouched bit, and the one that keeps a level.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

struct MouseState;

// Box of the pixels drawn this frame (x1, y1 exclusive) and of the previous frame.
// Not clipped: it may reach outside the image; readers clip.
struct DirtyArea {
    int32_t x0, y0, x1, y1;
    int32_t prevX0, prevY0, prevX1, prevY1;
    bool empty;      // nothing has grown the box since the last reset
    bool prevEmpty;  // `empty` of the previous frame
};

// What one frame hands to the composition and the primitives. The primitives read only
// `image`, `values`, `area` and `dither`.
struct RenderContext {
    XImage* image;  // the 1-bit canvas; with `values` set it only gives the size
    DirtyArea* area;
    bool dither;
    MouseState* mouse;
    // The value canvas, one byte a pixel, image->width bytes a row, or null: when set, every
    // primitive draws its smooth shape into it (raster/levels.h) instead of the image's bits.
    unsigned char* values;
};

extern DirtyArea area;

// The 4x4 Bayer matrix divided by 16, row after row; row = x mod 4, column = y mod 4.
extern const float bayerMatrixFloat[16];

// Rolls the box over: the current box becomes the previous one and restarts inverted
// (width, height, 0, 0) with `empty` set. The size is the canvas's (before there is one,
// the screen's): the inverted box then gives way to any drawn box on the canvas.
void areaReset(int32_t width, int32_t height);

// Extends the current box over two x bounds and two y bounds and clears `empty`.
void areaGrow(DirtyArea* a, int32_t xa, int32_t xb, int32_t ya, int32_t yb);

// A box of a canvas, x1 and y1 exclusive, clipped to it; empty when x0 >= x1 or y0 >= y1.
struct CanvasBox {
    int32_t x0, y0, x1, y1;
};

inline bool canvasBoxEmpty(const CanvasBox& b) {
    return b.x0 >= b.x1 || b.y0 >= b.y1;
}

// The box x0..x1, y0..y1 (exclusive ends) clipped to a width x height canvas.
CanvasBox canvasClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height);

// What this frame drew, and what the last one drew, clipped to a width x height canvas; empty
// when nothing was.
CanvasBox areaDrawn(const DirtyArea& a, int32_t width, int32_t height);
CanvasBox areaDrawnLast(const DirtyArea& a, int32_t width, int32_t height);

// Far beyond any offset that can reach an int32 canvas, yet small enough that sums of a few of
// them stay inside int64: the primitives clamp radii, widths and margins to +-kRasterFar before
// they make integers of them.
inline constexpr double kRasterFar = 17179869184.0;  // 2^34

// Clamps a wide box coordinate into int32, so huge radii and widths saturate the box rather
// than wrap it.
int32_t areaSaturate(int64_t v);

// Whether (x, y) lies inside the image.
inline bool canvasInside(const XImage* img, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < img->width && y < img->height;
}

// Raises one byte of the value canvas to `level` (0 to 255): a pixel keeps the largest level of
// the frame, so shapes combine by the larger level, never by adding.
inline void canvasApplyLevel(unsigned char* p, int level) {
    if (level > *p) {
        *p = static_cast<unsigned char>(level);
    }
}

// Decides one pixel of the 1-bit canvas inside the image from value v: -1 clears; 1 or more, or
// dithering off, sets; otherwise sets where v is above the pixel's threshold; else leaves it.
inline void canvasDecide(const RenderContext* ctx, int32_t x, int32_t y, float v) {
    unsigned char* byte = reinterpret_cast<unsigned char*>(ctx->image->data) +
                          static_cast<long>(y) * ctx->image->bytes_per_line + (x >> 3);
    const unsigned char bit = static_cast<unsigned char>(1u << (x & 7));
    if (v == -1.0f) {
        *byte = static_cast<unsigned char>(*byte & ~bit);
    } else if (v >= 1.0f || !ctx->dither || v > bayerMatrixFloat[(x & 3) * 4 + (y & 3)]) {
        *byte = static_cast<unsigned char>(*byte | bit);
    }
}

// The value rule over the run of pixels [xBegin, xEnd) of row y of the 1-bit canvas, all inside
// the image; the same result as deciding each pixel alone with v, written a byte at a time.
void canvasSpan(const RenderContext* ctx, int32_t y, int32_t xBegin, int32_t xEnd, float v);
