#include "rings/rings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/scale.h"
#include "raster/primitives.h"

RingsState rings{};

namespace {

constexpr float kRingsClickWidth = 3.0f;
// The width of the halo, and of a held ring without it, in their solid look.
constexpr float kRingsSolidWidth = 2.0f;
constexpr float kRingsShakeWidth = 4.0f;
constexpr float kRingsHeldValue = 0.6f;
// With the halo at kRingsHeldValue, a held button's ring is drawn at full level, so that a
// press still shows over it.
constexpr float kRingsHeldOverHaloValue = 1.0f;
constexpr float kRingsShakeScale = 8.0f;

// How far a ring begun at startMs is through its span at nowMs, in [0, 1); -1 when it is over,
// has not begun (the clock went back) or either time is NaN.
double ringsPhase(double startMs, double nowMs, double spanMs) {
    const double age = nowMs - startMs;
    if (!(age >= 0.0 && age < spanMs)) {
        return -1.0;
    }
    return age / spanMs;
}

// Quick at first, settling at the end: the eye catches the start, and the ring comes to rest.
float ringsEaseOut(double t) {
    const double u = 1.0 - t;
    return static_cast<float>(1.0 - u * u * u);
}

float ringsLerp(float from, float to, float t) {
    return from + (to - from) * t;
}

int32_t ringsClampRadius(int64_t r) {
    return static_cast<int32_t>(std::clamp<int64_t>(r, 0, kRingsRadiusMax));
}

// Where press rings start and the shake ring ends: a 3 px ring there keeps off the disc the
// trail clears around the pointer, and a 4 px one just touches its rim.
float ringsRimRadius(const Args* a) {
    return static_cast<float>(
        ringsClampRadius(int64_t{a->mouseEmptyArea} + scalePixels(2, a->scale)));
}

// The click rings' width, multiplied by the scale as the sizes are.
float ringsClickWidth(const Args* a) {
    return kRingsClickWidth * a->scale;
}

bool ringsHeldShows(const RingsState* s, double nowMs) {
    return s->held && nowMs - s->holdStartMs >= kRingsPressMs;
}

void ringsDrawPresses(RenderContext* ctx, const RingsState* s, float rim, float click, float width,
                      double nowMs) {
    for (const RingsPress& p : s->presses) {
        const double t = p.used ? ringsPhase(p.startMs, nowMs, kRingsPressMs) : -1.0;
        if (t >= 0.0) {
            rRing(ctx, p.at, ringsLerp(rim, click, ringsEaseOut(t)), width,
                  static_cast<float>(1.0 - t));
        }
    }
}

// How the marks that follow the pointer look: blended (or dithered) with the other rings, or
// solid in a window of their own, where a 60 % level would be dithered into hundreds of
// rectangles of its shape. Solid, the halo is thinner for a fainter look, and a held ring over
// it wider so that a press still shows.
struct RingsFollowLook {
    float heldWidth, heldValue;
    float haloWidth, haloValue;
};

RingsFollowLook ringsFollowLook(const Args* a, bool solid) {
    const float click = ringsClickWidth(a);
    if (solid) {
        const float thin = kRingsSolidWidth * a->scale;
        return RingsFollowLook{a->halo ? click : thin, 1.0f, thin, 1.0f};
    }
    return RingsFollowLook{click, a->halo ? kRingsHeldOverHaloValue : kRingsHeldValue, click,
                           kRingsHeldValue};
}

// The held ring, the fade of the last one let go and the halo, all of the click radius around
// the pointer; any of them may show at once (a new hold while the last fades, either over the
// halo), and then the larger value wins.
void ringsDrawHeld(const Args* a, RenderContext* ctx, const RingsState* s, Point pointer,
                   float click, double nowMs, bool solid) {
    const RingsFollowLook look = ringsFollowLook(a, solid);
    if (ringsHeldShows(s, nowMs)) {
        rRing(ctx, pointer, click, look.heldWidth, look.heldValue);
    }
    const double t = s->fading ? ringsPhase(s->releaseMs, nowMs, kRingsFadeMs) : -1.0;
    if (t >= 0.0) {
        rRing(ctx, pointer, click, look.heldWidth, look.heldValue * static_cast<float>(1.0 - t));
    }
    if (a->halo) {
        rRing(ctx, pointer, click, look.haloWidth, look.haloValue);
    }
}

void ringsDrawShake(const Args* a, RenderContext* ctx, const RingsState* s, Point pointer,
                    float rim, float click, double nowMs) {
    const double t = s->shaking ? ringsPhase(s->shakeStartMs, nowMs, kRingsShakeMs) : -1.0;
    if (t >= 0.0) {
        rRing(ctx, pointer, ringsLerp(kRingsShakeScale * click, rim, ringsEaseOut(t)),
              kRingsShakeWidth * a->scale, 1.0f);
    }
}

}  // namespace

