/*
 * Checks getScreenSimple() on a one-screen server, on the second screen of another, and with no
 * server to reach; it takes no arguments, so DISPLAY decides what it measures.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "screen/screen.h"
#include "support/xserver.h"

namespace {

using ScreenTest = XServerTest;

TEST_F(ScreenTest, MeasuresTheDefaultScreen) {
    const ScreenInfo s = getScreenSimple();
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
    EXPECT_EQ(s.refreshRate, 0);
    EXPECT_EQ(s.screenNumber, 0);
    EXPECT_EQ(s.depth, 24);
}

class SecondScreenTest : public XServerTest {
   protected:
    std::vector<std::string> screens() const override { return {"1920x1080x24", "1280x1024x16"}; }
};

TEST_F(SecondScreenTest, DisplayNameSelectsScreenOne) {
    // The ".1" suffix makes screen 1 the connection's default; its size and depth differ from
    // screen 0's, so a mix-up shows.
    setenv("DISPLAY", (server->name() + ".1").c_str(), 1);
    const ScreenInfo s = getScreenSimple();
    EXPECT_EQ(s.screenNumber, 1);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 1024);
    EXPECT_EQ(s.depth, 16);
}

TEST(Screen, NoServerGivesAZeroRecord) {
    setenv("DISPLAY", ":4095", 1);
    const ScreenInfo s = getScreenSimple();
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    unsetenv("DISPLAY");
}

}  // namespace
