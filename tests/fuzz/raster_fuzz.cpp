// The raster primitives under arbitrary arguments: coordinates anywhere in int32, widths, radii
// and values of any float (0, huge, NaN, infinities, negative). Each input is a short run of
// calls on one small canvas with guard bytes around its buffer. After every call the guards
// and the row padding must be untouched, every pixel the call set must lie in the box it grew
// (and a call that must not grow the box leaves it as it was), a line must draw exactly what
// the plain walk over all of its points draws, and a ring exactly what the distance test of
// each pixel draws. With the setup byte's third bit the calls go to the value canvas instead,
// where the guards must hold and every pixel raised must lie in the box grown.
#include <X11/Xlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/plain_line.h"
#include "raster/plain_ring.h"
#include "raster/primitives.h"

namespace {

// Rows end in the middle of a byte, so every row has padding bits a stray write would set.
constexpr int32_t kWidth = 61;
constexpr int32_t kHeight = 47;
constexpr int32_t kStride = (kWidth + 31) / 32 * 4;
constexpr size_t kImageBytes = static_cast<size_t>(kStride) * kHeight;
constexpr size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;
constexpr int kMaxCalls = 8;
// Longest line checked against the plain walk; longer ones are checked for the rest only.
constexpr int64_t kPlainWalkMax = 4096;

const int32_t kCoords[] = {
    INT32_MIN, INT32_MIN + 1, -1073741824, -100000, -70,           -1,       0, 1, 30, kWidth - 1,
    kWidth,    kHeight - 1,   kHeight,     100000,  INT32_MAX - 1, INT32_MAX};
const float kNumbers[] = {0.0f,          -0.0f,          1.0f,    -1.0f,    0.5f,
                          2.0f,          3.0f,           8.0f,    1e-45f,   NAN,
                          INFINITY,      -INFINITY,      FLT_MAX, -FLT_MAX, 2147483648.0f,
                          4294967296.0f, 17179869184.0f, 1e30f,   -1e30f,   0.99999994f,
                          1.0000001f,    513.0f,         1e9f,    -2.0f};

// Reads the input front to back; past its end every value is 0.
struct Reader {
    const uint8_t* p;
    size_t left;

    uint8_t byte() {
        if (left == 0) {
            return 0;
        }
        --left;
        return *p++;
    }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = w << 8 | byte();
        }
        return w;
    }
    // A listed limit, a coordinate near the canvas, or any int32.
    int32_t coord() {
        const uint8_t s = byte();
        if (s < 16) {
            return kCoords[s];
        }
        if (s < 128) {
            return s - 16 - 24;  // -24 .. 87 around the 61x47 canvas
        }
        return static_cast<int32_t>(word());
    }
    // A listed special, a value in [-1, 2.2], a width or radius up to 408, or any float.
    float number() {
        const uint8_t s = byte();
        if (s < 24) {
            return kNumbers[s];
        }
        if (s < 76) {
            return static_cast<float>(s - 24) / 16.0f - 1.0f;
        }
        if (s < 128) {
            return static_cast<float>(s - 76) * 8.0f;
        }
        const uint32_t w = word();
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
};

struct Canvas {
    std::vector<unsigned char> buffer;
    XImage img{};
    DirtyArea box{};
    RenderContext ctx{};

    Canvas(bool dither, bool filled) : buffer(kGuard + kImageBytes + kGuard, kGuardByte) {
        std::memset(buffer.data() + kGuard, 0, kImageBytes);
        img.width = kWidth;
        img.height = kHeight;
        img.bytes_per_line = kStride;
        img.data = reinterpret_cast<char*>(buffer.data() + kGuard);
        box = {kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, true, true};
        ctx.image = &img;
        ctx.area = &box;
        ctx.dither = dither;
        if (filled) {
            for (int32_t y = 0; y < kHeight; ++y) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    canvasDecide(&ctx, x, y, 1.0f);
                }
            }
        }
    }
    // A copy drawing into its own buffer.
    Canvas(const Canvas& o) : buffer(o.buffer), img(o.img), box(o.box), ctx(o.ctx) {
        img.data = reinterpret_cast<char*>(buffer.data() + kGuard);
        ctx.image = &img;
        ctx.area = &box;
    }
    Canvas& operator=(const Canvas&) = delete;

    bool at(int32_t x, int32_t y) const {
        return (buffer[kGuard + static_cast<size_t>(y * kStride + x / 8)] >> (x % 8)) & 1u;
    }
    const unsigned char* image() const { return buffer.data() + kGuard; }
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool sameBox(const DirtyArea& a, const DirtyArea& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.empty == b.empty;
}

// Guards and padding bits as they were; every pixel set by the call inside the box when the
// call grows it, else the box as it was.
void checkCall(const Canvas& before, const Canvas& after, bool grows) {
    for (size_t i = 0; i < kGuard; ++i) {
        check(after.buffer[i] == kGuardByte);
        check(after.buffer[kGuard + kImageBytes + i] == kGuardByte);
    }
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = kWidth; x < kStride * 8; ++x) {
            check(!after.at(x, y));
        }
    }
    if (!grows) {
        check(sameBox(before.box, after.box));
        return;
    }
    const DirtyArea& b = after.box;
    check(!b.empty && b.x0 <= b.x1 && b.y0 <= b.y1);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            if (after.at(x, y) && !before.at(x, y)) {
                check(x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
            }
        }
    }
}

