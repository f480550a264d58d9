/*
 * Checks the ring of pointer samples against an X server with one or two screens. A test places
 * the pointer, calls start(), which creates the record with its first sample, and then calls
 * record() once per sample; no clock decides when samples are taken, so head, count and revision
 * can be worked out by hand. The tests that clone first point the global mouse at their record,
 * because mouseClone() takes no argument and copies the published one.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>

#include "pointer/mouse.h"
#include "support/xserver.h"

namespace {

// Sample i counted from the newest.
const MousePoint& sample(const MouseState* m, uint32_t i) {
    // Adding the capacity before subtracting keeps the unsigned index from wrapping below zero:
    // with head 0, capacity 3 and i 1 this is slot 2. i must stay below count to name a recorded
    // sample.
    return m->points[(m->head + m->capacity - i) % m->capacity];
}

// One query recorded as a sample, as a tick records the last input.
void record(MouseState* m) {
    // Passing the record's own flag means the cursor can't count as changed here, so only the
    // pointer's place decides whether the update is a move or a rest.
    mouseRecordQuery(m, mouseQuery(m->display, m->root), m->cursorHidden);
}

// Frees the record under test (and unpublishes it) before the server goes.
template <typename Base>
class MouseFixture : public Base {
   protected:
    void TearDown() override {
        // Tests that clone have published m; clearing the global before the free keeps it from
        // pointing at freed memory in the next test.
        if (mouse == m) {
            mouse = nullptr;
        }
        mouseFree(m);
        Base::TearDown();
    }
    MouseState* start(int32_t historyCount) {
        // A factor of 0 makes the ring hold exactly historyCount samples. Call this once per test:
        // TearDown frees only the record m holds last.
        m = mouseInit(this->dpy, DefaultRootWindow(this->dpy), historyCount, 0, 2.0);
        return m;
    }
    MouseState* m = nullptr;
};

using MouseTest = MouseFixture<XServerTest>;
using MouseTwoScreenTest = MouseFixture<TwoScreenXServerTest>;

TEST_F(MouseTest, DistancesAndRingOrderAfterAWrap) {
    ASSERT_TRUE(xtest::movePointer(dpy, 100, 100));
    start(3);
    ASSERT_EQ(m->capacity, 3u);
    EXPECT_TRUE(m->onScreen);
    EXPECT_EQ(m->count, 1u);
    EXPECT_EQ(m->head, 0u);
    EXPECT_EQ(m->latest, &m->points[0]);
    EXPECT_EQ(m->revision, 1u);
    EXPECT_TRUE(m->ticking) << "the clock starts from the first sample";
    EXPECT_EQ(m->points[0].distance, 0.0f) << "the first sample";

    record(m);
    EXPECT_EQ(sample(m, 0).distance, 0.0f) << "a sample where the newest already was";
    ASSERT_TRUE(xtest::movePointer(dpy, 103, 104));
    record(m);
    ASSERT_TRUE(xtest::movePointer(dpy, 106, 108));
    record(m);

    // capacity + 1 samples: full, and the newest is back in slot 0.
    EXPECT_EQ(m->count, 3u);
    EXPECT_EQ(m->head, 0u);
    EXPECT_EQ(m->latest, &m->points[0]);
    // Newest first. The steps of 3 and 4 pixels give a distance of 5. The (100, 100) left here is
    // the repeat in slot 1; the very first sample was in slot 0, which the fourth one overwrote.
    const struct {
        int32_t x, y;
        float distance;
    } expected[] = {{106, 108, 5.0f}, {103, 104, 5.0f}, {100, 100, 0.0f}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sample(m, i).x, expected[i].x);
        EXPECT_EQ(sample(m, i).y, expected[i].y);
        EXPECT_EQ(sample(m, i).fx, static_cast<float>(expected[i].x));
        EXPECT_EQ(sample(m, i).fy, static_cast<float>(expected[i].y));
        EXPECT_EQ(sample(m, i).distance, expected[i].distance);
    }
}

TEST_F(MouseTest, RevisionGrowsOnExactlyCapacityRestingUpdates) {
    ASSERT_TRUE(xtest::movePointer(dpy, 50, 50));
    start(4);
    ASSERT_TRUE(xtest::movePointer(dpy, 60, 60));
    record(m);
    ASSERT_EQ(m->revision, 2u);
    ASSERT_EQ(m->stillCount, 0u);

    // Fewer than ten queries in all, so no cursor check changes the flag on the way.
    for (uint32_t i = 1; i <= 4; ++i) {
        record(m);
        EXPECT_EQ(m->revision, 2u + i);
        EXPECT_EQ(m->stillCount, i);
    }
    // Four resting samples have by now replaced the whole ring, including the move in slot 1, so
    // further ones would change nothing: revision stops at 2 + 4 and stillCount at the capacity.
    for (int i = 0; i < 2; ++i) {
        record(m);
        EXPECT_EQ(m->revision, 6u);
        EXPECT_EQ(m->stillCount, 4u);
    }
    EXPECT_EQ(m->count, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sample(m, i).x, 60);
        EXPECT_EQ(sample(m, i).distance, 0.0f);
    }

    ASSERT_TRUE(xtest::movePointer(dpy, 70, 60));
    record(m);
    EXPECT_EQ(m->revision, 7u);
    EXPECT_EQ(m->stillCount, 0u);
    EXPECT_EQ(sample(m, 0).distance, 10.0f);
}

TEST_F(MouseTwoScreenTest, OffScreenEmptiesOnceAndComesBackWithoutASegment) {
    ASSERT_TRUE(xtest::movePointer(dpy, 10, 10));
    start(60);
    record(m);
    mouse = m;
    ASSERT_EQ(m->revision, 2u);

    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, 500, 500));
    record(m);
    EXPECT_FALSE(m->onScreen);
    EXPECT_EQ(m->count, 0u);
    // Emptying puts head on the last slot, so the next sample advances to slot 0, as the return to
    // the screen shows below.
    EXPECT_EQ(m->head, 59u);
    EXPECT_EQ(m->stillCount, 0u);
    EXPECT_EQ(m->revision, 3u);
    MouseState* copy = mouseClone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->latest, nullptr) << "a copy made off screen has no newest sample";
    mouseFree(copy);

    record(m);
    EXPECT_EQ(m->revision, 3u);
    EXPECT_EQ(m->count, 0u);

    // Far from the old (10, 10), so a distance of 0 below proves that the return isn't joined to
    // the place where the pointer left.
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 0, 900, 700));
    record(m);
    EXPECT_TRUE(m->onScreen);
    EXPECT_EQ(m->revision, 4u);
    EXPECT_EQ(m->count, 1u);
    EXPECT_EQ(m->head, 0u);
    EXPECT_EQ(sample(m, 0).x, 900);
    EXPECT_EQ(sample(m, 0).distance, 0.0f);
}

// The cursor is judged once at creation and then only when a check's outcome is recorded;
// hiding it empties the history and changes the picture without a sample.
TEST_F(MouseTest, HiddenCursorFromACheckEmptiesTheHistory) {
    ASSERT_TRUE(xtest::movePointer(dpy, 10, 10));
    start(60);
    ASSERT_FALSE(m->cursorHidden) << "the server's default cursor is visible from the start";
    for (int i = 2; i <= 10; ++i) {
        record(m);
    }
    EXPECT_EQ(m->count, 10u);
    EXPECT_FALSE(mouseCursorChanged(m, mouseCursorCheck(dpy))) << "still visible: no change";
    EXPECT_EQ(m->count, 10u);

    xtest::mapInvisibleCursorWindow(dpy);
    const uint64_t before = m->revision;
    EXPECT_TRUE(mouseCursorChanged(m, mouseCursorCheck(dpy)));
    EXPECT_TRUE(m->cursorHidden);
    EXPECT_EQ(m->count, 0u);
    EXPECT_EQ(m->head, m->capacity - 1);
    EXPECT_EQ(m->stillCount, 0u);
    EXPECT_EQ(m->revision, before + 1) << "the flag changed";

    // Shown again: the picture changes once more, and sampling starts afresh at the pointer.
    EXPECT_TRUE(mouseCursorChanged(m, false));
    EXPECT_EQ(m->revision, before + 2);
    record(m);
    EXPECT_EQ(m->count, 1u);
    EXPECT_EQ(sample(m, 0).distance, 0.0f);
}

TEST_F(MouseTest, CloneIsAPrivateSnapshot) {
    ASSERT_TRUE(xtest::movePointer(dpy, 10, 10));
    start(5);
    record(m);
    mouse = m;

    MouseState* copy = mouseClone();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->points, m->points);
    // The copy's latest has to point into its own ring; the source's pointer would follow later
    // samples and dangle once the source is freed.
    EXPECT_EQ(copy->latest, &copy->points[copy->head]);
    EXPECT_EQ(0, std::memcmp(copy->points, m->points, sizeof(MousePoint) * m->capacity));
    EXPECT_EQ(copy->display, m->display);
    EXPECT_EQ(copy->revision, 2u);

    ASSERT_TRUE(xtest::movePointer(dpy, 20, 20));
    record(m);
    ASSERT_EQ(m->count, 3u);
    EXPECT_EQ(copy->count, 2u);
    EXPECT_EQ(copy->head, 1u);
    EXPECT_EQ(copy->revision, 2u);
    EXPECT_EQ(copy->points[2].x, 0) << "the new sample went to mouse only";
    EXPECT_EQ(sample(copy, 0).x, 10);
    mouseFree(copy);
}

}  // namespace
