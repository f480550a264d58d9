#include "overlay/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/args.h"
#include "common/clock.h"
#include "common/report.h"
#include "common/round.h"
#include "overlay/compositor.h"
#include "overlay/follow.h"
#include "overlay/tiles.h"
#include "overlay/upload.h"
#include "raster/canvas.h"
#include "screen/screen.h"

Display* display = nullptr;
Window window = 0;
XImage* image = nullptr;
int windowAlpha = 0;
unsigned char* windowValues = nullptr;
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
void setAtomProperty(Window w, const char* name, Atom type, long value) {
    const Atom property = XInternAtom(display, name, False);
    XChangeProperty(display, w, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

// Names the window so that window-manager and compositor rules can match it (class
// "Wispel", e.g. picom's class_g), and says which process on which machine owns it.
void nameWindow(Window w) {
    char instance[] = "wispel";
    char windowClass[] = "Wispel";
    XClassHint hint{instance, windowClass};
    XSetClassHint(display, w, &hint);
    XStoreName(display, w, "wispel");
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
    XSetWMClientMachine(display, w, &machine);
    XFree(machine.value);
    setAtomProperty(w, "_NET_WM_PID", XA_CARDINAL, static_cast<long>(getpid()));
}

// A cursor whose only pixel is masked out, so the pointer is never drawn over the overlay.
void defineInvisibleCursor(Window w) {
    const Pixmap blank = XCreatePixmap(display, w, 1, 1, 1);
    const GC gc = XCreateGC(display, blank, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, blank, gc, 0, 0, 1, 1);
    XFreeGC(display, gc);
    XColor none{};
    const Cursor cursor = XCreatePixmapCursor(display, blank, blank, &none, &none, 0, 0);
    XDefineCursor(display, w, cursor);
    XFreeCursor(display, cursor);
    XFreePixmap(display, blank);
}

void clearShape(int kind) {
    XShapeCombineRectangles(display, window, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

// A compositing manager fades a window in when it is mapped and out when it is unmapped
// (picom: a third of a second each way with fading on, and no window property turns that off),
// which would blend the first and last frames of every stroke with what lies below. So the
// ARGB overlay, made only under a manager, is mapped once and its transparent pixels hide it.
// The shaped overlay is mapped only while it shows: under a manager that has not settled yet
// (which composites nothing) nothing fades, and a manager that reads its empty shape as no
// shape (mutter) would show the whole window in the trail's colour.
bool stayMapped = false;

// Whether the root's substructure is selected (windowSelectRoot).
bool rootSelected = false;

// The shaped overlay's shape is built from a depth-1 scratch pixmap the size of the drawn box,
// not of the screen, so the server's work per frame follows what was drawn. It only grows, in
// steps, so frames allocate nothing on the server; the pixels beyond the last box are kept
// zero. The ARGB overlay has none: its shape never changes.
constexpr int32_t kScratchStep = 256;
Pixmap maskPixmap = 0;
GC maskGC = nullptr;  // the scratch's context
int32_t scratchW = 0;
int32_t scratchH = 0;
int32_t scratchUsedW = 0;  // the last box uploaded, from the scratch's corner
int32_t scratchUsedH = 0;

void createScratch(int32_t w, int32_t h) {
    maskPixmap =
        XCreatePixmap(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h), 1);
    scratchW = w;
    scratchH = h;
}

void clearScratch() {
    XFillRectangle(display, maskPixmap, maskGC, 0, 0, static_cast<unsigned>(scratchW),
                   static_cast<unsigned>(scratchH));
    scratchUsedW = 0;
    scratchUsedH = 0;
}

int32_t roundUpToStep(int32_t v) {
    return static_cast<int32_t>(roundUpToMultiple(v, kScratchStep));
}

// The graphics context works with any depth-1 drawable of the screen, so it outlives the
// pixmap it was made on.
void growScratch(int32_t w, int32_t h) {
    if (w <= scratchW && h <= scratchH) {
        return;
    }
    XFreePixmap(display, maskPixmap);
    createScratch(std::max(scratchW, roundUpToStep(w)), std::max(scratchH, roundUpToStep(h)));
    clearScratch();
}

// A screen locker, or any other client's override-redirect window that covers the whole
// screen, on top of the stack: the trail must never show over it. Asked only when the
// overlay is to be raised, a few times a second at most.
bool lockerOnTop() {
    const Window root = RootWindow(display, screen.screenNumber);
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &n) == 0) {
        return false;
    }
    bool locker = false;
    for (unsigned i = n; i-- > 0;) {
        XWindowAttributes wa{};
        if (children[i] == window || followIs(children[i]) ||
            !XGetWindowAttributes(display, children[i], &wa) || wa.map_state != IsViewable) {
            continue;
        }
        locker = wa.override_redirect && wa.x <= 0 && wa.y <= 0 &&
                 wa.x + wa.width >= screen.width && wa.y + wa.height >= screen.height;
        break;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return locker;
}

// A box clipped to the image, as its corner and size; no size when it is empty or misses the
// image.
struct DrawnBox {
    int32_t xs, ys, w, h;
};

DrawnBox clippedBox(bool empty, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t xs = std::max(0, x0);
    const int32_t ys = std::max(0, y0);
    const int32_t w = empty ? 0 : std::min(x1, image->width) - xs;
    const int32_t h = empty ? 0 : std::min(y1, image->height) - ys;
    return DrawnBox{xs, ys, w, h};
}

// What this frame drew.
DrawnBox drawnBox() {
    return clippedBox(area.empty, area.x0, area.y0, area.x1, area.y1);
}

// What this frame drew and what the last one did, in one box: all that an ARGB frame must
// upload, so that pixels the last frame drew and this one did not become transparent.
DrawnBox changedBox() {
    const DrawnBox now = drawnBox();
    const DrawnBox last =
        clippedBox(area.prevEmpty, area.prevX0, area.prevY0, area.prevX1, area.prevY1);
    if (last.w <= 0 || last.h <= 0) {
        return now;
    }
    if (now.w <= 0 || now.h <= 0) {
        return last;
    }
    const int32_t xs = std::min(now.xs, last.xs), ys = std::min(now.ys, last.ys);
    const int32_t xe = std::max(now.xs + now.w, last.xs + last.w);
    const int32_t ye = std::max(now.ys + now.h, last.ys + last.h);
    return DrawnBox{xs, ys, xe - xs, ye - ys};
}

// The tiles of the ARGB overlay's canvas that hold a level (with the canvas).
TileGrid tiles{};

// The ARGB overlay's bounding shape: the whole window, as two rectangles. It never changes:
// picom takes any change of a window's shape for a change of the whole window, which costs
// it a repaint of the screen (4 ms a frame on Xvfb) against 0.2 ms for a small change of
// pixels. Two rectangles, since compiz takes a shape of fewer for no shape and mutter reads
// an empty one as none; the window's pixels, right everywhere, are what hide it at rest.
void wholeShape() {
    const auto w = static_cast<unsigned short>(image->width);
    const auto top = static_cast<unsigned short>(image->height / 2);
    const auto bottom = static_cast<unsigned short>(image->height - top);
    XRectangle halves[2] = {{0, 0, w, top}, {0, static_cast<short>(top), w, bottom}};
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, halves, 2, ShapeSet, YXBanded);
}

// Makes every pixel of the ARGB overlay transparent, under its shape. A newly redirected or
// resized window's pixmap holds a copy of what lay below, and a manager may draw any part of
// the window, so no pixel may be left as it was; the background is 0, transparent.
void clearWhole() {
    wholeShape();
    XClearWindow(display, window);
    tilesForget(&tiles);
}

bool failImageAllocation() {
    reportError("windowReset", "failed to allocate image data");
    return false;
}

// The alpha path's resources beside the mask ones: the window's colormap (with the window),
// the tiles of the canvas that hold a level; the upload module holds what carries the levels
// to the server (with the canvas).
Colormap alphaColormap = 0;
Visual* alphaVisual = nullptr;

// The 32-bit window of the alpha path, transparent until drawn into.
Window createAlphaWindow(Window root, const XVisualInfo& vi) {
    alphaColormap = XCreateColormap(display, root, vi.visual, AllocNone);
    alphaVisual = vi.visual;
    XSetWindowAttributes attrs{};
    attrs.colormap = alphaColormap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    return XCreateWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                         static_cast<unsigned>(screen.height), 0, 32, InputOutput, vi.visual,
                         CWColormap | CWBorderPixel | CWBackPixel, &attrs);
}

