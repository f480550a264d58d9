// The process's one X protocol error handler, and asking the server whether a request fails,
// for the few requests whose error is an answer (a shared segment the server cannot attach, a
// window no compositing manager redirects).
//
// Xlib's error handler is one for the whole process, every connection and thread, and Xlib
// calls it late, from whichever thread read the error. So it is installed once, before any
// other thread uses Xlib, and never swapped: it only records each error with its connection
// and serial. A trapped request takes the errors of its own serials on its own connection out
// of the record; the main thread reports the rest (main/xerrors.h).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

// One recorded error.
struct TrapError {
    Display* display;
    unsigned long serial;
    unsigned char errorCode;
    unsigned char requestCode;
    unsigned char minorCode;
    XID resource;
};

// The errors the record keeps between two takes; more are counted, not kept.
constexpr size_t kTrapRecordSize = 64;

// Installs the recording handler for every connection and thread of the process. Call it
// before any other thread uses Xlib; trapFailed relies on it.
void trapInstall();

// Sends what `send` sends on `dpy`, waits for the server and says whether one of those
// requests failed with an error of major opcode `opcode`; such errors are taken out of the
// record. Every other error, of these requests or of any connection, stays for the report.
// An error of these requests that found the record full still counts; errors of others that
// found it full (another connection's or thread's) never fail it.
bool trapFailed(Display* dpy, int opcode, void (*send)(Display* dpy, void* data), void* data);

// Moves the errors recorded so far into `out` (room for kTrapRecordSize), oldest first, and
// empties the record; returns how many, with those that did not fit in it in `dropped` (a
// trap's own errors among them are its answer, not counted).
size_t trapTake(TrapError* out, unsigned long* dropped);
