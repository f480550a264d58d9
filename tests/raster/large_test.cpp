// Widths and radii far beyond any screen: the pixels covered are drawn, the box saturates, and
// nothing overflows, crashes or takes memory in proportion to the brush.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "canvas_fixture.h"
#include "plain_ring.h"

using rtest::Box;
using rtest::Canvas;

namespace {

constexpr Box kSaturated{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};

TEST(LargeWidth, ThicknessOneHundredThousandCoversTheImage) {
    Canvas c(16, 16, 1);
    rTaperedGradLine(&c.ctx, {8, 8}, {9, 9}, 1.0f, 100000.0f, 1.0f, 100000.0f);
    EXPECT_EQ(c.count(), 256) << c.ascii();
    EXPECT_TRUE(c.paddingClean());
    EXPECT_EQ(c.current(), (Box{8 - 100001, 8 - 100001, 9 + 100001, 9 + 100001}));
}

TEST(LargeWidth, BrushEdgeStaysExactWhenNotTabled) {
    // Radius 40 around (20, 20) on a 64-pixel image, stamped through a brush sized for
    // width 100000: the disc's rim must be the one the cell rule gives.
    Canvas big(64, 64);
    rTaperedGradLine(&big.ctx, {20, 20}, {20, 20}, 1.0f, 100000.0f, 1.0f, 80.0f);
    Canvas small(64, 64);
    rTaperedGradLine(&small.ctx, {20, 20}, {20, 20}, 1.0f, 80.0f, 1.0f, 80.0f);
    EXPECT_EQ(big.ascii(), small.ascii());
    EXPECT_LT(big.count(), 64 * 64);
    EXPECT_GT(big.count(), 0);
}

TEST(LargeWidth, AbsurdWidthsNeitherCrashNorOverflow) {
    struct Case {
        const char* name;
        float startWidth, endWidth;
        int covered;  // pixels set on the 16x16 image
    };
    const Case cases[] = {
        {"1e30", 1e30f, 1e30f, 256},
        {"int32Limit", 2147483648.0f, 2147483648.0f, 256},
        {"uint32Limit", 4294967296.0f, 4294967296.0f, 256},
        {"floatMax", FLT_MAX, FLT_MAX, 256},
        {"infinite", INFINITY, INFINITY, 256},
        {"nanStart", NAN, 100000.0f, 256},
        {"nanEnd", 100000.0f, NAN, 0},
        {"nanBoth", NAN, NAN, 0},
        {"negative", -3.0f, -3.0f, 0},
        {"negativeHuge", -1e30f, -1e30f, 0},
        {"negativeInfinite", -INFINITY, -INFINITY, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(16, 16, 1);
        rTaperedGradLine(&c.ctx, {3, 4}, {12, 9}, 1.0f, k.startWidth, 1.0f, k.endWidth);
        EXPECT_EQ(c.count(), k.covered) << c.ascii();
        EXPECT_TRUE(c.paddingClean());
    }
}

TEST(LargeWidth, HugeMarginsSaturateTheBox) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {3, 4}, {12, 9}, 1.0f, INFINITY, 1.0f, 4.0f);
    EXPECT_EQ(c.current(), kSaturated);

    Canvas nan(16, 16);  // no width at all: nothing can be drawn and the box stays
    rTaperedGradLine(&nan.ctx, {3, 4}, {12, 9}, 1.0f, NAN, 1.0f, NAN);
    EXPECT_TRUE(nan.box.empty);
}

TEST(LargeWidth, EndsAtTheLimitsOfInt32) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {INT32_MAX - 3, INT32_MIN}, {INT32_MAX, INT32_MIN + 2}, 1.0f, INFINITY,
                     1.0f, INFINITY);
    EXPECT_EQ(c.count(), 256) << c.ascii();
    EXPECT_EQ(c.current(), kSaturated);

    Canvas thin(16, 16);
    rTaperedGradLine(&thin.ctx, {INT32_MIN, INT32_MAX}, {INT32_MIN + 2, INT32_MAX - 1}, 1.0f, 8.0f,
                     1.0f, 8.0f);
    EXPECT_EQ(thin.count(), 0);
    EXPECT_EQ(thin.current(), (Box{INT32_MIN, 16, 0, INT32_MAX}));
}

