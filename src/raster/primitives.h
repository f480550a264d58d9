// The raster primitives: shapes decided pixel by pixel into the mask canvas. Pixels outside
// the image are skipped one by one; nothing fails and nothing is allocated for usual sizes.
// With a value canvas (RenderContext::values) each one draws its shape smooth instead, through
// its level primitive (raster/levels.h), and what follows about pixels and the box is that
// primitive's.
#pragma once

#include "common/point.h"
#include "raster/canvas.h"

// A filled disc of one value. Value 0 or radius 0 does nothing; value -1 clears without
// growing the box.
void rFCircle(RenderContext* ctx, Point centre, float radius, float value);

// A disc whose value runs linearly from `centreValue` at the centre to `edgeValue` at the rim.
void rRadialGrad(RenderContext* ctx, Point centre, float radius, float edgeValue,
                 float centreValue);

// An annulus of one value: the pixels whose distance from the centre, taken as rFCircle takes
// it, lies within [radius - width / 2, radius + width / 2] (both bounds in float). Value 0,
// a width that is not positive, or an outer bound below 0 or NaN does nothing; value -1 clears
// without growing the box; otherwise the box grows as rFCircle's does for the outer bound. Its
// time goes with the rows and pixels it covers inside the image.
void rRing(RenderContext* ctx, Point centre, float radius, float width, float value);

// A thick line stamped with a disc brush of diameter `endWidth` along a Bresenham walk, its
// value interpolated by the distance from `from`.
void rTaperedGradLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                      float endValue, float endWidth);

// Largest brush radius whose rows are tabulated on the stack; larger brushes work out each row
// when it is stamped, so their memory does not grow with the width.
constexpr int32_t kRBrushTableMax = 256;

// The disc brush of one tapered line, kept as rows: cell (a, b) holds 1 when s <= `limit`,
// s being sqrt(a^2 + b^2) in double rounded to float. Every row b is one run of cells
// |a| <= span(b), and span depends on |b| only.
struct RBrush {
    int64_t radius;  // R = trunc(maxW / 2), clamped far beyond any image; -1: no brush
    double limit;    // endWidth / 2
    bool tabled;     // rows below are valid (radius <= kRBrushTableMax)
    int32_t rows[kRBrushTableMax + 1];  // span of row |b|, -1 when the row is empty
};

// Builds the brush for a line with these widths (maxW = the larger, ignoring a NaN one).
void rBrushMake(RBrush* brush, float startWidth, float endWidth);

// Largest |a| set in row b, never beyond aCap (aCap >= 0); -1 when the row is empty.
int64_t rBrushSpan(const RBrush* brush, int64_t b, int64_t aCap);
