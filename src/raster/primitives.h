// The raster primitives: shapes decided pixel by pixel into the mask canvas. Pixels outside
// the image are skipped one by one; nothing fails and nothing is allocated for usual sizes.
#pragma once

#include "pointer/point.h"
#include "raster/canvas.h"

// A filled disc of one value. Value 0 or radius 0 does nothing; value -1 clears without
// growing the box.
void rFCircle(RenderContext* ctx, Point centre, float radius, float value);

// A disc whose value runs linearly from `centreValue` at the centre to `edgeValue` at the rim.
void rRadialGrad(RenderContext* ctx, Point centre, float radius, float edgeValue,
                 float centreValue);

// A thick line stamped with a disc brush of diameter `endWidth` along a Bresenham walk, its
// value interpolated by the distance from `from`.
void rTaperedGradLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                      float endValue, float endWidth);
