// The program at rest, as a user's machine sees it: the real wispel on a private Xvfb, the
// pointer driven with XTest. At rest its threads sleep with no timer; the first motion after
// a rest is shown at once; a hidden cursor costs nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool isMapped(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state != IsUnmapped;
}

// Both sampling modes; one frame a second, so that anything waiting for a frame tick would
// take up to a second.
class RestTest : public XServerTest, public ::testing::WithParamInterface<bool> {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        std::vector<std::string> argv{xtest::wispelBinary(), "--refresh-rate", "1"};
        if (GetParam()) {
            argv.emplace_back("--mouse-share-thread");
        }
        ASSERT_TRUE(xtest::movePointer(dpy, 500, 500));
        run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        ASSERT_NE(overlay, 0u);
        int errorBase = 0;
        ASSERT_TRUE(XShapeQueryExtension(dpy, &shapeEventBase, &errorBase));
        XShapeSelectInput(dpy, overlay, ShapeNotifyMask);
    }

    // Draws a stroke, then waits until the trail has gone and the program has settled. One
    // long jump: at one frame a second, the samples of a slow stroke would have come to rest
    // before the next frame.
    void strokeThenRest() {
        // Only a motion after a rest wakes the frame loop at once: first let the start settle.
        ASSERT_TRUE(xtest::waitUntil([&] { return wakeUpsOver(milliseconds(200)) <= 1; }));
        ASSERT_TRUE(xtest::movePointer(dpy, 700, 500));
        ASSERT_TRUE(xtest::waitUntil([&] { return isMapped(dpy, overlay); }));
        ASSERT_TRUE(xtest::waitUntil([&] { return !isMapped(dpy, overlay); }, milliseconds(5000)));
        std::this_thread::sleep_for(milliseconds(300));
        drainShapeEvents();
    }

    void drainShapeEvents() {
        XSync(dpy, False);
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
    }

    // Context switches of all of wispel's threads over `span`.
    long long wakeUpsOver(milliseconds span) {
        const long long before = xtest::contextSwitches(run->pid());
        std::this_thread::sleep_for(span);
        return xtest::contextSwitches(run->pid()) - before;
    }

    std::unique_ptr<xtest::Background> run;
    Window overlay = 0;
    int shapeEventBase = 0;
};

TEST_P(RestTest, AtRestTheThreadsSleep) {
    strokeThenRest();
    EXPECT_LE(wakeUpsOver(milliseconds(1000)), 2) << "a thread woke on a timer at rest";
    EXPECT_TRUE(run->running());
}

TEST_P(RestTest, AMotionAfterARestIsShownAtOnce) {
    strokeThenRest();
    const auto start = Clock::now();
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 500));
    XEvent ev;
    ASSERT_TRUE(
        xtest::waitForEvent(dpy, overlay, shapeEventBase + ShapeNotify, &ev, milliseconds(3000)));
    EXPECT_LT(Clock::now() - start, milliseconds(300))
        << "the first frame after a rest waited for the next frame tick (1 s)";
}

TEST_P(RestTest, AHiddenCursorCostsNothingAndDrawingResumesWhenItShows) {
    strokeThenRest();
    const Window cover = xtest::mapInvisibleCursorWindow(dpy);
    std::this_thread::sleep_for(milliseconds(200));
    const long long before = xtest::contextSwitches(run->pid());
    for (int x = 100; x <= 900; x += 20) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, 300));
    }
    EXPECT_LE(xtest::contextSwitches(run->pid()) - before, 4)
        << "the pointer was sampled under a hidden cursor";
    EXPECT_FALSE(isMapped(dpy, overlay)) << "drawn under a hidden cursor";

    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    int x = 100;
    EXPECT_TRUE(xtest::waitUntil([&] {
        x = 1000 - x;
        xtest::movePointer(dpy, x, 700);
        return isMapped(dpy, overlay);
    })) << "no trail once the cursor showed again";
}

INSTANTIATE_TEST_SUITE_P(Sampling, RestTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

}  // namespace
