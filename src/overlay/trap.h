// Asking the server whether a request fails: for the few requests whose error is an answer
// (a shared segment the server cannot attach, a window no compositing manager redirects).
#pragma once

#include <X11/Xlib.h>

// Sends what `send` sends on `dpy`, waits for the server and says whether one of those
// requests failed with an error of major opcode `opcode`; such errors are taken aside.
// Xlib's error handler is the process's, so for that one round trip every other error, of
// any connection, goes on to the handler that was installed.
bool trapFailed(Display* dpy, int opcode, void (*send)(Display* dpy, void* data), void* data);
