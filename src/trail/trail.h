// Composition: turns a snapshot of the pointer history into primitive calls.
#pragma once

#include "common/args.h"
#include "common/point.h"
#include "raster/canvas.h"

// The three raster primitives the composition draws with. `render` uses the real ones;
// a test hands in its own to record the calls.
struct TrailPrimitives {
    void (*taperedGradLine)(RenderContext* ctx, Point from, Point to, float startValue,
                            float startWidth, float endValue, float endWidth);
    void (*radialGrad)(RenderContext* ctx, Point centre, float radius, float edgeValue,
                       float centreValue);
    void (*fCircle)(RenderContext* ctx, Point centre, float radius, float value);
};

// rTaperedGradLine, rRadialGrad and rFCircle.
extern const TrailPrimitives trailRasterPrimitives;

// Draws the chosen render types from `ctx->mouse`, then clears the disc around the pointer.
// Nothing at all is drawn for a hidden cursor, a pointer off screen or an empty history.
void render(const Args* a, RenderContext* ctx);

// `render` drawing through `prims`; the context is passed on to them unchanged.
void renderWith(const Args* a, RenderContext* ctx, const TrailPrimitives& prims);
