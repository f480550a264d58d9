// One rendered frame of the mask: the primitive calls the composition makes for a trail or
// dots along a 60-sample pointer path of 800 pixels, then the clearing of the dirty box.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "raster/primitives.h"
#include "screen/screen.h"

namespace {

constexpr int kSamples = 60;
constexpr float kTrailLength = 800.0f;
constexpr float kEmptyArea = 15.0f;

struct BenchCanvas {
    std::vector<char> bytes;
    XImage img{};
    RenderContext ctx{};

    BenchCanvas(int width, int height) {
        img.width = width;
        img.height = height;
        img.bytes_per_line = (width + 31) / 32 * 4;
        bytes.assign(static_cast<size_t>(img.bytes_per_line) * static_cast<size_t>(height), 0);
        img.data = bytes.data();
        ctx.image = &img;
        ctx.area = &area;
        ctx.dither = true;
        screen.width = width;
        screen.height = height;
        areaReset();
    }
};

// Samples newest first along a wavy stroke, evenly spaced so the path is about 800 pixels.
std::vector<Point> benchPath() {
    std::vector<Point> path;
    const float step = kTrailLength / (kSamples - 1);
    for (int k = 0; k < kSamples; ++k) {
        const float s = step * static_cast<float>(k) * 0.9f;
        path.push_back({static_cast<int32_t>(500.0f + s),
                        static_cast<int32_t>(500.0f + 120.0f * std::sin(s / 90.0f))});
    }
    return path;
}

float benchDistance(Point a, Point b) {
    return static_cast<float>(
        std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y)));
}

// The trail's length c: the path capped at the trail length.
float benchTrailLength(const std::vector<Point>& path) {
    float total = 0.0f;
    for (size_t k = 0; k + 1 < path.size() && kTrailLength > total; ++k) {
        total += benchDistance(path[k], path[k + 1]);
    }
    return std::min(total, kTrailLength);
}

void benchTrail(RenderContext* ctx, const std::vector<Point>& path, float c, float width) {
    const float inv = 1.0f / c;
    float walked = 0.0f;
    for (size_t k = 0; k + 1 < path.size() && kTrailLength > walked; ++k) {
        const float g = benchDistance(path[k], path[k + 1]);
        const float seg = std::min(kTrailLength - walked, g);
        if (g == 0.0f) {
            continue;
        }
        const float t = inv * walked;
        walked += seg;
        const float u = inv * walked;
        if (t > 1.0f || u > 1.0f || t < 0.0f || u < 0.0f) {
            continue;
        }
        Point far = path[k + 1];
        if (g > seg) {
            const float f = seg / g;
            far = {static_cast<int32_t>(static_cast<float>(path[k].x) * (1.0f - f) +
                                        static_cast<float>(path[k + 1].x) * f),
                   static_cast<int32_t>(static_cast<float>(path[k].y) * (1.0f - f) +
                                        static_cast<float>(path[k + 1].y) * f)};
        }
        rTaperedGradLine(ctx, path[k], far, 1.0f - t, width * (1.0f - t), 1.0f - u,
                         width * (1.0f - u));
    }
}

void benchDots(RenderContext* ctx, const std::vector<Point>& path, float c, int thickness) {
    const float inv = 1.0f / c;
    float sum = 0.0f;
    for (size_t k = 0; k < path.size() && kTrailLength > sum; ++k) {
        const float h = k + 1 < path.size() ? benchDistance(path[k], path[k + 1]) : 0.0f;
        sum += std::min(kTrailLength - sum, h);
        const float v = 1.0f - inv * sum;
        rRadialGrad(ctx, path[k], static_cast<float>(thickness - 1) * v, 0.0f, v);
    }
}

// Zeroes the bytes under the current box, clipped to the image, and rolls the box over.
void benchClear(BenchCanvas* canvas) {
    if (!area.empty) {
        const int x0 = std::max(area.x0, 0) / 8;
        const int x1 = (std::min(area.x1, canvas->img.width) + 7) / 8;
        const int y0 = std::max(area.y0, 0);
        const int y1 = std::min(area.y1, canvas->img.height);
        for (int y = y0; y < y1 && x0 < x1; ++y) {
            std::memset(canvas->img.data + static_cast<long>(y) * canvas->img.bytes_per_line + x0,
                        0, static_cast<size_t>(x1 - x0));
        }
    }
    areaReset();
}

// Arguments: canvas width, canvas height, trail thickness, 0 for the trail or 1 for dots.
void BM_Frame(benchmark::State& state) {
    BenchCanvas canvas(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int thickness = static_cast<int>(state.range(2));
    const bool dots = state.range(3) != 0;
    const std::vector<Point> path = benchPath();
    const float c = benchTrailLength(path);
    state.counters["trailPx"] = c;
    for (auto _ : state) {
        if (dots) {
            benchDots(&canvas.ctx, path, c, thickness);
        } else {
            benchTrail(&canvas.ctx, path, c, static_cast<float>(thickness));
        }
        rFCircle(&canvas.ctx, path[0], kEmptyArea, -1.0f);
        benchmark::DoNotOptimize(canvas.bytes.data());
        benchClear(&canvas);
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
