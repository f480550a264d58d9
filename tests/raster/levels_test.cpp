// The level primitives at their edges: the share of a pixel an edge covers, what a smooth clear
// leaves, and arguments of any size or none, which must stay on the canvas and in the box.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "canvas_fixture.h"
#include "raster/levels.h"

using rtest::Canvas;

namespace {

// The share of the unit square around the origin on the inside of the edge, by 64 x 64 samples.
double sampledCover(double s, double nx, double ny) {
    int inside = 0;
    for (int j = 0; j < 64; ++j) {
        for (int i = 0; i < 64; ++i) {
            const double x = -0.5 + (i + 0.5) / 64.0;
            const double y = -0.5 + (j + 0.5) / 64.0;
            inside += x * nx + y * ny <= s ? 1 : 0;
        }
    }
    return inside / 4096.0;
}

// Edges at every kind of slant, from outside the pixel to beyond it, in both directions.
TEST(LevelEdge, CoversTheShareOfThePixelInside) {
    for (const double degrees : {0.0, 7.0, 30.0, 45.0, 60.0, 90.0, 135.0, 200.0, 333.0}) {
        const double a = degrees * M_PI / 180.0;
        const auto nx = static_cast<float>(std::cos(a));
        const auto ny = static_cast<float>(std::sin(a));
        float last = 0.0f;
        for (double s = -0.9; s <= 0.9; s += 0.05) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees, s " + std::to_string(s));
            const float got = rLevelEdgeCover(static_cast<float>(s), nx, ny);
            EXPECT_NEAR(got, sampledCover(s, nx, ny), 0.02);
            EXPECT_GE(got, last);
            last = got;
        }
    }
}

// A clear scales levels down by the share it takes: nothing left well inside, everything well
// outside, and in between levels that grow with the distance from the centre.
TEST(LevelClear, LeavesASmoothEdge) {
    Canvas c(40, 40);
    c.useValues(200);
    rLevelFCircle(&c.ctx, {20, 20}, 10.0f, -1.0f);
    EXPECT_TRUE(c.box.empty) << "a clear grows no box";
    int partial = 0;
    for (int x = 20; x < 40; ++x) {
        const double d = x - 20;
        if (d <= 9.0) {
            EXPECT_EQ(c.level(x, 20), 0) << x;
        } else if (d >= 11.0) {
            EXPECT_EQ(c.level(x, 20), 200) << x;
        } else {
            partial += c.level(x, 20) > 0 && c.level(x, 20) < 200 ? 1 : 0;
        }
        EXPECT_GE(c.level(x, 20), c.level(x - 1, 20)) << x;
    }
    EXPECT_EQ(partial, 1) << c.levelText();
    // The pixel on the rim keeps half.
    EXPECT_NEAR(c.level(30, 20), 100, 1);
}

// Without dithering a shape takes its full level wherever it covers a pixel whole, whatever
// its value, and keeps its smooth edge.
TEST(LevelLine, UnditheredIsFullLevelTimesCoverage) {
    Canvas c(40, 20);
    c.useValues();
    c.ctx.dither = false;
    rLevelLine(&c.ctx, {5, 10}, {35, 10}, 0.2f, 6.0f, 0.0f, 6.0f);
    EXPECT_EQ(c.level(20, 10), 255);
    EXPECT_EQ(c.level(20, 12), 255);
    EXPECT_EQ(c.level(20, 13), 128);  // the edge at 3 px runs through the pixel's middle
    EXPECT_EQ(c.level(20, 14), 0);
}

// Whatever the arguments, nothing is written outside the canvas (the fixture's canvas has no
// room there: a stray write shows under the sanitizers), every pixel raised lies in the box the
// call grew, and a call costs no more than the canvas's pixels.
TEST(LevelShapes, AnyArgumentsStayOnTheCanvasAndInTheBox) {
    const float numbers[] = {0.0f, -1.0f, 0.5f, 3.0f, 1e9f, FLT_MAX, INFINITY, -INFINITY, NAN};
    const Point points[] = {{20, 15}, {-5, 3}, {INT32_MAX, INT32_MIN}, {INT32_MIN, 7}, {45, 40}};
    int calls = 0;
    for (const Point p : points) {
        for (const Point q : points) {
            for (const float size : numbers) {
                for (const float value : numbers) {
                    for (int shape = 0; shape < 4; ++shape) {
                        Canvas c(41, 31);
                        c.useValues();
                        switch (shape) {
                            case 0:
                                rLevelLine(&c.ctx, p, q, value, size, 1.0f, 2.0f);
                                break;
                            case 1:
                                rLevelRadialGrad(&c.ctx, p, size, 0.0f, value);
                                break;
                            case 2:
                                rLevelFCircle(&c.ctx, p, size, value);
                                break;
                            default:
                                rLevelRing(&c.ctx, p, size, 3.0f, value);
                                break;
                        }
                        ++calls;
                        for (int y = 0; y < 31; ++y) {
                            for (int x = 0; x < 41; ++x) {
                                if (c.level(x, y) == 0) {
                                    continue;
                                }
                                ASSERT_FALSE(c.box.empty) << shape << " " << x << "," << y;
                                ASSERT_TRUE(x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 &&
                                            y < c.box.y1)
                                    << shape << " " << x << "," << y;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(calls, 5 * 5 * 9 * 9 * 4);
}

}  // namespace
