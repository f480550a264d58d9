// Placeholder until frame presentation lands.
#include "overlay/present.h"

void render_task() {}
