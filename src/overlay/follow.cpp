#include "overlay/follow.h"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <cstring>

#include "common/args.h"
#include "common/report.h"
#include "overlay/window.h"
#include "raster/canvas.h"
#include "rings/rings.h"
#include "screen/screen.h"

Window followWindow = 0;

namespace {

// The window is 2 * reach + 1 pixels a side, the pointer's pixel at its centre.
int32_t reach = 0;
// The look drawn into `canvas` (1 bit a pixel, the window's size) and set as the shape from
// `shapePixmap`; a shape is set only when the look differs from `shownLook`.
XImage* canvas = nullptr;
Pixmap shapePixmap = 0;
GC shapeGC = nullptr;
RingsFollowing shownLook{};
bool shaped = false;  // a look was set since the window was made
bool mapped = false;
Point placedAt{0, 0};
bool placed = false;

uint32_t side() {
    return static_cast<uint32_t>(2 * reach + 1);
}

void freeCanvas() {
    windowImageFree(&canvas);
    if (shapeGC != nullptr) {
        XFreeGC(display, shapeGC);
        shapeGC = nullptr;
        XFreePixmap(display, shapePixmap);
        shapePixmap = 0;
    }
}

void forgetState() {
    followWindow = 0;
    mapped = false;
    shaped = false;
    placed = false;
}

// The canvas the look is drawn into, as the overlay's mask: least significant bit first.
bool makeCanvas() {
    canvas = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 1, ZPixmap, 0,
                          nullptr, side(), side(), 32, 0);
    if (canvas == nullptr) {
        return false;
    }
    canvas->byte_order = LSBFirst;
    canvas->bitmap_bit_order = LSBFirst;
    canvas->data = static_cast<char*>(std::calloc(static_cast<size_t>(canvas->height),
                                                  static_cast<size_t>(canvas->bytes_per_line)));
    if (canvas->data == nullptr) {
        return false;
    }
    shapePixmap = XCreatePixmap(display, followWindow, side(), side(), 1);
    shapeGC = XCreateGC(display, shapePixmap, 0, nullptr);
    return true;
}

// Made hidden: unmapped, nothing in its bounding shape and its input shape empty, so that
// clicks pass through to what lies below.
bool make(int32_t newReach) {
    reach = newReach;
    const Window root = RootWindow(display, screen.screenNumber);
    followWindow =
        XCreateSimpleWindow(display, root, 0, 0, side(), side(), 0, 0,
                            static_cast<unsigned long>(static_cast<uint32_t>(args.color)));
    windowDress(followWindow);
    XShapeCombineRectangles(display, followWindow, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                            Unsorted);
    XShapeCombineRectangles(display, followWindow, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                            Unsorted);
    if (!makeCanvas()) {
        reportWarning("followShow", "no memory for the marks that follow the pointer");
        followFree();
        return false;
    }
    return true;
}

void setShape(const Args* a, const RingsFollowing& look, double nowMs) {
    std::memset(canvas->data, 0,
                static_cast<size_t>(canvas->height) * static_cast<size_t>(canvas->bytes_per_line));
    const int32_t n = static_cast<int32_t>(side());
    DirtyArea box{n, n, 0, 0, n, n, 0, 0, true, true};
    RenderContext ctx{canvas, &box, true, nullptr, nullptr};
    ringsDraw(a, &ctx, &rings, Point{reach, reach}, nowMs, RingsMarks::FollowingSolid);
    XPutImage(display, shapePixmap, shapeGC, canvas, 0, 0, 0, 0, side(), side());
    XShapeCombineMask(display, followWindow, ShapeBounding, 0, 0, shapePixmap, ShapeSet);
    shownLook = look;
    shaped = true;
}

}  // namespace

bool followShow(const Args* a, Point at, double nowMs) {
    const RingsFollowing look = ringsFollowing(a, &rings, nowMs);
    if (!look.shows()) {
        return followHide();
    }
    const int32_t wanted = ringsFollowingReach(a);
    if (followWindow != 0 && wanted != reach) {
        followFree();
    }
    if (followWindow == 0 && !make(wanted)) {
        return false;
    }
    if (!shaped || !(look == shownLook)) {
        setShape(a, look, nowMs);
    }
    if (!placed || at.x != placedAt.x || at.y != placedAt.y) {
        XMoveWindow(display, followWindow, at.x - reach, at.y - reach);
        placedAt = at;
        placed = true;
    }
    if (!mapped) {
        XMapWindow(display, followWindow);
        mapped = true;
        // A window is made on top of its siblings, and a mapped one keeps its place: where the
        // overlay may not be raised (a screen locker on top) it goes just above the overlay,
        // which the locker covers, rather than to the bottom, where a window manager's own
        // frames (i3's are override-redirect) would cover it for good.
        if (!windowRaise()) {
            XWindowChanges above{};
            above.sibling = window;
            above.stack_mode = Above;
            XConfigureWindow(display, followWindow, CWSibling | CWStackMode, &above);
        }
        windowSelectRoot();
    }
    return true;
}

bool followHide() {
    if (!mapped) {
        return false;
    }
    XUnmapWindow(display, followWindow);
    mapped = false;
    windowSelectRoot();
    return true;
}

bool followShown() {
    return mapped;
}

bool followIs(Window w) {
    return w != 0 && w == followWindow;
}

void followRaise() {
    if (followWindow != 0) {
        XRaiseWindow(display, followWindow);
    }
}

void followFree() {
    if (followWindow == 0) {
        return;
    }
    freeCanvas();
    XDestroyWindow(display, followWindow);
    forgetState();
    windowSelectRoot();
}

void followForget() {
    freeCanvas();
    forgetState();
    windowSelectRoot();
}
