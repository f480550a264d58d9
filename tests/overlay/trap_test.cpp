// The one error handler's record and the traps taken out of it: a trapped request takes only
// its own errors (its connection, its serials, its major opcode) out of what was recorded,
// whatever else was recorded before it or meanwhile, on another connection or thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <thread>

#include "overlay/trap.h"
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
// and leave none of their own. The thread sanitizer watches the handler and the record.
TEST_F(TrapTest, TrapsOnOneThreadWhileAnotherRecords) {
    constexpr int kErrors = 400;
    std::atomic<bool> done{false};
    std::thread errant([&] {
        for (int i = 0; i < kErrors; ++i) {
            freeNoPixmap(other, nullptr);
            XSync(other, False);
        }
        done = true;
    });
    int othersSeen = 0;
    unsigned long droppedSeen = 0;
    int rounds = 0;
    while (!done || rounds < 20) {
        ++rounds;
        ASSERT_TRUE(trapFailed(dpy, X_FreePixmap, freeNoPixmap, nullptr));
        Pixmap pixmap = newPixmap(dpy);
        const bool failed = trapFailed(dpy, X_FreePixmap, freePixmap, &pixmap);
        const Recorded r = takeRecorded(dpy);
        // A record that filled up while a trap waited makes it answer "failed".
        EXPECT_TRUE(!failed || r.dropped > 0) << "a good request counted as failed";
        ASSERT_EQ(r.mine, 0) << "a trapped error was left to report";
        othersSeen += r.others;
        droppedSeen += r.dropped;
    }
    errant.join();
    const Recorded r = takeRecorded(dpy);
    othersSeen += r.others;
    droppedSeen += r.dropped;
    EXPECT_EQ(othersSeen + static_cast<int>(droppedSeen), kErrors);
    EXPECT_EQ(r.mine, 0);
}

}  // namespace
