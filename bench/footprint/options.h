// What one run of the driver is given on its command line.
#pragma once

#include <string>
#include <vector>

struct Options {
    std::string wispel;  // the wispel executable
    int width = 1920, height = 1080;
    double seconds = 10.0;       // length of each measured phase
    double speed = 0;            // px/s; 0 picks the command's own (1500 measure, 4000 demo)
    double stepMs = 1.0;         // ms between two motion events: 1 for a 1000 Hz device, 8 for 125
    bool check = false;          // fail unless the figures show a working trail
    bool baseline = true;        // measure the server moving the pointer without wispel first
    std::string out;             // demo: the PNG file to write
    bool compositor = false;     // run picom on the private server before wispel
    double clicksPerSecond = 0;  // button 1 clicked this often while the pointer moves
    bool pressLatency = false;   // the latency is a press's at rest, not a motion's
    bool movingOnly = false;     // only the baseline and the moving phase, of any program
    std::vector<std::string> wispelArgs;  // passed to wispel after its path
};
