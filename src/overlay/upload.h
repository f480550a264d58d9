// How the alpha path gets a frame's levels to the server. The drawn box of the value canvas
// (one byte a pixel, a level of 0 to 255) must end up in the ARGB window as the colour
// premultiplied by each level, round(channel * level / 255) in each channel. Four ways do it:
//
// - RenderShm: the box's levels, one byte a pixel, are copied into a shared memory segment
//   (MIT-SHM), the server puts them from there into a depth-8 pixmap (an A8 picture) and
//   XRender composites a solid picture of the colour through it into the window (PictOpSrc
//   over the box): the server premultiplies. Needs RENDER 0.10 and MIT-SHM on a local
//   connection.
// - Render: the same, the levels sent in an image request instead of through the segment.
// - Shm: the client turns the levels into ARGB pixels in the shared segment and the server
//   copies them into the window from there.
// - Plain: the client turns them into ARGB pixels in bands of about 64k pixels and sends each
//   band in an image request; works on every server.
//
// A shared segment grows with the boxes, in steps, up to 1 MiB (a larger box goes in bands of
// it); it is marked for removal as soon as both sides have attached it, so nothing is left
// behind when the program is killed.
//
// uploadStart takes the preferred method when the display offers it, else the first offered
// of the others in the order of UploadMethod (cheapest first, as bench/upload_bench measures
// them); Plain is always offered.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// In order of cost, cheapest first: the order the fallback follows.
enum class UploadMethod { RenderShm, Render, Shm, Plain };

// The method tried first. Tests and the benchmark set it before uploadStart.
extern UploadMethod uploadPreferred;
// The method in use since the last uploadStart.
extern UploadMethod uploadMethod;

// Whether `dpy` offers what `m` needs (RENDER 0.10 with an A8 format for the Render ones,
// MIT-SHM on a connection through a local socket for the Shm ones; RenderShm needs both).
// Tests replace it to take an extension away.
extern bool (*uploadOffered)(Display* dpy, UploadMethod m);

// "render-shm", "render", "shm" or "plain".
const char* uploadMethodName(UploadMethod m);

// Sets up the upload into `win`, a 32-bit window of `visual`, for `color` (0xRRGGBB), choosing
// the method as said above; a method whose set-up fails on the server (a segment the server
// cannot attach) gives way to the next. False only when memory for the plain method's band
// cannot be allocated. Beyond the extensions' first queries, it waits for the server only to
// learn whether it attached a shared segment.
bool uploadStart(Display* dpy, Window win, Visual* visual, uint32_t color);

// A rectangle of the canvas and the window: corner, width and height.
struct UploadRect {
    int32_t x, y, w, h;
};

// Uploads each of the `n` rectangles of `levels` (`stride` bytes a row) to the same place in
// the window, in order; each must lie within the canvas and the window. Does not flush. With
// a shared segment the pieces go up one after another through it, so a frame of many small
// pieces waits at most once, as below.
void uploadRects(const unsigned char* levels, int32_t stride, const UploadRect* rects, int n);

// Uploads the box [xs, xs + w) x [ys, ys + h) of `levels` (`stride` bytes a row) to the same
// place in the window. The box must lie within the canvas and the window. Does not flush. A
// shared segment is written only once the server has read what was put from it before: known
// from the completion event the last put asked for (whoever drains the connection's events
// takes it; the events carry nothing else), else waited for with a round trip, as between
// the bands of one box. A segment that grows waits once for the server to attach it.
void uploadBox(const unsigned char* levels, int32_t stride, int32_t xs, int32_t ys, int32_t w,
               int32_t h);

// Releases what uploadStart made; safe to call twice, or without uploadStart. With
// `windowGone` (another client destroyed the window) nothing that the server freed with the
// window is freed again.
void uploadStop(bool windowGone);
