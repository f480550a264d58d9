// The sampler on a private Xvfb, hosted by its thread (the default) as the program runs it: the
// history it keeps, its rest, its wake-ups, and the main thread's reads beside it. Built with
// -DWISPEL_SANITIZE=thread these are the thread sanitizer's tests of the sampling thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "common/args.h"
#include "common/clock.h"
#include "pointer/events.h"
#include "pointer/mouse.h"
#include "pointer/sampler.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

bool (*const realRawMotionQuery)(Display*, int*) = mouseEventsRawMotionQuery;

// Reads of the history as the frame loop makes them: under the lock, after the ticks due.
struct Seen {
    uint64_t revision;
    uint32_t inputs;
    uint32_t count;
    bool ticking;
    bool onScreen;
};

Seen seen() {
    mouseCatchUp();
    mouseThreadUse();
    const Seen s{mouse->revision, mouse->inputs, mouse->count, mouse->ticking, mouse->onScreen};
    mouseThreadRelease();
    return s;
}

// Whether the sampler asked the frame loop to wake since the last call; empties the wake-up.
bool woken() {
    pollfd p{mouseWakeFd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) {
        return false;
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(mouseWakeFd, &count, sizeof count);
    return true;
}

bool newestAt(int x, int y) {
    mouseCatchUp();
    MouseState* copy = mouseClone();
    const bool at =
        copy != nullptr && copy->latest != nullptr && copy->latest->x == x && copy->latest->y == y;
    mouseFree(copy);
    return at;
}

bool atRest() {
    return xtest::waitUntil([] { return !seen().ticking; });
}

// Ends the sampler as the program's way out does, and forgets what a test changed.
template <typename Base>
class SamplerFixture : public Base {
   protected:
    void TearDown() override {
        mouseSamplerEnd();
        woken();
        mouseThreadCreate = pthread_create;
        mouseEventsRawMotionQuery = realRawMotionQuery;
        args = Args{};
        Base::TearDown();
    }
};

using SamplerTest = SamplerFixture<XServerTest>;
using SamplerTwoScreenTest = SamplerFixture<TwoScreenXServerTest>;

TEST_F(SamplerTest, StartsOnItsOwnConnectionAndFollowsThePointer) {
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    ASSERT_TRUE(mouseSamplerStart(true, 60, 0));
    ASSERT_NE(mouse, nullptr);
    EXPECT_NE(mouse->display, dpy);
    EXPECT_TRUE(mouseThreaded);
    EXPECT_TRUE(newestAt(30, 40));
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 400));
    EXPECT_TRUE(xtest::waitUntil([] { return newestAt(300, 400); }));
    mouseThreadStop();
    EXPECT_FALSE(mouseThreaded);
}

// What the frame loop's wait does for the sampler, whichever its host: waits on what the sampler
// says (at most 20 ms here) and takes what is ready.
void frameLoopWait() {
    const MouseSamplerWait w = mouseSamplerFrameWait();
    pollfd p{w.fd, POLLIN, 0};
    const double left = w.deadlineMs - getCurrentTimeMsDouble();
    const int ms = left < 0.0 ? 0 : left > 20.0 ? 20 : static_cast<int>(left);
    if (poll(&p, w.fd >= 0 ? 1 : 0, ms) > 0 || w.deadlineMs <= getCurrentTimeMsDouble()) {
        mouseSamplerFrameReady();
    }
}

// No thread to be had: one warning, and the frame loop's wait samples instead, through a pause
// and a resume that try no thread again.
TEST_F(SamplerTest, FailedThreadStartFallsBackToTheFrameLoop) {
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    mouseThreadCreate = failingCreate;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mouseSamplerStart(true, 60, 0));
    mouseSamplerPause();
    mouseSamplerResume();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning [mouseSpawnThread]: failed to create a thread; sampling on the frame "
              "loop's thread\n");
    EXPECT_FALSE(mouseThreaded);
    EXPECT_TRUE(newestAt(30, 40));
    for (const auto& [x, y] : {std::pair{300, 400}, std::pair{310, 420}}) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, y));
        EXPECT_TRUE(xtest::waitUntil([&] {
            frameLoopWait();
            return newestAt(x, y);
        })) << "the trail does not follow the pointer to "
            << x << ", " << y;
    }
}

// The threads of this process other than the calling one.
std::set<std::string> otherThreads() {
    std::set<std::string> ids;
    const std::string self = std::to_string(gettid());
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        if (e.path().filename() != self) {
            ids.insert(e.path().filename());
        }
    }
    return ids;
}

