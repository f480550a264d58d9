// Whether the X server is Xwayland, as the server itself says.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>

#include "screen/screen.h"

namespace {

// Xwayland names its outputs XWAYLAND0, XWAYLAND1, ... (before it had an extension of its own).
bool namesAnXwaylandOutput(Display* display) {
    // The request that lists the outputs without a probe came with 1.3.
    if (screenRandr(display) < 103) {
        return false;
    }
    XRRScreenResources* res =
        XRRGetScreenResourcesCurrent(display, RootWindow(display, DefaultScreen(display)));
    if (res == nullptr) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < res->noutput && !found; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, res, res->outputs[i]);
        if (output != nullptr) {
            found = std::strncmp(output->name, "XWAYLAND", 8) == 0;
            XRRFreeOutputInfo(output);
        }
    }
    XRRFreeScreenResources(res);
    return found;
}

}  // namespace

bool screenIsXwayland(Display* display) {
    int opcode = 0, eventBase = 0, errorBase = 0;
    return XQueryExtension(display, "XWAYLAND", &opcode, &eventBase, &errorBase) ||
           namesAnXwaylandOutput(display);
}
