/*
 * Draws discs and radial gradients on a 16x16 canvas and checks two results apart: the pixels set
 * and the dirty box grown. The two can differ, since a shape off the image or too faint to pass a
 * threshold still grows the box, while a clear with -1 leaves it alone. Box bounds are half-open
 * and grow by minimum and maximum, so a test that expects an exact box starts from a fresh canvas.
 * The distance test stands apart and needs no canvas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "canvas_fixture.h"
#include "common/distance.h"

using rtest::Box;
using rtest::Canvas;
using rtest::Pixels;

namespace {

const char* const kDisc25 =  // columns and rows 7..14 around (10, 10), radius 2.5
    "........\n"
    "..###...\n"
    ".#####..\n"
    ".#####..\n"
    ".#####..\n"
    "..###...\n"
    "........\n"
    "........\n";

// The square root of the exact sum of squares stands in for hypot: rounded to float the two
// must agree, from pixel offsets to where the squares stop being exact and beyond.
TEST(PixelDistance, AgreesWithHypotRoundedToFloat) {
    const auto hypotFloat = [](int64_t dx, int64_t dy) {
        return static_cast<float>(std::hypot(static_cast<double>(dx), static_cast<double>(dy)));
    };
    for (int64_t x = -300; x <= 300; ++x) {
        for (int64_t y = -300; y <= 300; ++y) {
            ASSERT_EQ(pixelDistance(x, y), hypotFloat(x, y)) << x << "," << y;
        }
    }
    std::mt19937_64 random(20261217);
    // Up to 2^26 the sum of two squares is at most 2^53, which a double still holds exactly; at
    // 2^27 it can reach 2^55, and at 2^33 one square alone can pass the range of int64_t.
    for (const int64_t reach :
         {int64_t{1} << 16, int64_t{1} << 26, int64_t{1} << 27, int64_t{1} << 33}) {
        std::uniform_int_distribution<int64_t> offset(-reach, reach);
        for (int i = 0; i < 200000; ++i) {
            const int64_t x = offset(random);
            const int64_t y = offset(random);
            ASSERT_EQ(pixelDistance(x, y), hypotFloat(x, y)) << x << "," << y;
        }
    }
}

// The diagonal neighbours lie at 1.414, beyond the radius. The right bound is 10 + 1 + 1 = 12,
// exclusive, so column 11 is inside.
TEST(FCircle, RadiusOneIsAPlusAndGrowsTheBoxOneColumnPastIt) {
    Canvas c(16, 16);
    rFCircle(&c.ctx, {10, 10}, 1.0f, 1.0f);
    EXPECT_EQ(c.pixels(), (Pixels{{9, 10}, {10, 9}, {10, 10}, {10, 11}, {11, 10}})) << c.ascii();
    EXPECT_EQ(c.current(), (Box{9, 9, 12, 12}));
    EXPECT_FALSE(c.box.empty);
}

// Halves round away from zero: the left side 7.5 becomes 8, and the right side 12.5 becomes 13,
// plus one for the exclusive bound 14.
TEST(FCircle, RadiusTwoAndAHalfRoundsTheSquareAwayFromZero) {
    Canvas c(16, 16);
    rFCircle(&c.ctx, {10, 10}, 2.5f, 1.0f);
    EXPECT_EQ(c.window(7, 7, 15, 15), kDisc25) << c.ascii();
    EXPECT_EQ(c.count(), 21);
    EXPECT_EQ(c.current(), (Box{8, 8, 14, 14}));
}

TEST(FCircle, WhollyOffImageStillGrowsTheBox) {
    Canvas c(16, 16);
    rFCircle(&c.ctx, {-10, 5}, 2.5f, 1.0f);
    EXPECT_EQ(c.count(), 0);
    // Left is -12.5, rounded to -13. The right bound would be -7, but the box's starting x1 of 0
    // is larger and stays.
    EXPECT_EQ(c.current(), (Box{-13, 3, 0, 9}));
    EXPECT_FALSE(c.box.empty);
}

TEST(FCircle, ClipsAtTheImageEdges) {
    for (Point centre : {Point{0, 0}, Point{15, 15}, Point{0, 15}}) {
        Canvas c(16, 16);
        rFCircle(&c.ctx, centre, 3.0f, 1.0f);
        // Row by row from the centre that is 4 + 3 + 3 + 1 pixels.
        EXPECT_EQ(c.count(), 11) << c.ascii();  // the quarter disc a^2 + b^2 <= 9
        EXPECT_TRUE(c.paddingClean());
    }
}

TEST(FCircle, MinusOneClearsTheDiscAndLeavesTheBox) {
    Canvas c(16, 16);
    c.fill();
    const DirtyArea before = c.box;
    rFCircle(&c.ctx, {10, 10}, 2.5f, -1.0f);
    EXPECT_EQ(c.count(), 256 - 21);
    EXPECT_EQ(c.window(7, 7, 15, 15),
              "########\n"
              "##...###\n"
              "#.....##\n"
              "#.....##\n"
              "#.....##\n"
              "##...###\n"
              "########\n"
              "########\n");
    EXPECT_EQ(c.current(), (Box{before.x0, before.y0, before.x1, before.y1}));
    // Filling the canvas does not grow the box either, so it is still empty here.
    EXPECT_TRUE(c.box.empty);
}

TEST(FCircle, ZeroValueOrZeroRadiusChangesNothing) {
    Canvas c(16, 16);
    rFCircle(&c.ctx, {8, 8}, 3.0f, 0.0f);
    rFCircle(&c.ctx, {8, 8}, 0.0f, 1.0f);
    rRadialGrad(&c.ctx, {8, 8}, 0.0f, 0.0f, 1.0f);
    rRadialGrad(&c.ctx, {8, 8}, 3.0f, 0.0f, 0.0f);
    EXPECT_EQ(c.count(), 0);
    EXPECT_TRUE(c.box.empty);
    // An empty box holds inverted bounds, the image size as minimum and 0 as maximum, so that the
    // first growth replaces them.
    EXPECT_EQ(c.current(), (Box{16, 16, 0, 0}));
}

// With dithering on, -0.5 is above no threshold and is not the clearing value -1, so pixels stay
// as they are. With dithering off the value is not weighed against thresholds.
TEST(FCircle, NegativeValueSetsNothingDitheredButEverythingSolid) {
    Canvas dithered(16, 16);
    rFCircle(&dithered.ctx, {10, 10}, 2.5f, -0.5f);
    EXPECT_EQ(dithered.count(), 0);
    EXPECT_FALSE(dithered.box.empty);
    EXPECT_EQ(dithered.current(), (Box{8, 8, 14, 14}));

    Canvas solid(16, 16);
    solid.ctx.dither = false;
    rFCircle(&solid.ctx, {10, 10}, 2.5f, -0.5f);
    EXPECT_EQ(solid.window(7, 7, 15, 15), kDisc25) << solid.ascii();
}

TEST(FCircle, NegativeRadiusScansNothingButGrowsOverBothBounds) {
    Canvas c(16, 16);
    rFCircle(&c.ctx, {8, 8}, -2.0f, 1.0f);  // left 10, right 7
    EXPECT_EQ(c.count(), 0);
    // Left is 8 + 2 = 10 and right is 8 - 2 + 1 = 7, so a scan from left to right is empty, yet
    // each bound takes the smaller and larger of the two.
    EXPECT_EQ(c.current(), (Box{7, 7, 10, 10}));
}

TEST(RadialGrad, RadiusOneGrowsTheBoxTwoPastTheDisc) {
    Canvas c(16, 16);
    rRadialGrad(&c.ctx, {10, 10}, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(c.pixels(), (Pixels{{10, 10}})) << c.ascii();  // the rim has v = 0
    EXPECT_EQ(c.current(), (Box{9, 9, 13, 13}));
}

// Radius 4 from 1 at the centre to 0 at the rim: distance 2 has v = 0.5, set only where the
// threshold is below it (0.5 itself included in "not below").
TEST(RadialGrad, ValueFallsLinearlyWithTheDistance) {
    struct Case {
        Point centre;
        bool halfWaySet;
    };
    // Moving the centre one column puts the four half-way pixels on other dither thresholds, which
    // flips the outcome for the same v.
    for (Case k : {Case{{9, 9}, true}, Case{{10, 9}, false}}) {
        Canvas c(16, 16);
        rRadialGrad(&c.ctx, k.centre, 4.0f, 0.0f, 1.0f);
        const int x = k.centre.x;
        const int y = k.centre.y;
        EXPECT_TRUE(c.at(x, y)) << c.ascii();
        for (auto [dx, dy] : {std::pair{2, 0}, {-2, 0}, {0, 2}, {0, -2}}) {
            EXPECT_EQ(c.at(x + dx, y + dy), k.halfWaySet) << dx << "," << dy << c.ascii();
        }
        for (auto [dx, dy] : {std::pair{4, 0}, {-4, 0}, {0, 4}, {0, -4}}) {
            EXPECT_FALSE(c.at(x + dx, y + dy)) << dx << "," << dy << c.ascii();
        }
        EXPECT_EQ(c.current(), (Box{x - 4, y - 4, x + 6, y + 6}));
    }
}

// Here v is 0.5 * distance / 4, the reverse of a gradient that fades outwards.
TEST(RadialGrad, EdgeValueAloneRisesTowardsTheRim) {
    Canvas c(16, 16);
    rRadialGrad(&c.ctx, {8, 8}, 4.0f, 0.5f, 0.0f);
    EXPECT_FALSE(c.at(8, 8)) << c.ascii();  // v = 0 at the centre
    EXPECT_TRUE(c.at(12, 8)) << c.ascii();  // v = 0.5 at the rim, threshold 0
    EXPECT_FALSE(c.box.empty);
}

// Only v of exactly -1 clears. One pixel from the centre v is already -0.75, which neither clears
// nor sets, so 255 of 256 pixels remain.
TEST(RadialGrad, MinusOneCentreClearsOnlyTheCentreAndLeavesTheBox) {
    Canvas empty(16, 16);
    rRadialGrad(&empty.ctx, {8, 8}, 4.0f, 0.0f, -1.0f);
    EXPECT_EQ(empty.count(), 0) << empty.ascii();
    EXPECT_TRUE(empty.box.empty);

    Canvas full(16, 16);
    full.fill();
    rRadialGrad(&full.ctx, {8, 8}, 4.0f, 0.0f, -1.0f);
    EXPECT_EQ(full.count(), 255) << full.ascii();
    EXPECT_FALSE(full.at(8, 8));
    EXPECT_TRUE(full.box.empty);
}

}  // namespace
