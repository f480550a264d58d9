// Placeholder until the rasterizer lands.
#include "raster/primitives.h"

void rTaperedGradLine(RenderContext*, Point, Point, float, float, float, float) {}
