// Which tiles of the ARGB canvas a frame hands over: those that hold a level now or held one
// at the last frame, merged along each row of tiles and clipped to the canvas.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "overlay/tiles.h"

namespace {

// A canvas of 100 x 70 pixels: 4 x 3 tiles, the last column 4 px wide, the last row 6 px high.
constexpr int32_t kW = 100;
constexpr int32_t kH = 70;

struct Px {
    int32_t x, y;
};

struct Frame {
    std::vector<Px> levels;            // pixels holding a level this frame
    int32_t x0, y0, x1, y1;            // the box the frame reads
    std::vector<UploadRect> expected;  // pieces, in order
};

struct TileCase {
    const char* name;
    std::vector<Frame> frames;
};

void PrintTo(const TileCase& c, std::ostream* os) {
    *os << c.name;
}

class TilesTest : public ::testing::TestWithParam<TileCase> {
   protected:
    void SetUp() override { ASSERT_TRUE(tilesReset(&grid, kW, kH)); }
    void TearDown() override { tilesFree(&grid); }
    TileGrid grid{};
    std::vector<unsigned char> values = std::vector<unsigned char>(kW * kH, 0);
};

std::string show(const UploadRect* r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += "{" + std::to_string(r[i].x) + "," + std::to_string(r[i].y) + " " +
             std::to_string(r[i].w) + "x" + std::to_string(r[i].h) + "}";
    }
    return s;
}

TEST_P(TilesTest, HandsOverWhatHoldsALevelNowOrDidLastFrame) {
    int index = 0;
    for (const Frame& f : GetParam().frames) {
        SCOPED_TRACE("frame " + std::to_string(index++));
        for (const Px& p : f.levels) {
            values[p.y * kW + p.x] = 200;
        }
        const int n = tilesCollect(&grid, values.data(), f.x0, f.y0, f.x1, f.y1);
        EXPECT_EQ(show(grid.pieces, n),
                  show(f.expected.data(), static_cast<int>(f.expected.size())));
        std::fill(values.begin(), values.end(), 0);  // as the frame clears what it drew
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TilesTest,
    ::testing::Values(
        TileCase{"NothingDrawn", {{{}, 0, 0, kW, kH, {}}}},
        TileCase{"OnePixelOneTile", {{{{40, 40}}, 40, 40, 41, 41, {{32, 32, 32, 32}}}}},
        // Neighbouring tiles of a row go in one piece; another row is another piece.
        TileCase{"RunsAlongARow",
                 {{{{5, 5}, {40, 5}, {70, 40}}, 5, 5, 71, 41, {{0, 0, 64, 32}, {64, 32, 32, 32}}}}},
        // A gap between two tiles of a row keeps them apart.
        TileCase{"GapSplitsARow",
                 {{{{5, 5}, {70, 5}}, 5, 5, 71, 6, {{0, 0, 32, 32}, {64, 0, 32, 32}}}}},
        // The last column and row are narrower than a tile: clipped to the canvas.
        TileCase{"ClippedAtTheEdge", {{{{99, 69}}, 99, 69, 100, 70, {{96, 64, 4, 6}}}}},
        // A box reaching out of the canvas reads only the canvas.
        TileCase{"BoxBeyondTheCanvas", {{{{0, 0}}, -50, -50, 500, 500, {{0, 0, 32, 32}}}}},
        // What the last frame lit goes once more, to become transparent, then no more.
        TileCase{"LastFramesTilesGoOnceMore",
                 {{{{10, 10}}, 10, 10, 11, 11, {{0, 0, 32, 32}}},
                  {{{80, 50}}, 10, 10, 81, 51, {{0, 0, 32, 32}, {64, 32, 32, 32}}},
                  {{}, 80, 50, 81, 51, {{64, 32, 32, 32}}},
                  {{}, 0, 0, kW, kH, {}}}},
        // A tile lit in both frames goes once per frame, in one piece with its neighbour.
        TileCase{"StillLitTileMergesWithANewOne",
                 {{{{10, 10}}, 10, 10, 11, 11, {{0, 0, 32, 32}}},
                  {{{12, 12}, {40, 12}}, 10, 10, 41, 13, {{0, 0, 64, 32}}}}}),
    [](const ::testing::TestParamInfo<TileCase>& i) { return std::string(i.param.name); });

// Forgetting (the window was cleared whole) hands nothing over for what was lit before.
TEST_F(TilesTest, ForgetLeavesNothingToClear) {
    values[10 * kW + 10] = 9;
    EXPECT_EQ(tilesCollect(&grid, values.data(), 10, 10, 11, 11), 1);
    values[10 * kW + 10] = 0;
    tilesForget(&grid);
    EXPECT_EQ(tilesCollect(&grid, values.data(), 0, 0, kW, kH), 0);
}

}  // namespace
