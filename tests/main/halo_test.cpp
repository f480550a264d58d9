// The halo as a user sees it: the real wispel with --halo on a private Xvfb (no compositor, so
// the halo is solid, in a small window of its own that follows the pointer), the pointer moved
// with XTest, the screen read back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

constexpr unsigned long kRed = 0xFF0000;

// The red pixels in a square of half-side `reach` around (cx, cy): how many, and how many lie
// off the halo's band (radius 30, 3 px wide, with a pixel's slack on either side).
struct HaloLook {
    int pixels = 0;
    int offBand = 0;
};

HaloLook lookAround(Display* dpy, int cx, int cy, int reach = 60) {
    HaloLook look;
    for (const double d : xtest::pixelDistances(dpy, kRed, cx, cy, reach)) {
        ++look.pixels;
        look.offBand += d < 30.0 - 1.5 - 1.0 || d > 30.0 + 1.5 + 1.0 ? 1 : 0;
    }
    return look;
}

// The halo without a compositor: solid and 2 px wide, about 377 pixels, and nothing else of
// wispel's around the pointer.
bool haloAt(Display* dpy, int x, int y) {
    const HaloLook look = lookAround(dpy, x, y);
    return look.pixels > 300 && look.pixels < 460 && look.offBand == 0 &&
           xtest::ringUnbroken(dpy, kRed, x, y, 30);
}

// Where `w` lies among the root's children, bottom first; -1 when it is not one.
int stackPlace(Display* dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) {
        return -1;
    }
    int place = -1;
    for (unsigned i = 0; i < n; ++i) {
        place = children[i] == w ? static_cast<int>(i) : place;
    }
    XFree(children);
    return place;
}

bool nothingAt(Display* dpy, int x, int y) {
    return lookAround(dpy, x, y).pixels == 0;
}

// Both sampling modes.
class HaloTest : public XServerTest, public ::testing::WithParamInterface<bool> {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        ASSERT_TRUE(xtest::movePointer(dpy, 400, 300));
        std::vector<std::string> argv{xtest::wispelBinary(), "--halo", "--clicks", "--color",
                                      "0xFF0000"};
        if (GetParam()) {
            argv.emplace_back("--mouse-share-thread");
        }
        run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        ASSERT_NE(overlay, 0u);
        int errorBase = 0;
        ASSERT_TRUE(XShapeQueryExtension(dpy, &shapeEventBase, &errorBase));
        XShapeSelectInput(dpy, overlay, ShapeNotifyMask);
    }

    // Shape changes of the overlay and the halo's window reported since the last call (the
    // halo's window watched from when it first shows).
    int takeShapeChanges() {
        const Window follower = xtest::findFollower(dpy);
        if (follower != 0 && follower != watchedFollower) {
            XShapeSelectInput(dpy, follower, ShapeNotifyMask);
            watchedFollower = follower;
        }
        XSync(dpy, False);
        int n = 0;
        XEvent ev;
        while (XCheckTypedEvent(dpy, shapeEventBase + ShapeNotify, &ev)) {
            ++n;
        }
        return n;
    }

    long long wakeUpsOver(milliseconds span) {
        const long long before = xtest::contextSwitches(run->pid());
        std::this_thread::sleep_for(span);
        return xtest::contextSwitches(run->pid()) - before;
    }

    // The halo alone at (x, y), and the program come to rest under it.
    void expectHaloAtRest(int x, int y) {
        EXPECT_TRUE(xtest::waitUntil([&] { return haloAt(dpy, x, y); }))
            << lookAround(dpy, x, y).pixels << " red pixels, " << lookAround(dpy, x, y).offBand
            << " off the halo";
        EXPECT_TRUE(xtest::waitUntil([&] {
            takeShapeChanges();
            return wakeUpsOver(milliseconds(300)) <= 1 && takeShapeChanges() == 0;
        })) << "the halo kept the program awake";
    }

    std::unique_ptr<xtest::Background> run;
    Window overlay = 0;
    Window watchedFollower = 0;
    int shapeEventBase = 0;
};

