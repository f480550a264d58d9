// The ARGB overlay, made only under a settled compositing manager: a 32-bit window whose pixels
// carry the trail's levels as alpha over the colour, or with --no-alpha the dithered mask as
// alpha 0 or 255. Its pixels are right everywhere at every moment; its bounding shape is the
// whole window and never changes.
//
// A compositing manager fades a window in when it is mapped and out when it is unmapped (picom:
// a third of a second each way with fading on, and no window property turns that off), which
// would blend the first and last frames of every stroke with what lies below. So this window is
// mapped once and its transparent pixels hide it; only a pause takes it off the screen, and the
// resume makes it anew.
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdlib>

#include "common/args.h"
#include "common/report.h"
#include "overlay/compositor.h"
#include "overlay/kind.h"
#include "overlay/tiles.h"
#include "overlay/upload.h"
#include "overlay/window.h"
#include "raster/canvas.h"
#include "rings/rings.h"
#include "screen/screen.h"

unsigned char* windowValues = nullptr;

namespace {

// Whether the window was mapped for good since it was made (and not taken off by a pause).
bool mappedForGood = false;
Colormap colormap = 0;
Visual* visual = nullptr;
// The tiles of the canvas that hold a level (with the canvas). The upload module holds what
// carries the levels to the server.
TileGrid tiles{};

// The bounding shape: the whole window, as two rectangles. It never changes: picom takes any
// change of a window's shape for a change of the whole window, which costs it a repaint of the
// screen (4 ms a frame on Xvfb) against 0.2 ms for a small change of pixels. Two rectangles,
// since compiz takes a shape of fewer for no shape and mutter reads an empty one as none; the
// window's pixels, right everywhere, are what hide it at rest.
void wholeShape() {
    const auto w = static_cast<unsigned short>(image->width);
    const auto top = static_cast<unsigned short>(image->height / 2);
    const auto bottom = static_cast<unsigned short>(image->height - top);
    XRectangle halves[2] = {{0, 0, w, top}, {0, static_cast<short>(top), w, bottom}};
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, halves, 2, ShapeSet, YXBanded);
}

// Makes every pixel transparent, under the whole shape. A newly redirected or resized window's
// pixmap holds a copy of what lay below, and a manager may draw any part of the window, so no
// pixel may be left as it was; the background is 0, transparent.
void clearWhole() {
    wholeShape();
    XClearWindow(display, window);
    tilesForget(&tiles);
}

bool createValues(int32_t width, int32_t height) {
    void* data = windowImageAlloc(static_cast<size_t>(height), static_cast<size_t>(width));
    if (data == nullptr) {
        return windowAllocationFailed();
    }
    windowValues = static_cast<unsigned char*>(data);
    if (!tilesReset(&tiles, width, height)) {
        return windowAllocationFailed();
    }
    // compositorWantsArgb chose this kind only where the upload is possible.
    if (!uploadStart(display, window, visual, static_cast<uint32_t>(args.color))) {
        reportError("windowReset", "the server cannot composite the overlay's levels");
        return false;
    }
    return true;
}

void unloadValues(bool windowGone) {
    std::free(windowValues);
    windowValues = nullptr;
    tilesFree(&tiles);
    uploadStop(windowGone);
}

// The window, transparent until drawn into.
Window makeArgb(Window root) {
    XVisualInfo vi{};
    if (!compositorArgbVisual(&vi)) {
        return 0;
    }
    mappedForGood = false;
    colormap = XCreateColormap(display, root, vi.visual, AllocNone);
    visual = vi.visual;
    XSetWindowAttributes attrs{};
    attrs.colormap = colormap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    return XCreateWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                         static_cast<unsigned>(screen.height), 0, 32, InputOutput, vi.visual,
                         CWColormap | CWBorderPixel | CWBackPixel, &attrs);
}

