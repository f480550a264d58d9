// Sampling the pointer on a thread with a display connection of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

extern pthread_t mouseThreadID;
// Samples per second while the pointer moves; read afresh at the start of every cycle.
extern std::atomic<int32_t> mouseRefreshRate;

// Readable (an eventfd) when the thread took a sample that changed the picture after a rest,
// or saw the cursor hidden or shown: the frame loop, blocked while nothing moves, wakes on it.
// The reader empties it.
extern int mouseWakeFd;
// True while the thread sleeps until an event: the history is at rest or the cursor hidden,
// and no timer runs. The frame loop may then block as well.
extern std::atomic<bool> mouseResting;

// Starts threads; pthread_create unless a test puts a failing stand-in here.
extern int (*mouseThreadCreate)(pthread_t* thread, const pthread_attr_t* attr,
                                void* (*start)(void*), void* arg);

// Opens the sampling connection, selects its wake-up sources, checks the cursor once,
// creates `mouse` with two samples and starts the thread.
// A failed thread start is reported on standard error only ("Error [mouseSpawnThread]:
// failed to create a thread"); `mouseThreaded` is then false and nothing samples, but the
// start counts as done. False, after an error line, when the sampling connection cannot be
// opened or the history not allocated; nothing is then left open.
bool mouseInitThread(int32_t historyCount, int32_t smoothFactor);

// Milliseconds between the starts of two sampling cycles at `rate` samples per second. A
// rate of 0 has no period and samples at the default 500 instead; a negative rate gives a
// negative period, so the loop never sleeps.
double mouseSamplingPeriodMs(int32_t rate);

// The thread's start routine, until mouseThreadStop: samples at `mouseRefreshRate` while the
// history changes; once it rests (a sample changes nothing), sleeps until raw motion, then
// samples at once and wakes the frame loop. Under a hidden cursor it sleeps until the cursor
// changes. Without raw motion it samples at the rate all the time, as a poll.
void* mouseThreadLoop(void* unused);

// A pause: ends the thread (mouseThreadStop) and drops the sampling connection's event
// selections, so nothing wakes while the trail is off. The connection and `mouse` stay.
void mouseThreadPause();
// Ends a pause: selects cursor changes again, checks the cursor, empties the history (the
// first frame draws no streak from where the pointer was before), takes a sample and starts
// the thread again. Does nothing while a thread runs.
void mouseThreadResume();

// Releases the sampling side on the way out: ends the thread (mouseThreadStop), then closes
// the sampling connection, which is open even after a failed thread start, and frees `mouse`.
// Main thread only; does nothing when `mouse` is null.
void mouseThreadEnd();

// Ends the sampling thread between two updates (never while it holds the lock or waits on
// the server; a sleeping thread is woken at once) and waits for it; clears `mouseThreaded`.
// The caller may then close `mouse->display` and free `mouse`. Does nothing when no thread
// runs. Main thread only.
void mouseThreadStop();
