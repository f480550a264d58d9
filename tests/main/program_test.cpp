#include <gtest/gtest.h>

#include "main/loop.h"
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

// In-process frames: the infrequent check runs in the first frame and then every 10000.
TEST_F(ProgramTest, InfrequentCheckEveryTenThousandFrames) {
    args = Args{};
    args.refreshRate = 1e9f;  // no sleeping between frames
    args.mouseOwnThread = false;
    ASSERT_EQ(startUp(), 0);
    EXPECT_EQ(screen.width, 1920);
    ticksCounterForUpdates = 0;
    runFrame();
    EXPECT_EQ(ticksCounterForUpdates, kFramesBetweenChecks - 1);
    for (int i = 1; i < kFramesBetweenChecks; ++i) {
        runFrame();
    }
    EXPECT_EQ(ticksCounterForUpdates, 0);
    runFrame();
    EXPECT_EQ(ticksCounterForUpdates, kFramesBetweenChecks - 1);
}

}  // namespace
