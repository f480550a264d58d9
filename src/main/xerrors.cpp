#include "main/xerrors.h"

#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "common/report.h"

namespace {

struct Recorded {
    unsigned long serial;
    unsigned char errorCode;
    unsigned char requestCode;
    unsigned char minorCode;
    XID resource;
};

// Filled by the handler on any thread, emptied by the main thread. Errors beyond its size in
// one frame are counted, not kept: they are reported as one line.
constexpr size_t kMaxRecorded = 64;
pthread_mutex_t recordedMutex = PTHREAD_MUTEX_INITIALIZER;
std::array<Recorded, kMaxRecorded> recorded{};
size_t recordedCount = 0;
unsigned long droppedCount = 0;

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

int recordError(Display*, XErrorEvent* e) {
    pthread_mutex_lock(&recordedMutex);
    if (recordedCount < kMaxRecorded) {
        recorded[recordedCount++] =
            Recorded{e->serial, e->error_code, e->request_code, e->minor_code, e->resourceid};
    } else {
        ++droppedCount;
    }
    pthread_mutex_unlock(&recordedMutex);
    return 0;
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
bool desktopChange(const Recorded& r) {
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

void reportOnce(Display* display, const Recorded& r) {
    if (!firstOfKind(r.errorCode, r.requestCode)) {
        return;
    }
    char error[128] = "";
    XGetErrorText(display, r.errorCode, error, sizeof error);
    char request[128] = "";
    requestName(display, r.requestCode, r.minorCode, request, sizeof request);
    reportError("xerrors", "%s (error %d) from %s; going on", error, r.errorCode, request);
}

// Takes what the handler recorded so far.
size_t takeRecorded(std::array<Recorded, kMaxRecorded>* out, unsigned long* dropped) {
    pthread_mutex_lock(&recordedMutex);
    const size_t n = recordedCount;
    *out = recorded;
    *dropped = droppedCount;
    recordedCount = 0;
    droppedCount = 0;
    pthread_mutex_unlock(&recordedMutex);
    return n;
}

}  // namespace

void xerrorsInstall() {
    XSetErrorHandler(recordError);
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
    std::array<Recorded, kMaxRecorded> taken{};
    unsigned long dropped = 0;
    const size_t n = takeRecorded(&taken, &dropped);
    for (size_t i = 0; i < n; ++i) {
        if (!desktopChange(taken[i])) {
            reportOnce(display, taken[i]);
        }
    }
    if (dropped > 0 && firstOfKind(-1, -1)) {
        reportError("xerrors", "%lu more X errors in one frame; going on", dropped);
    }
}
