// Start-up and its one matching teardown.
#pragma once

// The whole program: parses, then sends a command to the running copy (instanceSend), or
// starts up and runs the frame loop. Returns the exit status: 0 after help, after a command
// answered, or once replaced or asked to quit; 1 when a command fails, start-up fails or the
// overlay can no longer be built.
int wispelMain(int argc, const char* const* argv);

// Start-up after the options are in `args`: opens the display, starts sampling, measures
// the screen and creates the overlay. Returns 0 when ready to run frames; otherwise it has
// released what it made (unloadEverything) and returns the exit status.
int startUp();

// Releases what startUp creates, in reverse order: the mask resources, the sampling thread
// with its connection and the pointer history, then the main connection (the window goes
// with it). Safe after a partial start-up.
void unloadEverything();
