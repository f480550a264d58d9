#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "canvas_fixture.h"

using rtest::Box;
using rtest::Canvas;
using rtest::Pixels;

namespace {

// Cells set in the brush, counted row by row.
int64_t brushCells(const RBrush& brush) {
    int64_t cells = 0;
    for (int64_t b = -brush.radius; b <= brush.radius; ++b) {
        const int64_t span = rBrushSpan(&brush, b, INT64_MAX / 4);
        cells += span < 0 ? 0 : 2 * span + 1;
    }
    return cells;
}

TEST(Brush, SampleWidths) {
    struct Case {
        float startWidth, endWidth;
        int64_t radius, cells;
    };
    const Case cases[] = {
        {8, 8, 4, 49}, {8, 4, 4, 13}, {4, 4, 2, 13}, {3, 3, 1, 9},
        {2, 2, 1, 5},  {1, 1, 0, 1},  {8, 0, 4, 1},  {-2, -2, -1, 0},
    };
    for (const Case& k : cases) {
        RBrush brush;
        rBrushMake(&brush, k.startWidth, k.endWidth);
        EXPECT_EQ(brush.radius, k.radius) << k.startWidth << " -> " << k.endWidth;
        EXPECT_EQ(brushCells(brush), k.cells) << k.startWidth << " -> " << k.endWidth;
    }
}

// Row spans, tabled or worked out per row, against the cell rule itself: cell (a, b) is set
// when sqrt(a^2 + b^2), rounded to float, is at most endWidth / 2.
TEST(Brush, RowsMatchTheCellRuleOnBothSidesOfTheTableLimit) {
    const std::pair<float, float> widths[] = {{5.5f, 5.5f},     {16, 9.99f},   {47.9f, 47.9f},
                                              {512, 512},       {513, 513},    {514, 514},
                                              {600.7f, 600.7f}, {600, 300.3f}, {520, 0}};
    for (auto [startWidth, endWidth] : widths) {
        RBrush brush;
        rBrushMake(&brush, startWidth, endWidth);
        ASSERT_EQ(brush.radius, static_cast<int64_t>(std::max(startWidth, endWidth) * 0.5));
        EXPECT_EQ(brush.tabled, brush.radius <= kRBrushTableMax);
        const double limit = static_cast<double>(endWidth) * 0.5;
        for (int64_t b = -brush.radius; b <= brush.radius; ++b) {
            int64_t want = -1;
            for (int64_t a = 0; a <= brush.radius; ++a) {
                const auto s = static_cast<float>(std::sqrt(static_cast<double>(a * a + b * b)));
                if (static_cast<double>(s) <= limit) {
                    want = a;
                }
            }
            ASSERT_EQ(rBrushSpan(&brush, b, INT64_MAX / 4), want)
                << "widths " << startWidth << " " << endWidth << " row " << b;
            ASSERT_EQ(rBrushSpan(&brush, b, 3), std::min<int64_t>(want, 3));
        }
    }
}

// Ties (e2 equal to -ady or to adx) do not step: the first case ties on y, the second on x.
TEST(Line, StrictTieWalk) {
    struct Case {
        Point from, to;
        Pixels drawn;
    };
    const Case cases[] = {
        {{0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{0, 0}, {2, 4}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {{4, 2}, {0, 0}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
    };
    for (const Case& k : cases) {
        Canvas c(16, 16);
        rTaperedGradLine(&c.ctx, k.from, k.to, 1.0f, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ(c.pixels(), k.drawn) << c.ascii();
    }
}

TEST(Line, WidthOneIsSinglePixels) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {0, 5}, {3, 5}, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(c.pixels(), (Pixels{{0, 5}, {1, 5}, {2, 5}, {3, 5}})) << c.ascii();
}

// Values follow the distance from `from`: (1,0) lies 1 / sqrt(20) of the way, v = 0.776 above
// its threshold 0.75; by step count it would be 1/4 of the way, v = 0.75, and stay clear.
TEST(Line, ValueInterpolatesByDistanceNotSteps) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {0, 0}, {4, 2}, 1.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(c.pixels(), (Pixels{{0, 0}, {1, 0}})) << c.ascii();
}

TEST(Line, ZeroLengthStampsTheEndBrushOnceWithTheEndValue) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {8, 8}, {8, 8}, -1.0f, 8.0f, 1.0f, 4.0f);
    EXPECT_EQ(c.window(6, 6, 11, 11),
              "..#..\n"
              ".###.\n"
              "#####\n"
              ".###.\n"
              "..#..\n")
        << c.ascii();
    EXPECT_EQ(c.count(), 13);
    EXPECT_TRUE(c.box.empty);  // startValue -1 with dithering on: no growth
}

TEST(Line, EveryStampUsesTheEndWidthBrush) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {4, 8}, {11, 8}, 1.0f, 8.0f, 1.0f, 4.0f);
    EXPECT_EQ(c.window(0, 4, 16, 13),
              "................\n"
              "................\n"
              "....########....\n"
              "...##########...\n"
              "..############..\n"
              "...##########...\n"
              "....########....\n"
              "................\n"
              "................\n")
        << c.ascii();
    EXPECT_EQ(c.current(), (Box{-5, -1, 20, 17}));
}

