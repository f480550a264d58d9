// What the X library reports as failed: protocol errors, recorded as they come and dealt
// with by the loop, and a lost connection, which ends the program.
#pragma once

#include <X11/Xlib.h>

// Installs both handlers for every connection and thread of the process, once, before any
// other thread uses Xlib. The protocol handler (overlay/trap.h) only records the error (Xlib
// calls it late, from whichever thread read it, and it may send no request); the connection
// handler writes one line and ends the process with status 1.
void xerrorsInstall();

// Resolves the extension error codes that a changing desktop causes (resize-and-rotate
// outputs, CRTCs and modes that go while they are read), on the main connection.
void xerrorsLearnCodes(Display* display);

// Reports each error recorded since the last call once per kind (error and request) on
// standard error, with their names, unless a changing desktop explains it: an output, CRTC or
// mode gone mid-query, or a window or pixmap destroyed by someone else. Main thread only;
// `display` is used to name the request.
void xerrorsReport(Display* display);
