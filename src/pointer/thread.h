// Sampling the pointer on a thread with a display connection of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

extern pthread_t mouseThreadID;
// Samples per second; read afresh at the start of every cycle.
extern std::atomic<int32_t> mouseRefreshRate;

// Opens the sampling connection, creates `mouse` with two samples and starts the thread.
// A failed start is reported on standard error only.
void mouseInitThread(int32_t historyCount, int32_t smoothFactor);

// The thread's start routine: samples at `mouseRefreshRate` until stopped.
void* mouseThreadLoop(void* unused);

// Ends the sampling thread between two updates (never while it holds the lock) and waits
// for it. Does nothing when no thread runs.
void mouseThreadStop();
