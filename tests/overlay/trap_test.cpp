// The one error handler's record and the traps taken out of it: a trapped request takes only
// its own errors (its connection, its serials, its major opcode) out of what was recorded,
// whatever else was recorded before it or meanwhile, on another connection or thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/args.h"
#include "main/startup.h"
#include "main/xerrors.h"
#include "overlay/compositor.h"
#include "overlay/trap.h"
#include "overlay/window.h"
#include "support/xserver.h"

namespace {

// Frees a pixmap that was never made: BadPixmap from FreePixmap.
void freeNoPixmap(Display* d, void*) {
    XFreePixmap(d, XAllocID(d));
}

// Frees the pixmap at `data`, which exists: no error.
void freePixmap(Display* d, void* data) {
    XFreePixmap(d, *static_cast<Pixmap*>(data));
}

// A BadColor from FreeColormap, then a BadPixmap from FreePixmap.
void freeNoColormapThenNoPixmap(Display* d, void*) {
    XFreeColormap(d, XAllocID(d));
    freeNoPixmap(d, nullptr);
}

Pixmap newPixmap(Display* d) {
    return XCreatePixmap(d, DefaultRootWindow(d), 1, 1, 1);
}

struct Recorded {
    int mine = 0;    // errors of the connection under test
    int others = 0;  // errors of any other connection
    unsigned long dropped = 0;
    TrapError first{};
};

Recorded takeRecorded(Display* mine) {
    TrapError taken[kTrapRecordSize];
    Recorded r;
    const size_t n = trapTake(taken, &r.dropped);
    for (size_t i = 0; i < n; ++i) {
        (taken[i].display == mine ? r.mine : r.others) += 1;
    }
    if (n > 0) {
        r.first = taken[0];
    }
    return r;
}

class TrapTest : public XServerTest {
   protected:
    void SetUp() override {
        XInitThreads();  // two threads use Xlib, as in the program
        XServerTest::SetUp();
        trapInstall();
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        takeRecorded(dpy);
    }
    void TearDown() override {
        if (other != nullptr) {
            XCloseDisplay(other);
        }
        XServerTest::TearDown();
    }
    Display* other = nullptr;
};

// Serials are per connection: an error of another connection at the very serial and opcode a
// trap asks about is not the trap's. Nor are this connection's earlier errors, still on their
// way when the trap starts, or its errors of other opcodes within the trap.
TEST_F(TrapTest, TakesOnlyItsOwnErrors) {
    Pixmap pixmap = newPixmap(dpy);
    XSync(dpy, False);
    while (NextRequest(dpy) != NextRequest(other)) {
        XNoOp(NextRequest(dpy) < NextRequest(other) ? dpy : other);
    }
    const unsigned long serial = NextRequest(other);
    freeNoPixmap(other, nullptr);
    XSync(other, False);
    EXPECT_FALSE(trapFailed(dpy, X_FreePixmap, freePixmap, &pixmap));
    Recorded r = takeRecorded(dpy);
    EXPECT_EQ(r.mine, 0);
    ASSERT_EQ(r.others, 1) << "the other connection's error was taken";
    EXPECT_EQ(r.first.serial, serial);
    EXPECT_EQ(r.first.requestCode, X_FreePixmap);

    freeNoPixmap(dpy, nullptr);  // not synced: its error comes in during the trap's wait
    EXPECT_TRUE(trapFailed(dpy, X_FreePixmap, freeNoPixmap, nullptr));
    r = takeRecorded(dpy);
    EXPECT_EQ(r.mine, 1) << "the earlier error went with the trap";
    EXPECT_EQ(r.first.requestCode, X_FreePixmap);

    EXPECT_TRUE(trapFailed(dpy, X_FreePixmap, freeNoColormapThenNoPixmap, nullptr));
    r = takeRecorded(dpy);
    EXPECT_EQ(r.mine, 1) << "the BadColor within the trap is left to report";
    EXPECT_EQ(r.first.requestCode, X_FreeColormap);
    EXPECT_EQ(r.others + r.dropped, 0u);
}

// While a second thread makes errors on a connection of its own, as the sampler could, the
// main connection's traps answer right every time, take none of the other thread's errors,
// and leave none of their own. The thread keeps at most a few dozen errors ahead of the main
// thread's takes, so the record never fills. The thread sanitizer watches the handler and
// the record.
TEST_F(TrapTest, TrapsOnOneThreadWhileAnotherRecords) {
    constexpr int kErrors = 400;
    constexpr int kAhead = 16;
    std::atomic<int> allowed{kAhead};
    std::thread errant([&] {
        for (int i = 0; i < kErrors; ++i) {
            while (i >= allowed) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            freeNoPixmap(other, nullptr);
            XSync(other, False);
        }
    });
    int othersSeen = 0;
    int wrong = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (othersSeen < kErrors && std::chrono::steady_clock::now() < deadline) {
        const bool bad = trapFailed(dpy, X_FreePixmap, freeNoPixmap, nullptr);
        Pixmap pixmap = newPixmap(dpy);
        const bool good = !trapFailed(dpy, X_FreePixmap, freePixmap, &pixmap);
        const Recorded r = takeRecorded(dpy);
        wrong += !bad + !good + r.mine + static_cast<int>(r.dropped);
        othersSeen += r.others;
        allowed = othersSeen + kAhead;
    }
    allowed = kErrors;  // lets the thread end whatever happened
    errant.join();
    const Recorded r = takeRecorded(dpy);
    EXPECT_EQ(wrong, 0) << "a wrong answer, a trapped error left to report, or a full record";
    EXPECT_EQ(othersSeen + r.others, kErrors);
    EXPECT_EQ(r.mine + static_cast<int>(r.dropped), 0);
}

// What a trap sends while another connection overflows the full record: that connection's
// error, then the trap's own request on `pixmap` (None: a pixmap never made).
struct Overflowing {
    Display* other;
    Pixmap pixmap;
};

void freeWhileAnotherOverflows(Display* d, void* data) {
    auto* o = static_cast<Overflowing*>(data);
    freeNoPixmap(o->other, nullptr);
    XSync(o->other, False);
    if (o->pixmap == None) {
        freeNoPixmap(d, nullptr);
    } else {
        freePixmap(d, &o->pixmap);
    }
}

// Errors beyond the record's size are counted, not kept. A trap fails on its own errors only,
// whether they fit or were dropped: another connection's errors dropped before or while it
// waits do not fail it, and its own dropped one is its answer, not counted for the report.
TEST_F(TrapTest, AFullRecordStillAnswers) {
    for (size_t i = 0; i < kTrapRecordSize; ++i) {
        freeNoPixmap(other, nullptr);
    }
    XSync(other, False);
    freeNoPixmap(other, nullptr);  // dropped before any trap
    XSync(other, False);
    Pixmap pixmap = newPixmap(dpy);
    EXPECT_FALSE(trapFailed(dpy, X_FreePixmap, freePixmap, &pixmap));
    Overflowing fine{other, newPixmap(dpy)};
    EXPECT_FALSE(trapFailed(dpy, X_FreePixmap, freeWhileAnotherOverflows, &fine))
        << "another connection's dropped error failed the trap";
    EXPECT_TRUE(trapFailed(dpy, X_FreePixmap, freeNoPixmap, nullptr));
    Overflowing failing{other, None};
    EXPECT_TRUE(trapFailed(dpy, X_FreePixmap, freeWhileAnotherOverflows, &failing));
    const Recorded r = takeRecorded(dpy);
    EXPECT_EQ(r.others, static_cast<int>(kTrapRecordSize));
    EXPECT_EQ(r.dropped, 3u) << "the other connection's three errors beyond the record";
    EXPECT_EQ(r.mine, 0);
}

// The program's own start, its handler installed as at start-up and the sampling thread
// following the pointer, under a manager that owns the selection and redirects nothing: each
// probe of it is a request on the main connection that fails, trapped while the sampling
// thread runs. The overlay stays the shaped one, and nothing is left to report.
TEST_F(TrapTest, ProbesFailWhileTheSamplingThreadRuns) {
    xerrorsInstall();
    args = Args{};
    compositorSettleMs = 60000.0;  // only the probe could settle the manager
    const Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(other, False);
    ASSERT_EQ(startUp(), 0);
    EXPECT_EQ(windowAlpha, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(xtest::movePointer(dpy, 100 + 10 * i, 200 + 3 * i));
        EXPECT_FALSE(compositorArgbDue());
    }
    testing::internal::CaptureStderr();
    xerrorsReport(display);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unloadEverything();
    compositorSettleMs = 2000.0;
}

}  // namespace
