// Placeholder until the rasterizer lands.
#include "raster/canvas.h"

DirtyArea area{};
const float bayerMatrixFloat[16] = {0.0f,    0.5f,    0.125f,  0.625f,  0.75f,   0.25f,
                                    0.875f,  0.375f,  0.1875f, 0.6875f, 0.0625f, 0.5625f,
                                    0.9375f, 0.4375f, 0.8125f, 0.3125f};

void areaReset() {}
void areaGrow(DirtyArea*, int32_t, int32_t, int32_t, int32_t) {}
