/*
 * Checks which drawing calls renderWith makes for a given pointer history, without drawing
 * anything. A History lays samples into a ring buffer, the fixture's draw passes it to renderWith
 * with recording functions in place of real primitives, and the expect helpers compare the
 * recorded calls in order. The recordings share one global list, which has to be emptied before
 * each separate drawing. Most cases use segments of length 50, so the expected values can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "main/options.h"
#include "pointer/mouse.h"
#include "pointer/point.h"
#include "raster/canvas.h"
#include "trail/trail.h"

namespace {

// One recorded primitive call: 'L' tapered line (from, to, startValue, startWidth, endValue,
// endWidth), 'G' radial gradient (centre, radius, edgeValue, centreValue), 'C' disc
// (centre, radius, value).
struct Call {
    char kind;
    RenderContext* ctx;
    // For 'G' and 'C' calls this is the centre, and b stays zero.
    Point a;
    Point b;
    // The meaning of each slot depends on kind, and slots a kind doesn't use are zero. Slot 1, for
    // example, is a start width for 'L' but an edge value for 'G'.
    float f[4];
};

// Global because the recorders are plain functions with no object of their own to write to.
std::vector<Call> calls;

void recordLine(RenderContext* ctx, Point from, Point to, float sv, float sw, float ev, float ew) {
    calls.push_back(Call{'L', ctx, from, to, {sv, sw, ev, ew}});
}
void recordGrad(RenderContext* ctx, Point centre, float radius, float edge, float mid) {
    calls.push_back(Call{'G', ctx, centre, {}, {radius, edge, mid, 0.0f}});
}
void recordCircle(RenderContext* ctx, Point centre, float radius, float value) {
    calls.push_back(Call{'C', ctx, centre, {}, {radius, value, 0.0f, 0.0f}});
}

// The order must match the members of TrailPrimitives: line, gradient, circle.
const TrailPrimitives recorder = {recordLine, recordGrad, recordCircle};

// A hand-made snapshot: samples newest first, placed so that the newest lies in slot `head`
// of a ring of `capacity` slots. Every segment length is the true distance; the oldest
// sample's distance and the slots outside the history hold junk that must never be read.
struct History {
    std::vector<MousePoint> ring;
    MouseState state{};

    // Needs head < capacity and at least as many slots as samples, otherwise samples overwrite
    // each other.
    History(const std::vector<Point>& newestFirst, uint32_t capacity, uint32_t head) {
        ring.assign(capacity, MousePoint{-7777, -7777, 0.0f, 0.0f, 0u, 999.0f});
        for (uint32_t k = 0; k < newestFirst.size(); ++k) {
            const Point p = newestFirst[k];
            const float d =
                k + 1 < newestFirst.size() ? pointGetDistance(p, newestFirst[k + 1]) : 999.0f;
            // Older samples go to lower slots and wrap at zero. Capacity is added before k is
            // subtracted so that the unsigned value can't drop below zero. With capacity 4 and
            // head 1, samples 0, 1 and 2 land in slots 1, 0 and 3.
            ring[(head + capacity - k) % capacity] =
                MousePoint{p.x, p.y, static_cast<float>(p.x), static_cast<float>(p.y), 0u, d};
        }
        state.capacity = capacity;
        // The state points into ring, so ring must not be resized and the History must outlive the
        // drawing.
        state.points = ring.data();
        state.head = head;
        state.count = static_cast<uint32_t>(newestFirst.size());
        state.latest = newestFirst.empty() ? nullptr : &ring[head];
        state.onScreen = true;
        state.cursorHidden = false;
    }
    // Starts at slot 0 with two spare slots, so the second sample already wraps to the last slot.
    // Three samples fill slots 0, 4 and 3, leaving junk in 1 and 2.
    explicit History(const std::vector<Point>& newestFirst)
        : History(newestFirst, static_cast<uint32_t>(newestFirst.size()) + 2, 0) {}
};

class TrailRender : public ::testing::Test {
   protected:
    void SetUp() override { calls.clear(); }

    // Appends to calls without clearing it, so a test that draws more than once clears the list
    // itself. The returned reference is to that same list.
    const std::vector<Call>& draw(History& h) {
        ctx.mouse = &h.state;
        renderWith(&a, &ctx, recorder);
        for (const Call& c : calls) {
            EXPECT_EQ(c.ctx, &ctx) << "the context is handed on unchanged";
        }
        return calls;
    }

    Args a{};
    RenderContext ctx{};
};

void expectLine(const Call& c, Point from, Point to, float sv, float sw, float ev, float ew) {
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(c.kind, 'L');
    EXPECT_EQ(c.a, from);
    EXPECT_EQ(c.b, to);
    EXPECT_EQ(c.f[0], sv);
    EXPECT_EQ(c.f[1], sw);
    EXPECT_EQ(c.f[2], ev);
    EXPECT_EQ(c.f[3], ew);
}

void expectDot(const Call& c, Point centre, float radius, float value) {
    ASSERT_EQ(c.kind, 'G');
    EXPECT_EQ(c.a, centre);
    EXPECT_EQ(c.f[0], radius);
    // A dot fades to zero at its rim, so only the centre value varies.
    EXPECT_EQ(c.f[1], 0.0f);
    EXPECT_EQ(c.f[2], value);
}

void expectEmptyDisc(const Call& c, Point centre, float radius) {
    ASSERT_EQ(c.kind, 'C');
    EXPECT_EQ(c.a, centre);
    EXPECT_EQ(c.f[0], radius);
    EXPECT_EQ(c.f[1], -1.0f);
}

// The worked example: lengths 50 and 50, newest at (100,100).
const std::vector<Point> kExample = {{100, 100}, {130, 140}, {130, 190}};

TEST_F(TrailRender, GuardsDrawNothingAtAll) {
    a.renderTrail = true;
    a.renderDots = true;
    struct Case {
        const char* name;
        bool hidden;
        bool onScreen;
        bool latest;
    };
    for (const Case& c :
         {Case{"hidden cursor", true, true, true}, Case{"off screen", false, false, true},
          Case{"no latest sample", false, true, false}}) {
        SCOPED_TRACE(c.name);
        calls.clear();
        History h(kExample);
        h.state.cursorHidden = c.hidden;
        h.state.onScreen = c.onScreen;
        if (!c.latest) {
            // Points and count stay filled in, so the missing latest sample alone has to stop the
            // drawing.
            h.state.latest = nullptr;
        }
        EXPECT_TRUE(draw(h).empty());
    }
}

TEST_F(TrailRender, OneSampleGivesAFullDotAndTheDisc) {
    a.renderDots = true;
    History h({{50, 60}});
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 2u);
    // With no length to fade over, the value stays 1 and the radius is the default thickness less
    // one: 8 - 1 = 7.
    expectDot(c[0], {50, 60}, 7.0f, 1.0f);
    expectEmptyDisc(c[1], {50, 60}, 15.0f);
}

TEST_F(TrailRender, OneSampleDrawsNoTrail) {
    History h({{50, 60}});
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 1u);
    expectEmptyDisc(c[0], {50, 60}, 15.0f);
}

TEST_F(TrailRender, RestingPointerDrawsNoTrailAndFullDots) {
    a.renderDots = true;
    History h({{5, 5}, {5, 5}, {5, 5}, {5, 5}});
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        expectDot(c[i], {5, 5}, 7.0f, 1.0f);
    }
    expectEmptyDisc(c[4], {5, 5}, 15.0f);
}

TEST_F(TrailRender, NoTrailLengthLeavesOnlyTheDisc) {
    a.renderDots = true;
    // Unlike a resting pointer, whose history has no length but still gets full dots, a length
    // setting of zero or less suppresses the dots too.
    for (int32_t length : {0, -5}) {
        SCOPED_TRACE(length);
        calls.clear();
        a.trailLength = length;
        History h(kExample);
        const auto& c = draw(h);
        ASSERT_EQ(c.size(), 1u);
        expectEmptyDisc(c[0], {100, 100}, 15.0f);
    }
}

TEST_F(TrailRender, ThicknessOneTapersFromOneAndGivesZeroRadiusDots) {
    a.trailLength = 80;
    a.trailThickness = 1;
    a.renderDots = true;
    History h(kExample);
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 5u);
    expectLine(c[0], {100, 100}, {130, 140}, 1.0f, 1.0f, 0.375f, 0.375f);
    expectLine(c[1], {130, 140}, {130, 170}, 0.375f, 0.375f, 0.0f, 0.0f);
    // The radius is (1 - 1) * 0.375 = 0, yet the dot is still issued. Its value is the one at the
    // far end of the sample's segment, not at the sample itself.
    expectDot(c[2], {100, 100}, 0.0f, 0.375f);
    expectDot(c[3], {130, 140}, 0.0f, 0.0f);
    expectEmptyDisc(c[4], {100, 100}, 15.0f);
}

// The worked examples, with the history laid into the ring in several ways: at the start,
// in the middle, and wrapped round the end of the ring.
struct RingLayout {
    uint32_t capacity;
    uint32_t head;
};

class TrailWorkedExample : public TrailRender, public ::testing::WithParamInterface<RingLayout> {
   protected:
    void SetUp() override {
        // The base SetUp empties the recorded calls, which this override would otherwise skip.
        TrailRender::SetUp();
        a.trailLength = 80;
        a.trailThickness = 8;
    }
};

TEST_P(TrailWorkedExample, Trail) {
    History h(kExample, GetParam().capacity, GetParam().head);
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 3u);
    // The first segment uses 50 of 80, leaving 1 - 50/80 = 0.375 and a width of 8 * 0.375 = 3.
    expectLine(c[0], {100, 100}, {130, 140}, 1.0f, 8.0f, 0.375f, 3.0f);
    // Only 30 of this segment's 50 remain, so it is cut 30/50 of the way from (130,140) to
    // (130,190), at (130,170).
    expectLine(c[1], {130, 140}, {130, 170}, 0.375f, 3.0f, 0.0f, 0.0f);
    expectEmptyDisc(c[2], {100, 100}, 15.0f);
}

TEST_P(TrailWorkedExample, Dots) {
    a.renderTrail = false;
    a.renderDots = true;
    History h(kExample, GetParam().capacity, GetParam().head);
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 3u);
    // The radius is (8 - 1) * 0.375 = 2.625. The third sample lies beyond the cut and gets no dot.
    expectDot(c[0], {100, 100}, 2.625f, 0.375f);
    expectDot(c[1], {130, 140}, 0.0f, 0.0f);
    expectEmptyDisc(c[2], {100, 100}, 15.0f);
}

TEST_P(TrailWorkedExample, BothTypesDrawTrailThenDotsThenTheDisc) {
    a.renderDots = true;
    History h(kExample, GetParam().capacity, GetParam().head);
    const auto& c = draw(h);
    std::string kinds;
    for (const Call& call : c) {
        kinds += call.kind;
    }
    EXPECT_EQ(kinds, "LLGGC");
}

// Sample slots, newest first, are 2,1,0, then 3,2,1, then 0,3,2, then 1,0,3, then 1,0,59. The
// first layout has no spare slot.
INSTANTIATE_TEST_SUITE_P(Layouts, TrailWorkedExample,
                         ::testing::Values(RingLayout{3, 2}, RingLayout{5, 3}, RingLayout{4, 0},
                                           RingLayout{4, 1}, RingLayout{60, 1}),
                         [](const ::testing::TestParamInfo<RingLayout>& p) {
                             // Gives names such as cap3head2; GoogleTest needs them unique and
                             // made of letters, digits or underscores.
                             return "cap" + std::to_string(p.param.capacity) + "head" +
                                    std::to_string(p.param.head);
                         });

TEST_F(TrailRender, HistoryShorterThanTheLengthRunsToZeroAtTheOldest) {
    a.renderDots = true;
    History h({{0, 0}, {30, 40}, {30, 90}});
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 6u);
    // The fade runs over the 100 actually travelled, not the longer default length, so halfway
    // gives 0.5. Counting the oldest sample's junk distance of 999 would spoil this.
    expectLine(c[0], {0, 0}, {30, 40}, 1.0f, 8.0f, 0.5f, 4.0f);
    expectLine(c[1], {30, 40}, {30, 90}, 0.5f, 4.0f, 0.0f, 0.0f);
    expectDot(c[2], {0, 0}, 3.5f, 0.5f);
    expectDot(c[3], {30, 40}, 0.0f, 0.0f);
    // The oldest sample gets a dot here because the trail reaches it without being cut.
    expectDot(c[4], {30, 90}, 0.0f, 0.0f);
    expectEmptyDisc(c[5], {0, 0}, 15.0f);
}

TEST_F(TrailRender, CutEndThatTruncatesOntoItsNearEndIsSkipped) {
    // Lengths 16 and 50; with a length of 17 the second segment keeps one pixel of its
    // diagonal, (0.6, 0.8) past (16, 0), which truncates back onto (16, 0).
    a.trailLength = 17;
    History h({{0, 0}, {16, 0}, {46, 40}});
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 2u);
    const float end = 1.0f - (1.0f / 17.0f) * 16.0f;
    ASSERT_EQ(c[0].kind, 'L');
    EXPECT_EQ(c[0].a, (Point{0, 0}));
    EXPECT_EQ(c[0].b, (Point{16, 0}));
    // Seventeenths have no exact binary form, so these two checks allow a small rounding
    // difference.
    EXPECT_FLOAT_EQ(c[0].f[2], end);
    EXPECT_FLOAT_EQ(c[0].f[3], 8.0f * end);
    expectEmptyDisc(c[1], {0, 0}, 15.0f);
}

TEST_F(TrailRender, ZeroLengthSegmentsInsideTheTrailAreSkipped) {
    // A pause in the middle of a movement: the repeated sample adds no length and no line.
    History h({{0, 0}, {30, 40}, {30, 40}, {30, 90}});
    const auto& c = draw(h);
    ASSERT_EQ(c.size(), 3u);
    // The total is still 50 + 0 + 50 = 100, so the pause doesn't alter the fade.
    expectLine(c[0], {0, 0}, {30, 40}, 1.0f, 8.0f, 0.5f, 4.0f);
    expectLine(c[1], {30, 40}, {30, 90}, 0.5f, 4.0f, 0.0f, 0.0f);
}

TEST_F(TrailRender, TrailStopsAtTheSegmentThatReachesTheLength) {
    // Lengths 50, 50, 50 with a length of exactly 100: the third segment is never visited.
    a.trailLength = 100;
    a.renderDots = true;
    History h({{0, 0}, {30, 40}, {30, 90}, {0, 130}, {500, 500}});
    const auto& c = draw(h);
    std::string kinds;
    for (const Call& call : c) {
        kinds += call.kind;
    }
    // The second segment uses up the length exactly, so neither the third line nor a dot at
    // (30,90) appears.
    EXPECT_EQ(kinds, "LLGGC");
    expectLine(c[1], {30, 40}, {30, 90}, 0.5f, 4.0f, 0.0f, 0.0f);
}

}  // namespace
