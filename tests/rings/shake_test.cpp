#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "rings/shake.h"

namespace {

constexpr double kPi = std::numbers::pi;

struct Sample {
    Point at;
    double ms;
};
using Path = std::vector<Sample>;
using Motion = std::function<Point(double ms)>;

// The device rates the pointer comes at: a 125 Hz mouse and a 1000 Hz one.
constexpr double kSteps[] = {8.0, 1.0};

// The motion read every `stepMs` up to `durationMs`, keeping only the samples that moved, as
// the sampler hands them on.
Path sampled(const Motion& motion, double durationMs, double stepMs) {
    Path path;
    for (double ms = 0.0; ms <= durationMs; ms += stepMs) {
        const Point p = motion(ms);
        if (path.empty() || !(path.back().at == p)) {
            path.push_back(Sample{p, ms});
        }
    }
    return path;
}

// Indices of the samples on which a freshly reset detector reported a shake.
std::vector<size_t> reports(const Path& path, const ShakeSizes& sizes = kShakeSizes) {
    ShakeState s;
    shakeReset(&s);
    std::vector<size_t> found;
    for (size_t i = 0; i < path.size(); ++i) {
        if (shakeFeed(&s, sizes, path[i].at, path[i].ms)) {
            found.push_back(i);
        }
    }
    return found;
}

double smoothstep(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

Point px(double x, double y) {
    return Point{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
}

// A hand's tremor: -2 to 2 px, fixed by the time and axis so that every run is the same.
double tremor(double ms, uint32_t axis) {
    uint32_t h = static_cast<uint32_t>(ms * 8.0) * 2654435761u + axis * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return static_cast<double>(h % 5) - 2.0;
}

// A hand shaking the mouse. It starts at rest at one end, so turn k (from 1) comes about
// k / (2 perSecond) s in; the legs breathe by 8 %, the hand wobbles across the axis, may hold
// the mouse askew, and trembles.
struct Shake {
    const char* name;
    bool vertical;
    double leg;        // px from turn to turn
    double perSecond;  // back-and-forths
    double wobble;     // px across the axis, amplitude
    double tiltDeg;
};

double turnMs(const Shake& s, int k) {
    return k * 500.0 / s.perSecond;
}

Motion shakeMotion(const Shake& s, double centre) {
    return [s, centre](double ms) {
        const double t = ms / 1000.0;
        const double breathe = 1.0 + 0.08 * std::sin(2 * kPi * 0.7 * t);
        const double along = -0.5 * s.leg * breathe * std::cos(2 * kPi * s.perSecond * t);
        const double across = s.wobble * std::sin(2 * kPi * 1.3 * t + 0.4) +
                              std::tan(s.tiltDeg * kPi / 180.0) * along;
        const double a = centre + along + tremor(ms, 0);
        const double c = centre + across + tremor(ms, 1);
        return s.vertical ? px(c, a) : px(a, c);
    };
}

// The shake up to halfway into the leg after turn `turns`.
Path shakePath(const Shake& s, int turns, double stepMs, double centre = 600.0) {
    return sampled(shakeMotion(s, centre), turnMs(s, turns) + 250.0 / s.perSecond, stepMs);
}

// A report comes once a turn is confirmed: after the turn, and before a quarter of the leg it
// starts.
void expectReportAfterTurn(const Shake& s, const Path& path, size_t index, int turn,
                           double stepMs) {
    ASSERT_LT(index, path.size());
    EXPECT_GT(path[index].ms, turnMs(s, turn) - stepMs);
    EXPECT_LE(path[index].ms, turnMs(s, turn) + 125.0 / s.perSecond + stepMs);
}

const Shake kShakes[] = {
    {"small quick horizontal", false, 80, 8.0, 8, 0},
    {"small slow horizontal", false, 80, 3.5, 10, 5},
    {"medium horizontal, askew", false, 200, 5.0, 20, 12},
    {"wide quick horizontal", false, 300, 7.0, 25, -6},
    {"wide slow horizontal", false, 350, 3.2, 30, 0},
    {"small quick vertical", true, 100, 8.0, 10, 0},
    {"medium vertical", true, 150, 6.0, 15, 8},
    {"wide slow vertical, askew", true, 300, 3.3, 25, -12},
};

TEST(Shake, DeliberateShakesReportAtTheFourthTurn) {
    for (const Shake& s : kShakes) {
        for (double step : kSteps) {
            SCOPED_TRACE(testing::Message() << s.name << " every " << step << " ms");
            const Path path = shakePath(s, 4, step);
            const std::vector<size_t> found = reports(path);
            ASSERT_EQ(found.size(), 1u);
            expectReportAfterTurn(s, path, found[0], 4, step);
        }
    }
}

TEST(Shake, SteadyShakingReportsOncePerFourFreshTurns) {
    const Shake s{"steady", false, 150, 5.0, 12, 0};
    for (double step : kSteps) {
        SCOPED_TRACE(step);
        const Path path = shakePath(s, 14, step);
        const std::vector<size_t> found = reports(path);
        ASSERT_EQ(found.size(), 3u);
        for (size_t k = 0; k < found.size(); ++k) {
            expectReportAfterTurn(s, path, found[k], 4 * static_cast<int>(k + 1), step);
        }
    }
}

// The leg into the first turn may come from anywhere: here a sweep from the far corner runs on
// into the shake's first leg.
TEST(Shake, AShakeReachedByASweepReportsAtItsFourthTurn) {
    const Shake s{"after a sweep", false, 150, 5.0, 10, 0};
    const Motion shake = shakeMotion(s, 600.0);
    const double sweepMs = 200.0;
    const Motion sweep = [&](double ms) {
        if (ms >= sweepMs) {
            return shake(ms - sweepMs);
        }
        const Point to = shake(0.0);
        const double u = smoothstep(ms / sweepMs);
        return px(100 + (to.x - 100) * u, 100 + (to.y - 100) * u);
    };
    for (double step : kSteps) {
        SCOPED_TRACE(step);
        Path path = sampled(sweep, sweepMs + turnMs(s, 4) + 50.0, step);
        const std::vector<size_t> found = reports(path);
        ASSERT_EQ(found.size(), 1u);
        for (Sample& p : path) {
            p.ms -= sweepMs;
        }
        expectReportAfterTurn(s, path, found[0], 4, step);
    }
}

// Shakes that miss one rule: too slow (the four turns take 0.6 s), too wide, legs too short.
TEST(Shake, ShakesOutsideTheRulesAreNone) {
    const Shake misses[] = {
        {"too slow", false, 200, 2.5, 10, 0},
        {"too slow, vertical", true, 120, 2.4, 10, 0},
        {"too wide", false, 460, 5.0, 20, 0},
        {"legs too short", false, 50, 6.0, 5, 0},
    };
    for (const Shake& s : misses) {
        for (double step : kSteps) {
            SCOPED_TRACE(testing::Message() << s.name << " every " << step << " ms");
            EXPECT_TRUE(reports(shakePath(s, 10, step)).empty());
        }
    }
}

// On a screen at twice the scale a hand moves the pointer twice as far: the shake of a 2x
// screen is the 1x one's doubled, and what is too short or too wide at one scale may fit the
// other.
TEST(Shake, TheSizesFollowTheScreensScale) {
    struct Case {
        Shake shake;
        float scale;
        bool reported;
    };
    const Case cases[] = {
        {{"small, doubled", false, 160, 6.0, 16, 0}, 2.0f, true},
        {{"small, at 1x size", false, 80, 6.0, 8, 0}, 2.0f, false},
        {{"wide, doubled", true, 700, 5.0, 40, 0}, 2.0f, true},
        {{"wide, too wide at 1x", true, 700, 5.0, 40, 0}, 1.0f, false},
        {{"short, at half scale", false, 50, 6.0, 5, 0}, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shake.name);
        const Path path = shakePath(c.shake, 4, 8.0);
        EXPECT_EQ(reports(path, shakeSizesScaled(c.scale)).size(), c.reported ? 1u : 0u);
    }
}

// The pointer's orbit: `perSecond` turns of an ellipse, trembling.
Motion circle(double rx, double ry, double perSecond) {
    return [=](double ms) {
        const double a = 2 * kPi * perSecond * ms / 1000.0;
        return px(700 + rx * std::cos(a) + tremor(ms, 0), 500 + ry * std::sin(a) + tremor(ms, 1));
    };
}

// Looping handwriting moving right at `speed` px/s: `letters` loops a second, each `wide` by
// `tall` px, leaning by `slant` px of x per px of height.
Motion signature(double speed, double letters, double wide, double tall, double slant) {
    return [=](double ms) {
        const double t = ms / 1000.0;
        const double a = 2 * kPi * letters * t;
        const double up = tall / 2 * std::sin(a) * (1.0 + 0.25 * std::sin(2 * kPi * 0.9 * t)) +
                          10 * std::sin(2 * kPi * 2.3 * t + 1.0);
        const double x = 200 + speed * t + wide / 2 * std::cos(a) + 8 * std::sin(2 * kPi * 1.7 * t);
        return px(x + slant * up + tremor(ms, 0), 500 - up + tremor(ms, 1));
    };
}

// Dragging a page up: strokes of 300 px down in 150 ms, each followed by a slow return or by
// a pause and a jump back, as a pen lifted and set down again.
Motion dragScroll(bool jumpBack) {
    return [=](double ms) {
        const double cycle = jumpBack ? 250.0 : 850.0;
        const double u = std::fmod(ms, cycle);
        double down = 300 * smoothstep(u / 150.0);
        if (u > 150.0 && !jumpBack) {
            down = 300 * (1.0 - smoothstep((u - 150.0) / 700.0));
        }
        return px(800 + tremor(ms, 0), 200 + down + tremor(ms, 1));
    };
}

// A pointer creeping right that is warped `distance` px away and back.
Motion warpOutAndBack(double distance) {
    return [=](double ms) {
        const bool away = ms >= 500.0 && ms < 520.0;
        return px(100 + 0.1 * ms + (away ? distance : 0.0), 300);
    };
}

struct Ordinary {
    const char* name;
    Motion motion;
    double durationMs;
};

TEST(Shake, OrdinaryMotionIsNoShake) {
    const Ordinary cases[] = {
        {"fast stroke across the screen",
         [](double ms) { return px(20 + 1880 * smoothstep(ms / 180.0), 500 + ms / 6.0); }, 250},
        {"small fast circles", circle(40, 40, 6.0), 2000},
        {"small circles", circle(40, 40, 3.0), 2000},
        {"medium circles", circle(100, 100, 3.0), 2000},
        {"large circles", circle(200, 200, 1.5), 3000},
        {"flattened hand-drawn circles", circle(100, 65, 4.0), 2000},
        {"upright ellipses", circle(45, 70, 5.0), 2000},
        {"slow zigzag down the page",
         [](double ms) {
             const double u = std::fmod(ms / 1000.0, 2.0);
             const double across = 100 * (u < 1.0 ? smoothstep(u) : 1.0 - smoothstep(u - 1.0));
             return px(400 + across + tremor(ms, 0), 100 + ms * 0.04 + tremor(ms, 1));
         },
         6000},
        {"nudging right in quick steps, 100 px on and 40 back",
         [](double ms) {
             const double u = std::fmod(ms, 100.0);
             const double back =
                 u < 60.0 ? 100 * smoothstep(u / 60.0) : 100 - 40 * smoothstep((u - 60.0) / 40.0);
             return px(300 + 60 * std::floor(ms / 100.0) + back + tremor(ms, 0),
                       400 + tremor(ms, 1));
         },
         1000},
        {"drag-scrolling, slow returns", dragScroll(false), 4000},
        {"drag-scrolling, jumps back", dragScroll(true), 2000},
        {"quick jitter",
         [](double ms) {
             const double beat = std::sin(2 * kPi * 20 * ms / 1000.0) > 0 ? 3.0 : -3.0;
             return px(500 + beat + tremor(ms, 0), 500 + tremor(ms, 1));
         },
         2000},
        {"signature", signature(250, 4.0, 50, 90, 0.0), 2400},
        {"small quick signature", signature(300, 5.0, 30, 70, 0.3), 2000},
        {"large slanted signature", signature(180, 3.0, 60, 140, 0.35), 3000},
        {"warp out and back", warpOutAndBack(3000), 1000},
        {"short warp out and back", warpOutAndBack(300), 1000},
    };
    for (const Ordinary& c : cases) {
        for (double step : kSteps) {
            SCOPED_TRACE(testing::Message() << c.name << " every " << step << " ms");
            EXPECT_TRUE(reports(sampled(c.motion, c.durationMs, step)).empty());
        }
    }
}

// Straight back-and-forths between 0 and `leg` along x, a turn every `legMs`, leaning so that
// the pointer strays `across` px in y: each rule at its edge, once met and once missed.
TEST(Shake, EachRuleAtItsEdge) {
    struct Edge {
        const char* name;
        double leg;
        double legMs;
        double across;
        bool shakes;
    };
    const Edge edges[] = {
        {"shortest leg", 60, 100, 0, true},
        {"leg a pixel short", 59, 100, 0, false},
        {"widest span", 400, 150, 0, true},
        {"span a pixel wide", 401, 150, 0, false},
        {"four turns in 498 ms", 200, 166, 0, true},
        {"four turns in 501 ms", 200, 167, 0, false},
        {"strays half the span", 200, 150, 100, true},
        {"strays past half the span", 200, 150, 101, false},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.name);
        const Motion zigzag = [e](double ms) {
            const double u = std::fmod(ms / e.legMs, 2.0);
            const double part = u < 1.0 ? u : 2.0 - u;
            return px(1000 + e.leg * part, 1000 + e.across * part);
        };
        const std::vector<size_t> found = reports(sampled(zigzag, 4.5 * e.legMs, 1.0));
        EXPECT_EQ(found.size(), e.shakes ? 1u : 0u);
    }
}

TEST(Shake, ShakesAtTheEdgesOfTheIntRangeReport) {
    const Shake s{"edge", false, 200, 5.0, 15, 0};
    for (double centre :
         {static_cast<double>(INT32_MAX) - 300.0, static_cast<double>(INT32_MIN) + 300.0}) {
        SCOPED_TRACE(centre);
        EXPECT_EQ(reports(shakePath(s, 4, 1.0, centre)).size(), 1u);
    }
}

TEST(Shake, DuplicateSamplesChangeNothing) {
    const Shake s{"doubled", true, 120, 6.0, 10, 0};
    const Path path = shakePath(s, 9, 8.0);
    Path doubled;
    for (const Sample& p : path) {
        doubled.push_back(p);
        doubled.push_back(p);
    }
    const std::vector<size_t> once = reports(path);
    const std::vector<size_t> twice = reports(doubled);
    ASSERT_EQ(twice.size(), once.size());
    for (size_t k = 0; k < once.size(); ++k) {
        EXPECT_EQ(twice[k], 2 * once[k]);
    }
}

// Between the second and third turns the clock steps back, or one sample's time is not a
// time: the turns before it no longer count, and the shake is reported four turns later.
TEST(Shake, ABrokenClockStartsTheCountAgain) {
    const Shake s{"steady", false, 150, 5.0, 10, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Fault {
        const char* name;
        double shift;  // added to the time of the faulty sample and of every later one
        bool replace;  // the faulty sample's time becomes `time`
        double time;
    };
    for (const Fault& f :
         {Fault{"clock steps back", -5000.0, false, 0.0}, Fault{"one time NaN", 0.0, true, nan},
          Fault{"one time infinite", 0.0, true, inf},
          Fault{"one time minus infinite", 0.0, true, -inf}}) {
        SCOPED_TRACE(f.name);
        Path path = shakePath(s, 8, 1.0);
        const double faultMs = (turnMs(s, 2) + turnMs(s, 3)) / 2;
        size_t faultAt = 0;
        while (path[faultAt].ms < faultMs) {
            ++faultAt;
        }
        for (size_t i = faultAt; i < path.size(); ++i) {
            path[i].ms += f.shift;
        }
        if (f.replace) {
            path[faultAt].ms = f.time;
        }
        const std::vector<size_t> found = reports(path);
        ASSERT_EQ(found.size(), 1u);
        Path unshifted = path;
        for (size_t i = faultAt; i < path.size(); ++i) {
            unshifted[i].ms -= f.shift;
        }
        expectReportAfterTurn(s, unshifted, found[0], 6, 1.0);
    }
}

// Positions anywhere in the int range and a clock that jumps both ways: nothing to report,
// and (under the sanitizers) nothing undefined.
TEST(Shake, ChaosReportsNothing) {
    ShakeState s;
    shakeReset(&s);
    uint64_t r = 88172645463325252u;
    const auto next = [&r] {
        r ^= r << 13;
        r ^= r >> 7;
        r ^= r << 17;
        return r;
    };
    const int32_t corners[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    double ms = 0.0;
    for (int i = 0; i < 50000; ++i) {
        const uint64_t v = next();
        Point p{static_cast<int32_t>(v), static_cast<int32_t>(v >> 32)};
        if (v % 3 == 0) {
            p = Point{corners[v % 7], corners[(v >> 8) % 7]};
        }
        ms += static_cast<double>(static_cast<int64_t>(v >> 40) % 41) - 10.0;
        EXPECT_FALSE(shakeFeed(&s, kShakeSizes, p, ms));
    }
}

}  // namespace
