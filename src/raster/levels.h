// The level primitives: what the raster primitives draw, drawn smooth into the value canvas
// (RenderContext::values), for the overlay a compositing manager blends. The discs and the ring
// are the same shapes; the line is not: the dithered one stamps the end width the whole way,
// while this one tapers from the start width to the end width (each is right for its look).
// Each pixel takes the shape's value there times the share of the pixel the shape covers, as a
// level of 0 to 255 kept at its largest (canvasApplyLevel), so shapes combine by the larger
// level, never by adding. The value is clamped to [0, 1], NaN counting as 0 (so -1 clears only
// where a clear is said); without dithering it is 1 wherever the shape covers, so the edges stay
// smooth. A NaN size, or a size that leaves no shape, draws nothing. Pixels outside the image
// are skipped; nothing is allocated, and a call costs the rows and pixels of its shape that lie
// on the image. Shapes that draw grow the dirty box over every pixel they can raise; a clear
// never grows it.
#pragma once

#include "common/point.h"
#include "raster/canvas.h"

// A tapered stroke from `from` to `to` with round ends: the points whose distance d from the
// segment is at most half the width interpolated at their projection onto it (clamped to its
// ends), the value interpolated the same way. So two strokes that share an end with the same
// width there join round, with no notch.
void rLevelLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                float endValue, float endWidth);

// A disc whose value runs linearly from `centreValue` at the centre to `edgeValue` at the rim.
void rLevelRadialGrad(RenderContext* ctx, Point centre, float radius, float edgeValue,
                      float centreValue);

// A disc of one value; value -1 clears instead: each level is scaled down by the share of the
// pixel the disc covers, so the clear has a smooth edge.
void rLevelFCircle(RenderContext* ctx, Point centre, float radius, float value);

// An annulus of one value: the points whose distance from the centre lies within
// [radius - width / 2, radius + width / 2]; value -1 clears it as rLevelFCircle does.
void rLevelRing(RenderContext* ctx, Point centre, float radius, float width, float value);

// The share of a pixel (a unit square) on the inside of a straight edge that passes at signed
// distance s from its centre (positive: the centre is inside), the edge's normal being (nx, ny)
// of length 1. Exact for a straight edge; in [0, 1], never falling as s grows.
float rLevelEdgeCover(float s, float nx, float ny);
