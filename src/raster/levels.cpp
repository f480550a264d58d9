#include "raster/levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Half a pixel's diagonal, rounded up: a pixel whose centre lies this far inside an edge is
// wholly inside, and this far outside wholly outside; so coverage reaches no further.
constexpr double kHalfDiagonal = 0.70711;

int32_t levelBound(double v) {
    return areaSaturate(static_cast<int64_t>(std::clamp(v, -kRasterFar, kRasterFar)));
}

// The whole numbers in [lo, hi] within [0, last], as [*a, *b]; false when there are none. The
// bounds are clamped first, so the rounding is a cast (std::ceil is a call without SSE 4.1).
bool levelWhole(double lo, double hi, int32_t last, int32_t* a, int32_t* b) {
    if (!(lo <= hi) || hi < 0.0 || lo > last) {
        return false;
    }
    const double l = std::max(lo, 0.0);
    const double h = std::min(hi, static_cast<double>(last));
    *a = static_cast<int32_t>(l);
    *a += *a < l ? 1 : 0;
    *b = static_cast<int32_t>(h);
    return *a <= *b;
}

// The rows [*y0, *y1] of the image that [lo, hi] reaches; false when it reaches none.
bool levelRows(const RenderContext* ctx, double lo, double hi, int32_t* y0, int32_t* y1) {
    return levelWhole(lo, hi, ctx->image->height - 1, y0, y1);
}

// The columns [*x0, *x1] of the image within [lo, hi]; false when there are none.
bool levelColumns(const RenderContext* ctx, double lo, double hi, int32_t* x0, int32_t* x1) {
    return levelWhole(lo, hi, ctx->image->width - 1, x0, x1);
}

// Grows the box over the pixels within `reach` of the box [xa, xb] x [ya, yb].
void levelGrow(const RenderContext* ctx, double xa, double xb, double ya, double yb, double reach) {
    areaGrow(ctx->area, levelBound(std::floor(xa - reach)), levelBound(std::ceil(xb + reach) + 1.0),
             levelBound(std::floor(ya - reach)), levelBound(std::ceil(yb + reach) + 1.0));
}

unsigned char* levelPixel(const RenderContext* ctx, int32_t x, int32_t y) {
    return ctx->values + static_cast<long>(y) * ctx->image->width + x;
}

