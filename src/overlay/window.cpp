#include "overlay/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "main/clock.h"
#include "main/loop.h"
#include "main/options.h"
#include "pointer/mouse.h"
#include "pointer/thread.h"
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

// Sets a 32-bit property of one element (an atom or a cardinal) on the window.
void setAtomProperty(const char* name, Atom type, long value) {
    const Atom property = XInternAtom(display, name, False);
    XChangeProperty(display, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

// Names the overlay so that window-manager and compositor rules can match it (class
// "Wispel", e.g. picom's class_g), and says which process on which machine owns it.
void nameWindow() {
    char instance[] = "wispel";
    char windowClass[] = "Wispel";
    XClassHint hint{instance, windowClass};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, "wispel");
    // A pid means something only together with the machine it runs on, so both or neither.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return;
    }
    char* hosts[] = {host};
    XTextProperty machine{};
    if (XStringListToTextProperty(hosts, 1, &machine) == 0) {
        return;
    }
    XSetWMClientMachine(display, window, &machine);
    XFree(machine.value);
    setAtomProperty("_NET_WM_PID", XA_CARDINAL, static_cast<long>(getpid()));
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

[[noreturn]] void failImageAllocation() {
    std::fputs("Error [windowReset]: failed to allocate image data\n", stderr);
    unloadEverything();
    std::exit(1);
}

// Creates the image record and its zeroed pixel buffer; the buffer stays null on failure.
void createImage(unsigned width, unsigned height) {
    const int s = DefaultScreen(display);
    image = XCreateImage(display, DefaultVisual(display, s), 1, ZPixmap, 0, nullptr, width, height,
                         32, 0);
    if (image == nullptr || image->height <= 0 || image->bytes_per_line <= 0) {
        failImageAllocation();
    }
    // The rasterizer addresses bit x & 7 of byte x / 8. Saying so in the image lets Xlib
    // reorder the bits on upload for a server whose bitmaps are most-significant-bit first.
    image->byte_order = LSBFirst;
    image->bitmap_bit_order = LSBFirst;
    // The allocator multiplies with an overflow check, so no product is formed here.
    void* data = windowImageAlloc(static_cast<size_t>(image->height),
                                  static_cast<size_t>(image->bytes_per_line));
    if (data == nullptr) {
        failImageAllocation();
    }
    image->data = static_cast<char*>(data);
}

}  // namespace

void* (*windowImageAlloc)(size_t count, size_t size) = callocImage;

void windowSetup() {
    const Window root = RootWindow(display, screen.screenNumber);
    window = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                                 static_cast<unsigned>(screen.height), 0, 0,
                                 static_cast<unsigned long>(static_cast<uint32_t>(args.color)));
    nameWindow();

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

    windowReset();
    frameTimer = getCurrentTimeMsDouble();
    XSelectInput(display, root, SubstructureNotifyMask);
    XFlush(display);
}

void windowReset() {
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
    createImage(w, h);

    XResizeWindow(display, window, w, h);
    XMoveWindow(display, window, 0, 0);
    clearShape(ShapeBounding);
    clearShape(ShapeInput);
    XFlush(display);
    areaReset();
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

void unloadEverything() {
    unloadMask();
    if (args.mouseOwnThread) {
        if (mouseThreaded) {
            mouseThreadStop();
        }
        if (mouse != nullptr && mouse->display != nullptr) {
            XCloseDisplay(mouse->display);
            mouse->display = nullptr;
        }
    }
    if (mouse != nullptr) {
        mouseFree(mouse);
        mouse = nullptr;
    }
    if (display != nullptr) {
        XCloseDisplay(display);
        display = nullptr;
    }
}