void freeColormap() {
    if (alphaColormap != 0) {
        XFreeColormap(display, alphaColormap);
        alphaColormap = 0;
    }
}

bool createValues(unsigned width, unsigned height) {
    void* data = windowImageAlloc(static_cast<size_t>(height), static_cast<size_t>(width));
    if (data == nullptr) {
        return failImageAllocation();
    }
    windowValues = static_cast<unsigned char*>(data);
    if (!tilesReset(&tiles, static_cast<int32_t>(width), static_cast<int32_t>(height))) {
        return failImageAllocation();
    }
    // compositorWantsArgb chose this kind only where the upload is possible.
    if (!uploadStart(display, window, alphaVisual, static_cast<uint32_t>(args.color))) {
        reportError("windowReset", "the server cannot composite the overlay's levels");
        return false;
    }
    return true;
}

void unloadValues() {
    std::free(windowValues);
    windowValues = nullptr;
    tilesFree(&tiles);
    // windowRecreate forgets a window another client destroyed before it unloads.
    uploadStop(window == 0);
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

bool windowFitsDesktop() {
    return compositorWantsArgb() == (windowAlpha == 1) && stayMapped == (windowAlpha == 1);
}

void windowDress(Window w) {
    nameWindow(w);

    // The type of a drag's icon, which also follows the pointer over everything. Not the
    // desktop's: compiz stops painting its own background once a desktop window is mapped, so
    // over the bare root it never repainted where the overlay had drawn.
    const Atom dnd = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DND", False);
    setAtomProperty(w, "_NET_WM_WINDOW_TYPE", XA_ATOM, static_cast<long>(dnd));
    // 2 asks a compositor to keep compositing the window rather than unredirect it.
    setAtomProperty(w, "_NET_WM_BYPASS_COMPOSITOR", XA_CARDINAL, 2);
    // No shadow from compton or picom, whatever their settings for the window's type: the
    // shadow of a screen-sized window darkens the whole screen.
    setAtomProperty(w, "_COMPTON_SHADOW", XA_CARDINAL, 0);

    defineInvisibleCursor(w);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.do_not_propagate_mask = kDontPropagateMask;
    XChangeWindowAttributes(display, w, CWOverrideRedirect | CWDontPropagate, &attrs);
    // StructureNotify tells when another client destroys the window. No exposures: every
    // frame redraws what it shows anyway, and a shape change would send one each frame.
    XSelectInput(display, w, KeyPressMask | StructureNotifyMask);
}

bool windowSetup() {
    const Window root = RootWindow(display, screen.screenNumber);
    stayMapped = false;
    XVisualInfo vi{};
    windowAlpha = compositorWantsArgb() && compositorArgbVisual(&vi) ? 1 : 0;
    if (windowAlpha == 1) {
        window = createAlphaWindow(root, vi);
    } else {
        window = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                                     static_cast<unsigned>(screen.height), 0, 0,
                                     static_cast<unsigned long>(static_cast<uint32_t>(args.color)));
    }
    windowDress(window);

    if (!windowReset()) {
        return false;
    }
    stayMapped = windowAlpha == 1;
    if (stayMapped) {
        XMapWindow(display, window);
        clearWhole();
    }
    frameTimer = getCurrentTimeMsDouble();
    XFlush(display);
    return true;
}