// The value a shape draws with: clamped to [0, 1], NaN as 0; 1 without dithering.
float levelValue(const RenderContext* ctx, float v) {
    if (!ctx->dither) {
        return 1.0f;
    }
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// Raises a pixel to the level of `amount` (value times coverage, in [0, 1]).
void levelRaise(const RenderContext* ctx, int32_t x, int32_t y, float amount) {
    canvasApplyLevel(levelPixel(ctx, x, y), static_cast<int>(amount * 255.0f + 0.5f));
}

// Scales a pixel's level down by the share `cover` of it that a clear takes.
void levelLower(const RenderContext* ctx, int32_t x, int32_t y, float cover) {
    unsigned char* p = levelPixel(ctx, x, y);
    *p = static_cast<unsigned char>(static_cast<float>(*p) * (1.0f - cover) + 0.5f);
}

// How a pixel straddles a straight edge with unit normal (nx, ny): a >= b are |nx| and |ny|.
struct LevelEdge {
    float a, b;
};

LevelEdge levelEdge(float nx, float ny) {
    const float x = std::fabs(nx);
    const float y = std::fabs(ny);
    return x >= y ? LevelEdge{x, y} : LevelEdge{y, x};
}

// The edge of a circle at offset (dx, dy) from its centre, d away; any one at the centre.
LevelEdge levelRadialEdge(double dx, double dy, double d) {
    if (!(d > 0.0)) {
        return LevelEdge{1.0f, 0.0f};
    }
    const double inv = 1.0 / d;
    return levelEdge(static_cast<float>(dx * inv), static_cast<float>(dy * inv));
}

// The covered share. The pixel's extent along the normal is a trapezoid, flat over [-k, k] at
// height 1 / a and falling to 0 at +-h; the share is its integral up to s.
float levelCover(const LevelEdge& e, float s) {
    const float h = 0.5f * (e.a + e.b);
    if (s >= h) {
        return 1.0f;
    }
    if (!(s > -h)) {
        return 0.0f;
    }
    const float k = 0.5f * (e.a - e.b);
    if (s > k) {
        const float u = h - s;
        return 1.0f - u * u / (2.0f * e.a * e.b);
    }
    if (s < -k) {
        const float u = h + s;
        return u * u / (2.0f * e.a * e.b);
    }
    return 0.5f + s / e.a;
}

// The share of a pixel between two parallel edges at signed distances `near` and `far`
// (far <= near) along the normal.
float levelBand(const LevelEdge& e, float near, float far) {
    const float beyond = far > -0.5f * (e.a + e.b) ? levelCover(e, far) : 0.0f;
    return std::max(levelCover(e, near) - beyond, 0.0f);
}

// Which of the pixels at distance d from a band [inner, outer] of distances the band covers
// wholly (1), misses wholly (0), or straddles (-1), told from the squared distance.
inline int levelBandSide(double d2, double inner, double outer) {
    const double out = outer + kHalfDiagonal;
    if (d2 >= out * out) {
        return 0;
    }
    const double in = inner - kHalfDiagonal;
    if (in > 0.0 && d2 <= in * in) {
        return 0;
    }
    const double fullOut = outer - kHalfDiagonal;
    const double fullIn = inner + kHalfDiagonal;
    if (fullOut > 0.0 && d2 <= fullOut * fullOut && (fullIn <= 0.0 || d2 >= fullIn * fullIn)) {
        return 1;
    }
    return -1;
}

// The share of the pixel at offset (dx, dy), squared distance d2, within [inner, outer] of the
// centre's distance.
float levelAnnulusCover(double dx, double dy, double d2, double inner, double outer) {
    const int side = levelBandSide(d2, inner, outer);
    if (side >= 0) {
        return static_cast<float>(side);
    }
    const double d = std::sqrt(d2);
    return levelBand(levelRadialEdge(dx, dy, d), static_cast<float>(outer - d),
                     static_cast<float>(inner - d));
}

// Visits the pixels of the image whose distance from `c` lies within [inner, outer] widened by
// the reach, row by row, two runs a row where the row crosses the hole, each pixel once; calls
// visit(x, y, dx, dy, d2) with the offset from `c` and its square.
template <typename Visit>
void levelAnnulusScan(const RenderContext* ctx, Point c, double inner, double outer, Visit visit) {
    const double ro = outer + kHalfDiagonal;
    const double ri = inner - kHalfDiagonal;
    const double cx = c.x;
    const double cy = c.y;
    int32_t y0 = 0;
    int32_t y1 = 0;
    if (!(ro >= 0.0) || !levelRows(ctx, cy - ro, cy + ro, &y0, &y1)) {
        return;
    }
    for (int32_t y = y0; y <= y1; ++y) {
        const double dy = y - cy;
        const double ao2 = ro * ro - dy * dy;
        if (ao2 < 0.0) {
            continue;
        }
        const double ao = std::sqrt(ao2);
        const double ai2 = ri > 0.0 ? ri * ri - dy * dy : -1.0;
        const double ai = ai2 > 0.0 ? std::sqrt(ai2) : -1.0;
        // Without a hole on the row, one run; with one, the runs left and right of it.
        const double runs[2][2] = {{cx - ao, ai > 0.0 ? cx - ai : cx + ao},
                                   {ai > 0.0 ? cx + ai : 1.0, ai > 0.0 ? cx + ao : 0.0}};
        for (const auto& run : runs) {
            int32_t x0 = 0;
            int32_t x1 = 0;
            if (!(run[0] <= run[1]) || !levelColumns(ctx, run[0], run[1], &x0, &x1)) {
                continue;
            }
            for (int32_t x = x0; x <= x1; ++x) {
                const double dx = x - cx;
                visit(x, y, dx, dy, dx * dx + dy * dy);
            }
        }
    }
}

// An annulus of one value, or cleared with -1. One whose inner bound is below 0 is a disc: its
// far edge, which a pixel smaller than its width straddles, lies at -outer across the centre.
void levelAnnulus(RenderContext* ctx, Point c, double inner, double outer, float value) {
    if (std::isnan(inner) || std::isnan(outer) || !(outer >= 0.0) || value == 0.0f ||
        std::isnan(value)) {
        return;
    }
    inner = std::max(inner, -outer);
    if (value == -1.0f) {
        // Most of a cleared disc holds no level: those pixels cost one read.
        levelAnnulusScan(ctx, c, inner, outer,
                         [&](int32_t x, int32_t y, double dx, double dy, double d2) {
                             if (*levelPixel(ctx, x, y) == 0) {
                                 return;
                             }
                             const float cover = levelAnnulusCover(dx, dy, d2, inner, outer);
                             if (cover > 0.0f) {
                                 levelLower(ctx, x, y, cover);
                             }
                         });
        return;
    }
    const float v = levelValue(ctx, value);
    if (v == 0.0f) {
        return;
    }
    levelGrow(ctx, c.x, c.x, c.y, c.y, outer + kHalfDiagonal);
    levelAnnulusScan(ctx, c, inner, outer,
                     [&](int32_t x, int32_t y, double dx, double dy, double d2) {
                         const float cover = levelAnnulusCover(dx, dy, d2, inner, outer);
                         if (cover > 0.0f) {
                             levelRaise(ctx, x, y, v * cover);
                         }
                     });
}

// Where lo <= a x + b <= hi holds along a row, intersected into [*xLo, *xHi]; invA is 1 / a.
void levelClip(double a, double invA, double b, double lo, double hi, double* xLo, double* xHi) {
    if (a == 0.0) {
        if (!(b >= lo && b <= hi)) {
            *xLo = 1.0;
            *xHi = 0.0;
        }
        return;
    }
    double p = (lo - b) * invA;
    double q = (hi - b) * invA;
    if (p > q) {
        std::swap(p, q);
    }
    *xLo = std::max(*xLo, p);
    *xHi = std::min(*xHi, q);
}

// One tapered stroke, its geometry in double: from P along D to P + D, the radius and value
// running from (r0, v0) to (r1, v1).
struct LevelStroke {
    double px, py, dx, dy;
    double len2, len;  // |D|^2 and |D|
    double inv2;       // 1 / |D|^2, 0 for a point
    LevelEdge edge;    // along D; any one for a point
    // Along a row, t = tA x + (y - py) tY - px tA and the offset across D is
    // aA x - (y - py) aY - px aA; the inverses are of tA and aA (0 where those are).
    double tA, tY, invTA, aA, aY, invAA;
    double r0, r1;  // half widths at the ends, at least 0
    float v0, v1;   // values at the ends
    // The highest level the stroke gives: the strokes of a trail overlap where they join, the
    // newer (higher) first, so a pixel already there needs nothing worked out.
    int top;
    double reach;  // the largest radius and the margin coverage needs
};

// Widens [*lo, *hi] over where row y crosses the disc of radius `reach` around (x, y0).
void levelDiscRun(double x, double y0, double y, double reach, double* lo, double* hi) {
    const double a2 = reach * reach - (y - y0) * (y - y0);
    if (a2 >= 0.0) {
        const double a = std::sqrt(a2);
        *lo = std::min(*lo, x - a);
        *hi = std::max(*hi, x + a);
    }
}

// The columns of row y within the stroke's reach: the row meets its convex hull of two discs in
// one run, the union of where it meets each disc and the band between them.
bool levelStrokeRun(const LevelStroke& s, double y, double* lo, double* hi) {
    *lo = INFINITY;
    *hi = -INFINITY;
    levelDiscRun(s.px, s.py, y, s.reach, lo, hi);
    levelDiscRun(s.px + s.dx, s.py + s.dy, y, s.reach, lo, hi);
    if (s.len > 0.0) {
        double bLo = -INFINITY;
        double bHi = INFINITY;
        const double ry = y - s.py;
        // 0 <= t <= 1 along D, and |offset across D| <= reach.
        levelClip(s.tA, s.invTA, ry * s.tY - s.px * s.tA, 0.0, 1.0, &bLo, &bHi);
        levelClip(s.aA, s.invAA, -ry * s.aY - s.px * s.aA, -s.reach, s.reach, &bLo, &bHi);
        if (bLo <= bHi) {
            *lo = std::min(*lo, bLo);
            *hi = std::max(*hi, bHi);
        }
    }
    return *lo <= *hi;
}

// Raises the pixel at `p`, d from the point of the segment at t, its edge there `edge`.
inline void levelStrokePixel(const LevelStroke& s, unsigned char* p, double t, double d,
                             const LevelEdge& edge) {
    const double r = s.r0 + t * (s.r1 - s.r0);
    if (d >= r + kHalfDiagonal) {
        return;
    }
    const float v = s.v0 + static_cast<float>(t) * (s.v1 - s.v0);
    const float cover = d <= r - kHalfDiagonal ? 1.0f
                                               : levelBand(edge, static_cast<float>(r - d),
                                                           static_cast<float>(-r - d));
    canvasApplyLevel(p, static_cast<int>(v * cover * 255.0f + 0.5f));
}

// Row y, columns x0..x1, of the stroke: each pixel takes the radius and value at the nearest
// point of the segment, and the share of it within that radius. Along the row the projection
// onto the segment and the signed distance across it move by constant steps, so a pixel beside
// the segment costs no square root; only those beyond its ends, around the end circles, do.
void levelStrokeRow(const RenderContext* ctx, const LevelStroke& s, int32_t y, int32_t x0,
                    int32_t x1) {
    const double cy = y - s.py;
    double cx = x0 - s.px;
    double along = (cx * s.dx + cy * s.dy) * s.inv2;
    double across = cx * s.aA - cy * s.aY;
    unsigned char* p = levelPixel(ctx, x0, y);
    for (int32_t x = x0; x <= x1; ++x, ++p, cx += 1.0, along += s.tA, across += s.aA) {
        if (*p >= s.top) {
            continue;
        }
        if (along > 0.0 && along < 1.0) {
            levelStrokePixel(s, p, along, std::fabs(across), s.edge);
            continue;
        }
        // Beyond an end: inside its circle, most pixels lie wholly in or out of it.
        const double t = along > 0.0 ? 1.0 : 0.0;
        const double qx = cx - t * s.dx;
        const double qy = cy - t * s.dy;
        const double d2 = qx * qx + qy * qy;
        const double r = t > 0.0 ? s.r1 : s.r0;
        const double out = r + kHalfDiagonal;
        const double in = r - kHalfDiagonal;
        if (d2 >= out * out) {
            continue;
        }
        if (in > 0.0 && d2 <= in * in) {
            canvasApplyLevel(p, static_cast<int>((t > 0.0 ? s.v1 : s.v0) * 255.0f + 0.5f));
            continue;
        }
        const double d = std::sqrt(d2);
        levelStrokePixel(s, p, t, d, levelRadialEdge(qx, qy, d));
    }
}

}  // namespace

