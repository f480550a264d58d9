// A frame of levels (the overlay a compositing manager blends) against a reference: the same
// geometry drawn by supersampling, 16 x 16 samples a pixel, each sample inside or outside the
// shapes and the pixel's level the mean. The trail, dots and cleared disc come from `render`
// and the rings from `ringsDraw`, as a frame draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pointer/mouse.h"
#include "pointer/point.h"
#include "raster/canvas_fixture.h"
#include "rings/rings.h"
#include "trail/trail.h"

using rtest::Canvas;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSub = 16;

// A history of these samples, newest first, each with its distance to the one before.
struct History {
    std::vector<MousePoint> ring;
    MouseState state{};

    explicit History(const std::vector<Point>& newestFirst) {
        const auto n = static_cast<uint32_t>(newestFirst.size());
        ring.assign(n, MousePoint{});
        for (uint32_t k = 0; k < n; ++k) {
            const Point p = newestFirst[k];
            const float d = k + 1 < n ? pointGetDistance(p, newestFirst[k + 1]) : 0.0f;
            ring[n - 1 - k] =
                MousePoint{p.x, p.y, static_cast<float>(p.x), static_cast<float>(p.y), 0u, d};
        }
        state.capacity = n;
        state.points = ring.data();
        state.head = n - 1;
        state.count = n;
        state.latest = &ring[n - 1];
        state.onScreen = true;
    }
};

// ---- The reference: shapes as sets of points, each with its value. ----

// A stroke piece from a to b, radius and value linear along it by the projection, round ends.
struct RefStroke {
    double ax, ay, bx, by, r0, r1, v0, v1;
};
// A disc of radius r, value v at the centre falling linearly to 0 at the rim.
struct RefDot {
    double x, y, r, v;
};
// The points whose distance from the centre lies in [inner, outer].
struct RefRing {
    double x, y, inner, outer, v;
};

struct RefFrame {
    std::vector<RefStroke> strokes;
    std::vector<RefDot> dots;
    double clearX = 0, clearY = 0, clearR = -1;  // drawn last of the trail
    std::vector<RefRing> rings;                  // drawn after the clear
};

double refStroke(const RefStroke& s, double x, double y) {
    const double dx = s.bx - s.ax, dy = s.by - s.ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - s.ax) * dx + (y - s.ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double d = std::hypot(x - s.ax - t * dx, y - s.ay - t * dy);
    return d <= s.r0 + t * (s.r1 - s.r0) ? s.v0 + t * (s.v1 - s.v0) : 0.0;
}

double refDot(const RefDot& s, double x, double y) {
    const double d = std::hypot(x - s.x, y - s.y);
    return d <= s.r ? s.v * (1.0 - d / s.r) : 0.0;
}

double refRing(const RefRing& s, double x, double y) {
    const double d = std::hypot(x - s.x, y - s.y);
    return d >= s.inner && d <= s.outer ? s.v : 0.0;
}

// Whether the square of pixel (px, py) may meet a box around a shape.
bool refNear(int px, int py, double x0, double y0, double x1, double y1) {
    return px + 0.5 >= x0 && px - 0.5 <= x1 && py + 0.5 >= y0 && py - 0.5 <= y1;
}

