// One rendered frame without a server: the composition draws a 60-sample history into a
// screen-sized mask image, then the drawn box is scanned for a set bit and cleared, as the
// presentation does before and after it hands the mask to the server.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/args.h"
#include "fixture.h"
#include "overlay/present.h"
#include "overlay/tiles.h"
#include "trail/trail.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSamples = 60;

// A pointer moving `step` pixels per sample along a circle of radius 300, oldest first.
std::vector<Point> circlePath(double step) {
    std::vector<Point> path;
    const double radius = 300.0;
    for (int i = 0; i < kSamples; ++i) {
        const double a = step / radius * i;
        path.push_back(Point{static_cast<int32_t>(kWidth / 2 + radius * std::cos(a)),
                             static_cast<int32_t>(kHeight / 2 + radius * std::sin(a))});
    }
    return path;
}

// Args: pixels between samples (3 is 1500 px/s sampled 500 times a second), and 1 for
// dots instead of the trail.
void BM_Frame(benchmark::State& st) {
    bench::FakeImage image(kWidth, kHeight);
    bench::FakeHistory history(circlePath(static_cast<double>(st.range(0))));
    Args a;
    a.renderTrail = st.range(1) == 0;
    a.renderDots = st.range(1) != 0;
    RenderContext ctx = image.context(&history.state);
    long long visible = 0;
    for (auto _ : st) {
        render(&a, &ctx);
        const PresentSpan span = presentSpan(&image.img, area.x0, area.y0, area.x1, area.y1);
        visible += !area.empty && presentSpanDrawn(span) ? 1 : 0;
        if (!area.empty) {
            presentSpanClear(span);
        }
        areaReset(image.img.width, image.img.height);
    }
    if (visible != st.iterations()) {
        st.SkipWithError("a frame drew no visible pixel");
    }
}
BENCHMARK(BM_Frame)
    ->ArgNames({"px_per_sample", "dots"})
    ->Args({3, 0})
    ->Args({20, 0})
    ->Args({3, 1})
    ->Args({20, 1});

// The same frame into the ARGB overlay's canvas of levels, with what the client does besides
// before the upload: the tiles to hand over (this frame's and the last one's), and the canvas
// cleared behind it. Counter: pieces a frame.
void BM_FrameLevels(benchmark::State& st) {
    bench::FakeImage image(kWidth, kHeight);
    bench::FakeHistory history(circlePath(static_cast<double>(st.range(0))));
    std::vector<unsigned char> values(static_cast<size_t>(kWidth) * kHeight, 0);
    TileGrid tiles{};
    tilesReset(&tiles, kWidth, kHeight);
    Args a;
    RenderContext ctx = image.context(&history.state);
    ctx.values = values.data();
    long long pieces = 0;
    for (auto _ : st) {
        render(&a, &ctx);
        const int32_t x0 = std::min(area.x0, area.prevX0), y0 = std::min(area.y0, area.prevY0);
        const int32_t x1 = std::max(area.x1, area.prevX1), y1 = std::max(area.y1, area.prevY1);
        pieces += tilesCollect(&tiles, values.data(), x0, y0, x1, y1);
        for (int32_t y = std::max(0, area.y0); y < std::min(area.y1, kHeight); ++y) {
            unsigned char* row = values.data() + static_cast<long>(y) * kWidth;
            std::fill(row + std::max(0, area.x0), row + std::min(area.x1, kWidth), 0);
        }
        areaReset(image.img.width, image.img.height);
    }
    st.counters["pieces"] =
        benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kAvgIterations);
    tilesFree(&tiles);
}
BENCHMARK(BM_FrameLevels)->ArgNames({"px_per_sample"})->Arg(3)->Arg(20);

}  // namespace
