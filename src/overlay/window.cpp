#include "overlay/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <cstdlib>

#include "common/clock.h"
#include "common/report.h"
#include "overlay/compositor.h"
#include "overlay/follow.h"
#include "raster/canvas.h"
#include "screen/screen.h"

Display* display = nullptr;
Window window = 0;
XImage* image = nullptr;
int windowAlpha = 0;
const OverlayKind* windowKind = &kOverlayShaped;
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

// Creates the image record and its zeroed pixel buffer. On failure a record without a buffer
// may be left in `image`; unloadMask releases it.
bool createImage(unsigned width, unsigned height) {
    const int s = DefaultScreen(display);
    image = XCreateImage(display, DefaultVisual(display, s), 1, ZPixmap, 0, nullptr, width, height,
                         32, 0);
    if (image == nullptr || image->height <= 0 || image->bytes_per_line <= 0) {
        return windowAllocationFailed();
    }
    // The rasterizer addresses bit x & 7 of byte x / 8. Saying so in the image lets Xlib
    // reorder the bits on upload for a server whose bitmaps are most-significant-bit first.
    image->byte_order = LSBFirst;
    image->bitmap_bit_order = LSBFirst;
    // The allocator multiplies with an overflow check, so no product is formed here.
    void* data = windowImageAlloc(static_cast<size_t>(image->height),
                                  static_cast<size_t>(image->bytes_per_line));
    if (data == nullptr) {
        return windowAllocationFailed();
    }
    image->data = static_cast<char*>(data);
    return true;
}

void freeImage() {
    windowImageFree(&image);
}

// Set by a blank that the window cannot show again after: the resume makes it anew.
bool needsRemaking = false;

// Whether the root's substructure is selected (windowSelectRoot).
bool rootSelected = false;

const OverlayKind* kindThatFits() {
    XVisualInfo vi{};
    return compositorWantsArgb() && compositorArgbVisual(&vi) ? &kOverlayArgb : &kOverlayShaped;
}

}  // namespace

void windowImageFree(XImage** img) {
    if (*img != nullptr) {
        std::free((*img)->data);
        (*img)->data = nullptr;
        XDestroyImage(*img);
        *img = nullptr;
    }
}

void* (*windowImageAlloc)(size_t count, size_t size) = callocImage;

bool windowFitsDesktop() {
    return kindThatFits() == windowKind && !needsRemaking;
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
    needsRemaking = false;
    windowKind = kindThatFits();
    windowAlpha = windowKind == &kOverlayArgb ? 1 : 0;
    window = windowKind->make(root);
    windowDress(window);

    if (!windowReset()) {
        return false;
    }
    frameTimer = getCurrentTimeMsDouble();
    XFlush(display);
    return true;
}

bool windowReset() {
    hasRenderedVisualRevision = 0;
    windowKind->off();
    freeImage();
    if (!createImage(static_cast<unsigned>(screen.width), static_cast<unsigned>(screen.height))) {
        return false;
    }
    XResizeWindow(display, window, static_cast<unsigned>(image->width),
                  static_cast<unsigned>(image->height));
    XMoveWindow(display, window, 0, 0);
    if (!windowKind->resize(image->width, image->height)) {
        return false;
    }
    XFlush(display);
    areaReset(image->width, image->height);
    return true;
}

bool windowAllocationFailed() {
    reportError("windowReset", "failed to allocate image data");
    return false;
}

void windowMarkShown() {
    if (windowMapped == 1) {
        return;
    }
    windowRaise();
    windowMapped = 1;
    windowSelectRoot();
}

void windowMarkHidden() {
    if (windowMapped == 0) {
        return;
    }
    windowMapped = 0;
    windowSelectRoot();
}

// While wispel shows something, the root's substructure tells when another window comes up and
// wispel's must be raised; while it does not, those events would only wake the program.
void windowSelectRoot() {
    const bool wanted = windowMapped == 1 || followShown();
    if (wanted != rootSelected) {
        XSelectInput(display, RootWindow(display, screen.screenNumber),
                     wanted ? SubstructureNotifyMask : NoEventMask);
        rootSelected = wanted;
    }
}

void windowClearShape(int which) {
    XShapeCombineRectangles(display, window, which, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

bool windowRaise() {
    if (lockerOnTop()) {
        return false;
    }
    windowKind->raise();
    return true;
}

void windowBlank() {
    needsRemaking = !windowKind->blank();
    hasRenderedVisualRevision = 0;
}

bool windowRecreate() {
    window = 0;
    windowMapped = 0;
    unloadMask();
    windowSelectRoot();
    return windowSetup();
}

bool windowRebuild() {
    windowKind->off();
    unloadMask();
    XDestroyWindow(display, window);
    window = 0;
    return windowSetup();
}

void unloadMask() {
    freeImage();
    // windowRecreate forgets a window another client destroyed before it unloads.
    windowKind->free(window == 0);
}
