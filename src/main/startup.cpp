#include "main/startup.h"

#include <X11/Xlib.h>

#include "common/args.h"
#include "common/report.h"
#include "main/instance.h"
#include "main/loop.h"
#include "main/options.h"
#include "main/pace.h"
#include "main/signals.h"
#include "main/xerrors.h"
#include "overlay/compositor.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "pointer/sampler.h"
#include "raster/canvas.h"
#include "screen/screen.h"

namespace {

// One wispel per screen: a second start is refused, leaving the first untouched, unless
// --replace asks to take its place.
bool claimScreen() {
    const int number = DefaultScreen(display);
    switch (instanceClaim(display, number, args.replace, args.startPaused)) {
        case InstanceClaim::Owned:
            return true;
        case InstanceClaim::Taken:
            reportError("main", "wispel already runs on screen %d; --replace takes its place",
                        number);
            return false;
        case InstanceClaim::Failed:
            reportError("main", "Unable to claim screen %d: another wispel took it first", number);
            return false;
    }
    return false;
}

int failStartUp() {
    unloadEverything();
    return 1;
}

}  // namespace

int startUp() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        reportError("main", "Unable to open display; are you sure you're using x11?");
        return 1;
    }
    xerrorsLearnCodes(display);
    if (!claimScreen()) {
        return failStartUp();
    }
    if (screenIsXwayland(display)) {
        reportWarning("main",
                      "The X server is Xwayland: in a Wayland session the trail shows only over "
                      "X11 windows");
    }
    if (!mouseSamplerStart(args.mouseOwnThread, args.mouseHistoryCount, args.mouseSmoothFactor)) {
        return failStartUp();
    }
    screen = getScreenSimple();
    if (screen.width == 0) {
        reportError("main", "Unable to measure the screen");
        return failStartUp();
    }
    areaReset(screen.width, screen.height);
    loopReadScale();
    // Watched before the path is chosen, so a compositing manager starting in between is seen.
    compositorWatch(true);
    if (!windowSetup()) {
        return failStartUp();
    }
    loopScreenEventBase = screenWatchChanges(display, RootWindow(display, screen.screenNumber));
    return 0;
}

void unloadEverything() {
    unloadMask();
    mouseSamplerEnd();
    if (display != nullptr) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

int wispelMain(int argc, const char* const* argv) {
    args = parseArgs(argc, argv);
    if (args.exitRequested) {
        return 0;
    }
    // Two threads use Xlib, each on a connection of its own.
    XInitThreads();
    xerrorsInstall();
    if (args.command != Command::Run) {
        return instanceSend(args.command);
    }
    // Before the display is opened and any thread starts: a SIGUSR1 from then on only
    // switches the trail.
    if (!signalsInstall()) {
        return 1;
    }
    const int status = startUp();
    if (status != 0) {
        return status;
    }
    // From here on SIGUSR1 is the frame loop's. A sampling thread never takes it: every one,
    // even one started again on a resume, starts with the mask it had at start-up.
    signalsUnblock();
    if (args.startPaused) {
        loopStartPaused();
    }
    FrameResult result = FrameResult::Continue;
    while (result == FrameResult::Continue) {
        result = runFrame();
    }
    unloadEverything();
    return result == FrameResult::Fatal ? 1 : 0;
}
