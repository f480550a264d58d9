// The options record: every setting of the program, all from the command line.
#pragma once

#include <cstdint>

// What `wispel --toggle` and the like ask of the copy already running on the screen; Run, no
// command, runs the trail in this process. The values travel in a client message between
// copies of different versions: they never change.
enum class Command : int32_t { Run = 0, Toggle = 1, Pause = 2, Resume = 3, Quit = 4 };

struct Args {
    int32_t trailLength = 800;       // how far back the trail reaches, pixels
    int32_t trailThickness = 8;      // trail thickness, pixels; dots are sized from it
    int32_t color = 0x7F7F7F;        // pixel value of the overlay (0xRRGGBB on true colour)
    int32_t mouseHistoryCount = 60;  // length of the pointer history
    float refreshRate = -1.0f;       // frames per second; -1 follows the display
    float mousePollRate = 500.0f;    // pointer samples per second
    bool mouseOwnThread = true;      // sample the pointer on a thread of its own
    int32_t mouseSmoothFactor = 0;   // widens the history ring
    int32_t dither = 1;              // ordered dithering on (1) or off (0)
    bool alpha = true;               // blend the fade where a compositing manager runs
    int32_t mouseEmptyArea = 15;     // radius kept clear around the pointer, pixels
    bool renderTrail = true;         // draw the "trail" type
    bool renderDots = false;         // draw the "dots" type
    bool replace = false;            // take the screen over from a running wispel
    bool clicks = false;             // draw the click and held rings
    int32_t clickRadius = 30;        // radius of the click rings, pixels (see ringsRadius)
    bool shakeToFind = false;        // a shake of the pointer shows a large ring around it
    bool halo = false;               // a ring around the pointer, moving or at rest
    float scale = 1.0f;              // every size in pixels times this (see scaleArgs)
    bool scaleAuto = false;          // the factor is the desktop's instead: Xft.dpi / 96
    Command command = Command::Run;  // sent to the running copy instead of running one
    bool startPaused = false;        // start paused, as after --pause
    bool exitRequested = false;      // a help word or --version was given; main returns 0
};

// Written once by main before any other thread exists; read-only afterwards.
extern Args args;
