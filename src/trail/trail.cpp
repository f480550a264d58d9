// Placeholder until the composition lands.
#include "trail/trail.h"

void render(const Args*, RenderContext*) {}
