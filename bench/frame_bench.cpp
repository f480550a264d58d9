// One rendered frame without a server: the composition draws a 60-sample history into a
// screen-sized mask image, then the drawn box is scanned for a set bit and cleared, as the
// presentation does before and after it hands the mask to the server.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "main/options.h"
#include "overlay/present.h"
#include "pointer/mouse.h"
#include "raster/canvas.h"
#include "screen/screen.h"
#include "trail/trail.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSamples = 60;

// A depth-1, LSB-first image over a zeroed buffer, shaped as the overlay's own mask image.
struct FakeImage {
    XImage img{};
    std::vector<char> data;

    FakeImage(int width, int height) {
        img.width = width;
        img.height = height;
        img.format = ZPixmap;
        img.byte_order = LSBFirst;
        img.bitmap_unit = 32;
        img.bitmap_bit_order = LSBFirst;
        img.bitmap_pad = 32;
        img.depth = 1;
        img.bits_per_pixel = 1;
        img.bytes_per_line = (width + 31) / 32 * 4;
        data.assign(static_cast<size_t>(img.bytes_per_line) * static_cast<size_t>(height), 0);
        img.data = data.data();
    }
};

// A full history of a pointer moving `step` pixels per sample along a circle of radius 300,
// as the sampling thread leaves it: newest sample in `head`, distances to the one before.
struct FakeHistory {
    MouseState state{};
    std::vector<MousePoint> ring;

    explicit FakeHistory(double step) {
        state.capacity = mouseCapacity(kSamples, 0);
        ring.assign(state.capacity, MousePoint{});
        state.points = ring.data();
        const double radius = 300.0;
        const double turn = step / radius;
        Point previous{0, 0};
        for (uint32_t i = 0; i < state.capacity; ++i) {
            const double a = turn * i;
            const Point p{static_cast<int32_t>(kWidth / 2 + radius * std::cos(a)),
                          static_cast<int32_t>(kHeight / 2 + radius * std::sin(a))};
            MousePoint& mp = ring[i];
            mp.x = p.x;
            mp.y = p.y;
            mp.fx = static_cast<float>(p.x);
            mp.fy = static_cast<float>(p.y);
            mp.distance = i == 0 ? 0.0f : pointGetDistance(p, previous);
            previous = p;
        }
        state.head = state.capacity - 1;
        state.count = state.capacity;
        state.latest = &ring[state.head];
        state.onScreen = true;
        state.cursorHidden = false;
        state.revision = state.capacity;
    }
};

// Whether the span holds a set bit; then zeroes it, one memset per row.
bool scanAndClear(XImage* img, const DirtyArea& a) {
    if (a.empty) {
        return false;
    }
    const PresentSpan s = presentSpan(img, a.x0, a.y0, a.x1, a.y1);
    if (s.ys >= s.ye || s.byteBegin >= s.byteEnd) {
        return false;
    }
    bool found = false;
    for (int32_t y = s.ys; y < s.ye && !found; ++y) {
        const char* row = img->data + static_cast<long>(y) * img->bytes_per_line;
        for (int32_t b = s.byteBegin; b < s.byteEnd; ++b) {
            if (row[b] != 0) {
                found = true;
                break;
            }
        }
    }
    for (int32_t y = s.ys; y < s.ye; ++y) {
        std::memset(img->data + static_cast<long>(y) * img->bytes_per_line + s.byteBegin, 0,
                    static_cast<size_t>(s.byteEnd - s.byteBegin));
    }
    return found;
}

// Args: pixels between samples (3 is 1500 px/s sampled 500 times a second), and 1 for
// dots instead of the trail.
void BM_Frame(benchmark::State& st) {
    screen = ScreenInfo{0, 0, kWidth, kHeight, 60, 0, 24};
    FakeImage image(kWidth, kHeight);
    FakeHistory history(static_cast<double>(st.range(0)));
    Args a;
    a.renderTrail = st.range(1) == 0;
    a.renderDots = st.range(1) != 0;
    RenderContext ctx{};
    ctx.image = &image.img;
    ctx.area = &area;
    ctx.dither = true;
    ctx.frameDelta = 1000.0f / 60.0f;
    ctx.mouse = &history.state;
    areaReset();
    areaReset();
    long long visible = 0;
    for (auto _ : st) {
        render(&a, &ctx);
        visible += scanAndClear(&image.img, area) ? 1 : 0;
        areaReset();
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

}  // namespace
