// One soak: wispel on a resizable Xephyr nested in a private Xvfb, for a given time, under
// pointer motion along a curve, rests, spells under a window with an invisible cursor and,
// every few cycles, an excursion to another screen size. It reads wispel at the start and at
// the end (and every 10 minutes between), always at rest and at the home size, and says
// whether anything was kept.
//
// The schedule, with phases of P seconds (3 s; less for runs under 2 minutes):
// - warm-up: motion and a rest at each size in turn (1280x800, 1920x1080, 1024x640), twice,
//   and back at 1280x800, with a reading at each, so the baseline already holds what the
//   memory allocator keeps after the largest screen;
// - cycles: motion, a rest (the reading, when one is due), motion under the hidden cursor;
//   every third cycle then goes to the larger or the smaller size (in turn), runs a cycle
//   there and comes back;
// - the baseline is the first reading at 1 minute (a third of the run when that is
//   shorter); after the last cycle, motion and a rest give the end reading.
#pragma once

#include <string>
#include <vector>

struct SoakOptions {
    std::string wispel;  // the wispel executable
    double minutes = 60;
    std::vector<std::string> wispelArgs;  // passed to wispel after its path
};

// Runs the soak, printing each reading as it comes, then a table and the verdict. Returns 0
// when the end agrees with the baseline and wispel kept drawing, 1 otherwise; a harness
// failure (a server that does not start, wispel exiting) exits through `fail`.
int runSoak(const SoakOptions& o);
