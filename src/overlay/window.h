// The overlay: one screen-sized, override-redirect, click-through window, and the canvas
// resources behind it. Where nothing can blend, its bounding shape is the drawn mask (the
// 1-bit path); where a compositing manager runs and the screen has a 32-bit TrueColor visual,
// it is an ARGB window whose pixels carry the trail's levels as alpha over the colour (the
// alpha path), its bounding shape the drawn box.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

extern Display* display;   // the main connection
extern Window window;      // the overlay window
extern Pixmap maskPixmap;  // depth-1 scratch, as large as the largest box drawn yet
extern GC maskGC;          // its context; non-null exactly while the mask resources exist
extern XImage* image;      // the client-side mask canvas; in the alpha path it gives the size
extern int windowAlpha;    // 1 while the overlay is the ARGB window of the alpha path
// The value canvas of the alpha path (image->width bytes a row), null in the 1-bit path.
extern unsigned char* windowValues;

// Shared with frame presentation.
extern int windowMapped;                 // 1 while the overlay shows (see windowMap)
extern int hasRenderedVisualRevision;    // 1 once a frame was rendered since windowReset
extern uint64_t renderedVisualRevision;  // revision of the history rendered last

// Allocates the mask image's pixel buffer (calloc semantics: zero-filled, null on failure).
// Tests replace it to reach the failure path; the buffer is released with free.
extern void* (*windowImageAlloc)(size_t count, size_t size);

// Whether the overlay should be the ARGB window: the screen offers blending (a compositing
// manager owns _NET_WM_CM_S<screen> and the screen has a 32-bit TrueColor visual), the
// manager has held its selection for windowCompositorSettleMs, and --no-alpha was not given.
bool windowWantsAlpha();

// A compositing manager takes its selection before it redirects the windows (picom on Xvfb:
// 0.1 to 0.25 s before its first picture), and until it does, an ARGB window shows its
// premultiplied pixels as they are, unblended over black. So the alpha path waits this long
// after an owner is first seen (also one found at start-up, which may have started just
// before); the dithered overlay, right with or without a compositor, shows the trail
// meanwhile. Tests set 0.
extern double windowCompositorSettleMs;

// The compositing manager's selection changed hands (or may have, unwatched): whoever owns it
// now settles anew, even one whose selection window has the id of the last owner's.
void windowForgetCompositor();

// Whether the overlay should now move to the alpha path: it is in the dithered one while a
// compositing manager that blends has settled (as last seen; no request is made). The caller
// rebuilds between strokes, while the overlay is hidden.
bool windowAlphaDue();

// Whether the overlay as it is fits the compositing manager as it is now: the path
// windowWantsAlpha chooses, and mapped for good exactly while a compositing manager runs.
bool windowFitsDesktop();

// Creates the window, in the path windowWantsAlpha chooses, and its canvas resources, with
// empty shapes, and stamps `frameTimer`. It is left unmapped, or, when a compositing manager
// owns the screen, mapped for good (windowMap). False when windowReset fails.
bool windowSetup();
// Destroys the overlay and sets it up anew (windowSetup), so it follows a compositing manager
// that started or stopped. False when that fails, as windowSetup.
bool windowRebuild();
// Selects (or drops) the notifications of a change of the compositing manager's selection
// owner on the root window. False when XFIXES is missing (nothing is then followed).
bool windowWatchCompositor(bool on);
// Whether `ev` tells that the compositing manager's selection changed hands.
bool windowIsCompositorChange(const XEvent& ev);
// Rebuilds the mask resources at the size in `screen`; the window is hidden and empty.
// When the pixel buffer cannot be allocated it reports "Error [windowReset]: failed to
// allocate image data" and returns false; the caller ends the program (unloadMask releases
// what was made).
bool windowReset();
// Show and hide the overlay, keeping `windowMapped` in step: map it (raised, unless
// windowRaise declines) and unmap it, or, under a compositing manager (which would fade every
// map in and every unmap out), raise it and empty its bounding shape while it stays mapped.
// The root window's substructure events are selected exactly while it shows. Each does
// nothing when the overlay already is so.
void windowMap();
void windowUnmap();
// Raises the overlay to the top, unless a screen locker (another client's override-redirect
// window covering the screen) is on top: the trail never shows over it. True when raised.
bool windowRaise();
// Takes the trail off the screen at once (a pause): unmapped with an empty shape; the next
// frame is rendered whatever the history's revision.
void windowBlank();
// Another client destroyed the overlay: forgets it and its mask resources and sets up a new
// one (windowSetup). False when that fails, as windowSetup.
bool windowRecreate();
// Makes the bounding shape exactly the image's set bits within the current dirty box
// (clipped to the image), uploaded into the scratch and set at the box's offset in one
// request, so the server's cost follows the box, not the screen. An empty box gives an
// empty shape. Does not flush.
void flushMask();
// The alpha path's counterpart of flushMask, for a mapped overlay: sets the bounding shape to
// the dirty box (clipped to the canvas) and uploads the box's levels as premultiplied ARGB of
// the colour (overlay/upload.h), so every pixel inside the shape is this frame's. An empty box
// gives an empty shape. Does not flush.
void flushValues();
// Empties the bounding shape.
void windowEmptyShape();
// Releases the canvas resources that exist. Safe to call twice.
void unloadMask();