void fuzzCircle(Canvas& c, Reader& in, bool gradient) {
    const Point centre{in.coord(), in.coord()};
    const float radius = in.number();
    const float v1 = in.number();
    const float v2 = gradient ? in.number() : 0.0f;
    const Canvas before(c);
    bool grows;
    if (gradient) {
        rRadialGrad(&c.ctx, centre, radius, v1, v2);
        grows = radius != 0.0f && !std::isnan(radius) && !(v1 == 0.0f && v2 == 0.0f) && v2 != -1.0f;
    } else {
        rFCircle(&c.ctx, centre, radius, v1);
        grows = radius != 0.0f && !std::isnan(radius) && v1 != 0.0f && v1 != -1.0f;
        if (v1 == -1.0f) {  // a clearing disc sets nothing
            for (size_t i = 0; i < kImageBytes; ++i) {
                check((c.image()[i] & ~before.image()[i]) == 0);
            }
        }
    }
    checkCall(before, c, grows);
}

void fuzzLine(Canvas& c, Reader& in) {
    const Point from{in.coord(), in.coord()};
    const Point to{in.coord(), in.coord()};
    const float startValue = in.number();
    const float startWidth = in.number();
    const float endValue = in.number();
    const float endWidth = in.number();
    const Canvas before(c);
    rTaperedGradLine(&c.ctx, from, to, startValue, startWidth, endValue, endWidth);
    const bool hasWidth = !std::isnan(startWidth) || !std::isnan(endWidth);
    const bool grows = hasWidth && (!c.ctx.dither || (startValue != -1.0f && endValue != -1.0f));
    checkCall(before, c, grows);

    const int64_t steps =
        std::max(std::llabs(int64_t{to.x} - from.x), std::llabs(int64_t{to.y} - from.y));
    if (steps <= kPlainWalkMax) {
        Canvas plain(before);
        rtest::plainLine(&plain.ctx, from, to, startValue, startWidth, endValue, endWidth);
        check(std::memcmp(plain.image(), c.image(), kImageBytes) == 0);
    }
}

void fuzzRing(Canvas& c, Reader& in) {
    const Point centre{in.coord(), in.coord()};
    const float radius = in.number();
    const float width = in.number();
    const float value = in.number();
    const Canvas before(c);
    rRing(&c.ctx, centre, radius, width, value);
    const float outer = radius + width * 0.5f;
    const float inner = radius - width * 0.5f;
    const bool grows =
        width > 0.0f && value != 0.0f && value != -1.0f && outer >= 0.0f && !std::isnan(inner);
    checkCall(before, c, grows);

    Canvas plain(before);
    rtest::plainRing(&plain.ctx, centre, radius, width, value);
    check(std::memcmp(plain.image(), c.image(), kImageBytes) == 0);
}

// The value canvas a compositing manager's overlay is drawn into, with guard bytes around it:
// the same calls reach the smooth primitives there.
struct Levels {
    std::vector<unsigned char> buffer;
    XImage img{};
    DirtyArea box{};
    RenderContext ctx{};

    Levels(bool dither, bool filled) : buffer(kGuard + kWidth * kHeight + kGuard, kGuardByte) {
        std::memset(buffer.data() + kGuard, filled ? 200 : 0, kWidth * kHeight);
        img.width = kWidth;
        img.height = kHeight;
        box = {kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, true, true};
        ctx.image = &img;
        ctx.area = &box;
        ctx.dither = dither;
        ctx.values = buffer.data() + kGuard;
    }
};

// One call on the value canvas: the guards stay, every pixel it raises lies in the box, and a
// clear raises nothing and leaves the box as it was.
void fuzzLevels(Levels& c, Reader& in, uint8_t op) {
    const std::vector<unsigned char> before(c.buffer);
    const DirtyArea boxBefore = c.box;
    const Point a{in.coord(), in.coord()};
    bool clears = false;
    if (op >= 0xC0) {
        const float radius = in.number();
        const float width = in.number();
        const float value = in.number();
        rRing(&c.ctx, a, radius, width, value);
        clears = value == -1.0f;
    } else if (op % 3 == 0) {
        const float radius = in.number();
        const float value = in.number();
        rFCircle(&c.ctx, a, radius, value);
        clears = value == -1.0f;
    } else if (op % 3 == 1) {
        const float radius = in.number();
        const float edge = in.number();
        const float centre = in.number();
        rRadialGrad(&c.ctx, a, radius, edge, centre);
    } else {
        const Point b{in.coord(), in.coord()};
        const float v0 = in.number();
        const float w0 = in.number();
        const float v1 = in.number();
        const float w1 = in.number();
        rTaperedGradLine(&c.ctx, a, b, v0, w0, v1, w1);
    }
    for (size_t i = 0; i < kGuard; ++i) {
        check(c.buffer[i] == kGuardByte);
        check(c.buffer[kGuard + kWidth * kHeight + i] == kGuardByte);
    }
    if (clears) {
        check(sameBox(boxBefore, c.box));
    }
    const DirtyArea& box = c.box;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = kGuard + static_cast<size_t>(y * kWidth + x);
            if (c.buffer[i] > before[i]) {
                check(!clears);
                check(!box.empty && x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t setup = in.byte();
    if ((setup & 4) != 0) {
        Levels levels((setup & 1) == 0, (setup & 2) != 0);
        for (int i = 0; i < kMaxCalls && in.left > 0; ++i) {
            fuzzLevels(levels, in, in.byte());
        }
        return 0;
    }
    Canvas c((setup & 1) == 0, (setup & 2) != 0);
    for (int i = 0; i < kMaxCalls && in.left > 0; ++i) {
        // From 0xC0 up a byte chooses the ring, added last, so that the seeds made before it
        // keep choosing what they chose.
        const uint8_t op = in.byte();
        if (op >= 0xC0) {
            fuzzRing(c, in);
            continue;
        }
        switch (op % 3) {
            case 0:
                fuzzCircle(c, in, false);
                break;
            case 1:
                fuzzCircle(c, in, true);
                break;
            default:
                fuzzLine(c, in);
                break;
        }
    }
    return 0;
}
