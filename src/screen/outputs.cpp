// The output list: the outputs of the default screen and the CRTCs driving them, read
// through the resize-and-rotate extension on a connection of its own.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/report.h"
#include "screen/screen.h"

int16_t screenHasWarnedBefore = 0;
Status (*screenRandrVersion)(Display*, int*, int*) = XRRQueryVersion;
XRROutputInfo* (*screenGetOutputInfo)(Display*, XRRScreenResources*, RROutput) = XRRGetOutputInfo;

namespace {

// Whether a message may be written now. Taking the chance uses up the process's one message;
// a quiet call never takes it.
bool screenListClaimMessage(int16_t quiet) {
    if (quiet != 0 || screenHasWarnedBefore != 0) {
        return false;
    }
    screenHasWarnedBefore = 1;
    return true;
}

// The rate of a mode of the resources' mode list in whole hertz: dot clock over the pixels
// of a whole frame, blanking included. 0 when the mode is unknown or has no timings (virtual
// servers report none).
int32_t screenListModeRate(const XRRScreenResources* res, RRMode mode) {
    if (mode == None) {
        return 0;
    }
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        if (m.id != mode) {
            continue;
        }
        const double frame = static_cast<double>(m.hTotal) * static_cast<double>(m.vTotal);
        if (frame <= 0.0) {
            return 0;
        }
        const double rate = std::round(static_cast<double>(m.dotClock) / frame);
        return rate >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(rate);
    }
    return 0;
}

// Fills entry `i` from its output; the entry stays zero for an output without a picture.
void screenListReadOutput(Display* d, XRRScreenResources* res, int i, int16_t quiet,
                          ScreenInfo* entry) {
    XRROutputInfo* output = screenGetOutputInfo(d, res, res->outputs[i]);
    if (output == nullptr) {
        if (screenListClaimMessage(quiet)) {
            reportError("getScreenList", "Failed to get output info for screen %d.", i);
        }
        return;
    }
    if (output->connection == RR_Connected && output->crtc != None) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, output->crtc);
        if (crtc == nullptr) {
            if (screenListClaimMessage(quiet)) {
                reportError("getScreenList", "Failed to get crtc info for screen %d.", i);
            }
        } else {
            entry->x = crtc->x;
            entry->y = crtc->y;
            entry->width = static_cast<int32_t>(crtc->width);
            entry->height = static_cast<int32_t>(crtc->height);
            entry->refreshRate = screenListModeRate(res, crtc->mode);
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeOutputInfo(output);
}

// The current lists, without making the server re-probe every output (a probe can stall the
// whole server on real hardware, and this runs while the overlay is on screen). That request
// came with 1.3; an older server gets the probing one.
XRRScreenResources* screenResources(Display* d, Window root, int randr) {
    if (randr >= 103) {
        return XRRGetScreenResourcesCurrent(d, root);
    }
    return XRRGetScreenResources(d, root);
}

}  // namespace

ScreenList getScreenList(int16_t quiet) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        if (screenListClaimMessage(quiet)) {
            reportError("getScreenList", "Failed to open display.");
        }
        return ScreenList{0, nullptr};
    }
    const Window root = RootWindow(d, DefaultScreen(d));
    const int randr = screenRandr(d);
    if (randr != 0 && randr < 102) {
        // Outputs and CRTCs came with 1.2: no rates to be had, the usual 60 applies.
        XCloseDisplay(d);
        return ScreenList{0, nullptr};
    }
    XRRScreenResources* res = randr != 0 ? screenResources(d, root, randr) : nullptr;
    if (res == nullptr) {
        if (screenListClaimMessage(quiet)) {
            reportError("getScreenList", "Failed to get screen resources.");
        }
        XCloseDisplay(d);
        return ScreenList{0, nullptr};
    }
    ScreenList list{0, nullptr};
    if (res->noutput > 0) {
        list.screens = static_cast<ScreenInfo*>(
            std::calloc(static_cast<size_t>(res->noutput), sizeof(ScreenInfo)));
        if (list.screens == nullptr) {
            if (screenListClaimMessage(quiet)) {
                reportError("getScreenList", "Failed to allocate the screen list.");
            }
            XRRFreeScreenResources(res);
            XCloseDisplay(d);
            return ScreenList{0, nullptr};
        }
        list.screenCount = res->noutput;
    }
    for (int i = 0; i < list.screenCount; ++i) {
        screenListReadOutput(d, res, i, quiet, &list.screens[i]);
    }
    XRRFreeScreenResources(res);
    XCloseDisplay(d);
    return list;
}

int screenWatchChanges(Display* display, Window root) {
    int eventBase = 0;
    int errorBase = 0;
    const int randr = screenRandr(display);
    if (randr == 0 || !XRRQueryExtension(display, &eventBase, &errorBase)) {
        return -1;
    }
    int mask = RRScreenChangeNotifyMask;
    // CRTC and output changes (a new mode, so a new refresh rate) exist from 1.2 on; an
    // older server would refuse the mask.
    if (randr >= 102) {
        mask |= RRCrtcChangeNotifyMask | RROutputChangeNotifyMask;
    }
    XRRSelectInput(display, root, mask);
    return eventBase;
}

int screenRandr(Display* d) {
    // The extension is asked for first because its library writes a line of its own for a
    // missing extension on every connection, and the output list is made every few minutes.
    int opcode = 0, firstEvent = 0, firstError = 0, major = 0, minor = 0;
    if (!XQueryExtension(d, "RANDR", &opcode, &firstEvent, &firstError) ||
        !screenRandrVersion(d, &major, &minor)) {
        return 0;
    }
    return major * 100 + minor;
}

void screenStopWatching(Display* display, Window root, int eventBase) {
    if (eventBase >= 0) {
        XRRSelectInput(display, root, 0);
    }
}

bool screenIsChange(int eventBase, const XEvent& ev) {
    return eventBase >= 0 &&
           (ev.type == eventBase + RRScreenChangeNotify || ev.type == eventBase + RRNotify);
}

int32_t screenListHighestRate(const ScreenList& list) {
    int32_t highest = 0;
    for (int32_t i = 0; list.screens != nullptr && i < list.screenCount; ++i) {
        if (list.screens[i].refreshRate > highest) {
            highest = list.screens[i].refreshRate;
        }
    }
    // No known rate at all (virtual servers report none): the usual 60.
    return highest > 0 ? highest : 60;
}
