// The pointer history: a ring of recent samples, a revision counter and the history lock.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <pthread.h>

#include <cstdint>

#include "pointer/point.h"

// One pointer query's outcome as the ring takes it.
struct MouseQuery {
    bool onScreen;  // false when the pointer is on another screen or the query failed
    int32_t x;
    int32_t y;
    uint32_t mask;
};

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
    bool cursorHidden;    // the last cursor check found the cursor transparent
    uint32_t inputs;      // inputs taken (mouseTakeInput): a frame sees whether one came
    uint32_t stillCount;  // consecutive samples at the newest position, up to capacity
    uint64_t revision;    // grows with every update that may change the picture
    uint64_t appended;    // samples appended to the ring so far
    bool onScreen;        // the last query found the pointer on this screen
    // The history's clock: positions come as inputs (what motion carries, or a query), and
    // the ring takes a sample every `tickPeriodMs`, each the position of the last input before
    // it. Ticks are recorded late, in bulk (mouseTicksInput, mouseTicksCatchUp); none is due
    // once the ring holds nothing but the resting position.
    bool ticking;         // ticks are due: no rest since the last input
    double tickPeriodMs;  // mouseSamplingPeriodMs of the sampling rate (--mouse-refresh-rate)
    double nextTickMs;    // when the next unrecorded tick falls, while ticking
    MouseQuery position;  // what a query would find now: the last input
};

// The process's one history; set once at start-up.
extern MouseState* mouse;
// True exactly while a sampling thread may change `mouse`; `mouseMutex` then guards it.
extern bool mouseThreaded;
extern pthread_mutex_t mouseMutex;

// Every rendered frame copies the whole ring, so its size is bounded whatever the options ask.
inline constexpr uint32_t kMouseMaxCapacity = 100000;

// The ring size the options ask for: max(count, 2) x (factor + 1 when factor >= 0, else 1),
// computed without overflow.
int64_t mouseCapacityRequested(int32_t historyCount, int32_t smoothFactor);

// Ring slots for a history count and smoothing factor: the requested size, at least 2 and
// at most kMouseMaxCapacity.
uint32_t mouseCapacity(int32_t historyCount, int32_t smoothFactor);

// Milliseconds between two ticks at `rate` samples per second, truncated to a whole rate. A
// rate of 0 (or NaN) has no period and samples at the default 500 instead; a negative rate
// gives a negative period.
double mouseSamplingPeriodMs(float rate);

// Creates a history on `display`, checks the cursor once, records the pointer where it is as
// the first sample and starts the clock at `periodMs` from it. The caller owns the result.
// Null, as from mouseCreate, when the memory cannot be had: nothing can be drawn without it.
MouseState* mouseInit(Display* display, Window root, int32_t historyCount, int32_t smoothFactor,
                      double periodMs);

// Creates a history without taking a sample: empty, cursor counted as hidden, revision 0.
// A ring larger than kMouseMaxCapacity is cut to it with "Warning [mouseInit]: ..." on
// standard output. Returns null (after "Error [mouseInit]: ..." on standard error) when the
// memory cannot be had.
MouseState* mouseCreate(Display* display, Window root, int32_t historyCount, int32_t smoothFactor);

// A private copy of `mouse` consistent with one instant; takes the lock itself, so it must
// not be called between mouseThreadUse and mouseThreadRelease. Null when `mouse` is null or
// the copy cannot be allocated (reported on standard error); the caller then skips the frame.
MouseState* mouseClone();

// The history a frame draws from: while a sampling thread may change it (`mouseThreaded`), a
// private copy (mouseClone: null when it cannot be made, and the frame is skipped), else
// `mouse` itself, read in place with no copy. Null when there is no history.
MouseState* mouseSnapshot();
// Releases what mouseSnapshot gave; null is ignored.
void mouseSnapshotRelease(MouseState* snapshot);

// Releases the ring, then the record; never closes the display. A null `m` is ignored.
void mouseFree(MouseState* m);

// Asks the pointer's position against `root` on `display`: a round trip, so it is made without
// the history lock.
MouseQuery mouseQuery(Display* display, Window root);

// Fetches the current cursor image and judges it by mouseCursorHidden: a round trip with the
// image, made once at start and then only when the server reports a cursor change.
bool mouseCursorCheck(Display* display);

// The outcome of a cursor check: sets `cursorHidden`, and empties the history when hidden.
void mouseRecordCursorCheck(MouseState* m, bool hidden);

// A cursor check's outcome as a change of the picture: mouseRecordCursorCheck, and when the
// flag flipped the revision grows (the trail goes, or may come back). True when it flipped.
bool mouseCursorChanged(MouseState* m, bool hidden);

// Forgets every sample and stops the clock, so that the next input starts a new trail where
// the pointer is then (after a pause, no streak from where it was before); the picture changes.
void mouseEmpty(MouseState* m);

// The ring's part of an update: the off-screen case, or the change test, distance, append and
// revision. `hiddenBefore` is `cursorHidden` as it was before this update's cursor check.
void mouseRecordQuery(MouseState* m, MouseQuery q, bool hiddenBefore);

// The inputs' side of the clock. An input at `t` (ms, getCurrentTimeMsDouble) records the
// ticks that fell before it with the position as it was, then becomes the position; after a
// rest it starts the clock again with a tick at `t`. True when it did so: the first input
// after a rest, which a blocked frame loop must be woken for. Two positions off this screen
// are the same: the pointer moving on another screen is no move. No round trip; the caller
// holds the lock where one is needed.
bool mouseTicksInput(MouseState* m, double t, MouseQuery q);
// Records the ticks that fell at or before `now`, so that a frame sees the history as
// per-tick sampling would have left it. The clock stops at the first tick that changes
// nothing (the ring holds only the resting position), and under a hidden cursor.
void mouseTicksCatchUp(MouseState* m, double now);
// Starts the clock at `firstTickMs` from the newest sample: the position is taken from it.
void mouseTicksStart(MouseState* m, double firstTickMs, double periodMs);
// mouseTicksCatchUp on `mouse` at this moment, under the lock where one is needed.
void mouseCatchUp();
// mouseTicksInput on `mouse` under the lock where one is needed, counted in `inputs`: the
// query `q` was made (without the lock) at `t`.
bool mouseTakeInput(double t, MouseQuery q);

// Lock and unlock `mouseMutex` while `mouseThreaded` is set; otherwise nothing.
void mouseThreadUse();
void mouseThreadRelease();

// The cursor-image rule: fewer than 4 pixels is hidden; otherwise visible as soon as one
// of the floor(n/4) groups of four pixels holds a non-zero value.
bool mouseCursorImageHidden(int width, int height, const unsigned long* pixels);

// The rule applied to a fetched image; no image (null) counts as a visible cursor.
bool mouseCursorHidden(const XFixesCursorImage* image);
