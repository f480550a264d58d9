// The shaped overlay: a window of the default visual in the trail's colour whose bounding shape
// is the drawn mask. It is mapped only while it shows: under a manager that has not settled yet
// (which composites nothing) nothing fades, and a manager that reads an empty shape as no shape
// (mutter) would show the whole window in the trail's colour.
#include <X11/extensions/shape.h>

#include <algorithm>

#include "common/args.h"
#include "overlay/follow.h"
#include "overlay/kind.h"
#include "overlay/pixmap.h"
#include "overlay/window.h"
#include "raster/canvas.h"
#include "screen/screen.h"

namespace {

// The shape is built from a depth-1 scratch pixmap the size of the drawn box, not of the
// screen, so the server's work per frame follows what was drawn; the pixels beyond the last box
// are kept zero.
GrowingPixmap scratch{};
GC maskGC = nullptr;       // the scratch's context
int32_t scratchUsedW = 0;  // the last box uploaded, from the scratch's corner
int32_t scratchUsedH = 0;

void clearScratch() {
    XFillRectangle(display, scratch.pixmap, maskGC, 0, 0, static_cast<unsigned>(scratch.w),
                   static_cast<unsigned>(scratch.h));
    scratchUsedW = 0;
    scratchUsedH = 0;
}

// The graphics context works with any depth-1 drawable of the screen, so it outlives the
// pixmap it was made on.
void growScratch(int32_t w, int32_t h) {
    if (pixmapGrow(display, window, 1, &scratch, w, h)) {
        clearScratch();
    }
}

// The marks that follow the pointer go with the overlay: a new one makes them anew when they
// next show.
void freeShaped(bool) {
    followFree();
    if (maskGC != nullptr) {
        XFreeGC(display, maskGC);
        maskGC = nullptr;
    }
    pixmapFree(display, &scratch);
}

Window makeShaped(Window root) {
    return XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                               static_cast<unsigned>(screen.height), 0, 0,
                               static_cast<unsigned long>(static_cast<uint32_t>(args.color)));
}

bool resizeShaped(int32_t, int32_t) {
    freeShaped(false);
    pixmapGrow(display, window, 1, &scratch, kPixmapStep, kPixmapStep);
    maskGC = XCreateGC(display, scratch.pixmap, 0, nullptr);
    XSetForeground(display, maskGC, 0);
    clearScratch();
    windowClearShape(ShapeBounding);
    windowClearShape(ShapeInput);
    return true;
}

// The shape is set before the window is mapped, so it never shows a stale shape.
void showShaped() {
    flushMask();
    if (windowMapped == 0) {
        XMapWindow(display, window);
    }
    windowMarkShown();
}

// The marks that follow the pointer on top, where they lie over the trail.
void raiseShaped() {
    XRaiseWindow(display, window);
    followRaise();
}

void offShaped() {
    if (windowMapped == 1) {
        XUnmapWindow(display, window);
    }
    windowMarkHidden();
}

// Unmapped before the shape is emptied, so no frame with a half-updated shape is shown.
void hideShaped() {
    offShaped();
    flushMask();
}

bool blankShaped() {
    followHide();
    offShaped();
    windowClearShape(ShapeBounding);
    return true;
}

unsigned char* noLevels() {
    return nullptr;
}

bool followApart(const Args* a, RenderContext*, Point at, double nowMs) {
    return followShow(a, at, nowMs);
}

}  // namespace

const OverlayKind kOverlayShaped{.needsManagerNewsAtOnce = false,
                                 .make = makeShaped,
                                 .resize = resizeShaped,
                                 .show = showShaped,
                                 .hide = hideShaped,
                                 .raise = raiseShaped,
                                 .off = offShaped,
                                 .blank = blankShaped,
                                 .free = freeShaped,
                                 .levels = noLevels,
                                 .follow = followApart,
                                 .unfollow = followHide};

void flushMask() {
    const CanvasBox b = areaDrawn(area, image->width, image->height);
    if (canvasBoxEmpty(b)) {
        windowClearShape(ShapeBounding);
        return;
    }
    const int32_t w = b.x1 - b.x0, h = b.y1 - b.y0;
    growScratch(w, h);
    // What an earlier, larger box left in the scratch would show at this box's offset.
    if (scratchUsedW > w) {
        XFillRectangle(display, scratch.pixmap, maskGC, w, 0,
                       static_cast<unsigned>(scratchUsedW - w),
                       static_cast<unsigned>(scratchUsedH));
    }
    if (scratchUsedH > h) {
        XFillRectangle(display, scratch.pixmap, maskGC, 0, h, static_cast<unsigned>(w),
                       static_cast<unsigned>(scratchUsedH - h));
    }
    XPutImage(display, scratch.pixmap, maskGC, image, b.x0, b.y0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    scratchUsedW = w;
    scratchUsedH = h;
    XShapeCombineMask(display, window, ShapeBounding, b.x0, b.y0, scratch.pixmap, ShapeSet);
}