// The first resize of a new window maps it, its input shape already empty, and clears it again:
// the manager's copy of the newly mapped window holds what lay below.
bool resizeArgb(int32_t w, int32_t h) {
    unloadValues(false);
    if (!createValues(w, h)) {
        return false;
    }
    clearWhole();
    windowClearShape(ShapeInput);
    if (!mappedForGood) {
        XMapWindow(display, window);
        clearWhole();
        mappedForGood = true;
    }
    return true;
}

// With --no-alpha the frame drew the dithered mask, as the shaped overlay draws it: its bits
// in the drawn box become levels 255 and 0 for the upload, and are cleared after it.
void levelsFromBits(const CanvasBox& b, bool bits) {
    for (int32_t y = b.y0; y < b.y1; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(image->data) +
                                   static_cast<long>(y) * image->bytes_per_line;
        unsigned char* levels = windowValues + static_cast<long>(y) * image->width;
        for (int32_t x = b.x0; x < b.x1; ++x) {
            levels[x] = bits && ((row[x >> 3] >> (x & 7)) & 1) != 0 ? 255 : 0;
        }
    }
}

// Stays mapped: the frame's pixels show or hide the trail.
void showArgb() {
    windowMarkShown();
    if (args.alpha) {
        flushValues();
        return;
    }
    const CanvasBox b = areaDrawn(area, image->width, image->height);
    levelsFromBits(b, true);
    flushValues();
    levelsFromBits(b, false);
}

// The last trail pixels go transparent.
void hideArgb() {
    windowMarkHidden();
    flushValues();
}

void raiseArgb() {
    XRaiseWindow(display, window);
}

void offArgb() {
    windowMarkHidden();
}

// Off the screen for the pause, transparent first so a fade-out shows nothing: a manager then
// composites as if wispel did not run (picom's --unredir-if-possible can unredirect a
// fullscreen window again). The resume makes the overlay anew.
bool blankArgb() {
    offArgb();
    clearWhole();
    XUnmapWindow(display, window);
    mappedForGood = false;
    return false;
}

void freeArgb(bool windowGone) {
    unloadValues(windowGone);
    if (colormap != 0) {
        XFreeColormap(display, colormap);
        colormap = 0;
    }
}

unsigned char* levelsArgb() {
    return args.alpha ? windowValues : nullptr;
}

// Blended with the other rings: two ARGB windows would blend over each other where the trail
// crosses the ring, instead of taking the larger level, and a new window fades in on its map.
bool followBlended(const Args* a, RenderContext* ctx, Point at, double nowMs) {
    ringsDraw(a, ctx, &rings, at, nowMs, RingsMarks::Following);
    return false;
}

bool followNothing() {
    return false;
}

}  // namespace

const OverlayKind kOverlayArgb{.needsManagerNewsAtOnce = true,
                               .make = makeArgb,
                               .resize = resizeArgb,
                               .show = showArgb,
                               .hide = hideArgb,
                               .raise = raiseArgb,
                               .off = offArgb,
                               .blank = blankArgb,
                               .free = freeArgb,
                               .levels = levelsArgb,
                               .follow = followBlended,
                               .unfollow = followNothing};

// What this frame drew and what the last one did, in one box: all that must go up, so that
// pixels the last frame drew and this one did not become transparent.
void flushValues() {
    CanvasBox b = areaDrawn(area, image->width, image->height);
    const CanvasBox last = areaDrawnLast(area, image->width, image->height);
    if (canvasBoxEmpty(b)) {
        b = last;
    } else if (!canvasBoxEmpty(last)) {
        b = CanvasBox{std::min(b.x0, last.x0), std::min(b.y0, last.y0), std::max(b.x1, last.x1),
                      std::max(b.y1, last.y1)};
    }
    const int n = tilesCollect(&tiles, windowValues, b.x0, b.y0, b.x1, b.y1);
    uploadRects(windowValues, image->width, tiles.pieces, n);
}
