// Signals the program acts on: SIGUSR1 switches the trail off and on again.
#pragma once

// Installs the handler (before any thread or display connection exists) and blocks SIGUSR1
// in the calling thread, so that threads started later never take it. False, after an error
// line, when the wake-up pipe cannot be made.
bool signalsInstall();

// Lets the calling (main) thread take SIGUSR1 again, once the other threads are started.
void signalsUnblock();

// Readable when a signal came; the frame loop waits on it beside its other wake-ups.
extern int signalsFd;

// Empties the pipe; true when an odd number of SIGUSR1 came since the last call, that is when
// the trail is to be switched.
bool signalsTakeToggle();
