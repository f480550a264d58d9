// Started on Xwayland, wispel says once that in a Wayland session its trail shows only over X11
// windows, then runs as asked; a plain X server gets no such line, whatever the environment
// says about a Wayland session.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/wayland.h"
#include "support/xserver.h"

namespace {

const std::string kXwaylandLine =
    "Warning [main]: The X server is Xwayland: in a Wayland session the trail shows only over "
    "X11 windows\n";

struct Ran {
    std::string out;
    std::string err;
    int status;
};

// The search for the overlay asks about windows of other clients (weston's window manager,
// wispel's short-lived ones), which may go at any moment: that is no fault of the test.
int ignoreVanishedWindows(Display*, XErrorEvent* e) {
    if (e->error_code != BadWindow) {
        ADD_FAILURE() << "X error " << static_cast<int>(e->error_code);
    }
    return 0;
}

// Runs wispel on `display` until its overlay is up, ends it with --quit and returns what it
// printed.
Ran runThenQuit(const std::string& display) {
    xtest::Background run({xtest::wispelBinary()}, display);
    Display* d = XOpenDisplay(display.c_str());
    EXPECT_NE(d, nullptr);
    if (d != nullptr) {
        auto* previous = XSetErrorHandler(ignoreVanishedWindows);
        EXPECT_NE(xtest::waitForOverlay(d), 0u) << "no overlay";
        XSync(d, False);
        XSetErrorHandler(previous);
        XCloseDisplay(d);
    }
    const xtest::RunResult quit =
        xtest::runToCompletion({xtest::wispelBinary(), "--quit"}, display);
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_TRUE(xtest::waitUntil([&] { return !run.running(); }));
    return Ran{run.out(), run.err(), run.status()};
}

TEST(Xwayland, OneWarningLineThenRunsAsAsked) {
    xtest::WestonXwayland weston;
    ASSERT_TRUE(weston.ok()) << weston.error();
    const Ran got = runThenQuit(weston.display());
    EXPECT_EQ(got.out, kXwaylandLine);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

using PlainServerTest = XServerTest;

TEST_F(PlainServerTest, NoXwaylandLineWithWaylandDisplaySet) {
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    const Ran got = runThenQuit(server->name());
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

}  // namespace