bool blocksSigusr1(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1)) & 1) != 0;
        }
    }
    return false;
}

// The frame loop blocks SIGUSR1 while it starts the sampler and takes it from then on; a
// sampling thread started again on a resume must not take it either, or the signal could end
// in the thread, which ignores it, instead of the frame loop's wait.
TEST_F(SamplerTest, AThreadStartedOnAResumeBlocksSigusr1) {
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    ASSERT_TRUE(mouseSamplerStart(true, 60, 0));
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    mouseSamplerPause();
    const std::set<std::string> old = otherThreads();
    mouseSamplerResume();
    ASSERT_TRUE(mouseThreaded);
    // A new thread has every signal blocked until it starts running; once it has sampled, its
    // mask is its own.
    ASSERT_TRUE(xtest::movePointer(dpy, 50, 60));
    ASSERT_TRUE(xtest::waitUntil([] { return newestAt(50, 60); }));
    int started = 0;
    for (const std::string& tid : otherThreads()) {
        if (old.count(tid) == 0) {
            ++started;
            EXPECT_TRUE(blocksSigusr1(tid)) << "thread " << tid;
        }
    }
    EXPECT_EQ(started, 1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// At rest the thread waits with no timer; a stop ends even a timed wait (a tick a second,
// without raw motion) at once.
TEST_F(SamplerTest, StopEndsAWaitAtOnce) {
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw);
        if (!raw) {
            mouseEventsRawMotionQuery = [](Display*, int*) { return false; };
            args.mousePollRate = 1.0f;
        }
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mouseSamplerStart(true, 60, 0));
        testing::internal::GetCapturedStdout();
        std::this_thread::sleep_for(milliseconds(50));
        const auto begin = std::chrono::steady_clock::now();
        mouseThreadStop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(500));
        mouseSamplerEnd();
    }
}

// The thread samples while this thread moves the pointer, reads the revision under the lock
// and clones; every copy must be one consistent instant.
TEST_F(SamplerTest, ClonesStayConsistentWhileTheThreadSamples) {
    ASSERT_TRUE(mouseSamplerStart(true, 8, 0));
    uint64_t lastRevision = 0;
    for (int step = 0; step < 25; ++step) {
        const int x = 100 + 7 * step;
        const int y = 200 + (step % 2) * 3;
        ASSERT_TRUE(xtest::movePointer(dpy, x, y));
        const bool at = xtest::waitUntil([&] {
            const uint64_t revision = seen().revision;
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
            const bool there = copy->latest != nullptr &&
                               copy->latest == &copy->points[copy->head] && copy->latest->x == x &&
                               copy->latest->y == y;
            mouseFree(copy);
            return there;
        });
        ASSERT_TRUE(at) << "the thread never sampled (" << x << ", " << y << ")";
    }
}

// With raw motion the sampler takes an input only when the pointer moved, at most one per
// motion, and at rest nothing; the first motion after a rest wakes the frame loop. Without
// raw motion (a server below XInput 2.1, reached here through the seam) it queries at every
// tick, after one warning line, and still wakes the frame loop only for a move.
class SamplerRestTest : public SamplerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SamplerRestTest, InputsFollowTheMotionOrTheTick) {
    const bool raw = GetParam();
    if (!raw) {
        mouseEventsRawMotionQuery = [](Display*, int*) { return false; };
    }
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mouseSamplerStart(true, 8, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              raw ? ""
                  : "Warning [mouseEvents]: the server offers no XInput 2.1 raw motion; the "
                    "pointer is polled\n");
    ASSERT_TRUE(atRest());
    EXPECT_EQ(seen().count, 8u) << "the ring holds the resting position";
    woken();
    const uint32_t inputs = seen().inputs;
    std::this_thread::sleep_for(milliseconds(200));
    if (raw) {
        EXPECT_EQ(seen().inputs, inputs) << "queried at rest";
    } else {
        EXPECT_GT(seen().inputs, inputs + 20) << "the tick's queries stopped";
    }
    EXPECT_FALSE(woken()) << "the frame loop was woken at rest";
    ASSERT_TRUE(xtest::movePointer(dpy, 60, 40));
    EXPECT_TRUE(xtest::waitUntil([] { return woken(); }))
        << "a motion after the rest did not wake the frame loop";
    if (!raw) {
        return;
    }
    // A stroke of 30 motions: at most one input each, however many ticks pass meanwhile.
    const uint32_t before = seen().inputs;
    for (int x = 61; x <= 90; ++x) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, 40));
    }
    EXPECT_TRUE(xtest::waitUntil([] { return newestAt(90, 40); }));
    EXPECT_LE(seen().inputs, before + 30);
}

