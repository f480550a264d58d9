// Runs the built wispel for a long time on a screen that changes size and says whether it
// kept anything: memory, descriptors, threads or X resources.
//
//   soak_driver --wispel PATH [--minutes N] [-- WISPEL_OPTIONS...]
//
// (60 minutes by default.) Prints each reading as it comes, then a table and a verdict; exits
// 0 when the end agrees with the baseline, 1 when it does not or the run failed. Every
// process started here dies with the driver: children get PR_SET_PDEATHSIG, and SIGINT,
// SIGTERM and SIGHUP kill them before the driver exits.
//
// The parts: soak_run.h (the schedule), soak_readings.h (what is read and compared), and
// the footprint driver's children.h, x_session.h and proc_readings.h.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "children.h"
#include "soak_run.h"

namespace {

SoakOptions parseOptions(int argc, char** argv) {
    SoakOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return optionValue(argc, argv, &i); };
        if (a == "--") {
            o.wispelArgs.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--wispel") {
            o.wispel = value();
        } else if (a == "--minutes") {
            o.minutes = std::atof(value().c_str());
            if (!(o.minutes >= 0.1 && o.minutes <= 24 * 60)) {
                fail("--minutes wants a number from 0.1 to 1440");
            }
        } else {
            fail("unknown argument '" + a +
                 "'\nusage: soak_driver --wispel PATH [--minutes N] [-- WISPEL_OPTIONS...]");
        }
    }
    if (o.wispel.empty() || access(o.wispel.c_str(), X_OK) != 0) {
        fail("--wispel must name the built wispel executable");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    childStopAllOnSignals();
    const int status = runSoak(parseOptions(argc, argv));
    childStopAll();
    return status;
}
