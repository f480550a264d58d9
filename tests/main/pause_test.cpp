// SIGUSR1 switches the trail off and on, as a key binding would: off, nothing is drawn or
// sampled and the program sleeps; on again, it draws with no streak from before the pause.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <signal.h>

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

// The leftmost column of the overlay's bounding shape; a large number when it is empty.
int shapeLeft(Display* dpy, Window w) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
    int left = 1 << 30;
    for (int i = 0; i < count; ++i) {
        left = std::min(left, static_cast<int>(rects[i].x));
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    return left;
}

class PauseTest : public XServerTest, public ::testing::WithParamInterface<bool> {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        std::vector<std::string> argv{xtest::wispelBinary()};
        if (GetParam()) {
            argv.emplace_back("--mouse-share-thread");
        }
        run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        ASSERT_NE(overlay, 0u);
    }

    // Moves the pointer to and fro around (x, y) until `done` holds or the deadline passes.
    bool wiggleUntil(int x, int y, const std::function<bool()>& done,
                     milliseconds timeout = milliseconds(5000)) {
        int dx = 0;
        return xtest::waitUntil(
            [&] {
                dx = dx >= 120 ? 0 : dx + 30;
                xtest::movePointer(dpy, x + dx, y);
                return done();
            },
            timeout);
    }

    std::unique_ptr<xtest::Background> run;
    Window overlay = 0;
};

TEST_P(PauseTest, Usr1SwitchesTheTrailOffAndOnWithoutAStreak) {
    ASSERT_TRUE(wiggleUntil(100, 100, [&] { return isMapped(dpy, overlay); }));
    kill(run->pid(), SIGUSR1);
    EXPECT_TRUE(xtest::waitUntil([&] { return !isMapped(dpy, overlay); }, milliseconds(500)))
        << "the trail stayed on the screen after the signal";

    // Off: moving draws nothing and wakes nothing.
    std::this_thread::sleep_for(milliseconds(100));
    const long long before = xtest::contextSwitches(run->pid());
    bool drew = false;
    for (int x = 200; x <= 1500; x += 25) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, 100 + x / 2));
        drew = drew || isMapped(dpy, overlay);
    }
    EXPECT_FALSE(drew) << "drawn while switched off";
    EXPECT_LE(xtest::contextSwitches(run->pid()) - before, 4) << "sampled while switched off";

    // On again, away from where the pointer was before the pause: no streak reaches back.
    kill(run->pid(), SIGUSR1);
    ASSERT_TRUE(xtest::movePointer(dpy, 1500, 850));
    std::this_thread::sleep_for(milliseconds(100));
    int left = 1 << 30;
    EXPECT_TRUE(wiggleUntil(1500, 850, [&] {
        const bool shown = isMapped(dpy, overlay);
        if (shown) {
            left = std::min(left, shapeLeft(dpy, overlay));
        }
        return shown;
    })) << "no trail after switching on again";
    EXPECT_GE(left, 1400) << "a streak from where the pointer was before the pause";
    EXPECT_TRUE(run->running());
    EXPECT_EQ(run->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Sampling, PauseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

}  // namespace
