/*
 * Pins down the rules of the sample ring, its clock and the pace of reading without an X server:
 * records are created with a null display and fed hand-written queries and times, so results are
 * exact. The first tests cover sizing, cursor images, recording and point arithmetic. The clock
 * tests then run one list of timed inputs through two paths, a plain model that samples at each
 * tick and the real clock that gets inputs and catches up later, and compare the two rings. The
 * last test steps the read pace through batches of motion reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "pointer/events.h"
#include "pointer/mouse.h"
#include "pointer/point.h"
#include "pointer/sampler.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// One request and the ring it must give. Ordinary rows follow count x (factor + 1), held between 2
// and 100000: 60 with factor 2 gives 180.
struct CapacityCase {
    int32_t count;
    int32_t factor;
    uint32_t capacity;
    bool warns;
};

TEST(MouseCapacity, SizesTheRingAndBoundsItWithAWarning) {
    // The extremes guard the arithmetic. 2 x (kMax + 1) is 4294967296, which would become 0 in 32
    // bits, and two kMin values would multiply to a huge positive number unless negatives are
    // bounded first. The limit itself, 50000 x 2, passes without a warning.
    const std::vector<CapacityCase> cases = {
        {60, 0, 60, false},        {60, 2, 180, false},       {1, -1, 2, false},
        {-3, -1, 2, false},        {0, 0, 2, false},          {kMin, kMin, 2, false},
        {50000, 1, 100000, false}, {100001, 0, 100000, true}, {kMax, kMax, 100000, true},
        {kMax, 0, 100000, true},   {2, kMax, 100000, true},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.factor));
        EXPECT_EQ(mouseCapacity(c.count, c.factor), c.capacity);
        testing::internal::CaptureStdout();
        MouseState* m = mouseCreate(nullptr, 0, c.count, c.factor);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->capacity, c.capacity);
        // An empty ring has head on its last slot, so that the first sample, which advances head,
        // lands in slot 0.
        EXPECT_EQ(m->head, c.capacity - 1);
        if (c.warns) {
            const std::string requested = std::to_string(mouseCapacityRequested(c.count, c.factor));
            EXPECT_EQ(out, "Warning [mouseInit]: a pointer history of " + requested +
                               " samples is too large; keeping 100000\n");
        } else {
            EXPECT_EQ(out, "");
        }
        mouseFree(m);
    }
}

TEST(MouseCreate, StartsEmptyWithTheCursorCountedHidden) {
    MouseState* m = mouseCreate(nullptr, 7, 60, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->root, 7u);
    EXPECT_EQ(m->latest, nullptr);
    EXPECT_EQ(m->count, 0u);
    // A new record counts as hidden until something judges the cursor. That is why the clock tests
    // further down clear cursorHidden before they feed inputs: a hidden cursor stops the clock.
    EXPECT_TRUE(m->cursorHidden);
    EXPECT_FALSE(m->onScreen);
    EXPECT_EQ(m->revision, 0u);
    EXPECT_EQ(m->inputs, 0u);
    EXPECT_EQ(m->smoothFactor, 0);
    mouseFree(m);
}

struct ImageCase {
    const char* name;
    int width;
    int height;
    std::vector<unsigned long> pixels;
    bool hidden;
};

TEST(MouseCursorImage, HiddenOnlyWhenEveryExaminedGroupIsZero) {
    // The rows fit whole groups of four pixels with the remainder ignored: three pixels make no
    // group, the fifth of five is left over, and the eighth of nine is the last of the second
    // group. No group at all counts as hidden.
    const std::vector<ImageCase> cases = {
        {"1x3 with pixels set", 1, 3, {0xffffffff, 0xffffffff, 0xffffffff}, true},
        {"5x1, only the fifth pixel set", 5, 1, {0, 0, 0, 0, 0xff000000}, true},
        {"2x2, one pixel set", 2, 2, {0, 0, 0x01000000, 0}, false},
        {"2x2, all zero", 2, 2, {0, 0, 0, 0}, true},
        {"3x3, eighth pixel set", 3, 3, {0, 0, 0, 0, 0, 0, 0, 1, 0}, false},
        {"0x0", 0, 0, {}, true},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mouseCursorImageHidden(c.width, c.height, c.pixels.data()), c.hidden);
        XFixesCursorImage image{};
        image.width = static_cast<unsigned short>(c.width);
        image.height = static_cast<unsigned short>(c.height);
        // XFixesCursorImage declares pixels as a pointer to non-const, so the const row needs the
        // cast.
        image.pixels = const_cast<unsigned long*>(c.pixels.data());
        EXPECT_EQ(mouseCursorHidden(&image), c.hidden);
    }
    EXPECT_FALSE(mouseCursorHidden(nullptr)) << "no image counts as a visible cursor";
}

TEST(MouseRecord, CursorCheckEmptiesWithoutTouchingRevision) {
    MouseState* m = mouseCreate(nullptr, 0, 4, 0);
    ASSERT_NE(m, nullptr);
    // The last argument is the cursor flag as it was before the update. True matches the state of
    // a new record, so the second query, at the same place, is a resting one.
    mouseRecordQuery(m, MouseQuery{true, 5, 6, 0}, true);
    mouseRecordQuery(m, MouseQuery{true, 5, 6, 0}, true);
    ASSERT_EQ(m->count, 2u);
    ASSERT_EQ(m->revision, 2u);

    // A hidden cursor (as it was before): emptied, then the same update appends.
    mouseRecordCursorCheck(m, true);
    // The check alone empties the ring but leaves revision at 2; the query that follows in the
    // same update accounts for the change.
    EXPECT_EQ(m->count, 0u);
    EXPECT_EQ(m->head, 3u);
    EXPECT_EQ(m->revision, 2u);
    EXPECT_TRUE(m->onScreen);
    mouseRecordQuery(m, MouseQuery{true, 5, 6, 0}, true);
    EXPECT_EQ(m->count, 1u);
    EXPECT_EQ(m->head, 0u);
    EXPECT_EQ(m->stillCount, 2u) << "same place, same flag: still resting";
    EXPECT_EQ(m->revision, 3u);

    // The flag flips to visible: a change even though the pointer stayed.
    mouseRecordCursorCheck(m, false);
    // The record now says visible while the flag passed says hidden, and that difference resets
    // stillCount. The check itself didn't empty the ring, so count goes from 1 to 2, and the
    // distance is 0 because the pointer never moved.
    mouseRecordQuery(m, MouseQuery{true, 5, 6, 0}, true);
    EXPECT_EQ(m->stillCount, 0u);
    EXPECT_EQ(m->revision, 4u);
    EXPECT_EQ(m->count, 2u);
    EXPECT_EQ(m->points[m->head].distance, 0.0f);
    mouseFree(m);
}

TEST(PointHelpers, DistanceAndInterpolation) {
    EXPECT_EQ(pointGetDistance({3, 4}, {3, 4}), 0.0f);
    EXPECT_EQ(pointGetDistance({0, 0}, {3, 4}), 5.0f);
    EXPECT_EQ(pointGetDistance({3, 4}, {0, 0}), 5.0f);
    // The difference, 4294967295, doesn't fit in int32_t, so the subtraction has to be done in a
    // wider type.
    EXPECT_FLOAT_EQ(pointGetDistance({kMin, 0}, {kMax, 0}), 4294967295.0f)
        << "far-apart coordinates must not overflow";

    EXPECT_EQ(pointInterpolate({10, 20}, {30, -40}, 0.0f), (Point{10, 20}));
    EXPECT_EQ(pointInterpolate({10, 20}, {30, -40}, 1.0f), (Point{30, -40}));
    // 1.5 and -1.5 truncate toward zero.
    EXPECT_EQ(pointInterpolate({0, 0}, {3, -3}, 0.5f), (Point{1, -1}));
}

TEST(MouseSamplingPeriod, ZeroRateFallsBackToTheDefault) {
    EXPECT_DOUBLE_EQ(mouseSamplingPeriodMs(500), 2.0);
    EXPECT_DOUBLE_EQ(mouseSamplingPeriodMs(240), 1000.0 / 240.0);
    // Only a rate of zero, which would divide by zero, is replaced. A negative rate keeps its
    // sign, so the result isn't always positive.
    EXPECT_DOUBLE_EQ(mouseSamplingPeriodMs(0), 2.0);
    EXPECT_DOUBLE_EQ(mouseSamplingPeriodMs(-4), -250.0);
}

TEST(MouseSamplerDeathTest, NoSamplingConnectionEndsWithStatus1) {
    // Set before EXPECT_EXIT because the statement runs in a child process that inherits the
    // environment. std::exit turns a false result into status 1, and a sampler started by mistake
    // would end with the child.
    setenv("DISPLAY", ":4095", 1);
    EXPECT_EXIT(std::exit(mouseSamplerStart(true, 60, 0) ? 0 : 1), testing::ExitedWithCode(1),
                "^Error \\[mouseSpawnThread\\]: Unable to open a display connection for "
                "pointer sampling\n$");
    unsetenv("DISPLAY");
}

}  // namespace

namespace {

// One input of the stream: from `t` (ms) on, the pointer is at (x, y), or off the screen.
struct TimedInput {
    double t;
    MouseQuery q;
};

MouseQuery at(int32_t x, int32_t y) {
    return MouseQuery{true, x, y, 0};
}

// The position the inputs put the pointer at, at time t: the last input at or before t.
MouseQuery stepAt(const std::vector<TimedInput>& inputs, double t) {
    MouseQuery q{false, 0, 0, 0};
    for (const TimedInput& in : inputs) {
        // An input at exactly t counts: in the first clock case the tick at 108 sees the input
        // that arrives at 108. The loop relies on inputs in time order and lets the last match
        // win.
        if (in.t <= t) {
            q = in.q;
        }
    }
    return q;
}

// A sampler that queries at every tick, as the sampling thread does without the stream: from
// the first input, a sample every period; once a sample changes nothing it rests until the
// next input, then samples at once and goes on from there.
MouseState* sampledPerTick(const std::vector<TimedInput>& inputs, double periodMs, double end,
                           uint32_t historyCount) {
    MouseState* m = mouseCreate(nullptr, 0, static_cast<int32_t>(historyCount), 0);
    m->cursorHidden = false;
    double t = inputs.front().t;
    while (t <= end) {
        const uint64_t before = m->revision;
        mouseRecordQuery(m, stepAt(inputs, t), false);
        // Revision still grows for as many resting samples as the ring holds, so the model rests
        // only when the whole ring shows one place. In the first clock case the last move is
        // sampled at 412, the 60 resting samples end at 532, and the one at 534 changes nothing.
        if (m->revision != before) {
            t += periodMs;
            continue;
        }
        // With no later input this value ends the loop. Otherwise sampling resumes at the input's
        // own time, so the ticks take a new phase: 700.3, 702.3 and so on.
        double next = end + 1.0;
        for (const TimedInput& in : inputs) {
            if (in.t > t) {
                next = in.t;
                break;
            }
        }
        t = next;
    }
    return m;
}

// The same inputs given to the history's clock as they come, with the frame loop asking for
// the history every `frameMs` (0: only at the end).
MouseState* fromInputs(const std::vector<TimedInput>& inputs, double periodMs, double end,
                       uint32_t historyCount, double frameMs) {
    MouseState* m = mouseCreate(nullptr, 0, static_cast<int32_t>(historyCount), 0);
    m->cursorHidden = false;
    mouseTicksStart(m, inputs.front().t, periodMs);
    // For frameMs 0 the first frame lies past the end, so neither frame loop runs; stepping by 0
    // would never finish.
    double frame = frameMs > 0.0 ? inputs.front().t + frameMs : end + 1.0;
    for (const TimedInput& in : inputs) {
        // Frames before an input are served first, so the clock is given times that never go
        // backwards.
        for (; frame < in.t; frame += frameMs) {
            mouseTicksCatchUp(m, frame);
        }
        mouseTicksInput(m, in.t, in.q);
    }
    for (; frame <= end; frame += frameMs) {
        mouseTicksCatchUp(m, frame);
    }
    // The last frame can fall short of the end, and ticks due after it would be missing from the
    // comparison.
    mouseTicksCatchUp(m, end);
    return m;
}

// The samples from the newest back, as the trail reads them.
void expectSameHistory(const MouseState* got, const MouseState* want) {
    // Samples are matched by age, not by slot, and the loop below uses one count for both rings,
    // so a mismatch must stop here.
    ASSERT_EQ(got->count, want->count);
    EXPECT_EQ(got->revision, want->revision);
    EXPECT_EQ(got->stillCount, want->stillCount);
    EXPECT_EQ(got->onScreen, want->onScreen);
    for (uint32_t i = 0; i < got->count; ++i) {
        const MousePoint& g = got->points[(got->head + got->capacity - i) % got->capacity];
        const MousePoint& w = want->points[(want->head + want->capacity - i) % want->capacity];
        SCOPED_TRACE(i);
        EXPECT_EQ(g.x, w.x);
        EXPECT_EQ(g.y, w.y);
        EXPECT_EQ(g.distance, w.distance);
    }
}

// A stroke of `n` inputs every `stepMs` from `t0`, `dx` pixels apart.
void stroke(std::vector<TimedInput>* inputs, double t0, double stepMs, int n, int32_t x0,
            int32_t dx) {
    for (int i = 0; i < n; ++i) {
        inputs->push_back(TimedInput{t0 + stepMs * i, at(x0 + dx * i, 300 + i % 3)});
    }
}

struct ClockCase {
    const char* name;
    double periodMs;
    uint32_t historyCount;
    std::vector<TimedInput> inputs;
    // Must leave time for the clock to run down, since the test expects it stopped. In the first
    // case the last input comes at 772.3, and 60 resting ticks of 2 ms end at 892.3, before 900.
    double end;
};

std::vector<ClockCase> clockCases() {
    std::vector<ClockCase> cases;
    {
        // A 125 Hz device at 500 samples a second: three ticks in four repeat the last input;
        // it rests, and a second stroke starts the clock again off the old phase.
        ClockCase c{"125 Hz, a rest, a second stroke", 2.0, 60, {}, 900.0};
        stroke(&c.inputs, 100.0, 8.0, 40, 10, 12);
        stroke(&c.inputs, 700.3, 8.0, 10, 600, -9);
        cases.push_back(c);
    }
    {
        // 1000 Hz: two inputs in each tick, only the later one seen; a ring that wraps.
        ClockCase c{"1000 Hz into a small ring", 2.0, 8, {}, 300.0};
        stroke(&c.inputs, 50.5, 1.0, 120, 0, 3);
        cases.push_back(c);
    }
    {
        // Off the screen and back, then a button where the pointer rests (no move at all).
        ClockCase c{"off screen and back, a still input at rest", 1000.0 / 240.0, 20, {}, 800.0};
        stroke(&c.inputs, 10.0, 8.0, 10, 100, 5);
        c.inputs.push_back(TimedInput{120.0, MouseQuery{false, 0, 0, 0}});
        stroke(&c.inputs, 250.0, 8.0, 10, 200, -5);
        // Repeats the last position. The query is copied into the temporary before push_back can
        // move the vector's storage.
        c.inputs.push_back(TimedInput{600.0, c.inputs.back().q});
        cases.push_back(c);
    }
    return cases;
}

TEST(MouseTicks, InputsGiveTheRingThatSamplingEveryTickWould) {
    for (const ClockCase& c : clockCases()) {
        SCOPED_TRACE(c.name);
        MouseState* want = sampledPerTick(c.inputs, c.periodMs, c.end, c.historyCount);
        // Whenever the frames ask, the history is the same.
        for (const double frameMs : {0.0, 1000.0 / 60.0, 7.3}) {
            SCOPED_TRACE(frameMs);
            MouseState* got = fromInputs(c.inputs, c.periodMs, c.end, c.historyCount, frameMs);
            expectSameHistory(got, want);
            EXPECT_FALSE(got->ticking) << "the clock runs on after the rest";
            mouseFree(got);
        }
        mouseFree(want);
    }
}

TEST(MouseTicks, OnlyAMovingInputAfterARestWakesAndAHiddenCursorStopsTheClock) {
    MouseState* m = mouseCreate(nullptr, 0, 4, 0);
    m->cursorHidden = false;
    mouseTicksStart(m, 0.0, 2.0);
    EXPECT_FALSE(mouseTicksInput(m, 0.0, at(5, 5))) << "the clock already runs";
    // Four resting samples fill this ring within about 10 ms, so 100 ms is ample for the clock to
    // stop. The return value of mouseTicksInput is true just when an input restarts a stopped
    // clock.
    mouseTicksCatchUp(m, 100.0);
    ASSERT_FALSE(m->ticking);
    EXPECT_FALSE(mouseTicksInput(m, 200.0, at(5, 5))) << "nothing moved";
    EXPECT_TRUE(mouseTicksInput(m, 300.0, at(6, 5)));
    EXPECT_FALSE(mouseTicksInput(m, 301.0, at(7, 5)));
    const uint64_t before = m->revision;
    // The check stops the clock at once, though the inputs at 300 and 301 had set it running, so
    // the later catch-up has no ticks to record.
    mouseRecordCursorCheck(m, true);
    EXPECT_FALSE(m->ticking);
    mouseTicksCatchUp(m, 400.0);
    EXPECT_EQ(m->count, 0u);
    EXPECT_EQ(m->revision, before) << "nothing recorded under a hidden cursor";
    mouseFree(m);
}

// Leaving the screen is a move; moving on another screen is none, so nothing restarts there.
TEST(MouseTicks, ThePointerMovingOnAnotherScreenIsNoMove) {
    MouseState* m = mouseCreate(nullptr, 0, 4, 0);
    m->cursorHidden = false;
    mouseTicksStart(m, 0.0, 2.0);
    mouseTicksInput(m, 0.0, at(5, 5));
    mouseTicksCatchUp(m, 100.0);
    ASSERT_FALSE(m->ticking);
    EXPECT_TRUE(mouseTicksInput(m, 200.0, MouseQuery{false, 10, 10, 0}));
    mouseTicksCatchUp(m, 300.0);
    EXPECT_EQ(m->count, 0u);
    EXPECT_FALSE(m->ticking);
    // Different coordinates from the (10, 10) above, to show that off the screen the position is
    // not compared.
    EXPECT_FALSE(mouseTicksInput(m, 400.0, MouseQuery{false, 50, 60, 0}));
    EXPECT_FALSE(m->ticking);
    mouseFree(m);
}

// A batch of `reports` motion reports, the first and the last at the server's times given.
MouseBatch reportsAt(int32_t reports, Time first, Time last) {
    MouseBatch b = mouseBatchEmpty();
    // Stays true even with no reports: that combination stands for a warp, which moves the pointer
    // without a motion report.
    b.moved = true;
    b.reports = reports;
    b.firstReport = first;
    b.lastReport = last;
    return b;
}

// now is on the program's clock, while the batch's report times are on the server's. woke says
// that the batch ended a rest.
struct PaceStep {
    MouseBatch batch;
    bool woke;
    double now;
    bool held;  // the connection is left unread until now + the period
};

struct PaceCase {
    const char* name;
    std::vector<PaceStep> steps;
};

TEST(MouseReadPace, AFastDeviceIsReadOnceATickAndNothingElseIsHeld) {
    constexpr double kPeriod = 2.0;
    // Spacing is judged by the server's times: the 125 Hz reads at 108 and 108.5 are close, but
    // their reports are 8 ms apart. A fast device isn't released by one gap of 2 ms (5005 to
    // 5007), yet is by one of 8 (5001 to 5009). Time may be wider than 32 bits, so the wrap from
    // 0xFFFFFFFF to 0 must still come out as 1 ms.
    const std::vector<PaceCase> cases = {
        {"1000 Hz: the first after a rest is taken at once, then a read a tick",
         {{reportsAt(1, 5000, 5000), true, 100.0, false},
          {reportsAt(1, 5001, 5001), false, 101.0, true},
          {reportsAt(2, 5002, 5003), false, 103.0, true},
          {reportsAt(2, 5004, 5005), false, 105.0, true},
          {reportsAt(1, 5007, 5007), false, 107.0, true}}},
        {"a device at the clock's own rate is not held",
         {{reportsAt(1, 5000, 5000), true, 100.0, false},
          {reportsAt(1, 5002, 5002), false, 102.0, false},
          {reportsAt(1, 5004, 5004), false, 104.0, false}}},
        {"125 Hz is never held, even read late",
         {{reportsAt(1, 5000, 5000), true, 100.0, false},
          {reportsAt(1, 5008, 5008), false, 108.0, false},
          {reportsAt(1, 5016, 5016), false, 108.5, false}}},
        {"a fast device that slows down is let go",
         {{reportsAt(2, 5000, 5001), false, 100.0, true},
          {reportsAt(1, 5009, 5009), false, 109.0, false}}},
        {"the server's clock wraps between two reports",
         {{reportsAt(1, 0xFFFFFFFFUL, 0xFFFFFFFFUL), true, 100.0, false},
          {reportsAt(1, 0, 0), false, 101.0, true}}},
        {"a motion without a report (a warp) or a batch without motion holds nothing",
         {{reportsAt(2, 5000, 5001), false, 100.0, true},
          {reportsAt(0, 0, 0), false, 100.5, false},
          {mouseBatchEmpty(), false, 101.0, false}}},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        MouseReadPace pace = mouseReadPaceStart();
        // A pace that has seen nothing answers with a negative time, earlier than the times the
        // steps use.
        EXPECT_LT(mouseReadPaceHeldUntil(pace, kPeriod), 0.0);
        double lastInput = -1.0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const PaceStep& s = c.steps[i];
            mouseReadPaceNote(&pace, s.batch, s.woke, s.now, kPeriod);
            lastInput = s.batch.moved ? s.now : lastInput;
            const double until = mouseReadPaceHeldUntil(pace, kPeriod);
            if (s.held) {
                // Rows that expect a hold all carry motion, so lastInput is that row's now: read
                // at 101, held until 103.
                EXPECT_DOUBLE_EQ(until, lastInput + kPeriod) << "step " << i;
            } else {
                // The hold must be dropped, not just run out. In the warp case the step at 100
                // holds until 102, and the answer at 100.5 must already lie in the past.
                EXPECT_LT(until, s.now) << "step " << i;
            }
        }
    }
}

}  // namespace
