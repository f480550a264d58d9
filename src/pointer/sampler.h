// The pointer sampler: a display connection of its own, its event selection, its read pace and
// its tick, feeding the history `mouse` and the button queue. Its host either is a thread of its
// own (the default: wait, step, wake the frame loop) or the frame loop itself
// (--mouse-share-thread, or when no thread can be started: it steps the sampler whenever the
// sampler's wait is over). Only this module knows which: the frame loop asks it, in the same
// form for both hosts, what to wait on, what to do once that is ready and what to do at the
// frame's end; a frame draws from mouseSnapshot (pointer/mouse.h), which copies the history only
// while a thread samples.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>

#include <cmath>

// What the sampler's next step waits for: `fd` readable (-1: nothing but the deadline), or the
// clock (getCurrentTimeMsDouble) at `deadlineMs` (kMouseNoDeadline: none).
inline constexpr double kMouseNoDeadline = HUGE_VAL;
struct MouseSamplerWait {
    int fd;
    double deadlineMs;
};

// Readable (an eventfd) when the sampling thread asks the frame loop to wake: the first input
// after a rest, a press or release, or the cursor hidden or shown. The frame loop empties it.
extern int mouseWakeFd;

// Starts threads; pthread_create unless a test puts a failing stand-in here.
extern int (*mouseThreadCreate)(pthread_t* thread, const pthread_attr_t* attr,
                                void* (*start)(void*), void* arg);

// Opens the sampling connection, selects its events, creates `mouse` (mouseInit, at the tick of
// --mouse-refresh-rate) and follows the pointer from where it is; `threaded` starts the
// sampling thread, which then and on every resume starts with the signal mask the caller has
// now (main blocks SIGUSR1 here, so no sampling thread ever takes it). False, after an error
// line, when the connection cannot be opened or the history not allocated; nothing is then
// left open. When no thread can be started, the frame loop hosts the sampler instead, after
// one line on standard output ("Warning [mouseSpawnThread]: failed to create a thread; sampling
// on the frame loop's thread").
bool mouseSamplerStart(bool threaded, int32_t historyCount, int32_t smoothFactor);

// What the next step waits for: the connection; a held fast device the end of its tick alone
// (MouseReadPace); without raw motion the connection and the next tick, whose step queries;
// events already queued a deadline already past. Paused, nothing.
MouseSamplerWait mouseSamplerWait();

// One step, never blocking: takes what the connection holds (one read), notes a cursor change,
// makes one input of the motion (or of a query at the tick, without raw motion), queues the
// buttons. True when the frame loop must be woken. Called by one thread at a time: the sampling
// thread while it runs, else the frame loop.
bool mouseSamplerStep();

// The sampling thread: waits (mouseSamplerWait, or a stop), steps, and signals `mouseWakeFd`
// when the step says so, until mouseThreadStop.
void* mouseThreadLoop(void* unused);

// The frame loop's side, the same for both hosts. What its wait watches for the sampler: under
// the thread, `mouseWakeFd` and no deadline; hosted by the frame loop, the sampler's own wait
// (mouseSamplerWait).
MouseSamplerWait mouseSamplerFrameWait();
// Once that wait is over (its fd readable or its deadline come): true when the frame loop must
// wake to draw. Under the thread, empties `mouseWakeFd`; hosted by the frame loop, one step.
bool mouseSamplerFrameReady();
// At the frame's end, hosted by the frame loop: one step, so the frame takes what the
// sampler's connection holds now, even while a fast device is held (the hold's tick then
// starts afresh, and the frame's end costs no wake-up of its own). Nothing under the thread.
void mouseSamplerFrameEnd();

// Once a frame, on the caller's connection `display`: while the history's clock runs and no
// input came since the last call, one query taken as an input, so that the pointer warped
// away by another program (which no event tells) is seen within a frame. Nothing at rest.
void mouseSamplerFrameCheck(Display* display);

// A pause: ends the thread (mouseThreadStop) and drops the connection's selections, so that
// nothing wakes while the trail is off. The connection and `mouse` stay.
void mouseSamplerPause();
// Ends a pause: selects cursor changes again, checks the cursor, empties the history (the first
// frame draws no streak from where the pointer was before), follows the pointer from where it
// is and starts the thread again where there was one. Does nothing unless paused.
void mouseSamplerResume();

// Releases the sampler on the way out: ends the thread, closes the sampling connection and
// frees `mouse`. Main thread only; does nothing when `mouse` is null.
void mouseSamplerEnd();

// Ends the sampling thread between two steps (never while it holds the lock or waits on the
// server; a waiting thread is woken at once) and waits for it; clears `mouseThreaded`. Does
// nothing when no thread runs. Main thread only.
void mouseThreadStop();
