// The pointer history: a ring of recent samples, a revision counter and the history lock.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>

#include <cstdint>

#include "pointer/point.h"

struct MousePoint {
    int32_t x;  // root-window pixels, as the pointer query reports them
    int32_t y;
    float fx;        // x as float
    float fy;        // y as float
    uint32_t mask;   // modifier and button mask of the query
    float distance;  // distance from the sample before this one; 0 for a first sample
};

struct MouseState {
    Display* display;    // connection the samples are taken on; not owned
    Window root;         // root window the pointer is queried against
    uint32_t capacity;   // ring slots, fixed at creation
    MousePoint* points;  // ring storage, owned
    MousePoint* latest;  // newest sample, or null before the first
    uint32_t head;       // slot of the newest sample; capacity - 1 while empty
    uint32_t count;      // valid samples, 0..capacity
    int32_t smoothFactor;
    bool cursorHidden;     // the last cursor check found the cursor transparent
    uint32_t updateTicks;  // pointer queries made; every tenth is preceded by a cursor check
    uint32_t stillCount;   // consecutive samples at the newest position, up to capacity
    uint64_t revision;     // grows with every update that may change the picture
    bool onScreen;         // the last query found the pointer on this screen
};

// The process's one history; set once at start-up.
extern MouseState* mouse;
// True exactly while a sampling thread may change `mouse`; `mouseMutex` then guards it.
extern bool mouseThreaded;
extern pthread_mutex_t mouseMutex;

// Ring slots for a history count and smoothing factor (at least 2).
uint32_t mouseCapacity(int32_t historyCount, int32_t smoothFactor);

// Creates a history on `display` and takes its first sample. The caller owns the result.
MouseState* mouseInit(Display* display, Window root, int32_t historyCount, int32_t smoothFactor);

// Creates a history without taking a sample.
MouseState* mouseCreate(Display* display, Window root, int32_t historyCount, int32_t smoothFactor);

// Takes one sample into `m`. Takes no lock itself.
void mouseUpdate(MouseState* m);

// A private copy of `mouse` consistent with one instant; takes the lock itself.
MouseState* mouseClone();

// Releases the ring, then the record; never closes the display.
void mouseFree(MouseState* m);

// Lock and unlock `mouseMutex` while `mouseThreaded` is set; otherwise nothing.
void mouseThreadUse();
void mouseThreadRelease();

// The cursor-image rule: fewer than 4 pixels is hidden; otherwise visible as soon as one
// of the floor(n/4) groups of four pixels holds a non-zero value.
bool mouseCursorImageHidden(int width, int height, const unsigned long* pixels);
