/*
 * Measures the default screen with core Xlib calls.
 */
#include "screen/screen.h"

#include <X11/Xlib.h>

ScreenInfo screen{};

ScreenInfo getScreenSimple() {
    // DisplayWidth and DisplayHeight return values stored at connect, so a fresh connection gives
    // the current size.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return ScreenInfo{};
    }
    const int number = DefaultScreen(d);
    // Position and refreshRate stay 0.
    ScreenInfo info{};
    info.width = DisplayWidth(d, number);
    info.height = DisplayHeight(d, number);
    info.screenNumber = number;
    info.depth = DefaultDepth(d, number);
    XCloseDisplay(d);
    return info;
}
