// The overlay: one screen-sized, override-redirect, click-through window, and the canvas
// resources behind it. Where nothing can blend, its bounding shape is the drawn mask (the
// 1-bit path, the shaped overlay); where a settled compositing manager runs and the screen
// has a 32-bit TrueColor visual (overlay/compositor.h), it is an ARGB window whose pixels
// carry the trail's levels as alpha over the colour (the alpha path), or with --no-alpha the
// dithered mask as alpha 0 or 255. The ARGB window's pixels are right everywhere at every
// moment; its bounding shape is only a hint to the manager of where to look.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

extern Display* display;  // the main connection
extern Window window;     // the overlay window
extern XImage* image;     // the client-side mask canvas, drawn into unless levels are
extern int windowAlpha;   // 1 while the overlay is the ARGB window
// The value canvas of the ARGB window (image->width bytes a row), null in the shaped one.
extern unsigned char* windowValues;

// Shared with frame presentation.
extern int windowMapped;                 // 1 while the overlay shows (see windowMap)
extern int hasRenderedVisualRevision;    // 1 once a frame was rendered since windowReset
extern uint64_t renderedVisualRevision;  // revision of the history rendered last

// Allocates the mask image's pixel buffer (calloc semantics: zero-filled, null on failure).
// Tests replace it to reach the failure path; the buffer is released with free.
extern void* (*windowImageAlloc)(size_t count, size_t size);

// Whether the overlay as it is fits the compositing manager as it is now: the kind
// compositorWantsArgb chooses, and for the ARGB kind mapped (not taken off by windowBlank).
bool windowFitsDesktop();

// Creates the window, in the kind compositorWantsArgb chooses, and its canvas resources, and
// stamps `frameTimer`. The shaped overlay is left unmapped with empty shapes. The ARGB overlay
// is mapped for good (a compositing manager would fade every map in and every unmap out),
// every pixel transparent, its bounding shape the whole window (see flushValues). The input
// shape is always empty. False when windowReset fails.
bool windowSetup();
// Destroys the overlay and sets it up anew (windowSetup), so it follows a compositing manager
// that started or stopped. False when that fails, as windowSetup.
bool windowRebuild();
// Rebuilds the mask resources at the size in `screen`; the window is hidden and empty (the
// ARGB overlay, once mapped, transparent everywhere: a resized window holds what lay below).
// When the pixel buffer cannot be allocated it reports "Error [windowReset]: failed to
// allocate image data" (and when the ARGB overlay's upload cannot be set up, which the choice
// of kind rules out, "the server cannot composite the overlay's levels") and returns false;
// the caller ends the program (unloadMask releases what was made).
bool windowReset();
// Show and hide the overlay, keeping `windowMapped` in step: map it (raised, unless
// windowRaise declines) and unmap it, or, the ARGB overlay, raise it while it stays mapped
// (its frames see to its pixels). Each does nothing when the overlay already is so.
void windowMap();
void windowUnmap();
// Selects the root window's substructure events exactly while the overlay or the window of
// the marks that follow the pointer (overlay/follow.h) shows, so that another window coming
// up raises them, and nothing wakes the program otherwise. No request when that is so already.
void windowSelectRoot();
// Raises the overlay to the top, and the window of the marks that follow the pointer above it,
// unless a screen locker (another client's override-redirect window covering the screen) is on
// top: nothing of wispel's shows over it. True when raised.
bool windowRaise();
// Gives `w` what every window of wispel's carries: name, class, client machine and pid, the
// type of a drag's icon, no shadow and no unredirection asked of a compositor, an invisible
// cursor, override-redirect, no device events passed on to the root, and KeyPress and
// StructureNotify selected (a destroy by another client is seen).
void windowDress(Window w);
// Takes the trail off the screen at once (a pause), the marks that follow the pointer with it
// (followHide): unmapped with an empty shape, or the
// ARGB overlay made transparent and unmapped (windowFitsDesktop then says it no longer fits,
// so the resume makes it anew); the next frame is rendered whatever the
// history's revision.
void windowBlank();
// Another client destroyed the overlay: forgets it and its mask resources and sets up a new
// one (windowSetup). False when that fails, as windowSetup.
bool windowRecreate();
// Makes the bounding shape exactly the image's set bits within the current dirty box
// (clipped to the image), uploaded into the scratch and set at the box's offset in one
// request, so the server's cost follows the box, not the screen. An empty box gives an
// empty shape. Does not flush.
void flushMask();
// The ARGB overlay's counterpart of flushMask, for every frame, shown or not: uploads the
// tiles of the canvas that hold a level now or held one at the last frame (overlay/tiles.h)
// as premultiplied ARGB of the colour (overlay/upload.h), so what the last frame drew and
// this one did not becomes transparent, and every pixel outside the trail stays so: a
// compositing manager may draw any part of the window. The bounding shape stays the whole
// window (two rectangles) and is not touched. Does not flush.
void flushValues();
// Releases the canvas resources that exist, and the window of the marks that follow the pointer
// (followFree). Safe to call twice.
void unloadMask();