float rLevelEdgeCover(float s, float nx, float ny) {
    return levelCover(levelEdge(nx, ny), s);
}

void rLevelLine(RenderContext* ctx, Point from, Point to, float startValue, float startWidth,
                float endValue, float endWidth) {
    if (std::isnan(startWidth) || std::isnan(endWidth)) {
        return;
    }
    LevelStroke s{};
    s.v0 = levelValue(ctx, startValue);
    s.v1 = levelValue(ctx, endValue);
    s.r0 = std::max(0.5 * static_cast<double>(startWidth), 0.0);
    s.r1 = std::max(0.5 * static_cast<double>(endWidth), 0.0);
    if ((s.v0 == 0.0f && s.v1 == 0.0f) || (s.r0 == 0.0 && s.r1 == 0.0)) {
        return;
    }
    s.px = from.x;
    s.py = from.y;
    s.dx = static_cast<double>(to.x) - from.x;
    s.dy = static_cast<double>(to.y) - from.y;
    s.len2 = s.dx * s.dx + s.dy * s.dy;
    s.len = std::sqrt(s.len2);
    s.inv2 = s.len2 > 0.0 ? 1.0 / s.len2 : 0.0;
    if (s.len > 0.0) {
        s.tA = s.dx * s.inv2;
        s.tY = s.dy * s.inv2;
        s.aA = s.dy / s.len;
        s.aY = s.dx / s.len;
        s.invTA = s.tA != 0.0 ? 1.0 / s.tA : 0.0;
        s.invAA = s.aA != 0.0 ? 1.0 / s.aA : 0.0;
    }
    s.edge = s.len > 0.0
                 ? levelEdge(static_cast<float>(s.dy / s.len), static_cast<float>(s.dx / s.len))
                 : levelEdge(1.0f, 0.0f);
    s.reach = std::max(s.r0, s.r1) + kHalfDiagonal;
    s.top = static_cast<int>(std::max(s.v0, s.v1) * 255.0f + 0.5f);
    levelGrow(ctx, std::min(s.px, s.px + s.dx), std::max(s.px, s.px + s.dx),
              std::min(s.py, s.py + s.dy), std::max(s.py, s.py + s.dy), s.reach);
    int32_t y0 = 0;
    int32_t y1 = 0;
    if (!levelRows(ctx, std::min(s.py, s.py + s.dy) - s.reach,
                   std::max(s.py, s.py + s.dy) + s.reach, &y0, &y1)) {
        return;
    }
    for (int32_t y = y0; y <= y1; ++y) {
        double lo = 0.0;
        double hi = 0.0;
        int32_t x0 = 0;
        int32_t x1 = 0;
        if (!levelStrokeRun(s, y, &lo, &hi) || !levelColumns(ctx, lo, hi, &x0, &x1)) {
            continue;
        }
        levelStrokeRow(ctx, s, y, x0, x1);
    }
}

