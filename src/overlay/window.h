// The overlay: one screen-sized, override-redirect, click-through window whose bounding
// shape is the drawn mask, and the mask resources behind it.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

extern Display* display;   // the main connection
extern Window window;      // the overlay window
extern Pixmap maskPixmap;  // depth-1 scratch, as large as the largest box drawn yet
extern GC maskGC;          // its context; non-null exactly while the mask resources exist
extern XImage* image;      // the client-side mask canvas

// Shared with frame presentation.
extern int windowMapped;                 // 1 while the overlay shows (see windowMap)
extern int hasRenderedVisualRevision;    // 1 once a frame was rendered since windowReset
extern uint64_t renderedVisualRevision;  // revision of the history rendered last

// Allocates the mask image's pixel buffer (calloc semantics: zero-filled, null on failure).
// Tests replace it to reach the failure path; the buffer is released with free.
extern void* (*windowImageAlloc)(size_t count, size_t size);

// Creates the window and its mask resources with empty shapes, and stamps `frameTimer`. It is
// left unmapped, or, when a compositing manager owns the screen, mapped for good (windowMap).
// False when windowReset fails.
bool windowSetup();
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
// Releases the mask resources that exist. Safe to call twice.
void unloadMask();
