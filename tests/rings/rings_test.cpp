// The rings as a frame shows them: each case starts rings at given times, draws a frame on a
// small canvas and looks at the pixels around a point, not at the formulas behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/canvas_fixture.h"
#include "rings/rings.h"

using rtest::Canvas;

namespace {

constexpr int kSize = 200;
constexpr Point kMiddle{100, 100};

// A small empty area and radius, so that even the shake ring (8 x 10) fits on the canvas:
// press rings grow from 4 to 10, the shake ring shrinks from 80 to 4.
Args smallArgs() {
    Args a;
    a.mouseEmptyArea = 2;
    a.clickRadius = 10;
    return a;
}

// The drawn pixels within `reach` of a point: how many, how near and far, which levels.
struct Seen {
    int count = 0;
    double nearest = 1e9, farthest = -1.0;
    int low = 256, high = -1;
};

Seen look(const Canvas& c, Point at, double reach) {
    Seen s;
    for (int y = 0; y < c.img.height; ++y) {
        for (int x = 0; x < c.img.width; ++x) {
            const double d = std::hypot(x - at.x, y - at.y);
            const int level = c.level(x, y);
            if (level == 0 || d > reach) {
                continue;
            }
            ++s.count;
            s.nearest = std::min(s.nearest, d);
            s.farthest = std::max(s.farthest, d);
            s.low = std::min(s.low, level);
            s.high = std::max(s.high, level);
        }
    }
    return s;
}

// A frame of `s` at nowMs with the pointer at `pointer`, on a value canvas.
Canvas frame(const Args& a, const RingsState& s, Point pointer, double nowMs) {
    Canvas c(kSize, kSize);
    c.useValues();
    ringsDraw(&a, &c.ctx, &s, pointer, nowMs, RingsMarks::All);
    return c;
}

// A ring of this radius and width around the point looked at, drawn smooth at `level`: its
// pixels lie within the band or straddle its edges (a pixel's centre up to half its diagonal
// beyond), reach within a pixel of both edges, and those it covers wholly are at `level`.
void expectRing(const Seen& s, double radius, double width, int level) {
    ASSERT_GT(s.count, 0) << "no ring";
    EXPECT_GE(s.nearest, radius - width / 2 - 0.71);
    EXPECT_LE(s.nearest, radius - width / 2 + 1.0);
    EXPECT_LE(s.farthest, radius + width / 2 + 0.71);
    EXPECT_GE(s.farthest, radius + width / 2 - 1.0);
    EXPECT_EQ(s.high, level);
}

struct Moment {
    const char* name;
    double nowMs;
    double radius;  // < 0: nothing drawn
    int level;
};

TEST(Rings, PressRingGrowsAndFadesAtItsPlace) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 1000.0);
    const Moment moments[] = {
        {"pressed", 1000.0, 4.0, 255},
        {"half way: eased past the middle, half faded", 1200.0, 9.25, 128},
        {"last frame", 1399.0, 10.0, 1},
        {"over", 1400.0, -1.0, 0},
        {"clock gone back", 999.0, -1.0, 0},
        {"after a huge gap", 1e300, -1.0, 0},
        {"no time", NAN, -1.0, 0},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        // The pointer has moved on: the press ring stays where the click was.
        const Canvas c = frame(a, s, {30, 30}, m.nowMs);
        const Seen seen = look(c, kMiddle, 20.0);
        if (m.radius < 0) {
            EXPECT_EQ(seen.count, 0);
        } else {
            expectRing(seen, m.radius, 3.0, m.level);
        }
        EXPECT_EQ(look(c, {30, 30}, 20.0).count, 0);
    }
}

TEST(Rings, ClickRadiusStaysClearOfTheEmptyAreaAndWithinBounds) {
    struct Case {
        int32_t clickRadius, mouseEmptyArea, radius;
    };
    const Case cases[] = {
        {30, 15, 30},
        {20, 15, 21},
        {-5, 15, 21},
        {INT32_MAX, 15, kRingsRadiusMax},
        {30, INT32_MAX, kRingsRadiusMax},
        {INT32_MIN, INT32_MIN, 0},
        {-3, -100, 0},
    };
    for (const Case& k : cases) {
        Args a;
        a.clickRadius = k.clickRadius;
        a.mouseEmptyArea = k.mouseEmptyArea;
        EXPECT_EQ(ringsRadius(&a), k.radius) << k.clickRadius << " " << k.mouseEmptyArea;
    }
    // The rings are drawn at it: a radius of 3 with an empty area of 2 ends at 8.
    Args a = smallArgs();
    a.clickRadius = 3;
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    expectRing(look(frame(a, s, kMiddle, 399.0), kMiddle, 20.0), 8.0, 3.0, 1);
}

