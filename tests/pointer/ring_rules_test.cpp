#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "pointer/mouse.h"
#include "pointer/point.h"
#include "pointer/thread.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct CapacityCase {
    int32_t count;
    int32_t factor;
    uint32_t capacity;
    bool warns;
};

TEST(MouseCapacity, SizesTheRingAndBoundsItWithAWarning) {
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
    EXPECT_TRUE(m->cursorHidden);
    EXPECT_FALSE(m->onScreen);
    EXPECT_EQ(m->revision, 0u);
    EXPECT_EQ(m->updateTicks, 0u);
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
        image.pixels = const_cast<unsigned long*>(c.pixels.data());
        EXPECT_EQ(mouseCursorHidden(&image), c.hidden);
    }
    EXPECT_FALSE(mouseCursorHidden(nullptr)) << "no image counts as a visible cursor";
}

TEST(MouseRecord, CursorCheckEmptiesWithoutTouchingRevision) {
    MouseState* m = mouseCreate(nullptr, 0, 4, 0);
    ASSERT_NE(m, nullptr);
    mouseRecordQuery(m, MouseQuery{true, 5, 6, 0}, true);
    mouseRecordQuery(m, MouseQuery{true, 5, 6, 0}, true);
    ASSERT_EQ(m->count, 2u);
    ASSERT_EQ(m->revision, 2u);

    // A hidden cursor (as it was before): emptied, then the same update appends.
    mouseRecordCursorCheck(m, true);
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
    EXPECT_DOUBLE_EQ(mouseSamplingPeriodMs(0), 2.0);
    EXPECT_DOUBLE_EQ(mouseSamplingPeriodMs(-4), -250.0);
}

TEST(MouseInitThreadDeathTest, NoSamplingConnectionEndsWithStatus1) {
    setenv("DISPLAY", ":4095", 1);
    EXPECT_EXIT(std::exit(mouseInitThread(60, 0) ? 0 : 1), testing::ExitedWithCode(1),
                "^Error \\[mouseSpawnThread\\]: Unable to open a display connection for "
                "pointer sampling\n$");
    unsetenv("DISPLAY");
}

}  // namespace
