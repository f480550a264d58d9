// Screen discovery: the default screen's geometry and the outputs driving it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstddef>
#include <cstdint>

struct ScreenInfo {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t refreshRate;  // whole hertz, 0 when unknown
    int32_t screenNumber;
    int32_t depth;
};

struct ScreenList {
    int32_t screenCount;  // outputs in the screen resources, connected or not
    ScreenInfo* screens;  // calloc'd; the caller frees it; null when there are no resources
};

// The default screen, as last measured. Main thread only.
extern ScreenInfo screen;

// Set once any output-list message has been written; never cleared.
extern int16_t screenHasWarnedBefore;

// Measures the default screen on a short-lived connection of its own. When that connection
// cannot be opened, every field is 0 (a width of 0 never describes a real screen).
ScreenInfo getScreenSimple();

// The resize-and-rotate version query and the output query the output list makes; tests put
// stand-ins here to reach an older server or an output that is gone.
extern Status (*screenRandrVersion)(Display* d, int* major, int* minor);
extern XRROutputInfo* (*screenGetOutputInfo)(Display* d, XRRScreenResources* res, RROutput output);

// The server's resize-and-rotate version as major * 100 + minor (1.3 is 103); 0 without the
// extension, or when the server does not say. The version is asked through screenRandrVersion,
// and only of a server that has the extension, so the library writes nothing for a missing one.
int screenRandr(Display* d);

// Lists the outputs of the default screen on a short-lived connection; reports its first
// failure once per process unless `quiet`. Below RandR 1.2 there are no outputs to list: the
// list is empty and nothing is reported.
ScreenList getScreenList(int16_t quiet);

// The highest refresh rate of a list: 60 when no entry has a known rate.
int32_t screenListHighestRate(const ScreenList& list);

// Selects on `root` the resize-and-rotate notifications of a change of the screen (and, from
// version 1.2, of its CRTCs and outputs). Returns the extension's event base, -1 without it.
int screenWatchChanges(Display* display, Window root);

// Drops those notifications again (`eventBase` as screenWatchChanges returned it).
void screenStopWatching(Display* display, Window root, int eventBase);

// Whether `ev` is one of those notifications.
bool screenIsChange(int eventBase, const XEvent& ev);

// Whether the X server is Xwayland: it has the XWAYLAND extension (Xwayland 23.1 and later),
// or its outputs are named XWAYLAND<n> (earlier ones). Asked of the server on `display`; the
// environment says nothing of the server a client reached.
bool screenIsXwayland(Display* display);

// What resource-manager text says of Xft.dpi: whether a line sets it, and the value (NaN when
// that is no number). Lines as xrdb writes them, "Xft.dpi:\t192", with any blanks around the
// colon, a value such as 96 or 96.0 and nothing after it but blanks; the last such line counts.
// `length` bytes are read; the text needs no terminating NUL.
struct ScreenDpi {
    bool set;
    double dpi;
};
ScreenDpi screenParseDpi(const char* text, size_t length);

// The most of RESOURCE_MANAGER that screenScale reads: several times a large desktop's
// resources, and a bound on what a property stuffed with junk costs at each stroke's start.
inline constexpr long kScreenResourceBytes = 64 * 1024;

// The desktop's scale: Xft.dpi / 96 from the RESOURCE_MANAGER property of screen 0's root, as
// it is now (one round trip; the copy Xlib took at connect may be stale). A line the read cut
// short counts for nothing. 1 when the property or
// the resource is missing, and when the value is no number or its factor is no valid scale
// (scaleValid), which the first time draws a warning.
float screenScale(Display* display);
