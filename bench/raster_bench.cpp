// The rasterizer's cost for one realistic frame of the mask: the trail or the dots the
// composition draws along a 60-sample pointer path of 800 pixels, then the clearing of the
// dirty box, on screens of two sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "common/args.h"
#include "fixture.h"
#include "overlay/present.h"
#include "trail/trail.h"

namespace {

constexpr int kSamples = 60;
constexpr int kTrailLength = 800;

// Samples oldest first along a wavy stroke, evenly spaced so the path is about 800 pixels.
std::vector<Point> benchPath() {
    std::vector<Point> path;
    const float step = static_cast<float>(kTrailLength) / (kSamples - 1);
    for (int k = kSamples - 1; k >= 0; --k) {
        const float s = step * static_cast<float>(k) * 0.9f;
        path.push_back({static_cast<int32_t>(500.0f + s),
                        static_cast<int32_t>(500.0f + 120.0f * std::sin(s / 90.0f))});
    }
    return path;
}

// Arguments: canvas width, canvas height, trail thickness, 0 for the trail or 1 for dots.
// A frame is the composition's drawing, the empty disc included, and the clearing of the box.
void BM_Frame(benchmark::State& state) {
    bench::FakeImage image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    bench::FakeHistory history(benchPath());
    Args a;
    a.trailLength = kTrailLength;
    a.trailThickness = static_cast<int32_t>(state.range(2));
    a.renderTrail = state.range(3) == 0;
    a.renderDots = state.range(3) != 0;
    RenderContext ctx = image.context(&history.state);
    for (auto _ : state) {
        render(&a, &ctx);
        benchmark::DoNotOptimize(image.data.data());
        if (!area.empty) {
            presentSpanClear(presentSpan(&image.img, area.x0, area.y0, area.x1, area.y1));
        }
        areaReset(image.img.width, image.img.height);
    }
}

BENCHMARK(BM_Frame)
    ->ArgNames({"width", "height", "thickness", "dots"})
    ->Args({1920, 1080, 8, 0})
    ->Args({1920, 1080, 48, 0})
    ->Args({1920, 1080, 8, 1})
    ->Args({7680, 2160, 8, 0})
    ->Args({7680, 2160, 8, 1})
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
