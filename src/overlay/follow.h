// The marks that follow the pointer (the held ring, its fade and the halo) where no compositing
// manager blends: a small shaped override-redirect window of their own, moved with the pointer
// by one configure request a frame, above the shaped overlay. A screen-sized overlay whose shape
// were set to a 60 % ring every frame would cost the server several times what moving a small
// window costs. Its bounding shape is the marks in their solid look (RingsMarks::FollowingSolid)
// and is set only when that look changes (a held ring appearing or fading); its input shape is
// empty; it carries the overlay's name, type and properties (windowDress). Made when first
// needed, sized from the click radius and widths in use (ringsFollowingReach, scaled as the
// frame draws), made anew when they change. Main thread, main connection, like the overlay.
#pragma once

#include <X11/Xlib.h>

#include "common/args.h"
#include "common/point.h"

// The window, 0 while there is none.
extern Window followWindow;

// Shows the marks as the rings are at nowMs (the global `rings`), drawn with the options `a`
// (the frame's, scaled), around `at`:
// the window made when there is none, its shape set when the look differs from the last one
// set, moved there, and mapped and raised above the overlay (windowRaise) when it was hidden.
// Hidden instead when no mark shows. Does not flush; true when it sent a request.
bool followShow(const Args* a, Point at, double nowMs);

// Takes the window off the screen (a hidden cursor, the pointer off this screen, a pause, the
// overlay becoming the ARGB kind). Nothing when it is hidden; true when it sent a request.
bool followHide();

// Whether the window shows now.
bool followShown();

// Whether `w` is this window (0 never is).
bool followIs(Window w);

// Puts the window on top of its siblings; nothing when there is none. windowRaise calls it
// right after raising the overlay, so the two go up together with this one on top.
void followRaise();

// Destroys the window and what goes with it. Safe to call twice.
void followFree();

// Another client destroyed the window: forgets it and frees what the server did not free with
// it; the next followShow makes it anew.
void followForget();