INSTANTIATE_TEST_SUITE_P(Server, SamplerRestTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "RawMotion" : "NoRawMotion");
                         });

// The pointer moved on another screen is no move: once it has left (which empties the history
// and wakes the frame loop once), its motion there restarts nothing and wakes nothing.
TEST_F(SamplerTwoScreenTest, MotionOnAnotherScreenWakesNothing) {
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    ASSERT_TRUE(mouseSamplerStart(true, 8, 0));
    ASSERT_TRUE(atRest());
    woken();
    // A warp sends no motion; the device's motion on the other screen brings raw motion.
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, 500, 500));
    XTestFakeRelativeMotionEvent(dpy, 1, 0, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(xtest::waitUntil([] { return !seen().onScreen && seen().count == 0; }));
    ASSERT_TRUE(atRest());
    woken();
    const uint64_t revision = seen().revision;
    for (int i = 0; i < 40; ++i) {
        XTestFakeRelativeMotionEvent(dpy, 1, 0, CurrentTime);
        XSync(dpy, False);
    }
    std::this_thread::sleep_for(milliseconds(100));
    const Seen after = seen();
    EXPECT_FALSE(after.ticking) << "motion on another screen restarted the clock";
    EXPECT_EQ(after.revision, revision);
    EXPECT_FALSE(woken()) << "motion on another screen woke the frame loop";
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 0, 100, 100));
    EXPECT_TRUE(xtest::waitUntil([] { return newestAt(100, 100); }));
}

// Another program's warp to another screen sends this screen nothing; the frame's check sees
// it while the trail drains.
TEST_F(SamplerTwoScreenTest, TheFrameCheckSeesAWarpToAnotherScreen) {
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    ASSERT_TRUE(mouseSamplerStart(true, 2000, 0));
    ASSERT_TRUE(xtest::movePointer(dpy, 600, 40));
    ASSERT_TRUE(xtest::waitUntil([] { return newestAt(600, 40); }));
    ASSERT_TRUE(seen().ticking) << "2000 ticks take 4 s to drain";
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, 500, 500));
    // Frames while the trail drains: the first with no input since the one before looks.
    EXPECT_TRUE(xtest::waitUntil([&] {
        mouseSamplerFrameCheck(dpy);
        const Seen s = seen();
        return !s.onScreen && s.count == 0;
    })) << "the trail stays after the pointer left";
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 0, 100, 100));
}

// The default threaded path under the thread sanitizer: the main thread reads, clones, records
// the ticks and checks the frame while the sampler follows motion, a hidden and shown cursor,
// a pause and resume, and the pointer leaving the screen and coming back.
TEST_F(SamplerTwoScreenTest, MainThreadAndSamplerShareTheHistorySafely) {
    args.clicks = true;
    ASSERT_TRUE(xtest::movePointer(dpy, 30, 40));
    ASSERT_TRUE(mouseSamplerStart(true, 60, 0));
    const auto frame = [&] {
        mouseSamplerFrameCheck(dpy);
        mouseFree(mouseClone());
        woken();
    };
    const auto stroke = [&](int y) {
        for (int x = 100; x <= 400; x += 20) {
            XTestFakeMotionEvent(dpy, 0, x, y, CurrentTime);
            XSync(dpy, False);
            frame();
        }
        EXPECT_TRUE(xtest::waitUntil([&] {
            frame();
            return newestAt(400, y);
        }));
    };
    stroke(100);
    const Window cover = xtest::mapInvisibleCursorWindow(dpy);
    EXPECT_TRUE(xtest::waitUntil([&] {
        frame();
        return seen().count == 0;
    })) << "the history stays under a hidden cursor";
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    stroke(200);
    mouseSamplerPause();
    EXPECT_FALSE(mouseThreaded);
    mouseSamplerResume();
    EXPECT_TRUE(mouseThreaded);
    stroke(300);
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, 500, 500));
    XTestFakeRelativeMotionEvent(dpy, 1, 0, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(xtest::waitUntil([&] {
        frame();
        return !seen().onScreen;
    }));
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 0, 100, 100));
    stroke(400);
}

}  // namespace
