#include "overlay/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdlib>

#include "common/args.h"
#include "common/clock.h"
#include "common/report.h"
#include "raster/canvas.h"
#include "screen/screen.h"

Display* display = nullptr;
Window window = 0;
Pixmap maskPixmap = 0;
GC maskGC = nullptr;
XImage* image = nullptr;
int windowMapped = 0;
int hasRenderedVisualRevision = 0;
uint64_t renderedVisualRevision = 0;

namespace {

void* callocImage(size_t count, size_t size) {
    return std::calloc(count, size);
}

// Every device event that can be kept from reaching ancestors: key and button presses and
// releases, pointer motion and all button-motion variants.
constexpr long kDontPropagateMask = 0x3F4F;

void setAtomProperty(const char* name, Atom type, long value) {
    const Atom property = XInternAtom(display, name, False);
    XChangeProperty(display, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

// A cursor whose only pixel is masked out, so the pointer is never drawn over the overlay.
void defineInvisibleCursor() {
    const Pixmap blank = XCreatePixmap(display, window, 1, 1, 1);
    const GC gc = XCreateGC(display, blank, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, blank, gc, 0, 0, 1, 1);
    XFreeGC(display, gc);
    XColor none{};
    const Cursor cursor = XCreatePixmapCursor(display, blank, blank, &none, &none, 0, 0);
    XDefineCursor(display, window, cursor);
    XFreeCursor(display, cursor);
    XFreePixmap(display, blank);
}

void clearShape(int kind) {
    XShapeCombineRectangles(display, window, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

bool failImageAllocation() {
    reportError("windowReset", "failed to allocate image data");
    return false;
}

// Creates the image record and its zeroed pixel buffer. On failure a record without a buffer
// may be left in `image`; unloadMask releases it.
bool createImage(unsigned width, unsigned height) {
    const int s = DefaultScreen(display);
    image = XCreateImage(display, DefaultVisual(display, s), 1, ZPixmap, 0, nullptr, width, height,
                         32, 0);
    if (image == nullptr || image->height <= 0 || image->bytes_per_line <= 0) {
        return failImageAllocation();
    }
    // The rasterizer addresses bit x & 7 of byte x / 8. Saying so in the image lets Xlib
    // reorder the bits on upload for a server whose bitmaps are most-significant-bit first.
    image->byte_order = LSBFirst;
    image->bitmap_bit_order = LSBFirst;
    // The allocator multiplies with an overflow check, so no product is formed here.
    void* data = windowImageAlloc(static_cast<size_t>(image->height),
                                  static_cast<size_t>(image->bytes_per_line));
    if (data == nullptr) {
        return failImageAllocation();
    }
    image->data = static_cast<char*>(data);
    return true;
}

}  // namespace

void* (*windowImageAlloc)(size_t count, size_t size) = callocImage;

bool windowSetup() {
    const Window root = RootWindow(display, screen.screenNumber);
    window = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                                 static_cast<unsigned>(screen.height), 0, 0,
                                 static_cast<unsigned long>(static_cast<uint32_t>(args.color)));

    const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    setAtomProperty("_NET_WM_WINDOW_TYPE", XA_ATOM, static_cast<long>(desktop));
    // 2 asks a compositor to keep compositing the window rather than unredirect it.
    setAtomProperty("_NET_WM_BYPASS_COMPOSITOR", XA_CARDINAL, 2);

    defineInvisibleCursor();

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.do_not_propagate_mask = kDontPropagateMask;
    XChangeWindowAttributes(display, window, CWOverrideRedirect | CWDontPropagate, &attrs);
    XSelectInput(display, window, KeyPressMask | ExposureMask);

    if (!windowReset()) {
        return false;
    }
    frameTimer = getCurrentTimeMsDouble();
    XSelectInput(display, root, SubstructureNotifyMask);
    XFlush(display);
    return true;
}

bool windowReset() {
    const unsigned w = static_cast<unsigned>(screen.width);
    const unsigned h = static_cast<unsigned>(screen.height);

    hasRenderedVisualRevision = 0;
    if (windowMapped == 1) {
        XUnmapWindow(display, window);
        windowMapped = 0;
    }
    unloadMask();

    maskPixmap = XCreatePixmap(display, window, w, h, 1);
    maskGC = XCreateGC(display, maskPixmap, 0, nullptr);
    XSetForeground(display, maskGC, 0);
    XFillRectangle(display, maskPixmap, maskGC, 0, 0, w, h);
    if (!createImage(w, h)) {
        return false;
    }

    XResizeWindow(display, window, w, h);
    XMoveWindow(display, window, 0, 0);
    clearShape(ShapeBounding);
    clearShape(ShapeInput);
    XFlush(display);
    areaReset(image->width, image->height);
    return true;
}

void flushMask() {
    // 64-bit sums: the boxes are unclipped and may lie anywhere in the 32-bit range.
    const int64_t x = std::max<int64_t>(0, std::min(area.x0, area.prevX0));
    const int64_t y = std::max<int64_t>(0, std::min(area.y0, area.prevY0));
    const int64_t w = std::min<int64_t>(
        {screen.width, image->width - x, int64_t{std::max(area.x1, area.prevX1)} - x});
    const int64_t h = std::min<int64_t>(
        {screen.height, image->height - y, int64_t{std::max(area.y1, area.prevY1)} - y});
    if (w > 0 && h > 0) {
        XPutImage(display, maskPixmap, maskGC, image, static_cast<int>(x), static_cast<int>(y),
                  static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(w),
                  static_cast<unsigned>(h));
    }
    XShapeCombineMask(display, window, ShapeBounding, 0, 0, maskPixmap, ShapeSet);
}

void unloadMask() {
    if (maskGC == nullptr) {
        return;
    }
    if (image != nullptr) {
        std::free(image->data);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
    }
    XFreeGC(display, maskGC);
    maskGC = nullptr;
    XFreePixmap(display, maskPixmap);
    maskPixmap = 0;
}
