// What the soak reads of wispel at one moment, and how two readings are compared: from /proc
// its memory, descriptors and threads; from the X server, through the X-Resource extension,
// the resources it holds for wispel's clients.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------
// The X server's view (X-Resource 1.2)

// True when the server has X-Resource 1.2 or later (client ids by process); otherwise says
// why in `why`.
bool xresAvailable(Display* dpy, std::string* why);

// The resource bases of the server's clients that process `pid` opened, in increasing order;
// empty when it has none (or the query fails).
std::vector<XID> xresClientsOf(Display* dpy, pid_t pid);

// What the server holds for a set of clients.
struct XResources {
    std::map<std::string, long> byType;  // type name ("WINDOW", "PIXMAP", "GC", ...) -> count
    long total = 0;                      // of every type
    unsigned long pixmapBytes = 0;
};

// Adds up the resources of the clients with these bases; false when a query fails (a client
// went away meanwhile).
bool xresRead(Display* dpy, const std::vector<XID>& clients, XResources* out);

// A type's count, 0 when the clients hold none.
long xresCount(const XResources& x, const std::string& type);

// ---------------------------------------------------------------------------------------
// One reading of wispel

struct Reading {
    std::string label;          // "baseline", "end", ...; set by the caller
    double atMs = 0;            // since the start of the run; set by the caller
    int width = 0, height = 0;  // the screen's size; set by the caller
    long long rssKib = 0, hwmKib = 0;
    int fds = 0;
    long long threads = 0;
    int clients = 0;  // wispel's X connections
    XResources x;
    int tries = 0;  // attempts until one had only the steady connections open
};

// Reads process `pid` while it has exactly `steadyClients` X connections. wispel opens a
// short-lived connection of its own to measure the screen after a change; its socket would
// count as a descriptor. So the client list and the descriptor count are read before and
// after the other figures, and a reading is kept only when both lists are the steady set and
// both counts agree. Retries every 20 ms; false when no reading qualifies by `deadlineMs`
// (on nowMs's clock) or the process is gone.
bool readingTake(Display* dpy, pid_t pid, int steadyClients, double deadlineMs, Reading* out);

// One line: time, label, screen size and every figure.
std::string readingLine(const Reading& r);

// A Markdown table with one column per reading, for docs/soak.md.
std::string readingsTable(const std::vector<Reading>& readings);

// Whether `end` shows nothing kept beyond `base`: the same screen size, resident memory
// within `rssTolerance` (a fraction) of the baseline's, the same descriptors, threads and X
// clients, and the same count of every X resource type. Appends one "ok: ..." or
// "FAILED: ..." line per figure to `lines`.
bool readingsAgree(const Reading& base, const Reading& end, double rssTolerance,
                   std::vector<std::string>* lines);
