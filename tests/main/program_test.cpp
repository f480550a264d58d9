#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>

#include "main/loop.h"
#include "main/startup.h"
#include "screen/screen.h"
#include "support/process.h"
#include "support/xserver.h"

namespace {

using ProgramTest = XServerTest;

// Started on a real server, the program keeps running and reports nothing.
TEST_F(ProgramTest, RunsUntilKilled) {
    xtest::Background run({xtest::wispelBinary()}, server->name());
    ASSERT_TRUE(xtest::movePointer(dpy, 100, 100));
    ASSERT_TRUE(xtest::movePointer(dpy, 400, 300));
    EXPECT_FALSE(xtest::waitUntil([&] { return !run.running(); }, std::chrono::milliseconds(500)));
    EXPECT_EQ(run.err(), "");
}

// Counts the overlay's shape changes, one per drawn frame, while the pointer keeps moving
// for `duration`.
int framesWhileMoving(Display* dpy, Window overlay, std::chrono::milliseconds duration) {
    int shapeEvent = 0, shapeError = 0;
    XShapeQueryExtension(dpy, &shapeEvent, &shapeError);
    XShapeSelectInput(dpy, overlay, ShapeNotifyMask);
    XSync(dpy, False);
    int frames = 0;
    const auto until = std::chrono::steady_clock::now() + duration;
    for (int x = 300; std::chrono::steady_clock::now() < until; x = x >= 1500 ? 300 : x + 7) {
        xtest::movePointer(dpy, x, 400 + x % 50);
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            frames += ev.type == shapeEvent + ShapeNotify;
        }
    }
    return frames;
}

// Sampling the pointer in the frame loop must not speed the loop up beyond its frame rate.
TEST_F(ProgramTest, InlineSamplingKeepsTheFrameRate) {
    xtest::Background run({xtest::wispelBinary(), "--mouse-share-thread", "--refresh-rate", "20"},
                          server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    const int frames = framesWhileMoving(dpy, overlay, std::chrono::milliseconds(1500));
    EXPECT_GT(frames, 0) << "no frame was drawn while the pointer moved";
    EXPECT_LE(frames, 36) << "more than 20 frames per second";
    EXPECT_TRUE(run.running());
}

// In-process frames: the infrequent check runs in the first frame and then every 10000.
TEST_F(ProgramTest, InfrequentCheckEveryTenThousandFrames) {
    args = Args{};
    args.refreshRate = 1e9f;  // no sleeping between frames
    args.mouseOwnThread = false;
    ASSERT_EQ(startUp(), 0);
    EXPECT_EQ(screen.width, 1920);
    // A resting pointer would block the loop until it moves: each frame is given a motion.
    const auto frame = [&](int i) {
        XTestFakeMotionEvent(dpy, 0, 100 + i % 2, 100, CurrentTime);
        XFlush(dpy);
        runFrame();
    };
    ticksCounterForUpdates = 0;
    frame(0);
    EXPECT_EQ(ticksCounterForUpdates, kFramesBetweenChecks - 1);
    for (int i = 1; i < kFramesBetweenChecks; ++i) {
        frame(i);
    }
    EXPECT_EQ(ticksCounterForUpdates, 0);
    frame(0);
    EXPECT_EQ(ticksCounterForUpdates, kFramesBetweenChecks - 1);
}

}  // namespace