int32_t ringsRadius(const Args* a) {
    return ringsClampRadius(
        std::max(int64_t{a->clickRadius}, int64_t{a->mouseEmptyArea} + scalePixels(6, a->scale)));
}

void ringsPress(RingsState* s, Point at, double nowMs) {
    s->presses[s->next] = RingsPress{at, nowMs, true};
    s->next = (s->next + 1) % kRingsPressMax;
}

void ringsButtons(RingsState* s, bool anyHeld, double nowMs) {
    if (anyHeld == s->held) {
        return;
    }
    if (!anyHeld && ringsHeldShows(s, nowMs)) {
        s->fading = true;
        s->releaseMs = nowMs;
    }
    s->held = anyHeld;
    if (anyHeld) {
        s->holdStartMs = nowMs;
    }
}

void ringsShake(RingsState* s, double nowMs) {
    s->shaking = true;
    s->shakeStartMs = nowMs;
}

void ringsDraw(const Args* a, RenderContext* ctx, const RingsState* s, Point pointer, double nowMs,
               RingsMarks marks) {
    const float rim = ringsRimRadius(a);
    const float click = static_cast<float>(ringsRadius(a));
    const bool others = marks == RingsMarks::All || marks == RingsMarks::Others;
    if (others) {
        ringsDrawPresses(ctx, s, rim, click, ringsClickWidth(a), nowMs);
    }
    if (marks != RingsMarks::Others) {
        ringsDrawHeld(a, ctx, s, pointer, click, nowMs, marks == RingsMarks::FollowingSolid);
    }
    if (others) {
        ringsDrawShake(a, ctx, s, pointer, rim, click, nowMs);
    }
}

RingsFollowing ringsFollowing(const Args* a, const RingsState* s, double nowMs) {
    const double t = s->fading ? ringsPhase(s->releaseMs, nowMs, kRingsFadeMs) : -1.0;
    return RingsFollowing{a->halo, ringsHeldShows(s, nowMs),
                          t >= 0.0 ? static_cast<float>(1.0 - t) : 0.0f, ringsRadius(a), a->scale};
}

int32_t ringsFollowingReach(const Args* a) {
    // The widest band's outer edge, and a pixel for the pixel centre it may straddle.
    return ringsRadius(a) + static_cast<int32_t>(std::ceil(ringsClickWidth(a) / 2.0f)) + 2;
}

double ringsNextChange(const RingsState* s, double drawnMs) {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    double next = kNever;
    // A ring that lives over [startMs, startMs + spanMs): changing all along, appearing at its
    // start, gone at its end (the frame drawn while it lived is followed by one without it).
    const auto span = [&](bool live, double startMs, double spanMs) {
        if (!live) {
            return;
        }
        if (drawnMs < startMs) {
            next = std::min(next, startMs);
        } else if (drawnMs < startMs + spanMs) {
            next = std::min(next, drawnMs);
        }
    };
    for (const RingsPress& p : s->presses) {
        span(p.used, p.startMs, kRingsPressMs);
    }
    span(s->fading, s->releaseMs, kRingsFadeMs);
    span(s->shaking, s->shakeStartMs, kRingsShakeMs);
    // The held ring appears once the press ring has grown, then stays as it is.
    if (s->held && drawnMs < s->holdStartMs + kRingsPressMs) {
        next = std::min(next, s->holdStartMs + kRingsPressMs);
    }
    return next;
}

void ringsClear(RingsState* s) {
    *s = RingsState{};
}
