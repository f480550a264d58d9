// The overlay's two kinds behind one record of operations: the shaped overlay (a window of the
// default visual whose bounding shape is the drawn mask, mapped only while it shows) and the
// ARGB overlay (a 32-bit window whose pixels carry the trail's levels as alpha, mapped for good
// under a compositing manager). window.cpp picks the kind when it builds the window and keeps
// what both share: the mask image, the window's name, type and attributes, the raise and the
// root's substructure while it shows. Which kind fits the desktop, and the switch from one to the
// other, are window.cpp's too, never a kind's.
//
// Every operation runs on the main thread, on the main connection `display`, on `window`.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "common/args.h"
#include "common/point.h"
#include "raster/canvas.h"

struct OverlayKind {
    // Whether the kind's pixels show wrong the moment a compositing manager stops (the ARGB
    // overlay's premultiplied pixels, unblended), so that a frame's wait ends on that news
    // rather than at its end. The shaped overlay shows right with or without a manager: its
    // wait while the pointer moves need not read the main connection, where the moves of the
    // marks' own window come back as the root's ConfigureNotify once a frame.
    bool needsManagerNewsAtOnce;
    // Creates the window on `root` at the screen's size, of the kind's visual (with what the
    // window needs beside it, such as a colormap), unmapped. 0 when it cannot.
    Window (*make)(Window root);
    // After the mask image was made anew at w x h and the window sized to it: releases the last
    // canvas resources of the kind, makes them for w x h and empties the window (nothing of it
    // shows, its input shape empty). False after an error line; `free` then releases what was
    // made.
    bool (*resize)(int32_t w, int32_t h);
    // Hands over a frame that drew something within `area`: the window shows what the canvas
    // holds, raised (windowRaise) and counted in `windowMapped`. Does not flush.
    void (*show)();
    // Hands over a frame that drew nothing: what the last frame showed goes, and the window
    // counts as hidden. Does not flush.
    void (*hide)();
    // Raises what the kind shows to the top of the stack (windowRaise has checked that no
    // screen locker is on top).
    void (*raise)();
    // Takes the window off the screen at once, shown or not, with no frame (a resize, a
    // rebuild). Does not flush.
    void (*off)();
    // A pause: off the screen at once, its pixels or shape emptied. False when the window can
    // not show again as it is, so that the resume makes it anew.
    bool (*blank)();
    // Releases what `make` and `resize` made beside the window; with `windowGone` (another client
    // destroyed the window) nothing the server freed with it is freed again. Safe to call twice.
    void (*free)(bool windowGone);
    // The value canvas a frame draws levels into (image->width bytes a row), or null: the frame
    // draws the mask `image`.
    unsigned char* (*levels)();
    // Shows the marks that follow the pointer (the held ring, its fade and the halo) around `at`
    // as the rings are at nowMs, drawn with the frame's options `a`, after its other rings: the
    // ARGB kind draws them into the frame's canvas `ctx` with the others, blended; the shaped kind
    // shows them solid in a small window of their own, moved with the pointer (overlay/follow.h),
    // since a 60 % ring dithered into the screen-sized shape costs the server several times that.
    // True when a request was sent, which the frame's flush must carry.
    bool (*follow)(const Args* a, RenderContext* ctx, Point at, double nowMs);
    // Takes those marks off the screen (a hidden cursor, the pointer off this screen). True
    // when a request was sent.
    bool (*unfollow)();
};

extern const OverlayKind kOverlayShaped;
extern const OverlayKind kOverlayArgb;

// What window.cpp offers the kinds.
// The overlay counts as shown: raised (unless a screen locker is on top) and the root's
// substructure selected, so another window coming up raises it again. Nothing when it already
// is. The kind maps the window itself where it must.
void windowMarkShown();
// The overlay counts as hidden: the root's substructure is no longer selected. Nothing when it
// already is.
void windowMarkHidden();
// Reports "Error [windowReset]: failed to allocate image data"; false.
bool windowAllocationFailed();
// Sets the window's `which` shape (ShapeBounding, ShapeInput) to nothing.
void windowClearShape(int which);

// The shaped kind's frame: the bounding shape becomes exactly the image's set bits within the
// current dirty box (clipped to the image), uploaded into a scratch pixmap and set at the box's
// offset in one request, so the server's cost follows the box, not the screen. An empty box
// gives an empty shape. Does not flush.
void flushMask();
// The ARGB kind's frame, shown or not: uploads the tiles of the value canvas that hold a level
// now or held one at the last frame (overlay/tiles.h) as premultiplied ARGB of the colour
// (overlay/upload.h), so what the last frame drew and this one did not becomes transparent,
// and every pixel outside the trail stays so: a compositing manager may draw any part of the
// window. The bounding shape stays the whole window (two rectangles) and is not touched. Does
// not flush.
void flushValues();
