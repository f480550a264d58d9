#include "overlay/trap.h"

#include <pthread.h>

namespace {

// A trap in progress: its connection, its requests' serials and opcode, and whether one of its
// errors found the record full. So a full record fails only the traps whose own errors it
// dropped, not one that waits while another connection or thread overflows it.
struct OpenTrap {
    Display* display;
    unsigned long first;
    unsigned long last;  // ~0 until its requests are all sent
    int opcode;
    bool dropped;
    OpenTrap* next;
};

// Filled by the handler on any thread; emptied by trapTake, and thinned by trapFailed, on the
// main thread. The open traps are each on the stack of the thread that waits in it.
pthread_mutex_t recordMutex = PTHREAD_MUTEX_INITIALIZER;
TrapError record[kTrapRecordSize];
size_t recordCount = 0;
unsigned long droppedSinceTake = 0;
OpenTrap* openTraps = nullptr;

bool trappedBy(Display* d, unsigned long serial, unsigned char requestCode, const OpenTrap& t) {
    return d == t.display && serial >= t.first && serial <= t.last && requestCode == t.opcode;
}

int recordError(Display* d, XErrorEvent* e) {
    pthread_mutex_lock(&recordMutex);
    if (recordCount < kTrapRecordSize) {
        record[recordCount++] =
            TrapError{d, e->serial, e->error_code, e->request_code, e->minor_code, e->resourceid};
    } else {
        // A trap's own error is its answer, never reported: it is noted there, not counted.
        bool trapped = false;
        for (OpenTrap* t = openTraps; t != nullptr && !trapped; t = t->next) {
            trapped = trappedBy(d, e->serial, e->request_code, *t);
            t->dropped = t->dropped || trapped;
        }
        droppedSinceTake += trapped ? 0 : 1;
    }
    pthread_mutex_unlock(&recordMutex);
    return 0;
}

void openTrap(OpenTrap* t) {
    pthread_mutex_lock(&recordMutex);
    t->next = openTraps;
    openTraps = t;
    pthread_mutex_unlock(&recordMutex);
}

void setLast(OpenTrap* t, unsigned long last) {
    pthread_mutex_lock(&recordMutex);
    t->last = last;
    pthread_mutex_unlock(&recordMutex);
}

// Closes trap `t`: takes its errors out of the record, keeping the others in order; true when
// there was one, or when one of them found the record full.
bool closeTrap(OpenTrap* t) {
    pthread_mutex_lock(&recordMutex);
    OpenTrap** link = &openTraps;
    while (*link != t) {
        link = &(*link)->next;
    }
    *link = t->next;
    bool hit = t->dropped;
    size_t kept = 0;
    for (size_t i = 0; i < recordCount; ++i) {
        const TrapError& r = record[i];
        if (trappedBy(r.display, r.serial, r.requestCode, *t)) {
            hit = true;
        } else {
            record[kept++] = r;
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
    OpenTrap trap{dpy, NextRequest(dpy), ~0UL, opcode, false, nullptr};
    openTrap(&trap);
    send(dpy, data);
    setLast(&trap, NextRequest(dpy) - 1);
    XSync(dpy, False);  // every error of those requests has been recorded
    return closeTrap(&trap);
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
