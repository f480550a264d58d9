#include "main/xerrors.h"

#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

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
std::set<std::pair<int, int>> reportedKinds;  // (error code, request code)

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

// A window or pixmap another client destroyed, or an output, CRTC or mode that went while
// it was being read: the code that made the request sees the failure and copes.
bool desktopChange(const Recorded& r) {
    switch (r.errorCode) {
        case BadWindow:
        case BadPixmap:
        case BadDrawable:
            return true;
        default:
            break;
    }
    return randrErrorBase >= 0 && r.errorCode >= randrErrorBase + BadRROutput &&
           r.errorCode <= randrErrorBase + BadRRMode;
}

std::string requestName(Display* display, int major, int minor) {
    char text[128] = "";
    if (major < 128) {
        const std::string code = std::to_string(major);
        XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", text, sizeof text);
        return text[0] != '\0' ? text : "request " + code;
    }
    int count = 0;
    char** names = XListExtensions(display, &count);
    std::string name = "extension request " + std::to_string(major) + "." + std::to_string(minor);
    for (int i = 0; i < count; ++i) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, names[i], &opcode, &event, &error) && opcode == major) {
            name = std::string(names[i]) + " request " + std::to_string(minor);
        }
    }
    XFreeExtensionList(names);
    return name;
}

void reportOnce(Display* display, const Recorded& r) {
    if (!reportedKinds.insert({r.errorCode, r.requestCode}).second) {
        return;
    }
    char error[128] = "";
    XGetErrorText(display, r.errorCode, error, sizeof error);
    reportError("xerrors", "%s (error %d) from %s; going on", error, r.errorCode,
                requestName(display, r.requestCode, r.minorCode).c_str());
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
    if (dropped > 0 && reportedKinds.insert({-1, -1}).second) {
        reportError("xerrors", "%lu more X errors in one frame; going on", dropped);
    }
}