// Each pixel's level: the mean over its samples of the largest value any shape has there.
std::vector<int> refDraw(const RefFrame& f) {
    std::vector<int> levels(static_cast<size_t>(kWidth) * kHeight, 0);
    std::vector<double> sub(kSub * kSub);
    for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kWidth; ++px) {
            std::fill(sub.begin(), sub.end(), 0.0);
            bool any = false;
            auto each = [&](auto value) {
                any = true;
                for (int j = 0; j < kSub; ++j) {
                    for (int i = 0; i < kSub; ++i) {
                        const double x = px - 0.5 + (i + 0.5) / kSub;
                        const double y = py - 0.5 + (j + 0.5) / kSub;
                        sub[j * kSub + i] = std::max(sub[j * kSub + i], value(x, y));
                    }
                }
            };
            for (const RefStroke& s : f.strokes) {
                const double r = std::max(s.r0, s.r1);
                if (refNear(px, py, std::min(s.ax, s.bx) - r, std::min(s.ay, s.by) - r,
                            std::max(s.ax, s.bx) + r, std::max(s.ay, s.by) + r)) {
                    each([&](double x, double y) { return refStroke(s, x, y); });
                }
            }
            for (const RefDot& s : f.dots) {
                if (refNear(px, py, s.x - s.r, s.y - s.r, s.x + s.r, s.y + s.r)) {
                    each([&](double x, double y) { return refDot(s, x, y); });
                }
            }
            if (any && f.clearR >= 0) {
                for (int j = 0; j < kSub; ++j) {
                    for (int i = 0; i < kSub; ++i) {
                        const double x = px - 0.5 + (i + 0.5) / kSub;
                        const double y = py - 0.5 + (j + 0.5) / kSub;
                        if (std::hypot(x - f.clearX, y - f.clearY) <= f.clearR) {
                            sub[j * kSub + i] = 0.0;
                        }
                    }
                }
            }
            for (const RefRing& s : f.rings) {
                if (refNear(px, py, s.x - s.outer, s.y - s.outer, s.x + s.outer, s.y + s.outer)) {
                    each([&](double x, double y) { return refRing(s, x, y); });
                }
            }
            double sum = 0.0;
            for (double v : sub) {
                sum += v;
            }
            levels[static_cast<size_t>(py) * kWidth + px] =
                static_cast<int>(std::lround(255.0 * sum / (kSub * kSub)));
        }
    }
    return levels;
}

// The trail as the options describe it: along the path from the pointer back, up to the trail
// length, the width falls from the thickness and the value from 1 to 0 at the length walked;
// a dot at each sample, its radius thickness - 1 and its value both scaled by what is left at
// the far end of its segment; the disc of --mouse-empty-area around the pointer cleared.
RefFrame refTrail(const Args& a, const std::vector<Point>& path, bool dither) {
    RefFrame f;
    std::vector<double> walked{0.0};
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        walked.push_back(walked.back() +
                         std::hypot(path[k + 1].x - path[k].x, path[k + 1].y - path[k].y));
    }
    const double limit = a.trailLength;
    const double length = std::min(walked.back(), limit);
    const double w = a.trailThickness;
    auto left = [&](double s) { return length > 0 ? 1.0 - std::min(s, length) / length : 1.0; };
    for (size_t k = 0; a.renderTrail && k + 1 < path.size() && walked[k] < limit; ++k) {
        double bx = path[k + 1].x, by = path[k + 1].y, s1 = walked[k + 1];
        if (s1 > limit) {  // cut where the length runs out
            const double f1 = (limit - walked[k]) / (s1 - walked[k]);
            bx = path[k].x + f1 * (bx - path[k].x);
            by = path[k].y + f1 * (by - path[k].y);
            s1 = limit;
        }
        const double v0 = left(walked[k]), v1 = left(s1);
        f.strokes.push_back({static_cast<double>(path[k].x), static_cast<double>(path[k].y), bx, by,
                             w / 2 * v0, w / 2 * v1, dither ? v0 : 1.0, dither ? v1 : 1.0});
    }
    for (size_t k = 0; a.renderDots && k < path.size(); ++k) {
        if (k > 0 && walked[k] >= limit) {
            break;
        }
        const double v = left(walked[std::min(k + 1, path.size() - 1)]);
        f.dots.push_back({static_cast<double>(path[k].x), static_cast<double>(path[k].y),
                          (w - 1) * v, dither ? v : 1.0});
    }
    f.clearX = path[0].x;
    f.clearY = path[0].y;
    f.clearR = a.mouseEmptyArea;
    return f;
}

// ---- The shapes compared. ----

// `n` samples, newest first, moving `step` px a sample from `from` at `degrees`, turning by
// `turn` degrees a sample.
std::vector<Point> path(Point from, double degrees, double step, int n, double turn) {
    std::vector<Point> out;
    double x = from.x, y = from.y, angle = degrees * M_PI / 180.0;
    for (int k = 0; k < n; ++k) {
        out.push_back(
            Point{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))});
        x -= step * std::cos(angle);
        y -= step * std::sin(angle);
        angle += turn * M_PI / 180.0;
    }
    return out;
}

