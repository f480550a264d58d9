// The drawing path runs every frame: for usual sizes neither the primitives nor the
// composition may take heap memory. Every malloc, calloc and realloc of this test program is
// counted (the link wraps them), and so is every operator new (replaced here), so an
// allocation anywhere under the calls shows up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "canvas_fixture.h"
#include "main/options.h"
#include "pointer/mouse.h"
#include "raster/primitives.h"
#include "rings/rings.h"
#include "trail/trail.h"

namespace {
int allocations = 0;
}  // namespace

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void* __wrap_malloc(size_t n) {
    ++allocations;
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
    ++allocations;
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
    ++allocations;
    return __real_realloc(p, n);
}
}

void* operator new(size_t n) {
    ++allocations;
    void* p = __real_malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// A 60-sample history along a wavy 800-pixel stroke, newest at `head`.
struct History {
    std::vector<MousePoint> ring;
    MouseState state{};

    History() {
        ring.resize(60);
        for (int i = 0; i < 60; ++i) {
            const Point p{200 + i * 13, 500 + static_cast<int32_t>(80.0 * std::sin(i / 6.0))};
            const float d =
                i == 0 ? 0.0f : pointGetDistance(Point{ring[i - 1].x, ring[i - 1].y}, p);
            ring[i] = MousePoint{p.x, p.y, static_cast<float>(p.x), static_cast<float>(p.y), 0, d};
        }
        state.capacity = 60;
        state.points = ring.data();
        state.head = 59;
        state.count = 60;
        state.latest = &ring[59];
        state.onScreen = true;
        state.cursorHidden = false;
    }
};

TEST(DrawingAllocations, NoneForUsualSizes) {
    rtest::Canvas c(1920, 1080);
    rtest::Canvas levels(1920, 1080);  // the same shapes drawn smooth into a value canvas
    levels.useValues();
    History h;
    Args a;
    a.renderDots = true;
    c.ctx.mouse = &h.state;
    levels.ctx.mouse = &h.state;
    RingsState s{};
    for (int i = 0; i < 2 * kRingsPressMax; ++i) {
        ringsPress(&s, {40 * i, 500}, 10.0 * i);
    }
    ringsButtons(&s, true, 0.0);
    ringsShake(&s, 200.0);
    const int before = allocations;
    for (RenderContext* ctx : {&c.ctx, &levels.ctx}) {
        for (float width : {1.0f, 8.0f, 48.0f, 200.0f}) {
            rTaperedGradLine(ctx, {100, 100}, {700, 400}, 1.0f, width, 0.0f, width * 0.5f);
            rFCircle(ctx, {900, 500}, width, 0.5f);
            rRadialGrad(ctx, {300, 800}, width, 0.0f, 1.0f);
            rRing(ctx, {1000, 300}, width * 2.0f, width * 0.5f, 0.5f);
        }
        render(&a, ctx);
        ringsDraw(&a, ctx, &s, {960, 540}, 500.0, RingsMarks::All);
    }
    EXPECT_EQ(ringsNextChange(&s, 500.0), 500.0);
    EXPECT_EQ(allocations - before, 0);

    // The count does see allocations inside the library (a copy of the history is a record
    // and its ring) and from C++.
    mouse = &h.state;
    mouseFree(mouseClone());
    mouse = nullptr;
    auto* volatile q = new std::vector<int>(4);
    delete q;
    EXPECT_EQ(allocations - before, 4);
}

}  // namespace
