/*
 * Checks rRing's pixels and the box it grows. Pixels are compared with plainRing's on a second
 * canvas of the same size and state, and once with a picture written out by hand. The box is
 * compared with the one rFCircle grows at the outer bound, or must stay empty when the ring clears
 * or draws nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "canvas_fixture.h"
#include "plain_ring.h"

using rtest::Box;
using rtest::Canvas;

namespace {

// Every pixel whose distance lies in the band, and no other, dithered or solid, with the box
// rFCircle grows for the outer bound.
TEST(Ring, DrawsExactlyThePixelsWithinTheBand) {
    struct Case {
        const char* name;
        Point centre;
        float radius, width;
    };
    // The band is radius ± width / 2: 8 and 3 give 6.5 to 9.5, while -1 and 4 give -3 to 1, the
    // centre and its four neighbours. In the last case it starts at 25, which only the corner
    // pixel (0, 0) reaches, 20 across and 15 up from the centre.
    const Case cases[] = {
        {"three wide", {20, 20}, 8.0f, 3.0f},
        {"half-pixel radius", {20, 20}, 7.5f, 1.0f},
        {"thinner than a pixel", {20, 20}, 12.0f, 0.4f},
        {"no hole left", {20, 20}, 2.0f, 6.0f},
        {"negative radius, wide", {20, 20}, -1.0f, 4.0f},
        {"single pixel", {20, 20}, 0.0f, 0.5f},
        {"over the top-left corner", {2, 1}, 9.0f, 4.0f},
        {"over the bottom-right corner", {38, 29}, 6.5f, 3.0f},
        {"centre off the left edge", {-6, 15}, 10.0f, 4.0f},
        {"wider than the image", {20, 15}, 30.0f, 10.0f},
    };
    for (const Case& k : cases) {
        for (float value : {1.0f, 0.4f}) {
            for (bool dither : {true, false}) {
                SCOPED_TRACE(std::string(k.name) + " value " + std::to_string(value) +
                             (dither ? " dithered" : " solid"));
                Canvas ring(40, 30, 1);
                Canvas plain(40, 30, 1);
                Canvas disc(40, 30, 1);
                ring.ctx.dither = plain.ctx.dither = dither;
                rRing(&ring.ctx, k.centre, k.radius, k.width, value);
                rtest::plainRing(&plain.ctx, k.centre, k.radius, k.width, value);
                // Only this canvas's box is read, so its pixels may differ: the box must follow
                // the outer bound, whichever pixels dithering leaves out.
                rFCircle(&disc.ctx, k.centre, k.radius + k.width * 0.5f, 1.0f);
                EXPECT_EQ(ring.ascii(), plain.ascii());
                EXPECT_TRUE(ring.paddingClean());
                EXPECT_EQ(ring.current(), disc.current());
            }
        }
    }
}

// Pixel centres as rFCircle takes them: around (5, 5), radius 3 and width 2 keep the
// distances 2 to 4, both included.
TEST(Ring, RadiusThreeWidthTwo) {
    Canvas c(11, 11);
    rRing(&c.ctx, {5, 5}, 3.0f, 2.0f, 1.0f);
    EXPECT_EQ(c.ascii(),
              "\n"
              "...........\n"
              ".....#.....\n"
              "...#####...\n"
              "..#######..\n"
              "..##...##..\n"
              ".###...###.\n"
              "..##...##..\n"
              "..#######..\n"
              "...#####...\n"
              ".....#.....\n"
              "...........\n");
    // The drawn pixels run from 1 to 9 on both axes; the box's far edges lie one past them.
    EXPECT_EQ(c.current(), (Box{1, 1, 10, 10}));
}

TEST(Ring, MinusOneClearsTheBandAndLeavesTheBox) {
    Canvas c(24, 24);
    c.fill();
    Canvas plain(24, 24);
    plain.fill();
    rRing(&c.ctx, {12, 12}, 6.0f, 3.0f, -1.0f);
    rtest::plainRing(&plain.ctx, {12, 12}, 6.0f, 3.0f, -1.0f);
    EXPECT_EQ(c.ascii(), plain.ascii());
    // Two untouched canvases would match as well, so some pixels must really have gone.
    EXPECT_LT(c.count(), 24 * 24);
    EXPECT_TRUE(c.box.empty);
    EXPECT_EQ(c.current(), (Box{24, 24, 0, 0}));
}

TEST(Ring, NothingToDrawLeavesCanvasAndBox) {
    struct Case {
        const char* name;
        float radius, width, value;
    };
    // NaN fails each comparison, so it must count as nothing to draw. "inside out" puts even the
    // outer bound at -3.5, below any distance, and infinity less infinity leaves the inner bound
    // NaN.
    const Case cases[] = {
        {"value 0", 5.0f, 3.0f, 0.0f},
        {"width 0", 5.0f, 0.0f, 1.0f},
        {"negative width", 5.0f, -2.0f, 1.0f},
        {"NaN width", 5.0f, NAN, 1.0f},
        {"NaN radius", NAN, 3.0f, 1.0f},
        {"inside out", -5.0f, 3.0f, 1.0f},
        {"no inner bound", INFINITY, INFINITY, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(16, 16);
        rRing(&c.ctx, {8, 8}, k.radius, k.width, k.value);
        EXPECT_EQ(c.count(), 0) << c.ascii();
        EXPECT_TRUE(c.box.empty);
    }
}

}  // namespace
