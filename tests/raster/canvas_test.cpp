/*
 * Checks the canvas layer under the drawing primitives: the box of touched pixels, the mapping
 * from a pixel to its bit, and the rule that turns a value into set or clear bits. The box tests
 * work on the global `area`, so they depend on the order of resets and grows. The others draw into
 * a Canvas of their own and read its bytes back. Where spans are tested against single pixels,
 * canvasDecide acts as the reference that canvasSpan must match bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas_fixture.h"

using rtest::Box;
using rtest::Canvas;

namespace {

Box prevBox() {
    return {area.prevX0, area.prevY0, area.prevX1, area.prevY1};
}
Box curBox() {
    return {area.x0, area.y0, area.x1, area.y1};
}

TEST(AreaReset, RollsTheBoxOverAndRestartsInverted) {
    // `area` is global and may hold an earlier box. The first reset moves that box to the previous
    // one, the second pushes it out, so both start empty.
    areaReset(1920, 1080);
    areaReset(1920, 1080);
    EXPECT_TRUE(area.prevEmpty);
    EXPECT_EQ(prevBox(), (Box{1920, 1080, 0, 0}));
    EXPECT_TRUE(area.empty);
    EXPECT_EQ(curBox(), (Box{1920, 1080, 0, 0}));

    // The arguments are high x, low x, high y, low y, unlike the x0, y0, x1, y1 order of Box.
    areaGrow(&area, 5, 3, 9, 7);
    EXPECT_FALSE(area.empty);
    EXPECT_EQ(curBox(), (Box{3, 7, 5, 9}));
    areaGrow(&area, 4, 4, 100, 2);  // only widens
    // Low x 4 and high x 4 lie inside 3..5 and change nothing; y widens from 7..9 to 2..100.
    EXPECT_EQ(curBox(), (Box{3, 2, 5, 100}));

    // The new inverted box takes the new size, while the rolled-over box keeps its coordinates.
    areaReset(640, 480);
    EXPECT_FALSE(area.prevEmpty);
    EXPECT_EQ(prevBox(), (Box{3, 2, 5, 100}));
    EXPECT_TRUE(area.empty);
    EXPECT_EQ(curBox(), (Box{640, 480, 0, 0}));
}

TEST(AreaSaturate, ClampsIntoInt32) {
    EXPECT_EQ(areaSaturate(int64_t{1} << 40), INT32_MAX);
    EXPECT_EQ(areaSaturate(-(int64_t{1} << 40)), INT32_MIN);
    EXPECT_EQ(areaSaturate(-7), -7);
}

TEST(CanvasAddress, PixelNineTwoIsByteOneBitOneOfRowTwo) {
    // Pixel (9, 2) falls in byte 2 * 5 + 1 = 11, bit 9 % 8 = 1, hence the value 2.
    Canvas c(16, 4, 1);  // bytes_per_line 5: an odd stride
    rTaperedGradLine(&c.ctx, {9, 2}, {9, 2}, 1.0f, 1.0f, 1.0f, 1.0f);
    for (size_t i = 0; i < c.bytes.size(); ++i) {
        const int want = i == static_cast<size_t>(2 * c.img.bytes_per_line + 1) ? 2 : 0;
        EXPECT_EQ(static_cast<unsigned char>(c.bytes[i]), want) << "byte " << i;
    }
}

TEST(CanvasBounds, EdgePixelsWrittenAndOutsideSkipped) {
    Canvas c(100, 3);
    c.ctx.dither = false;
    // The line overshoots by one pixel at each end. Rows take 16 bytes, so column 100 would land
    // in the 28 padding bits, which count() doesn't see and paddingClean() does.
    rTaperedGradLine(&c.ctx, {-1, 1}, {100, 1}, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(c.count(), 100);
    for (int x = 0; x < 100; ++x) {
        EXPECT_TRUE(c.at(x, 1)) << x;
    }
    EXPECT_TRUE(c.paddingClean());
}

// The value rule's 4x4 pattern (rows y = 0..3, columns x = 0..3) for one value.
struct DitherCase {
    const char* name;
    float value;
    bool dither;
    const char* pattern;
};

// With dithering, 0 sets nothing but the smallest positive float sets (0, 0), and exactly 15/16
// still leaves (3, 0) clear. Without it, even 0 and -0.5 set every pixel.
const DitherCase kDitherCases[] = {
    {"half", 0.5f, true, "#.#.\n.#.#\n#.#.\n.#.#\n"},
    {"justAboveZero", std::nextafter(0.0f, 1.0f), true, "#...\n....\n....\n....\n"},
    {"justBelowOne", std::nextafter(1.0f, 0.0f), true, "####\n####\n####\n####\n"},
    {"fifteenSixteenths", 0.9375f, true, "###.\n####\n####\n####\n"},
    {"zero", 0.0f, true, "....\n....\n....\n....\n"},
    {"negative", -0.5f, true, "....\n....\n....\n....\n"},
    {"nan", NAN, true, "....\n....\n....\n....\n"},
    {"one", 1.0f, true, "####\n####\n####\n####\n"},
    {"aboveOne", 7.0f, true, "####\n####\n####\n####\n"},
    {"offSmall", 0.01f, false, "####\n####\n####\n####\n"},
    {"offNegative", -0.5f, false, "####\n####\n####\n####\n"},
    {"offZero", 0.0f, false, "####\n####\n####\n####\n"},
};

TEST(CanvasValueRule, DitherPatternsRepeatOnEveryFourByFourBlock) {
    for (const DitherCase& k : kDitherCases) {
        SCOPED_TRACE(k.name);
        Canvas bySpan(16, 16);
        Canvas byPixel(16, 16);
        bySpan.ctx.dither = byPixel.ctx.dither = k.dither;
        for (int y = 0; y < 16; ++y) {
            canvasSpan(&bySpan.ctx, y, 0, 16, k.value);
            for (int x = 0; x < 16; ++x) {
                canvasDecide(&byPixel.ctx, x, y, k.value);
            }
        }
        for (int bx = 0; bx < 16; bx += 4) {
            for (int by = 0; by < 16; by += 4) {
                EXPECT_EQ(bySpan.window(bx, by, bx + 4, by + 4), k.pattern) << bySpan.ascii();
            }
        }
        // Comparing whole byte vectors covers the padding too.
        EXPECT_EQ(byPixel.bytes, bySpan.bytes) << byPixel.ascii();
    }
}

TEST(CanvasValueRule, MinusOneClearsWhateverTheDither) {
    for (bool dither : {true, false}) {
        Canvas c(16, 16);
        c.ctx.dither = dither;
        c.fill();
        for (int y = 0; y < 16; ++y) {
            canvasSpan(&c.ctx, y, 0, 16, -1.0f);
        }
        EXPECT_EQ(c.count(), 0) << c.ascii();
        // fill() also set the two padding bytes of each row, so some of those bits must survive.
        EXPECT_FALSE(c.paddingClean());  // the padding is not the canvas: left alone
    }
}

// Spans start and end at every bit of a byte, over bytes that already hold other bits.
TEST(CanvasValueRule, SpanEqualsDecidingEachPixel) {
    for (float v : {0.3f, 0.5f, 0.8f, 0.06f, 1.0f, -1.0f}) {
        for (bool dither : {true, false}) {
            for (int xb = 0; xb < 24; ++xb) {
                // Three bytes let a span stay within one byte, cross a boundary or cover a whole
                // middle byte; four rows cover the pattern's height.
                for (int xe = xb + 1; xe <= 24; ++xe) {
                    Canvas bySpan(24, 4);
                    Canvas byPixel(24, 4);
                    // 0xA5 mixes set and clear bits, so a stray write in either direction shows.
                    std::fill(bySpan.bytes.begin(), bySpan.bytes.end(), static_cast<char>(0xA5));
                    std::copy(bySpan.bytes.begin(), bySpan.bytes.end(), byPixel.bytes.begin());
                    bySpan.ctx.dither = byPixel.ctx.dither = dither;
                    for (int y = 0; y < 4; ++y) {
                        canvasSpan(&bySpan.ctx, y, xb, xe, v);
                        for (int x = xb; x < xe; ++x) {
                            canvasDecide(&byPixel.ctx, x, y, v);
                        }
                    }
                    ASSERT_EQ(bySpan.bytes, byPixel.bytes)
                        << "v " << v << " dither " << dither << " span [" << xb << ", " << xe << ")"
                        << bySpan.ascii() << "expected" << byPixel.ascii();
                }
            }
        }
    }
}

}  // namespace
