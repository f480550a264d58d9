#include "main/xerrors.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "common/report.h"
#include "overlay/trap.h"

namespace {

int randrErrorBase = -1;
int renderErrorBase = -1;

// The kinds (error code, request code) reported so far: each is reported once. A few dozen at
// most ever occur; beyond the table's size a kind is reported again rather than remembered.
struct Kind {
    int error;
    int request;
};
constexpr size_t kMaxKinds = 64;
std::array<Kind, kMaxKinds> reportedKinds{};
size_t reportedKindCount = 0;

// True the first time a kind is seen.
bool firstOfKind(int error, int request) {
    for (size_t i = 0; i < reportedKindCount; ++i) {
        if (reportedKinds[i].error == error && reportedKinds[i].request == request) {
            return false;
        }
    }
    if (reportedKindCount < kMaxKinds) {
        reportedKinds[reportedKindCount++] = Kind{error, request};
    }
    return true;
}

// Both threads' connections may break at once: one line is enough.
std::atomic<bool> lossReported{false};

[[noreturn]] int connectionLost(Display*) {
    if (!lossReported.exchange(true)) {
        reportError("main", "Lost the connection to the X server");
    }
    _exit(1);
}

// A window or pixmap another client destroyed (and with the overlay, the picture the alpha
// path composites into), or an output, CRTC or mode that went while it was being read: the
// code that made the request sees the failure and copes.
bool desktopChange(const TrapError& r) {
    switch (r.errorCode) {
        case BadWindow:
        case BadPixmap:
        case BadDrawable:
            return true;
        default:
            break;
    }
    if (renderErrorBase >= 0 && r.errorCode == renderErrorBase + BadPicture) {
        return true;
    }
    return randrErrorBase >= 0 && r.errorCode >= randrErrorBase + BadRROutput &&
           r.errorCode <= randrErrorBase + BadRRMode;
}

// The request's name: core requests from Xlib's own table, extension requests by the name
// of the extension that has this major opcode (asked of the server: this runs once per kind).
void requestName(Display* display, int major, int minor, char* out, size_t size) {
    if (major < 128) {
        char code[16];
        std::snprintf(code, sizeof code, "%d", major);
        char text[96] = "";
        XGetErrorDatabaseText(display, "XRequest", code, "", text, sizeof text);
        std::snprintf(out, size, text[0] != '\0' ? "%s" : "request %s",
                      text[0] != '\0' ? text : code);
        return;
    }
    std::snprintf(out, size, "extension request %d.%d", major, minor);
    int count = 0;
    char** names = XListExtensions(display, &count);
    for (int i = 0; i < count; ++i) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, names[i], &opcode, &event, &error) && opcode == major) {
            std::snprintf(out, size, "%s request %d", names[i], minor);
        }
    }
    XFreeExtensionList(names);
}

void reportOnce(Display* display, const TrapError& r) {
    if (!firstOfKind(r.errorCode, r.requestCode)) {
        return;
    }
    char error[128] = "";
    XGetErrorText(display, r.errorCode, error, sizeof error);
    char request[128] = "";
    requestName(display, r.requestCode, r.minorCode, request, sizeof request);
    reportError("xerrors", "%s (error %d) from %s; going on", error, r.errorCode, request);
}

}  // namespace

void xerrorsInstall() {
    trapInstall();
    XSetIOErrorHandler(connectionLost);
}

void xerrorsLearnCodes(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        randrErrorBase = errorBase;
    }
    if (XRenderQueryExtension(display, &eventBase, &errorBase)) {
        renderErrorBase = errorBase;
    }
}

void xerrorsReport(Display* display) {
    TrapError taken[kTrapRecordSize];
    unsigned long dropped = 0;
    const size_t n = trapTake(taken, &dropped);
    for (size_t i = 0; i < n; ++i) {
        if (!desktopChange(taken[i])) {
            reportOnce(display, taken[i]);
        }
    }
    if (dropped > 0 && firstOfKind(-1, -1)) {
        reportError("xerrors", "%lu more X errors in one frame; going on", dropped);
    }
}