void rLevelRadialGrad(RenderContext* ctx, Point centre, float radius, float edgeValue,
                      float centreValue) {
    const double r = radius;
    if (!(r > 0.0) || (edgeValue == 0.0f && centreValue == 0.0f)) {
        return;
    }
    const float ev = levelValue(ctx, edgeValue);
    const float cv = levelValue(ctx, centreValue);
    if (ev == 0.0f && cv == 0.0f) {
        return;
    }
    levelGrow(ctx, centre.x, centre.x, centre.y, centre.y, r + kHalfDiagonal);
    const double k = 1.0 / r;
    // Dots overlap along a slow path, newest (highest) first: a pixel already at the dot's
    // highest level needs nothing worked out.
    const int top = static_cast<int>(std::max(ev, cv) * 255.0f + 0.5f);
    levelAnnulusScan(
        ctx, centre, -r, r, [&](int32_t x, int32_t y, double dx, double dy, double d2) {
            unsigned char* p = levelPixel(ctx, x, y);
            const int side = levelBandSide(d2, -r, r);
            if (*p >= top || side == 0) {
                return;
            }
            const double d = std::sqrt(d2);
            const float t = static_cast<float>(std::min(d * k, 1.0));
            const float v = t * ev + (1.0f - t) * cv;
            const float cover =
                side == 1 ? 1.0f
                          : levelBand(levelRadialEdge(dx, dy, d), static_cast<float>(r - d),
                                      static_cast<float>(-r - d));
            canvasApplyLevel(p, static_cast<int>(v * cover * 255.0f + 0.5f));
        });
}

void rLevelFCircle(RenderContext* ctx, Point centre, float radius, float value) {
    levelAnnulus(ctx, centre, -static_cast<double>(radius), radius, value);
}

void rLevelRing(RenderContext* ctx, Point centre, float radius, float width, float value) {
    if (!(width > 0.0f)) {
        return;
    }
    const double half = 0.5 * static_cast<double>(width);
    levelAnnulus(ctx, centre, static_cast<double>(radius) - half,
                 static_cast<double>(radius) + half, value);
}
