#include "overlay/trap.h"

#include <pthread.h>

namespace {

// Filled by the handler on any thread; emptied by trapTake, and thinned by trapFailed, on the
// main thread.
pthread_mutex_t recordMutex = PTHREAD_MUTEX_INITIALIZER;
TrapError record[kTrapRecordSize];
size_t recordCount = 0;
unsigned long droppedSinceTake = 0;
unsigned long droppedEver = 0;  // only grows: a trap compares it before and after

int recordError(Display* d, XErrorEvent* e) {
    pthread_mutex_lock(&recordMutex);
    if (recordCount < kTrapRecordSize) {
        record[recordCount++] =
            TrapError{d, e->serial, e->error_code, e->request_code, e->minor_code, e->resourceid};
    } else {
        ++droppedSinceTake;
        ++droppedEver;
    }
    pthread_mutex_unlock(&recordMutex);
    return 0;
}

unsigned long droppedSoFar() {
    pthread_mutex_lock(&recordMutex);
    const unsigned long n = droppedEver;
    pthread_mutex_unlock(&recordMutex);
    return n;
}

bool trappedBy(const TrapError& r, Display* dpy, unsigned long first, unsigned long last,
               int opcode) {
    return r.display == dpy && r.serial >= first && r.serial <= last && r.requestCode == opcode;
}

// Takes the errors of `dpy`'s requests [first, last] with major opcode `opcode` out of the
// record, keeping the others in order; true when there was one, or when one may have been
// dropped since `droppedBefore`.
bool takeTrapped(Display* dpy, unsigned long first, unsigned long last, int opcode,
                 unsigned long droppedBefore) {
    pthread_mutex_lock(&recordMutex);
    bool hit = droppedEver != droppedBefore;
    size_t kept = 0;
    for (size_t i = 0; i < recordCount; ++i) {
        if (trappedBy(record[i], dpy, first, last, opcode)) {
            hit = true;
        } else {
            record[kept++] = record[i];
        }
    }
    recordCount = kept;
    pthread_mutex_unlock(&recordMutex);
    return hit;
}

}  // namespace

void trapInstall() {
    XSetErrorHandler(recordError);
}

bool trapFailed(Display* dpy, int opcode, void (*send)(Display* dpy, void* data), void* data) {
    const unsigned long droppedBefore = droppedSoFar();
    const unsigned long first = NextRequest(dpy);
    send(dpy, data);
    const unsigned long last = NextRequest(dpy) - 1;
    XSync(dpy, False);  // every error of those requests has been recorded
    return takeTrapped(dpy, first, last, opcode, droppedBefore);
}

size_t trapTake(TrapError* out, unsigned long* dropped) {
    pthread_mutex_lock(&recordMutex);
    const size_t n = recordCount;
    for (size_t i = 0; i < n; ++i) {
        out[i] = record[i];
    }
    *dropped = droppedSinceTake;
    recordCount = 0;
    droppedSinceTake = 0;
    pthread_mutex_unlock(&recordMutex);
    return n;
}