bool windowReset() {
    const unsigned w = static_cast<unsigned>(screen.width);
    const unsigned h = static_cast<unsigned>(screen.height);

    hasRenderedVisualRevision = 0;
    windowUnmap();
    unloadMask();

    if (windowAlpha == 0) {
        createScratch(kScratchStep, kScratchStep);
        maskGC = XCreateGC(display, maskPixmap, 0, nullptr);
        XSetForeground(display, maskGC, 0);
        clearScratch();
    }
    if (!createImage(w, h) || (windowAlpha == 1 && !createValues(w, h))) {
        return false;
    }

    XResizeWindow(display, window, w, h);
    XMoveWindow(display, window, 0, 0);
    if (windowAlpha == 0) {
        clearShape(ShapeBounding);
    } else {
        clearWhole();
    }
    clearShape(ShapeInput);
    XFlush(display);
    areaReset(image->width, image->height);
    return true;
}

// While the overlay shows, the root's substructure tells when another window comes up and
// the overlay must be raised; while it does not, those events would only wake the program.
void windowMap() {
    if (windowMapped == 1) {
        return;
    }
    if (!stayMapped) {
        XMapWindow(display, window);
    }
    windowRaise();
    windowMapped = 1;
    windowSelectRoot();
}

bool windowRaise() {
    if (lockerOnTop()) {
        return false;
    }
    XRaiseWindow(display, window);
    followRaise();
    return true;
}

