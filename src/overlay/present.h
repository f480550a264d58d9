// Frame presentation: draws a frame when the history changed and shows it as the shape.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "common/args.h"
#include "raster/canvas.h"

// One frame: skip if the history's revision was drawn already and the rings look as drawn (see
// presentNextChangeMs); otherwise draw from a snapshot (into the value canvas in the alpha path)
// with the rings after the trail, update the shape (and, in the alpha path, the box's
// pixels), map or unmap, flush once, clear what was drawn, roll the box.
void render_task();

// When the rings as the last frame drew them next change (ringsNextChange): a frame is due then,
// whether the pointer moves or not; +infinity when they never change by themselves.
double presentNextChangeMs();

// Whether wispel shows no trail and no ring that is held or changes on its own, only the halo or
// nothing: a new overlay may take its place without cutting a stroke.
bool presentBetweenStrokes();

// The composition a frame calls; `render` unless a test substitutes its own drawing.
extern void (*presentRender)(const Args* a, RenderContext* ctx);

// The part of a canvas a frame scans and clears: rows [ys, ye) of `data` (`stride` bytes a row)
// and, in each, the bytes [byteBegin, byteEnd) that cover the dirty box clipped to the canvas.
struct PresentSpan {
    int32_t ys, ye;
    int32_t byteBegin, byteEnd;
    unsigned char* data;
    long stride;
};

// The span of box x0..x1, y0..y1 (exclusive ends) in the mask `img`: the whole bytes that hold
// its bits. Empty (ys >= ye or byteBegin >= byteEnd) when the box misses the image.
PresentSpan presentSpan(const XImage* img, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The same box in a value canvas of img's size (`levels`, a byte a pixel).
PresentSpan presentLevelSpan(unsigned char* levels, const XImage* img, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1);

// Whether the span holds a byte that is not zero. Of the mask, whole bytes are tested: bits
// beside the box in the first and last byte are zero anyway, since every frame clears what it
// drew.
bool presentSpanDrawn(const PresentSpan& s);

// Zeroes the span, one memset per row.
void presentSpanClear(const PresentSpan& s);
