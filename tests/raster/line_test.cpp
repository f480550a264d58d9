#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "canvas_fixture.h"
#include "plain_line.h"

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

// The walk draws only the points that can touch the image, and of a brush that covers all of
// it one point per run of values of the same rank: the pixels must be those of every point
// stamped in turn. Odd image sizes, so that rows end inside a byte.
TEST(Line, SkippingPointsDrawsWhatEveryPointDraws) {
    struct Case {
        std::string name;
        bool dither, filled;
        Point from, to;
        float startValue, startWidth, endValue, endWidth;
    };
    std::vector<Case> cases = {
        {"crossing from far away", true, false, {-3000, 20}, {3000, 26}, 1, 3, 1, 3},
        {"leaving", true, false, {30, 40}, {4000, -100}, 1, 5, 0, 5},
        {"steep", true, false, {20, -3000}, {40, 3000}, 1, 7, 0.2f, 7},
        {"grazing from above", true, false, {-2000, -10}, {2000, -9}, 1, 30, 1, 30},
        {"width 1 midway", true, false, {-300, 10}, {300, 30}, 1, 0, 1, 2},
        {"rim near the corners", true, false, {-200, 23}, {260, 23}, 1, 160, 0, 160},
        {"huge, fading", true, false, {-2500, 23}, {2500, 23}, 1, 1e5f, 0, 1e5f},
        {"huge, rising outwards", true, false, {30, 23}, {5030, 20}, 0, 5200, 1, 5200},
        // Solid only past the last threshold, which only points whose brush covers it all reach.
        {"huge, rising to solid", true, false, {30, 23}, {5030, 20}, 0.9f, 5200, 1, 5200},
        {"huge, clearing first", true, true, {-2500, 23}, {2500, 23}, -1, 1e4f, 1, 1e4f},
        {"huge, through -1", true, true, {-2500, 20}, {2500, 25}, -1.5f, 1e4f, 0.5f, 1e4f},
        // The point at x = 30 lies exactly half way, where the value is exactly -1.
        {"huge, -1 midway", true, true, {-2018, 23}, {2078, 23}, -2.5f, 1e4f, 0.5f, 1e4f},
        {"huge, NaN start", true, false, {-2500, 23}, {2500, 23}, NAN, 1e4f, 1, 1e4f},
        {"huge, infinite end", true, false, {-2500, 23}, {2500, 23}, 0.5f, 1e4f, INFINITY, 1e4f},
        {"huge, undithered", false, false, {-2500, 30}, {2500, -30}, -1, 1e4f, -1, 1e4f},
    };
    // Out to a ring around the image in every direction, thin, thick and wider than the image.
    for (int i = 0; i < 56; ++i) {
        const int side = i / 14;
        const int along = -700 + (i % 14) * 100;
        const Point ends[] = {{along, -700}, {700, along}, {-along, 700}, {-700, -along}};
        for (float w : {0.0f, 4.0f, 200.0f}) {
            cases.push_back({"ring " + std::to_string(i) + " width " + std::to_string(w), true,
                             false, Point{30, 23}, ends[side], 1, w, 0, w});
        }
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas got(61, 47);
        Canvas want(61, 47);
        for (Canvas* c : {&got, &want}) {
            c->ctx.dither = k.dither;
            if (k.filled) {
                c->fill();
            }
        }
        rTaperedGradLine(&got.ctx, k.from, k.to, k.startValue, k.startWidth, k.endValue,
                         k.endWidth);
        rtest::plainLine(&want.ctx, k.from, k.to, k.startValue, k.startWidth, k.endValue,
                         k.endWidth);
        EXPECT_EQ(got.ascii(), want.ascii());
    }
}

// The walk starts where the line comes near the image, put there in one step rather than
// walked to: lines of every slope up to 8:8 in all four directions, each entering at every
// offset of its pattern, so that the start lands on every kind of step, ties included.
TEST(Line, WalkEnteringTheImageAnywhereKeepsItsSteps) {
    int lines = 0;
    for (int major = 1; major <= 8; ++major) {
        for (int minor = 0; minor <= major; ++minor) {
            for (int offset = 0; offset < 2 * major; ++offset) {
                for (int dir = 0; dir < 8; ++dir) {
                    const int sx = dir & 1 ? -1 : 1;
                    const int sy = dir & 2 ? -1 : 1;
                    int dx = sx * major;
                    int dy = sy * minor;
                    if (dir & 4) {
                        std::swap(dx, dy);
                    }
                    // From 40 periods before the image's centre to 40 after it.
                    const Point from{30 - 40 * dx + offset, 23 - 40 * dy};
                    const Point to{30 + 40 * dx, 23 + 40 * dy};
                    Canvas got(61, 47);
                    Canvas want(61, 47);
                    rTaperedGradLine(&got.ctx, from, to, 1, 0, 0.3f, 0);
                    rtest::plainLine(&want.ctx, from, to, 1, 0, 0.3f, 0);
                    ASSERT_EQ(got.ascii(), want.ascii())
                        << from.x << "," << from.y << " -> " << to.x << "," << to.y;
                    ++lines;
                }
            }
        }
    }
    EXPECT_GT(lines, 3000);
}

}  // namespace