void windowSelectRoot() {
    const bool wanted = windowMapped == 1 || followShown();
    if (wanted != rootSelected) {
        XSelectInput(display, RootWindow(display, screen.screenNumber),
                     wanted ? SubstructureNotifyMask : NoEventMask);
        rootSelected = wanted;
    }
}

void windowBlank() {
    followHide();
    windowUnmap();
    if (windowAlpha == 1) {
        // Off the screen for the pause, transparent first so a fade-out shows nothing: a
        // manager then composites as if wispel did not run (picom's --unredir-if-possible can
        // unredirect a fullscreen window again). The resume makes the overlay anew.
        clearWhole();
        XUnmapWindow(display, window);
        stayMapped = false;
    } else {
        clearShape(ShapeBounding);
    }
    hasRenderedVisualRevision = 0;
}

bool windowRecreate() {
    window = 0;
    windowMapped = 0;
    unloadMask();
    windowSelectRoot();
    freeColormap();
    return windowSetup();
}

bool windowRebuild() {
    windowUnmap();
    unloadMask();
    XDestroyWindow(display, window);
    window = 0;
    freeColormap();
    return windowSetup();
}

void flushValues() {
    const DrawnBox b = changedBox();
    const int n = tilesCollect(&tiles, windowValues, b.xs, b.ys, b.xs + b.w, b.ys + b.h);
    uploadRects(windowValues, image->width, tiles.pieces, n);
}

void windowUnmap() {
    if (windowMapped == 0) {
        return;
    }
    if (!stayMapped) {
        XUnmapWindow(display, window);
    }
    windowMapped = 0;
    windowSelectRoot();
}

void flushMask() {
    const DrawnBox b = drawnBox();
    if (b.w <= 0 || b.h <= 0) {
        clearShape(ShapeBounding);
        return;
    }
    const int32_t xs = b.xs, ys = b.ys, w = b.w, h = b.h;
    growScratch(w, h);
    // What an earlier, larger box left in the scratch would show at this box's offset.
    if (scratchUsedW > w) {
        XFillRectangle(display, maskPixmap, maskGC, w, 0, static_cast<unsigned>(scratchUsedW - w),
                       static_cast<unsigned>(scratchUsedH));
    }
    if (scratchUsedH > h) {
        XFillRectangle(display, maskPixmap, maskGC, 0, h, static_cast<unsigned>(w),
                       static_cast<unsigned>(scratchUsedH - h));
    }
    XPutImage(display, maskPixmap, maskGC, image, xs, ys, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    scratchUsedW = w;
    scratchUsedH = h;
    XShapeCombineMask(display, window, ShapeBounding, xs, ys, maskPixmap, ShapeSet);
}

void unloadMask() {
    followFree();
    unloadValues();
    if (image != nullptr) {
        std::free(image->data);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
    }
    if (maskGC != nullptr) {
        XFreeGC(display, maskGC);
        maskGC = nullptr;
        XFreePixmap(display, maskPixmap);
        maskPixmap = 0;
    }
}
