// A desktop that changes under the program: its overlay destroyed by another client, its
// connection killed, a window that keeps raising itself, a screen locker. The real wispel on
// a private Xvfb, both sampling modes.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

bool isMapped(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state != IsUnmapped;
}

class DesktopChangeTest : public XServerTest, public ::testing::WithParamInterface<bool> {
   protected:
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{xtest::wispelBinary(), "--color", "0xFF0000"};
        if (GetParam()) {
            argv.emplace_back("--mouse-share-thread");
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        ASSERT_NE(overlay, 0u);
    }

    // Moves the pointer back and forth until `done` holds or the deadline passes.
    bool strokeUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
        int x = 200;
        return xtest::waitUntil(
            [&] {
                x = x >= 1000 ? 200 : x + 40;
                xtest::movePointer(dpy, x, 400);
                return done();
            },
            timeout);
    }

    std::unique_ptr<xtest::Background> run;
    Window overlay = 0;
};

TEST_P(DesktopChangeTest, AnOverlayDestroyedByAnotherClientComesBack) {
    start();
    ASSERT_TRUE(strokeUntil([&] { return isMapped(dpy, overlay); }));
    XDestroyWindow(dpy, overlay);
    XSync(dpy, False);
    Window again = 0;
    EXPECT_TRUE(strokeUntil([&] {
        again = xtest::findOverlay(dpy);
        return again != 0 && again != overlay && isMapped(dpy, again);
    })) << "no new overlay drew the trail";
    EXPECT_TRUE(run->running());
    EXPECT_EQ(run->err(), "") << "a destroyed overlay is a change of the desktop, not an error";
}

// Without a compositor the halo rides a window of its own, which another client may destroy too.
TEST_P(DesktopChangeTest, TheHalosWindowDestroyedByAnotherClientComesBack) {
    start({"--halo"});
    Window halo = 0;
    ASSERT_TRUE(xtest::waitUntil(
        [&] { return (halo = xtest::findFollower(dpy)) != 0 && isMapped(dpy, halo); }));
    XDestroyWindow(dpy, halo);
    XSync(dpy, False);
    Window again = 0;
    EXPECT_TRUE(strokeUntil([&] {
        again = xtest::findFollower(dpy);
        return again != 0 && again != halo && isMapped(dpy, again);
    })) << "no new window showed the halo";
    EXPECT_TRUE(run->running());
    EXPECT_EQ(run->err(), "") << "a destroyed window is a change of the desktop, not an error";
}

TEST_P(DesktopChangeTest, ALostConnectionEndsWithOneLineAndStatus1) {
    start();
    std::this_thread::sleep_for(milliseconds(300));  // at rest: both threads asleep
    XKillClient(dpy, overlay);
    XSync(dpy, False);
    EXPECT_TRUE(xtest::waitUntil([&] { return !run->running(); }, milliseconds(1000)))
        << "still running a second after its connection was killed";
    EXPECT_EQ(run->status(), 1);
    EXPECT_EQ(run->err(), "Error [main]: Lost the connection to the X server\n");
}

// Another client that raises its own window whenever a window is restacked above it, like
// on-screen displays and some lockers do; the two must not raise each other for ever.
TEST_P(DesktopChangeTest, AWindowThatKeepsRaisingItselfIsLetBe) {
    start();
    Display* other = XOpenDisplay(server->name().c_str());
    ASSERT_NE(other, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window osd =
        XCreateWindow(other, DefaultRootWindow(other), 10, 10, 50, 50, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(other, osd);
    XSelectInput(other, DefaultRootWindow(other), SubstructureNotifyMask);
    XSync(other, False);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    int overlayRestacks = 0;
    const auto until = std::chrono::steady_clock::now() + milliseconds(2000);
    int x = 200;
    while (std::chrono::steady_clock::now() < until) {
        x = x >= 1000 ? 200 : x + 10;
        xtest::movePointer(dpy, x, 400);
        while (XPending(other) > 0) {
            XEvent ev;
            XNextEvent(other, &ev);
            if (ev.type == ConfigureNotify && ev.xconfigure.window != osd) {
                XRaiseWindow(other, osd);
            }
        }
        XFlush(other);
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            overlayRestacks += ev.type == ConfigureNotify && ev.xconfigure.window == overlay;
        }
    }
    EXPECT_LE(overlayRestacks, 20) << "the overlay kept raising itself over the other window";
    EXPECT_TRUE(run->running());
    XCloseDisplay(other);
}

// A screen locker's window covers the screen and keeps on top; the trail never shows over it.
TEST_P(DesktopChangeTest, TheTrailNeverShowsOverAScreenLocker) {
    start();
    xtest::Background locker({"/usr/bin/i3lock", "-n", "-p", "default", "-c", "ffffff"},
                             server->name());
    ASSERT_TRUE(xtest::waitUntil([&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
        XWindowAttributes wa{};
        const bool up = n > 0 && XGetWindowAttributes(dpy, children[n - 1], &wa) &&
                        wa.override_redirect && wa.map_state == IsViewable && wa.width == 1920 &&
                        children[n - 1] != overlay;
        XFree(children);
        return up;
    })) << "i3lock did not come up";

    // While the pointer moves, no screen pixel takes the trail's colour.
    int red = 0;
    for (int step = 0; step < 20; ++step) {
        xtest::movePointer(dpy, 300 + 30 * step, 500);
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 200, 480, 900, 40, AllPlanes, ZPixmap);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 900; ++x) {
                red += (XGetPixel(img, x, y) & 0xFFFFFF) == 0xFF0000;
            }
        }
        XDestroyImage(img);
    }
    EXPECT_EQ(red, 0) << "the trail showed over the locker";
    EXPECT_TRUE(run->running());
}

INSTANTIATE_TEST_SUITE_P(Sampling, DesktopChangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

}  // namespace