// A hold shows a ring at the pointer once the press ring is over, whatever the pointer did,
// and a second button neither restarts nor doubles it.
TEST(Rings, HeldRingFollowsThePointerPastThePressRing) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    ringsButtons(&s, true, 0.0);
    struct Step {
        const char* name;
        double nowMs;
        Point pointer;
        bool pressRing, heldRing;
    };
    const Step early[] = {
        {"during the press ring", 399.0, {60, 100}, true, false},
        {"press ring over", 400.0, {60, 100}, false, true},
        {"long after", 5000.0, {140, 60}, false, true},
    };
    for (const Step& k : early) {
        SCOPED_TRACE(k.name);
        const Canvas c = frame(a, s, k.pointer, k.nowMs);
        EXPECT_EQ(look(c, kMiddle, 20.0).count > 0, k.pressRing);
        const Seen held = look(c, k.pointer, 20.0);
        if (k.heldRing) {
            expectRing(held, 10.0, 3.0, 153);
        } else {
            EXPECT_EQ(held.count, 0);
        }
    }

    // A second button at 5100, then one of the two let go: still one ring, at full level.
    ringsPress(&s, {160, 160}, 5100.0);
    ringsButtons(&s, true, 5100.0);
    ringsButtons(&s, true, 5200.0);
    const Canvas c = frame(a, s, {40, 40}, 5300.0);
    expectRing(look(c, {40, 40}, 20.0), 10.0, 3.0, 153);
    EXPECT_GT(look(c, {160, 160}, 20.0).count, 0);
}

TEST(Rings, SecondPressOfAHoldKeepsTheFirstOnesTime) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    ringsButtons(&s, true, 0.0);
    ringsPress(&s, {160, 160}, 300.0);
    ringsButtons(&s, true, 300.0);
    expectRing(look(frame(a, s, {40, 40}, 450.0), {40, 40}, 20.0), 10.0, 3.0, 153);
}

TEST(Rings, LetGoTheHeldRingFadesWhereThePointerIs) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    ringsButtons(&s, true, 0.0);
    ringsButtons(&s, false, 1000.0);
    const Moment moments[] = {
        {"let go", 1000.0, 10.0, 153},
        {"half faded", 1100.0, 10.0, 77},
        {"last frame", 1199.0, 10.0, 1},
        {"over", 1200.0, -1.0, 0},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        const Point pointer{40 + static_cast<int>(m.nowMs - 1000.0) / 2, 60};
        const Seen seen = look(frame(a, s, pointer, m.nowMs), pointer, 20.0);
        if (m.radius < 0) {
            EXPECT_EQ(seen.count, 0);
        } else {
            expectRing(seen, m.radius, 3.0, m.level);
        }
    }
}

TEST(Rings, LetGoDuringThePressRingNoHeldRingEver) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    ringsButtons(&s, true, 0.0);
    ringsButtons(&s, false, 300.0);
    expectRing(look(frame(a, s, kMiddle, 350.0), kMiddle, 20.0), 9.98, 3.0, 32);
    for (double now : {400.0, 450.0, 600.0}) {
        EXPECT_EQ(look(frame(a, s, kMiddle, now), kMiddle, 200.0).count, 0) << now;
    }
}

TEST(Rings, PressBeyondCapacityTakesTheOldestPlace) {
    const Args a = smallArgs();
    RingsState s{};
    std::vector<Point> at;
    for (int i = 0; i <= kRingsPressMax; ++i) {
        at.push_back({20 + 30 * (i % 6), 20 + 30 * (i / 6)});
        ringsPress(&s, at.back(), 10.0 + i);
    }
    const Canvas c = frame(a, s, {-100, -100}, 30.0);
    for (int i = 0; i <= kRingsPressMax; ++i) {
        EXPECT_EQ(look(c, at[i], 12.0).count > 0, i > 0) << "press " << i;
    }
}