struct Shape {
    std::string name;
    std::vector<Point> path;  // newest first
    int thickness, length;
    bool trail, dots, dither;
    char ring;  // 0 none, 'p' a press ring at its start, 'h' the held ring, 's' the shake ring
};

struct Difference {
    double mean = 0.0;  // over the pixels either draws
    int largest = 0;
    Point at{};
};

Difference compare(const Canvas& c, const std::vector<int>& want) {
    Difference d;
    long drawn = 0, sum = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int w = want[static_cast<size_t>(y) * kWidth + x];
            const int got = c.level(x, y);
            if (w == 0 && got == 0) {
                continue;
            }
            ++drawn;
            sum += std::abs(got - w);
            if (std::abs(got - w) > d.largest) {
                d.largest = std::abs(got - w);
                d.at = Point{x, y};
            }
        }
    }
    d.mean = drawn > 0 ? static_cast<double>(sum) / static_cast<double>(drawn) : 0.0;
    return d;
}

TEST(FrameOfLevels, MatchesTheSupersampledShapes) {
    const Point mid{160, 120};
    const std::vector<Shape> shapes = {
        {"straight, fast", path({280, 40}, 150, 20, 30, 0), 16, 400, true, false, true, 0},
        {"straight, slow", path({250, 150}, 200, 2, 60, 0), 16, 400, true, false, true, 0},
        {"curved, fast", path({160, 30}, 0, 14, 40, 9), 12, 800, true, false, true, 0},
        {"curved, slow", path({200, 100}, 90, 3, 60, 4), 16, 800, true, false, true, 0},
        {"thin, steep", path({150, 220}, 80, 9, 30, 1), 3, 800, true, false, true, 0},
        {"undithered", path({280, 200}, 190, 12, 30, -3), 10, 300, true, false, false, 0},
        {"dots", path({260, 200}, 215, 10, 20, 2), 16, 400, false, true, true, 0},
        {"press ring", {mid}, 8, 400, true, false, true, 'p'},
        {"held ring", {mid}, 8, 400, true, false, true, 'h'},
        {"shake ring", {mid}, 8, 400, true, false, true, 's'},
    };
    for (const Shape& k : shapes) {
        SCOPED_TRACE(k.name);
        Args a;
        a.trailThickness = k.thickness;
        a.trailLength = k.length;
        a.renderTrail = k.trail;
        a.renderDots = k.dots;
        // Wider than the stroke's half width, as by default: where the two edges meet, a pixel
        // the stroke covers in part and the clear takes in part keeps some of its level, which
        // no sample of the reference keeps.
        a.mouseEmptyArea = 10;
        a.clickRadius = 12;
        History h(k.path);
        Canvas c(kWidth, kHeight);
        c.useValues();
        c.ctx.dither = k.dither;
        c.ctx.mouse = &h.state;
        render(&a, &c.ctx);
        RefFrame f = refTrail(a, k.path, k.dither);

        RingsState rings{};
        const double click = ringsRadius(&a);
        const double x = k.path[0].x, y = k.path[0].y;
        double now = 1000.0;
        if (k.ring == 'p') {
            ringsPress(&rings, k.path[0], now);
            f.rings.push_back({x, y, a.mouseEmptyArea + 2 - 1.5, a.mouseEmptyArea + 2 + 1.5, 1.0});
        } else if (k.ring == 'h') {
            ringsButtons(&rings, true, now);
            now += kRingsPressMs;
            f.rings.push_back({x, y, click - 1.5, click + 1.5, 0.6});
        } else if (k.ring == 's') {
            ringsShake(&rings, now);
            f.rings.push_back({x, y, 8 * click - 2, 8 * click + 2, 1.0});
        }
        ringsDraw(&a, &c.ctx, &rings, k.path[0], now, RingsMarks::All);

        const Difference d = compare(c, refDraw(f));
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.largest, 32) << "at " << d.at.x << "," << d.at.y;
    }
}

}  // namespace
