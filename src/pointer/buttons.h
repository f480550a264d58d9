// Presses and releases of the pointer's buttons 1 to 3, as the sampling side reads them (raw
// button events, which carry the device's own button numbers), handed to the frame loop with
// where the pointer was. Recorded and taken under the history lock where one is needed.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "common/point.h"

// One press or release of a logical button (after the pointer mapping).
struct MouseButtonEvent {
    bool press;
    int32_t button;  // 1 to 3
    Point at;        // root position; meaningful only when `onScreen`
    bool onScreen;
    double timeMs;
};

// Events kept until the frame loop takes them; more in one frame are dropped (a frame never
// sees that many presses by hand).
constexpr int32_t kMouseButtonQueue = 32;

// Reads the pointer mapping of `display` (physical to logical buttons); again whenever a
// MappingNotify for the pointer comes. Until then buttons map to themselves.
void mouseButtonsReadMapping(Display* display);

// The logical button a device's button `physical` acts as; 0 when it maps to none.
int32_t mouseButtonsLogical(int32_t physical);

// Records a press or release of the logical `button` at `at` (ignored unless 1 to 3). True
// when recorded: the frame loop should be woken for it (a press starts a ring, a release ends
// a held one, which at rest no frame would otherwise see).
bool mouseButtonsRecord(bool press, int32_t button, Point at, bool onScreen, double timeMs);

// A query's button mask (Button1Mask...): a hold whose buttons the mask shows up is ended
// as by their release, so a release that never came cannot keep a hold for ever. True when
// it ended one.
bool mouseButtonsSeeMask(uint32_t mask, double timeMs);

// Takes the recorded events, oldest first, up to `max`; returns how many. `anyHeld` tells
// whether a button 1 to 3 is down after them.
int32_t mouseButtonsTake(MouseButtonEvent* out, int32_t max, bool* anyHeld);

// Forgets the recorded events and the buttons held (a pause, a hidden cursor).
void mouseButtonsClear();
