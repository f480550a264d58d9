#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "pointer/events.h"
#include "pointer/mouse.h"
#include "pointer/thread.h"
#include "support/xserver.h"

namespace {

// What the record looked like at the instant the thread was about to be created.
MouseState atCreation{};
float secondDistanceAtCreation = -1.0f;
bool threadedAtCreation = false;

int recordingCreate(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    atCreation = *mouse;
    secondDistanceAtCreation = mouse->points[mouse->head].distance;
    threadedAtCreation = mouseThreaded;
    return pthread_create(t, attr, start, arg);
}

int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

bool (*const realRawMotionQuery)(Display*, int*) = mouseEventsRawMotionQuery;

uint32_t lockedTicks() {
    mouseThreadUse();
    const uint32_t t = mouse->updateTicks;
    mouseThreadRelease();
    return t;
}

bool wakeFdReadable() {
    pollfd p{mouseWakeFd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The revision as the frame loop reads it, after recording the ticks due so far.
uint64_t lockedRevision() {
    mouseCatchUp();
    mouseThreadUse();
    const uint64_t r = mouse->revision;
    mouseThreadRelease();
    return r;
}

// Stops the thread and releases what the sampling start made, as the fatal path does.
class SamplingThreadTest : public XServerTest {
   protected:
    void TearDown() override {
        mouseThreadEnd();
        // A wake-up left by this test must not be seen by the next one in this process.
        uint64_t pending = 0;
        [[maybe_unused]] const ssize_t n = read(mouseWakeFd, &pending, sizeof pending);
        mouseThreadCreate = pthread_create;
        mouseEventsRawMotionQuery = realRawMotionQuery;
        mouseRefreshRate = 500;
        XServerTest::TearDown();
    }
};

TEST_F(SamplingThreadTest, StartsWithTwoSamplesOnItsOwnConnectionThenSamples) {
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    mouseThreadCreate = recordingCreate;
    mouseInitThread(60, 0);
    ASSERT_NE(mouse, nullptr);
    EXPECT_NE(mouse->display, dpy);
    EXPECT_EQ(atCreation.count, 2u);
    EXPECT_EQ(atCreation.revision, 2u);
    EXPECT_EQ(atCreation.stillCount, 1u);
    EXPECT_EQ(atCreation.updateTicks, 2u);
    EXPECT_EQ(atCreation.head, 1u);
    EXPECT_EQ(secondDistanceAtCreation, 0.0f);
    EXPECT_TRUE(threadedAtCreation);
    EXPECT_TRUE(mouseThreaded);

    EXPECT_TRUE(xtest::waitUntil([] { return lockedRevision() > 2; }))
        << "the thread takes samples of its own";
    mouseThreadStop();
    EXPECT_FALSE(mouseThreaded);
}

TEST_F(SamplingThreadTest, StopWakesASleepingThreadAtOnce) {
    mouseRefreshRate = 1;  // a one-second sleep after every sample
    mouseInitThread(60, 0);
    ASSERT_TRUE(xtest::waitUntil([] { return lockedRevision() > 2; }));
    const auto begin = std::chrono::steady_clock::now();
    mouseThreadStop();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(mouseThreaded);
}

TEST_F(SamplingThreadTest, FailedThreadCreationIsReportedOnceAndLeavesTheStartSamples) {
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    mouseThreadCreate = failingCreate;
    testing::internal::CaptureStderr();
    mouseInitThread(60, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error [mouseSpawnThread]: failed to create a thread\n");
    EXPECT_FALSE(mouseThreaded);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(mouse->count, 2u);
    EXPECT_EQ(mouse->revision, 2u);
    MouseState* copy = mouseClone();  // without the lock now
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->revision, 2u);
    mouseFree(copy);
    mouseThreadStop();  // nothing to stop
}

// The thread samples while this thread moves the pointer, reads the revision under the lock
// and clones; every copy must be one consistent instant.
TEST_F(SamplingThreadTest, ClonesStayConsistentWhileTheThreadSamples) {
    mouseInitThread(8, 0);
    ASSERT_TRUE(mouseThreaded);
    uint64_t lastRevision = 0;
    for (int step = 0; step < 25; ++step) {
        const int x = 100 + 7 * step;
        const int y = 200 + (step % 2) * 3;
        ASSERT_TRUE(xtest::movePointer(dpy, x, y));
        const bool seen = xtest::waitUntil([&] {
            const uint64_t revision = lockedRevision();
            EXPECT_GE(revision, lastRevision);
            lastRevision = revision;
            MouseState* copy = mouseClone();
            if (copy == nullptr) {
                ADD_FAILURE() << "clone failed";
                return true;
            }
            EXPECT_GE(copy->revision, revision);
            EXPECT_LE(copy->count, copy->capacity);
            EXPECT_LT(copy->head, copy->capacity);
            const bool at = copy->latest != nullptr && copy->latest == &copy->points[copy->head] &&
                            copy->latest->x == x && copy->latest->y == y;
            mouseFree(copy);
            return at;
        });
        ASSERT_TRUE(seen) << "the thread never sampled (" << x << ", " << y << ")";
    }
    mouseThreadStop();
    EXPECT_FALSE(mouseThreaded);
}

// With raw motion the thread queries only when the pointer moved, once per batch of motion,
// and the history's clock (run by the frame loop's asking) stops once it rests; the next
// motion wakes the frame loop. Without raw motion (a server below XInput 2.1, reached here
// through the seam) it polls on, after one warning line.
class SamplingRestTest : public SamplingThreadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SamplingRestTest, RestsOnRawMotionOrPollsWithoutIt) {
    const bool raw = GetParam();
    if (!raw) {
        mouseEventsRawMotionQuery = [](Display*, int*) { return false; };
    }
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mouseInitThread(8, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              raw ? ""
                  : "Warning [mouseEvents]: the server offers no XInput 2.1 raw motion; the "
                    "pointer is polled\n");
    ASSERT_TRUE(mouseThreaded);
    // Eight resting samples fill the ring; then the revision stops, and so does the clock.
    ASSERT_TRUE(xtest::waitUntil([] {
        const bool full = lockedRevision() == 2 + 8 - 1;
        mouseThreadUse();
        const bool ticking = mouse->ticking;
        mouseThreadRelease();
        return full && !ticking;
    }));
    EXPECT_EQ(xtest::waitUntil([] { return mouseResting.load(); }, std::chrono::milliseconds(500)),
              raw);
    const uint32_t ticks = lockedTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!raw) {
        EXPECT_GT(lockedTicks(), ticks + 20) << "polling stopped";
        return;
    }
    EXPECT_EQ(lockedTicks(), ticks) << "queried at rest";
    EXPECT_FALSE(wakeFdReadable());
    ASSERT_TRUE(xtest::movePointer(dpy, 60, 40));
    EXPECT_TRUE(xtest::waitUntil([] { return wakeFdReadable(); }))
        << "a motion after the rest did not wake the frame loop";
    EXPECT_GT(lockedRevision(), 9u);
    // A stroke of 30 motions: at most one query each, however many ticks pass meanwhile.
    const uint32_t before = lockedTicks();
    for (int x = 61; x <= 90; ++x) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, 40));
    }
    EXPECT_TRUE(xtest::waitUntil([] {
        mouseCatchUp();
        MouseState* copy = mouseClone();
        const bool at = copy->latest != nullptr && copy->latest->x == 90;
        mouseFree(copy);
        return at;
    }));
    EXPECT_LE(lockedTicks(), before + 30);
}

INSTANTIATE_TEST_SUITE_P(Server, SamplingRestTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "RawMotion" : "NoRawMotion");
                         });

}  // namespace
