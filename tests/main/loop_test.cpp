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

// Neither of wispel's windows raises them: the marks' window moves every frame, and its moves
// come back through the root's substructure.
TEST(EventRaise, OtherTopLevelWindowsRaiseTheOverlayItsOwnEventsDoNot) {
    const Window root = 10, overlay = 20, other = 30, child = 40, follow = 50;
    auto event = [](int type, Window to, Window w) {
        XEvent e{};
        e.type = type;
        if (type == ConfigureNotify) {
            e.xconfigure.event = to;
            e.xconfigure.window = w;
        } else if (type == CirculateNotify) {
            e.xcirculate.event = to;
            e.xcirculate.window = w;
        } else if (type == MapNotify) {
            e.xmap.event = to;
            e.xmap.window = w;
        }
        return e;
    };
    const struct {
        int type;
        Window event, window;
        bool raises;
    } rows[] = {
        {ConfigureNotify, root, other, true},
        {ConfigureNotify, root, overlay, false},
        {ConfigureNotify, root, follow, false},
        {ConfigureNotify, other, child, false},
        {CirculateNotify, root, other, true},
        {CirculateNotify, root, overlay, false},
        {CirculateNotify, root, follow, false},
        {MapNotify, other, child, true},  // `event` not looked at
        {MapNotify, root, overlay, false},
        {MapNotify, root, follow, false},
        {Expose, root, other, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << r.event << " " << r.window);
        const XEvent e = event(r.type, r.event, r.window);
        EXPECT_EQ(eventRaisesOverlay(e, root, overlay, follow), r.raises);
    }
    // Before the marks' window exists, 0 stands for it, and no event's window is 0.
    EXPECT_TRUE(eventRaisesOverlay(event(ConfigureNotify, root, other), root, overlay, 0));
}

}  // namespace
