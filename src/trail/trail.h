// Composition: turns a snapshot of the pointer history into primitive calls.
#pragma once

#include "main/options.h"
#include "raster/canvas.h"

// Draws the chosen render types from `ctx->mouse`, then clears the disc around the pointer.
void render(const Args* a, RenderContext* ctx);