TEST(Line, EndWidthZeroIsOnePixelWide) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {2, 8}, {13, 8}, 1.0f, 8.0f, 1.0f, 0.0f);
    EXPECT_EQ(c.count(), 12) << c.ascii();
    EXPECT_EQ(c.window(0, 8, 16, 9), "..############..\n");
}

TEST(Line, InterpolatedWidthOfExactlyOneDrawsASinglePixel) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {4, 8}, {11, 8}, 1.0f, 1.0f, 1.0f, 4.0f);
    EXPECT_EQ(c.window(0, 4, 16, 13),
              "................\n"
              "................\n"
              ".....#######....\n"
              "....#########...\n"
              "...###########..\n"
              "....#########...\n"
              ".....#######....\n"
              "................\n"
              "................\n")
        << c.ascii();
}

TEST(Line, FadesFromSolidToNothing) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {2, 8}, {13, 8}, 1.0f, 3.0f, 0.0f, 3.0f);
    EXPECT_EQ(c.window(1, 7, 4, 10), "###\n###\n###\n") << c.ascii();
    EXPECT_EQ(c.window(13, 7, 15, 10), "..\n..\n..\n") << c.ascii();
    int left = 0;
    int right = 0;
    for (auto [x, y] : c.pixels()) {
        (x < 8 ? left : right) += 1;
    }
    EXPECT_GT(left, right) << c.ascii();
    EXPECT_GT(right, 0) << c.ascii();
}

TEST(Line, MinusOneDitheredClearsTheStrokeAndLeavesTheBox) {
    Canvas c(16, 16);
    c.fill();
    rTaperedGradLine(&c.ctx, {2, 8}, {13, 8}, -1.0f, 3.0f, -1.0f, 3.0f);
    EXPECT_EQ(c.count(), 256 - 42) << c.ascii();
    EXPECT_EQ(c.window(0, 6, 16, 11),
              "################\n"
              "#..............#\n"
              "#..............#\n"
              "#..............#\n"
              "################\n");
    EXPECT_TRUE(c.box.empty);
    EXPECT_EQ(c.current(), (Box{16, 16, 0, 0}));
}

TEST(Line, DitherOffDrawsSolidWhateverTheValues) {
    Canvas c(16, 16);
    c.ctx.dither = false;
    rTaperedGradLine(&c.ctx, {2, 8}, {13, 8}, -1.0f, 3.0f, -1.0f, 3.0f);
    EXPECT_EQ(c.count(), 42) << c.ascii();
    EXPECT_EQ(c.current(), (Box{-2, 4, 17, 12}));
}

TEST(Line, BoxMarginIsOnePlusTheLargerWidth) {
    Canvas c(32, 32);
    rTaperedGradLine(&c.ctx, {10, 10}, {20, 15}, 1.0f, 8.0f, 0.5f, 4.0f);
    EXPECT_EQ(c.current(), (Box{1, 1, 29, 24}));
    c.box.x0 = c.box.y0 = 0;
    c.box.x1 = c.box.y1 = 40;
    rTaperedGradLine(&c.ctx, {10, 10}, {20, 15}, 1.0f, 8.0f, 0.5f, 4.0f);
    EXPECT_EQ(c.current(), (Box{0, 0, 40, 40}));
}

TEST(Line, WhollyOutsideSetsNothingButGrowsTheBox) {
    Canvas c(16, 16);
    rTaperedGradLine(&c.ctx, {-30, -30}, {-20, -25}, 1.0f, 4.0f, 1.0f, 4.0f);
    EXPECT_EQ(c.count(), 0);
    EXPECT_FALSE(c.box.empty);
    EXPECT_EQ(c.current(), (Box{-35, -35, 0, 0}));
}

}  // namespace