// At start and after a move the halo rings the resting pointer, drawn once: over a second of
// rest nothing wakes and the shape is not set again, yet the halo stays. A window mapped over
// it wakes the program only to raise the overlay. A held button's ring outshines it until let
// go. Under a hidden cursor and while paused it is gone, and back at the pointer once the
// cursor shows or the trail is on again, with no motion. A warp over the desktop takes it along.
TEST_P(HaloTest, RingsTheRestingPointerAndGoesWhenItShould) {
    {
        SCOPED_TRACE("at start");
        expectHaloAtRest(400, 300);
        EXPECT_LE(wakeUpsOver(milliseconds(1000)), 1) << "woken at rest";
        EXPECT_EQ(takeShapeChanges(), 0) << "drawn again at rest";
        EXPECT_TRUE(haloAt(dpy, 400, 300));
    }
    {
        SCOPED_TRACE("after a move");
        for (int x = 420; x <= 900; x += 40) {
            ASSERT_TRUE(xtest::movePointer(dpy, x, 300 + (x - 400) / 4));
            std::this_thread::sleep_for(milliseconds(8));
        }
        expectHaloAtRest(900, 425);
        EXPECT_TRUE(nothingAt(dpy, 400, 300)) << "the halo stayed behind";
    }
    const Window above =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 700, 300, 400, 300, 0, 0, 0xFFFFFF);
    {
        SCOPED_TRACE("a window mapped over it");
        XMapWindow(dpy, above);
        XSync(dpy, False);
        expectHaloAtRest(900, 425);
        // Raised again, it ends up below both of wispel's windows, the halo's on top.
        XRaiseWindow(dpy, above);
        XSync(dpy, False);
        const Window follower = xtest::findFollower(dpy);
        EXPECT_TRUE(xtest::waitUntil([&] {
            const int a = stackPlace(dpy, above);
            return a < stackPlace(dpy, overlay) &&
                   stackPlace(dpy, overlay) < stackPlace(dpy, follower);
        })) << "stacked "
            << stackPlace(dpy, above) << ", overlay " << stackPlace(dpy, overlay) << ", halo "
            << stackPlace(dpy, follower);
        expectHaloAtRest(900, 425);
    }
    {
        SCOPED_TRACE("a button held");
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XFlush(dpy);
        // Past the press ring, the held ring over the halo: its whole 3 px band set.
        EXPECT_TRUE(xtest::waitUntil([&] {
            const HaloLook look = lookAround(dpy, 900, 425);
            return look.pixels > 500 && look.offBand == 0;
        }));
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        expectHaloAtRest(900, 425);
    }
    {
        SCOPED_TRACE("hidden cursor");
        const Window cover = xtest::mapInvisibleCursorWindow(dpy);
        // The cover keeps what the screen showed under it: only wispel's windows tell.
        EXPECT_TRUE(xtest::waitUntil([&] { return xtest::wispelShowsNothing(dpy); }));
        XDestroyWindow(dpy, cover);
        XSync(dpy, False);
        expectHaloAtRest(900, 425);
    }
    {
        SCOPED_TRACE("paused");
        kill(run->pid(), SIGUSR1);
        EXPECT_TRUE(xtest::waitUntil([&] { return xtest::wispelShowsNothing(dpy); }));
        EXPECT_TRUE(nothingAt(dpy, 900, 425));
        kill(run->pid(), SIGUSR1);
        expectHaloAtRest(900, 425);
    }
    {
        // The server tells where a warp leaves the pointer over the desktop: motion on the root
        // window, with its position.
        SCOPED_TRACE("warped by another client");
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 300, 800);
        XSync(dpy, False);
        expectHaloAtRest(300, 800);
        EXPECT_TRUE(nothingAt(dpy, 900, 425));
    }
    XDestroyWindow(dpy, above);
    EXPECT_TRUE(run->running());
    EXPECT_EQ(run->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Sampling, HaloTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

// With the pointer on another screen there is no halo on this one, and it comes with the
// pointer. (In Xvfb only a warp takes the pointer to another screen, and a warp there brings
// this screen's root window no motion: the test starts with the pointer there.)
using HaloTwoScreenTest = TwoScreenXServerTest;

TEST_F(HaloTwoScreenTest, NoneWhileThePointerIsOnAnotherScreen) {
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, 400, 300));
    xtest::Background run({xtest::wispelBinary(), "--halo", "--color", "0xFF0000"}, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    EXPECT_FALSE(
        xtest::waitUntil([&] { return !xtest::wispelShowsNothing(dpy); }, milliseconds(500)));
    EXPECT_TRUE(nothingAt(dpy, 400, 300));
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 0, 590, 300));
    ASSERT_TRUE(xtest::movePointer(dpy, 600, 300));
    EXPECT_TRUE(xtest::waitUntil([&] { return haloAt(dpy, 600, 300); }));
    EXPECT_TRUE(run.running());
}

// A compositing manager owns the selection but never redirects, so the halo stays on the
// shaped overlay, whose root-window notifications include the windows the program maps to ask
// the server whether the manager redirects yet. Those of its own must not wake the rest, or
// each ask brings the next: the halo at rest under it makes no wake-ups, and the switch to
// the ARGB overlay still comes, unwoken, once the manager counts as settled (2 s).
using HaloUnderAManagerTest = XServerTest;

TEST_F(HaloUnderAManagerTest, AskingWhetherItRedirectsDoesNotWakeTheRest) {
    const Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False), owner, CurrentTime);
    ASSERT_TRUE(xtest::movePointer(dpy, 400, 300));
    xtest::Background run({xtest::wispelBinary(), "--halo", "--color", "0xFF0000"}, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    XWindowAttributes wa{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, overlay, &wa));
    ASSERT_EQ(wa.depth, DefaultDepth(dpy, 0)) << "the shaped overlay first";
    ASSERT_TRUE(xtest::waitUntil([&] { return haloAt(dpy, 400, 300); }));

    std::this_thread::sleep_for(milliseconds(300));
    const long long before = xtest::contextSwitches(run.pid());
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_LE(xtest::contextSwitches(run.pid()) - before, 2) << "woken at rest";

    EXPECT_TRUE(xtest::waitUntil([&] {
        const Window now = xtest::findOverlay(dpy);
        return now != 0 && XGetWindowAttributes(dpy, now, &wa) && wa.depth == 32;
    })) << "no switch to the ARGB overlay at rest";
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.err(), "");
}

}  // namespace
