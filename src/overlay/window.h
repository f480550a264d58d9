// The overlay: one screen-sized, override-redirect, click-through window, and the canvas
// resources behind it, in one of two kinds (overlay/kind.h): where nothing can blend, the shaped
// overlay, whose bounding shape is the drawn mask; where a settled compositing manager runs and
// the screen has a 32-bit TrueColor visual (overlay/compositor.h), the ARGB overlay, whose pixels
// carry the trail's levels as alpha over the colour. This module picks the kind when it builds
// the window, and builds it anew in the other kind when the desktop asks for it.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

#include "overlay/kind.h"

extern Display* display;  // the main connection
extern Window window;     // the overlay window
extern XImage* image;     // the client-side mask canvas, drawn into unless levels are
extern int windowAlpha;   // 1 while the overlay is the ARGB window
// The kind of the overlay as it is: kOverlayShaped, or kOverlayArgb while windowAlpha is 1.
extern const OverlayKind* windowKind;
// The value canvas of the ARGB window (image->width bytes a row), null in the shaped one.
extern unsigned char* windowValues;

// Shared with frame presentation.
extern int windowMapped;                 // 1 while the overlay shows (windowMarkShown)
extern int hasRenderedVisualRevision;    // 1 once a frame was rendered since windowReset
extern uint64_t renderedVisualRevision;  // revision of the history rendered last

// Allocates the mask image's pixel buffer (calloc semantics: zero-filled, null on failure).
// Tests replace it to reach the failure path; the buffer is released with free.
extern void* (*windowImageAlloc)(size_t count, size_t size);

// Whether the overlay as it is fits the compositing manager as it is now: the kind
// compositorWantsArgb chooses, and not in need of being made anew after windowBlank.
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
// Raises the overlay to the top, as its kind raises it (the shaped kind with the window of the
// marks that follow the pointer above it), unless a screen locker (another client's
// override-redirect window covering the screen) is on top: nothing of wispel's shows over it.
// True when raised.
bool windowRaise();
// Selects the root window's substructure events exactly while the overlay (`windowMapped`) or
// the window of the marks that follow the pointer (overlay/follow.h) shows, so that another
// window coming up raises them, and nothing wakes the program otherwise. No request when that
// is so already. The root's event mask is set here and nowhere else.
void windowSelectRoot();
// Gives `w` what every window of wispel's carries: name, class, client machine and pid, the
// type of a drag's icon, no shadow and no unredirection asked of a compositor, an invisible
// cursor, override-redirect, no device events passed on to the root, and KeyPress and
// StructureNotify selected (a destroy by another client is seen).
void windowDress(Window w);
// Takes the trail off the screen at once (a pause), as the kind blanks it: unmapped with an
// empty shape, or the ARGB overlay made transparent and unmapped (windowFitsDesktop then says
// it no longer fits, so the resume makes it anew); the next frame is rendered whatever the
// history's revision.
void windowBlank();
// Another client destroyed the overlay: forgets it and its mask resources and sets up a new
// one (windowSetup). False when that fails, as windowSetup.
bool windowRecreate();
// Frees a client-side image and its pixel buffer (allocated with calloc, released with free)
// and nulls it; nothing when it is null.
void windowImageFree(XImage** img);
// Releases the canvas resources that exist. Safe to call twice.
void unloadMask();
