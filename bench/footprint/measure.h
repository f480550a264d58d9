// `measure`: one run of wispel on a private Xvfb, printed as one line of name=value figures
// on standard output (the shell driver takes the median of several runs).
//
// With `o.compositor`, picom runs on the server first (it stays for the whole run) and its
// CPU is read in every phase beside wispel's and the server's. Phases of `o.seconds` each, in
// order: the server alone moving the pointer (unless `o.baseline` is off), wispel while the
// pointer moves, while it rests after the trail has gone, single motions from a rest for the
// latency to the next shape change (10 samples per second of `o.seconds`), and motions with
// the cursor hidden. Then wispel's peak and current resident memory. CPU is read in
// nanoseconds from the kernel's CPU clock of each process, wake-ups as the context switches
// of wispel's threads (proc_readings.h).
//
// With `o.movingOnly`, the program may be any that makes an override-redirect window and
// follows the pointer (the reference dot): only the server alone and the program while the
// pointer moves, printed under the same names (move_wispel is the program's CPU).
#pragma once

#include "options.h"

// Runs the phases and prints the figures; with `o.check`, fails unless they show a working
// trail. Returns the exit status (0); failures exit through `fail`.
int runMeasure(const Options& o);