TEST(Rings, ShakeRingShrinksOntoThePointerAndRestarts) {
    const Args a = smallArgs();
    RingsState s{};
    ringsShake(&s, 1000.0);
    const Moment moments[] = {
        {"shaken", 1000.0, 80.0, 255},       {"half way, eased", 1300.0, 13.5, 255},
        {"last frame", 1599.0, 4.0, 255},    {"over", 1600.0, -1.0, 0},
        {"clock gone back", 900.0, -1.0, 0},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        const Point pointer{100 + static_cast<int>(m.nowMs - 1000.0) / 60, 100};
        const Seen seen = look(frame(a, s, pointer, m.nowMs), pointer, 90.0);
        if (m.radius < 0) {
            EXPECT_EQ(seen.count, 0);
        } else {
            expectRing(seen, m.radius, 4.0, m.level);
        }
    }
    // Shaken again at 1500: at 1700 it is 200 ms into a new shrink, not over.
    ringsShake(&s, 1500.0);
    expectRing(look(frame(a, s, kMiddle, 1700.0), kMiddle, 90.0), 26.52, 4.0, 255);
}

// On the mask canvas a ring below full value is dithered: part of its band is set.
TEST(Rings, MaskCanvasDithersTheFainterRings) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    ringsButtons(&s, true, 0.0);
    Canvas dithered(kSize, kSize);
    Canvas solid(kSize, kSize);
    solid.ctx.dither = false;
    ringsDraw(&a, &dithered.ctx, &s, kMiddle, 1000.0, RingsMarks::All);
    ringsDraw(&a, &solid.ctx, &s, kMiddle, 1000.0, RingsMarks::All);
    ASSERT_GT(solid.count(), 0);
    EXPECT_GT(dithered.count(), solid.count() / 2);
    EXPECT_LT(dithered.count(), solid.count() * 3 / 4);
    for (auto [x, y] : dithered.pixels()) {
        EXPECT_TRUE(solid.at(x, y)) << x << "," << y;
    }
}

// The halo rings the pointer in every frame, nothing started, at the held ring's radius and
// 0.6; a held button's ring shows at full level over it, and its fade gives way to the halo.
// It animates nothing: the frame loop may rest under it.
TEST(Rings, HaloRingsThePointerAndAHeldButtonOutshinesIt) {
    Args a = smallArgs();
    a.halo = true;
    RingsState s{};
    const Point pointer{60, 140};
    const Moment resting = {"nothing started", 0.0, 10.0, 153};
    expectRing(look(frame(a, s, pointer, resting.nowMs), pointer, 20.0), resting.radius, 3.0,
               resting.level);
    EXPECT_EQ(ringsNextChange(&s, 0.0), INFINITY);

    ringsPress(&s, kMiddle, 1000.0);
    ringsButtons(&s, true, 1000.0);
    const Canvas pressed = frame(a, s, pointer, 1000.0);
    expectRing(look(pressed, kMiddle, 20.0), 4.0, 3.0, 255);
    expectRing(look(pressed, pointer, 20.0), 10.0, 3.0, 153);
    expectRing(look(frame(a, s, pointer, 1999.0), pointer, 20.0), 10.0, 3.0, 255);
    ringsButtons(&s, false, 2000.0);
    const Moment moments[] = {
        {"let go", 2000.0, 10.0, 255},
        {"fading, still above the halo", 2050.0, 10.0, 191},
        {"faded below the halo", 2150.0, 10.0, 153},
        {"fade over", 2200.0, 10.0, 153},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        expectRing(look(frame(a, s, pointer, m.nowMs), pointer, 20.0), m.radius, 3.0, m.level);
    }
    EXPECT_EQ(ringsNextChange(&s, 2200.0), INFINITY);
}

