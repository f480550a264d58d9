// A server-side pixmap that only grows, in steps, so that frames of boxes no larger than one
// seen before make nothing on the server: the shaped overlay's 1-bit scratch and the ARGB
// overlay's A8 levels each keep one.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// Each side grows to a multiple of this.
inline constexpr int32_t kPixmapStep = 256;

struct GrowingPixmap {
    Pixmap pixmap;  // 0 until the first pixmapGrow
    int32_t w, h;   // its size
};

// Makes `p` at least w x h, of `depth`, on the screen of `drawable`: when it is smaller, frees
// it and makes one with each side the larger of its own and the new one rounded up to
// kPixmapStep. True when it was made anew: its pixels are then undefined.
bool pixmapGrow(Display* dpy, Drawable drawable, int depth, GrowingPixmap* p, int32_t w, int32_t h);

// Frees the pixmap, if any, and forgets its size.
void pixmapFree(Display* dpy, GrowingPixmap* p);
