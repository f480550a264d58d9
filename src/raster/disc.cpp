// Placeholder until the rasterizer lands.
#include "raster/primitives.h"

void rFCircle(RenderContext*, Point, float, float) {}
void rRadialGrad(RenderContext*, Point, float, float, float) {}