// When a frame drawn at `drawnMs` next differs: at once while a ring animates, at the start of
// one to come, never once all is still; a held ring that shows is still.
TEST(Rings, NextChangeWhileARingAnimatesOrIsYetToShow) {
    constexpr double kNever = INFINITY;
    struct Case {
        const char* name;
        void (*start)(RingsState*);
        double drawnMs;
        double next;
    };
    const auto press = [](RingsState* s) { ringsPress(s, kMiddle, 0.0); };
    const auto hold = [](RingsState* s) {
        ringsPress(s, kMiddle, 0.0);
        ringsButtons(s, true, 0.0);
    };
    const auto holdAndLetGo = [](RingsState* s) {
        ringsPress(s, kMiddle, 0.0);
        ringsButtons(s, true, 0.0);
        ringsButtons(s, false, 1000.0);
    };
    const auto click = [](RingsState* s) {
        ringsPress(s, kMiddle, 0.0);
        ringsButtons(s, true, 0.0);
        ringsButtons(s, false, 100.0);
    };
    const auto shake = [](RingsState* s) { ringsShake(s, 0.0); };
    const auto cleared = [](RingsState* s) {
        ringsPress(s, kMiddle, 0.0);
        ringsButtons(s, true, 0.0);
        ringsShake(s, 0.0);
        ringsClear(s);
    };
    const Case cases[] = {
        {"nothing", [](RingsState*) {}, 0.0, kNever},
        {"press ring to come (or the clock gone back)", press, -0.001, 0.0},
        {"press ring's start", press, 0.0, 0.0},
        {"press ring's last moment", press, 399.999, 399.999},
        {"press ring over", press, 400.0, kNever},
        {"no time", press, NAN, kNever},
        {"held while the press ring grows", hold, 100.0, 100.0},
        {"held ring to come", [](RingsState* s) { ringsButtons(s, true, 0.0); }, 100.0, 400.0},
        {"held ring shown: still", hold, 400.0, kNever},
        {"held long after", hold, 1e9, kNever},
        {"held, the fade to come", holdAndLetGo, 999.0, 1000.0},
        {"fading's last moment", holdAndLetGo, 1199.999, 1199.999},
        {"fade over", holdAndLetGo, 1200.0, kNever},
        {"click: no fade after the press ring", click, 400.0, kNever},
        {"shake's last moment", shake, 599.999, 599.999},
        {"shake over", shake, 600.0, kNever},
        {"cleared", cleared, 100.0, kNever},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RingsState s{};
        k.start(&s);
        EXPECT_EQ(ringsNextChange(&s, k.drawnMs), k.next);
    }
}

TEST(Rings, ClearedNothingIsDrawn) {
    const Args a = smallArgs();
    RingsState s{};
    ringsPress(&s, kMiddle, 0.0);
    ringsButtons(&s, true, 0.0);
    ringsShake(&s, 500.0);
    ringsClear(&s);
    EXPECT_EQ(look(frame(a, s, kMiddle, 550.0), kMiddle, 300.0).count, 0);
    // A release after the clear has no ring to fade.
    ringsButtons(&s, false, 600.0);
    EXPECT_EQ(ringsNextChange(&s, 600.0), INFINITY);
}

// Any option value and any pointer: every ring drawn in a moment, inside the box it grew.
TEST(Rings, AnyOptionValuesDrawQuicklyInsideTheBox) {
    const int32_t values[] = {INT32_MIN, -1, 0, 15, INT32_MAX};
    const Point pointers[] = {{8, 8}, {INT32_MIN, INT32_MAX}, {INT32_MAX, 8}};
    for (int32_t radius : values) {
        for (int32_t empty : values) {
            for (Point p : pointers) {
                SCOPED_TRACE(std::to_string(radius) + " " + std::to_string(empty) + " at " +
                             std::to_string(p.x) + "," + std::to_string(p.y));
                Args a;
                a.clickRadius = radius;
                a.mouseEmptyArea = empty;
                a.halo = true;
                RingsState s{};
                ringsPress(&s, p, 0.0);
                ringsButtons(&s, true, 0.0);
                ringsShake(&s, 0.0);
                for (double now : {0.0, 300.0, 599.0}) {
                    Canvas c(64, 64);
                    const auto start = std::chrono::steady_clock::now();
                    ringsDraw(&a, &c.ctx, &s, p, now, RingsMarks::All);
                    const std::chrono::duration<double> took =
                        std::chrono::steady_clock::now() - start;
                    EXPECT_LT(took.count(), 0.1);
                    EXPECT_TRUE(c.paddingClean());
                    for (auto [x, y] : c.pixels()) {
                        ASSERT_TRUE(x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 && y < c.box.y1);
                    }
                }
            }
        }
    }
}

}  // namespace
