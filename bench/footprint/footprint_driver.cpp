// Drives a real wispel on a private Xvfb and measures what it costs, or takes a demo picture.
//
//   footprint_driver measure --wispel PATH [--size WxH] [--seconds S] [--check] [--no-baseline]
//                            [--compositor] [--moving-only] [-- OPTIONS...]
//   footprint_driver demo --wispel PATH --out FILE.png [--size WxH] [--speed PX_PER_S]
//                         [--compositor] [-- OPTIONS...]
//
// `measure` prints one line of name=value figures for one run (the shell driver takes the
// median of several); with `--moving-only` the program may be any that follows the pointer,
// such as the reference dot, and only the server alone and the program while the pointer
// moves are measured. `demo` writes a PNG of the trail taken while the pointer moves. With
// `--compositor` either runs picom on the private server before wispel.
// Every process started here dies with the driver: children get PR_SET_PDEATHSIG, and
// SIGINT, SIGTERM and SIGHUP kill them before the driver exits.
//
// This file holds the command line; the parts are children.h (the started processes),
// x_session.h (the private server, the pointer and the watch on the overlay),
// proc_readings.h (CPU time, wake-ups and memory), measure.h and demo.h (the two commands).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "children.h"
#include "demo.h"
#include "measure.h"
#include "options.h"

namespace {

bool parseSize(const std::string& text, int* w, int* h) {
    char x = 0;
    std::istringstream in(text);
    return (in >> *w >> x >> *h) && x == 'x' && in.eof() && *w >= 64 && *h >= 64 && *w <= 32768 &&
           *h <= 32768;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return optionValue(argc, argv, &i); };
        if (a == "--") {
            o.wispelArgs.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--wispel") {
            o.wispel = value();
        } else if (a == "--size") {
            if (!parseSize(value(), &o.width, &o.height)) {
                fail("--size wants WIDTHxHEIGHT between 64 and 32768, e.g. 1920x1080");
            }
        } else if (a == "--seconds") {
            o.seconds = std::atof(value().c_str());
            if (!(o.seconds >= 0.2 && o.seconds <= 600)) {
                fail("--seconds wants a number from 0.2 to 600");
            }
        } else if (a == "--speed") {
            o.speed = std::atof(value().c_str());
            if (!(o.speed >= 10 && o.speed <= 100000)) {
                fail("--speed wants pixels per second from 10 to 100000");
            }
        } else if (a == "--step-ms") {
            o.stepMs = std::atof(value().c_str());
            if (!(o.stepMs >= 1 && o.stepMs <= 100)) {
                fail("--step-ms wants milliseconds from 1 to 100");
            }
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--compositor") {
            o.compositor = true;
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--no-baseline") {
            o.baseline = false;
        } else if (a == "--clicks-per-second") {
            o.clicksPerSecond = std::atof(value().c_str());
            if (!(o.clicksPerSecond >= 0 && o.clicksPerSecond <= 100)) {
                fail("--clicks-per-second wants a number from 0 to 100");
            }
        } else if (a == "--press-latency") {
            o.pressLatency = true;
        } else if (a == "--moving-only") {
            o.movingOnly = true;
        } else {
            fail("unknown argument '" + a + "'");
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
    const std::string usage =
        "usage: footprint_driver measure --wispel PATH [--size WxH] [--seconds S] "
        "[--speed PX_PER_S] [--step-ms MS] [--check] [--no-baseline] [--compositor] "
        "[--clicks-per-second N] [--press-latency] [--moving-only] [-- "
        "WISPEL_OPTIONS...]\n"
        "       footprint_driver demo --wispel PATH --out FILE.png [--size WxH] "
        "[--speed PX_PER_S] [--compositor] [-- WISPEL_OPTIONS...]\n";
    if (argc < 2) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command != "measure" && command != "demo") {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    Options o = parseOptions(argc, argv);
    if (o.speed == 0) {
        // The demo moves like a brisk flick, so that the picture shows a long trail.
        o.speed = command == "measure" ? 1500.0 : 4000.0;
    }
    const int status = command == "measure" ? runMeasure(o) : runDemo(o);
    childStopAll();
    return status;
}
