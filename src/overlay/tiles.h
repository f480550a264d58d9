// What of the ARGB overlay changes from one frame to the next, in tiles: a frame uploads the
// tiles that hold a level now or held one at the last frame, and nothing else, so the server
// blends and the compositing manager repaints what the trail's pixels cover, not its box.
#pragma once

#include <cstdint>

#include "overlay/upload.h"

// A tile's side: about two trail widths, so a stroke's tiles hold little besides the stroke,
// yet a frame's pieces stay few.
constexpr int32_t kTileSize = 32;

// The canvas's tiles: whether each held a level at the last frame, and room for the pieces
// of one frame (at most one a tile).
struct TileGrid {
    int32_t width, height;  // of the canvas, in pixels
    int32_t cols, rows;
    unsigned char* lit;  // cols x rows, row after row
    UploadRect* pieces;
};

// Sizes the grid for a canvas of width x height, with no tile lit. False when memory for it
// cannot be had (the grid is then empty).
bool tilesReset(TileGrid* g, int32_t width, int32_t height);
// Releases the grid's memory; safe to call twice.
void tilesFree(TileGrid* g);
// Forgets what was lit: every pixel of the window is transparent again.
void tilesForget(TileGrid* g);

// The pieces of one frame within the box [x0, x1) x [y0, y1) (clipped to the canvas): the
// tiles that hold a level of `values` (`g->width` bytes a row) now or held one at the last
// frame, each run of them along a row of tiles in one piece, clipped to the canvas. Levels
// are read only inside the box, which must hold every level of the frame and every tile lit
// at the last one. Records what is lit now. Returns the number of pieces in `g->pieces`.
int tilesCollect(TileGrid* g, const unsigned char* values, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1);
