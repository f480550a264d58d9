// How the alpha path gets a frame's levels to the server. The drawn box of the value canvas
// (one byte a pixel, a level of 0 to 255) must end up in the ARGB window as the colour
// premultiplied by each level, round(channel * level / 255) in each channel. The levels go
// into a depth-8 pixmap (an A8 picture) and XRender composites a solid picture of the colour
// through it into the window (PictOpSrc over the box): the server premultiplies. Every
// compositing manager needs RENDER, so the ARGB overlay, made only under one, always has it.
//
// The levels reach the pixmap through a shared memory segment (MIT-SHM) on a connection
// through a local socket whose server can attach it, and through an image request otherwise
// (a remote display, a server without MIT-SHM or in another IPC namespace). A segment grows
// with the boxes, in steps, up to 1 MiB (a larger box goes in bands of it); it is marked for
// removal as soon as both sides have attached it, so nothing is left behind when the program
// is killed.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// Whether `dpy` offers what the upload needs: RENDER 0.10 (solid pictures) with an A8 format.
// Without it the overlay is the shaped one.
bool uploadPossible(Display* dpy);

// Sets up the upload into `win`, a 32-bit window of `visual`, for `color` (0xRRGGBB), through a
// shared segment where one can be shared, else through image requests. False when the display
// lacks what uploadPossible asks for or the visual has no picture format. Beyond the
// extensions' first queries, it waits for the server only to learn whether it attached a
// shared segment.
bool uploadStart(Display* dpy, Window win, Visual* visual, uint32_t color);

// Whether the levels go up through a shared segment since the last uploadStart.
bool uploadShared();

// A rectangle of the canvas and the window: corner, width and height.
struct UploadRect {
    int32_t x, y, w, h;
};

// Uploads each of the `n` rectangles of `levels` (`stride` bytes a row) to the same place in
// the window, in order; each must lie within the canvas and the window. Does not flush. With
// a shared segment the pieces go up one after another through it, and it is written only
// once the server has read what was put from it before: known from the completion event the
// last put of a frame asks for (whoever drains the connection's events takes it; the events
// carry nothing else), else waited for with a round trip, as between the bands of a piece
// larger than the segment. So a frame of many small pieces waits at most once. A segment
// that grows waits once for the server to attach it.
void uploadRects(const unsigned char* levels, int32_t stride, const UploadRect* rects, int n);

// Releases what uploadStart made; safe to call twice, or without uploadStart. With
// `windowGone` (another client destroyed the window) nothing that the server freed with the
// window is freed again.
void uploadStop(bool windowGone);
