#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/loop.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Args withRate(float rate) {
    Args a;
    a.refreshRate = rate;
    return a;
}

TEST(FrameRate, AutomaticUnlessAUsablePositiveOrNegativeRateIsGiven) {
    detected_refresh_rate = 60;
    EXPECT_EQ(frameRate(withRate(-1.0f)), 60.0f);
    EXPECT_EQ(frameRate(withRate(0.0f)), 60.0f);  // "--refresh-rate abc"
    EXPECT_EQ(frameRate(withRate(kNaN)), 60.0f);
    EXPECT_EQ(frameRate(withRate(144.0f)), 144.0f);
    EXPECT_EQ(frameRate(withRate(-5.0f)), -5.0f);  // negative: the loop never sleeps
    detected_refresh_rate = 144;
    EXPECT_EQ(frameRate(withRate(-1.0f)), 144.0f);
    detected_refresh_rate = 60;
}

TEST(FrameSleep, IsWhatIsLeftOfThePeriod) {
    struct Row {
        float rate;
        double start, now;
        long long us;
    } rows[] = {
        {60.0f, 1000.0, 1000.0, 16666},  // 16.67 ms period
        {60.0f, 1000.0, 1010.0, 6666},
        {144.0f, 0.0, 0.0, 6944},          // 6.94 ms period
        {60.0f, 1000.0, 1020.0, 0},        // overran: next frame at once
        {-5.0f, 1000.0, 1000.0, 0},        // negative period: never sleeps
        {kInf, 1000.0, 1000.0, 0},         // zero period
        {1e-30f, 0.0, 0.0, 1000000000LL},  // absurd period: capped, no overflow
        {kNaN, 0.0, 0.0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(frameSleepUs(r.rate, r.start, r.now), r.us);
    }
}

TEST(EventRaise, OtherTopLevelWindowsRaiseTheOverlayItsOwnEventsDoNot) {
    const Window root = 10, overlay = 20, other = 30, child = 40;
    auto configure = [](Window event, Window w) {
        XEvent e{};
        e.type = ConfigureNotify;
        e.xconfigure.event = event;
        e.xconfigure.window = w;
        return e;
    };
    auto circulate = [](Window event, Window w) {
        XEvent e{};
        e.type = CirculateNotify;
        e.xcirculate.event = event;
        e.xcirculate.window = w;
        return e;
    };
    auto map = [](Window event, Window w) {
        XEvent e{};
        e.type = MapNotify;
        e.xmap.event = event;
        e.xmap.window = w;
        return e;
    };
    EXPECT_TRUE(eventRaisesOverlay(configure(root, other), root, overlay));
    EXPECT_FALSE(eventRaisesOverlay(configure(root, overlay), root, overlay));
    EXPECT_FALSE(eventRaisesOverlay(configure(other, child), root, overlay));
    EXPECT_TRUE(eventRaisesOverlay(circulate(root, other), root, overlay));
    EXPECT_FALSE(eventRaisesOverlay(circulate(root, overlay), root, overlay));
    EXPECT_TRUE(eventRaisesOverlay(map(other, child), root, overlay));  // `event` not looked at
    EXPECT_FALSE(eventRaisesOverlay(map(root, overlay), root, overlay));
    XEvent expose{};
    expose.type = Expose;
    EXPECT_FALSE(eventRaisesOverlay(expose, root, overlay));
}

}  // namespace
