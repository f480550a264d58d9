/*
 * Turns a canvas of levels into the rectangles a frame has to upload. tilesReset allocates a lit
 * byte and a piece slot for each tile; tilesCollect scans the tiles under the frame's box, checks
 * each against its lit byte and joins neighbours in a row into runs. The lit bytes carry over
 * between calls, so a tile that has gone empty is sent once more, which erases it in the window.
 */
#include "overlay/tiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "raster/canvas.h"

namespace {

// Whether the part of tile (c, r) inside the box holds a level.
bool tileHoldsLevel(const TileGrid* g, const unsigned char* values, int32_t c, int32_t r,
                    int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t xs = std::max(x0, c * kTileSize), xe = std::min(x1, (c + 1) * kTileSize);
    const int32_t ys = std::max(y0, r * kTileSize), ye = std::min(y1, (r + 1) * kTileSize);
    for (int32_t y = ys; y < ye; ++y) {
        // A whole row of the tile at once, with no test per byte, so the compiler can take it
        // many bytes at a time: most tiles of a frame's box hold nothing.
        const unsigned char* row = values + static_cast<long>(y) * g->width;
        unsigned char any = 0;
        for (int32_t x = xs; x < xe; ++x) {
            any |= row[x];
        }
        if (any != 0) {
            return true;
        }
    }
    return false;
}

UploadRect tileRun(const TileGrid* g, int32_t c0, int32_t c1, int32_t r) {
    // Tiles [c0, c1) of row r. The last column and row may be partial: at width 100, tile 3 spans
    // 96 to 100, not 128.
    const int32_t x = c0 * kTileSize, y = r * kTileSize;
    return UploadRect{x, y, std::min(c1 * kTileSize, g->width) - x,
                      std::min(y + kTileSize, g->height) - y};
}

}  // namespace

bool tilesReset(TileGrid* g, int32_t width, int32_t height) {
    // Frees what `g` points to, so `g` must be zeroed or hold an earlier grid.
    tilesFree(g);
    const int32_t cols = (width + kTileSize - 1) / kTileSize;
    const int32_t rows = (height + kTileSize - 1) / kTileSize;
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    g->lit = static_cast<unsigned char*>(std::calloc(n, 1));
    g->pieces = static_cast<UploadRect*>(std::calloc(n, sizeof(UploadRect)));
    // calloc may return a non-null pointer for zero bytes, so an empty canvas is tested by `n`.
    if (n == 0 || g->lit == nullptr || g->pieces == nullptr) {
        tilesFree(g);
        return false;
    }
    *g = TileGrid{width, height, cols, rows, g->lit, g->pieces};
    return true;
}

void tilesFree(TileGrid* g) {
    std::free(g->lit);
    std::free(g->pieces);
    *g = TileGrid{};
}

void tilesForget(TileGrid* g) {
    if (g->lit != nullptr) {
        std::memset(g->lit, 0, static_cast<size_t>(g->cols) * static_cast<size_t>(g->rows));
    }
}

int tilesCollect(TileGrid* g, const unsigned char* values, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1) {
    const CanvasBox b = canvasClip(x0, y0, x1, y1, g->width, g->height);
    if (g->lit == nullptr || canvasBoxEmpty(b)) {
        return 0;
    }
    x0 = b.x0;
    y0 = b.y0;
    x1 = b.x1;
    y1 = b.y1;
    int n = 0;
    // The box's ends are exclusive, hence the -1: rows 20 to 64 touch tile rows 0 and 1, not 2.
    for (int32_t r = y0 / kTileSize; r <= (y1 - 1) / kTileSize; ++r) {
        int32_t runStart = -1;
        const int32_t cLast = (x1 - 1) / kTileSize;
        // One step past cLast, where `send` stays false, closes a run that reaches the box's right
        // edge.
        for (int32_t c = x0 / kTileSize; c <= cLast + 1; ++c) {
            bool send = false;
            if (c <= cLast) {
                unsigned char& lit = g->lit[static_cast<long>(r) * g->cols + c];
                const bool now = tileHoldsLevel(g, values, c, r, x0, y0, x1, y1);
                // Reads the last frame's state before the next line overwrites it.
                send = now || lit != 0;
                lit = now ? 1 : 0;
            }
            if (send && runStart < 0) {
                runStart = c;
            } else if (!send && runStart >= 0) {
                g->pieces[n++] = tileRun(g, runStart, c, r);
                runStart = -1;
            }
        }
    }
    return n;
}
