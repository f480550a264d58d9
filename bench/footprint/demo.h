// `demo`: a picture of wispel's trail while the pointer moves, taken on a private Xvfb over a
// plain dark desktop, with the cursor drawn in, cropped to the trail and written as PNG.
#pragma once

#include "options.h"

// Moves the pointer along a figure-eight at `o.speed`, stops, and writes the screen of the
// last frame to `o.out`; prints the picture's size. Returns the exit status (0); failures
// exit through `fail`.
int runDemo(const Options& o);