TEST(LargeRadius, DiscsCoverTheImageOrNothing) {
    struct Case {
        const char* name;
        Point centre;
        float radius;
        int covered;
    };
    const Case cases[] = {
        {"1e30", {8, 8}, 1e30f, 256},
        {"3e9", {8, 8}, 3e9f, 256},
        {"infinite", {8, 8}, INFINITY, 256},
        {"infiniteFarCentre", {INT32_MIN, INT32_MAX}, INFINITY, 256},
        {"negativeInfinite", {8, 8}, -INFINITY, 0},
        {"nan", {8, 8}, NAN, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas disc(16, 16);
        rFCircle(&disc.ctx, k.centre, k.radius, 1.0f);
        EXPECT_EQ(disc.count(), k.covered) << disc.ascii();
        Canvas grad(16, 16);
        rRadialGrad(&grad.ctx, k.centre, k.radius, 0.0f, 1.0f);
        EXPECT_EQ(grad.count(), k.covered) << grad.ascii();
        if (k.covered > 0) {
            EXPECT_EQ(disc.current(), kSaturated);
        }
    }
}

// Found by fuzzing: a line walked every one of its points, up to 2^32 of them, however few of
// them could touch the image, and a brush far wider than the image stamped all of them. Each
// must now draw what it covers in a moment.
TEST(LargeLength, LinesAcrossTheInt32RangeCostWhatTheyDraw) {
    struct Case {
        const char* name;
        bool dither;
        Point from, to;
        float startValue, startWidth, endValue, endWidth;
        int covered;
    };
    const Case cases[] = {
        {"row", true, {INT32_MIN, 5}, {INT32_MAX, 5}, 1, 3, 1, 3, 48},
        {"diagonal", true, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, 1, 1, 1, 1, 16},
        {"outwards", true, {12, 10}, {INT32_MIN, INT32_MIN}, 1, 0, 1, 0, 11},
        // Values from 1 to 0: the stamps that reach the image carry values up to about 0.616,
        // above 10 of the 16 thresholds.
        {"brush fading", true, {INT32_MIN, 8}, {INT32_MAX, 8}, 1, 1e9f, 0, 1e9f, 160},
        {"brush from afar", false, {61, -7}, {INT32_MIN, INT32_MIN}, 1, -0.875f, 1, 1e9f, 256},
        // The brush's rim runs along the image's far rows over a million points.
        {"brush grazing",
         false,
         {-8, INT32_MAX},
         {INT32_MAX, INT32_MAX},
         1,
         4294967296.0f,
         1,
         4294967296.0f,
         256},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(16, 16, 1);
        c.ctx.dither = k.dither;
        const auto start = std::chrono::steady_clock::now();
        rTaperedGradLine(&c.ctx, k.from, k.to, k.startValue, k.startWidth, k.endValue, k.endWidth);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(c.count(), k.covered) << c.ascii();
        EXPECT_TRUE(c.paddingClean());
        EXPECT_LT(took.count(), 5.0);  // walking every point takes minutes
    }
}

// Found by fuzzing: at radii near 2^31 the distance, rounded to float, comes down onto the
// radius a pixel beyond the rim, and the disc set a pixel just past the box it grew, which
// presentation would never clear.
TEST(LargeRadius, DrawsOnlyInsideTheBoxItGrew) {
    struct Case {
        const char* name;
        Point centre;
        float radius;
        int covered;  // -1: not stated
    };
    const Case cases[] = {
        {"below", {7, INT32_MIN}, 2147483648.0f, 16},
        {"right of", {INT32_MIN, 7}, 2147483648.0f, 16},
        {"corner", {INT32_MAX, INT32_MAX}, 3.037e9f, -1},
        {"far", {-30000000, 8}, 3e7f, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas disc(16, 16);
        rFCircle(&disc.ctx, k.centre, k.radius, 1.0f);
        Canvas grad(16, 16);
        rRadialGrad(&grad.ctx, k.centre, k.radius, 1.0f, 1.0f);
        for (const Canvas* c : {&disc, &grad}) {
            if (k.covered >= 0) {
                EXPECT_EQ(c->count(), k.covered) << c->ascii();
            }
            for (auto [x, y] : c->pixels()) {
                EXPECT_TRUE(x >= c->box.x0 && x < c->box.x1 && y >= c->box.y0 && y < c->box.y1)
                    << x << "," << y << c->ascii();
            }
        }
    }
}

// A ring's rows are searched, not walked: however far its centre and however large its
// radius, it costs the rows it crosses on the image, draws what the band holds there and
// nothing past the box it grew.
TEST(LargeRadius, RingsCostTheirRowsOnTheImage) {
    struct Case {
        const char* name;
        Point centre;
        float radius, width;
    };
    const Case cases[] = {
        {"hole over the image", {8, 8}, 3e9f, 10.0f},
        {"band across from afar", {INT32_MIN, 8}, 2147483656.0f, 6.0f},
        {"band from a far corner", {INT32_MAX, INT32_MAX}, 3.037e9f, 1e6f},
        {"infinitely wide", {8, 8}, 5.0f, INFINITY},
        {"infinite radius", {8, 8}, INFINITY, 4.0f},
        {"far and thin", {-30000000, 8}, 3e7f, 0.5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(16, 16, 1);
        Canvas plain(16, 16, 1);
        const auto start = std::chrono::steady_clock::now();
        rRing(&c.ctx, k.centre, k.radius, k.width, 1.0f);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rtest::plainRing(&plain.ctx, k.centre, k.radius, k.width, 1.0f);
        EXPECT_EQ(c.ascii(), plain.ascii());
        EXPECT_TRUE(c.paddingClean());
        for (auto [x, y] : c.pixels()) {
            EXPECT_TRUE(x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 && y < c.box.y1)
                << x << "," << y << c.ascii();
        }
        EXPECT_LT(took.count(), 1.0);
    }
}

}  // namespace
