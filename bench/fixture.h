// What the in-process benchmarks draw with: a screen-sized mask image without a server and a
// pointer history built from a path, as the sampling leaves it.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "pointer/mouse.h"
#include "raster/canvas.h"

namespace bench {

// A depth-1, LSB-first image over a zeroed buffer, shaped like the overlay's mask image. It
// also sets `screen` to its size and resets the dirty box, as the overlay does.
struct FakeImage {
    XImage img{};
    std::vector<char> data;

    FakeImage(int width, int height) {
        img.width = width;
        img.height = height;
        img.format = ZPixmap;
        img.byte_order = LSBFirst;
        img.bitmap_unit = 32;
        img.bitmap_bit_order = LSBFirst;
        img.bitmap_pad = 32;
        img.depth = 1;
        img.bits_per_pixel = 1;
        img.bytes_per_line = (width + 31) / 32 * 4;
        data.assign(static_cast<size_t>(img.bytes_per_line) * static_cast<size_t>(height), 0);
        img.data = data.data();
        areaReset(width, height);
        areaReset(width, height);
    }

    // A context that draws into this image with dithering on.
    RenderContext context(MouseState* history) {
        RenderContext ctx{};
        ctx.image = &img;
        ctx.area = &area;
        ctx.dither = true;
        ctx.mouse = history;
        return ctx;
    }
};

// A full ring holding `path` (oldest first), each sample with its distance to the one before
// and the newest in `head`, the cursor visible.
struct FakeHistory {
    MouseState state{};
    std::vector<MousePoint> ring;

    explicit FakeHistory(const std::vector<Point>& path) {
        state.capacity = static_cast<uint32_t>(path.size());
        ring.assign(path.size(), MousePoint{});
        state.points = ring.data();
        for (size_t i = 0; i < path.size(); ++i) {
            const Point p = path[i];
            ring[i] = MousePoint{p.x,
                                 p.y,
                                 static_cast<float>(p.x),
                                 static_cast<float>(p.y),
                                 0,
                                 i == 0 ? 0.0f : pointGetDistance(path[i - 1], p)};
        }
        state.head = state.capacity - 1;
        state.count = state.capacity;
        state.latest = &ring[state.head];
        state.onScreen = true;
        state.cursorHidden = false;
        state.revision = state.capacity;
    }
};

}  // namespace bench
