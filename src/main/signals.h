// What the frame loop is asked to do from outside: SIGUSR1 switches the trail off and on
// again, and the commands another wispel sends (instance.h) pause, resume, toggle or end it.
// Both come through one pipe, so that every wait a signal ends, a command ends too.
#pragma once

#include "common/args.h"

// Installs the handler (before any thread or display connection exists) and blocks SIGUSR1
// in the calling thread, so that threads started later never take it. False, after an error
// line, when the wake-up pipe cannot be made.
bool signalsInstall();

// Lets the calling (main) thread take SIGUSR1 again, once the other threads are started.
void signalsUnblock();

// Readable when a signal or a command came; the frame loop waits on it beside its other
// wake-ups.
extern int signalsFd;

// Queues `command` for the frame loop (main thread; Command::Run queues nothing).
void signalsPost(Command command);

// What the requests since the last call come to, taken in the order they came: SIGUSR1 and
// Toggle switch, Pause and Resume set, Quit ends.
struct SignalsAsked {
    bool any;     // something came: the state is to be published again, changed or not
    bool paused;  // the state wanted, from `paused` as it is now
    bool quit;    // the program is to end
};

// Empties the pipe and tells what it held.
SignalsAsked signalsTake(bool paused);
