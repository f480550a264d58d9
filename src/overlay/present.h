// Frame presentation: draws a frame when the history changed and shows it as the shape.
#pragma once

// One frame: skip if the history's revision was drawn already; otherwise draw from a
// snapshot, update the shape, map or unmap, flush once, clear what was drawn, roll the box.
void render_task();
