// A private X server for one test process, and helpers to drive and wait on it.
// Tests never touch the developer's own display: the fixture points DISPLAY at its server.
#pragma once

// gtest before Xlib: Xlib's macros (None, Bool) would otherwise break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace xtest {

// An X server started with -displayfd (so it picks a free display number) and -nolisten tcp.
// It dies with the test process and is killed when the object goes.
class XServer {
   public:
    // `binary` is "Xvfb" or "Xephyr"; `screens` are WxHxD sizes, one per X screen (Xvfb) or
    // the single window size (Xephyr); `parentDisplay` is the server Xephyr runs inside.
    explicit XServer(std::vector<std::string> screens = {"1920x1080x24"},
                     std::string binary = "Xvfb", std::vector<std::string> extraArgs = {},
                     std::string parentDisplay = "");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return number_ >= 0; }
    // ":N", the display name of the server's default screen. (Built by append: GCC 12 at -O3
    // warns falsely about ":" + std::string, -Wrestrict.)
    std::string name() const { return std::string(":").append(std::to_string(number_)); }
    const std::string& error() const { return error_; }

   private:
    pid_t pid_ = -1;
    int number_ = -1;
    std::string error_;
};

// Polls `cond` until it holds or `timeout` passes; returns its last value.
bool waitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Moves the pointer on the default screen with XTest and waits until the server reports
// exactly (x, y). Returns false if it never does.
bool movePointer(Display* dpy, int x, int y);

// Moves the pointer to (x, y) on X screen `screenNumber` and waits until it is there.
bool warpPointerToScreen(Display* dpy, int screenNumber, int x, int y);

// Creates and maps a top-level window with an invisible cursor covering the whole screen,
// so that the cursor image becomes fully transparent; returns it once it is viewable.
Window mapInvisibleCursorWindow(Display* dpy);

// The overlay among the children of screen `screenNumber`'s root: the override-redirect window
// that carries _NET_WM_BYPASS_COMPOSITOR and covers the screen; 0 when there is none.
Window findOverlay(Display* dpy, int screenNumber = 0);

// The window of the marks that follow the pointer (the halo, the held ring) without a
// compositing manager: the same kind of window as the overlay, smaller than the screen; 0 when
// there is none (it is made when first needed).
Window findFollower(Display* dpy, int screenNumber = 0);

// Whether none of wispel's windows on the screen shows anything (overlayShowsNothing of each).
bool wispelShowsNothing(Display* dpy, int screenNumber = 0);

// Whether the overlay shows nothing: unmapped, an empty bounding shape (the shaped overlay), or
// every pixel transparent (the ARGB overlay, whose shape is always the whole window).
bool overlayShowsNothing(Display* dpy, Window w);

// Waits until the overlay exists and returns it (0 on timeout).
Window waitForOverlay(Display* dpy, int screenNumber = 0);

// Waits for an event of `type` on `w` (selected by the caller); false on timeout.
bool waitForEvent(Display* dpy, Window w, int type, XEvent* out = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// How far from the corner (cx, cy) the centre of each pixel of value `pixel` lies, over the
// root window's square [cx - reach, cx + reach) x [cy - reach, cy + reach); none when the
// square cannot be read.
std::vector<double> pixelDistances(Display* dpy, unsigned long pixel, int cx, int cy, int reach);

// Whether a ring of `radius` around the pixel (cx, cy) is unbroken in `pixel`: in every
// direction, a degree apart, the pixel nearest to the ring has that value. A ring dithered to a
// fainter level misses some.
bool ringUnbroken(Display* dpy, unsigned long pixel, int cx, int cy, int radius);

}  // namespace xtest

// Fixture: a private Xvfb with one 1920x1080x24 screen (override `screens()` for more),
// DISPLAY pointing at it, and a client connection `dpy` for the test to drive it.
class XServerTest : public ::testing::Test {
   protected:
    virtual std::vector<std::string> screens() const { return {"1920x1080x24"}; }
    // Further arguments of the server, e.g. {"-extension", "MIT-SHM"} to take one away.
    virtual std::vector<std::string> serverArgs() const { return {}; }
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<xtest::XServer> server;
    Display* dpy = nullptr;
};

// Two X screens of 1920x1080x24 on one server.
class TwoScreenXServerTest : public XServerTest {
   protected:
    std::vector<std::string> screens() const override { return {"1920x1080x24", "1920x1080x24"}; }
};
