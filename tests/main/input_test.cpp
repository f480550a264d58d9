// When wispel asks where the pointer is, as a user's machine sees it: the real wispel on a
// private Xvfb, the pointer moved with XTest (and warped by another client), and a second
// client that counts wispel's requests through RECORD.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

// The resource bases of the X clients of process `pid`.
std::vector<XID> clientsOf(Display* dpy, pid_t pid) {
    XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    std::vector<XID> found;
    if (XResQueryClientIds(dpy, 1, &every, &n, &ids) != Success) {
        return found;
    }
    for (long i = 0; i < n; ++i) {
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID &&
            XResGetClientPid(&ids[i]) == pid) {
            const auto& [id, length, value] = ids[i];  // the client's id, then its value
            found.push_back(id.client);
        }
    }
    XResClientIdsDestroy(n, ids);
    std::sort(found.begin(), found.end());
    return found;
}

// Counts the QueryPointer requests of a set of clients, as RECORD reports them to a data
// connection of its own.
class QueryCounter {
   public:
    QueryCounter(Display* control, std::vector<XID> clients) : control_(control) {
        data_ = XOpenDisplay(DisplayString(control));
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = X_QueryPointer;
        range->core_requests.last = X_QueryPointer;
        context_ = XRecordCreateContext(control, 0, clients.data(),
                                        static_cast<int>(clients.size()), &range, 1);
        XFree(range);
        XSync(control, False);
        XRecordEnableContextAsync(data_, context_, count, reinterpret_cast<XPointer>(this));
        XFlush(data_);
    }
    ~QueryCounter() {
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
        XCloseDisplay(data_);
    }
    // What has been recorded so far: read up to the server's present.
    long queries() {
        for (int i = 0; i < 5; ++i) {
            pollfd p{ConnectionNumber(data_), POLLIN, 0};
            poll(&p, 1, 20);
            XRecordProcessReplies(data_);
        }
        return queries_;
    }
    bool started() {
        queries();
        return started_;
    }

   private:
    static void count(XPointer closure, XRecordInterceptData* d) {
        auto* self = reinterpret_cast<QueryCounter*>(closure);
        if (d->category == XRecordStartOfData) {
            self->started_ = true;
        } else if (d->category == XRecordFromClient && d->data_len > 0 &&
                   d->data[0] == X_QueryPointer) {
            ++self->queries_;
        }
        XRecordFreeData(d);
    }
    Display* control_;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    long queries_ = 0;
    bool started_ = false;
};

bool isMapped(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state != IsUnmapped;
}

// wispel on the fixture's server, at rest; both sampling modes.
class InputTest : public XServerTest, public ::testing::WithParamInterface<bool> {
   protected:
    // Starts wispel on `name` with the pointer at (500, 500), waits for its overlay and until
    // it rests.
    void start(Display* on, const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{xtest::wispelBinary()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (GetParam()) {
            argv.emplace_back("--mouse-share-thread");
        }
        ASSERT_TRUE(xtest::movePointer(on, 500, 500));
        runs.push_back(std::make_unique<xtest::Background>(argv, name));
        overlay = xtest::waitForOverlay(on);
        ASSERT_NE(overlay, 0u);
        settle(runs.back()->pid());
    }
    void settle(pid_t pid) {
        ASSERT_TRUE(xtest::waitUntil([&] {
            const long long before = xtest::contextSwitches(pid);
            std::this_thread::sleep_for(milliseconds(200));
            return xtest::contextSwitches(pid) - before <= 1;
        }));
    }

    std::vector<std::unique_ptr<xtest::Background>> runs;
    Window overlay = 0;
};

// A device at 125 Hz moves the pointer for a second: wispel asks the server where the pointer
// is at most once per motion event, plus once for the wake-up from the rest it started in,
// however many samples a second the history keeps.
TEST_P(InputTest, PointerQueriesFollowTheMotionNotTheSamplingRate) {
    start(dpy, server->name());
    const std::vector<XID> clients = clientsOf(dpy, runs.back()->pid());
    ASSERT_FALSE(clients.empty());
    QueryCounter counter(dpy, clients);
    ASSERT_TRUE(xtest::waitUntil([&] { return counter.started(); }));
    const long before = counter.queries();

    const auto begin = std::chrono::steady_clock::now();
    int motions = 0;
    for (; motions < 125; ++motions) {
        XTestFakeMotionEvent(dpy, 0, 300 + 5 * motions, 400 + (motions % 7), CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_until(begin + milliseconds(8 * (motions + 1)));
    }
    ASSERT_TRUE(isMapped(dpy, overlay)) << "no trail drawn";
    const long queries = counter.queries() - before;
    EXPECT_LE(queries, motions + 1) << "wispel queried the pointer on its own clock";
}

// Another program warps the pointer while wispel rests: the jump is drawn, as a query at the
// next sample would have seen it.
TEST_P(InputTest, AWarpAtRestIsDrawn) {
    start(dpy, server->name());
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XShapeQueryExtension(dpy, &eventBase, &errorBase));
    XShapeSelectInput(dpy, overlay, ShapeNotifyMask);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 900, 600);
    XSync(dpy, False);
    EXPECT_TRUE(
        xtest::waitForEvent(dpy, overlay, eventBase + ShapeNotify, nullptr, milliseconds(2000)))
        << "the warp left no trail";
}

// A window manager's edge flipping, hot corners and idle watchers listen for motion on the root
// window: wispel takes none of it from them.
TEST_P(InputTest, AnotherClientStillGetsMotionOnTheRoot) {
    start(dpy, server->name());
    Display* neighbour = XOpenDisplay(server->name().c_str());
    ASSERT_NE(neighbour, nullptr);
    XSelectInput(neighbour, DefaultRootWindow(neighbour), PointerMotionMask);
    XSync(neighbour, False);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(xtest::movePointer(dpy, 500 + 10 * i, 500));
    }
    XSync(neighbour, False);
    int motions = 0;
    EXPECT_TRUE(xtest::waitUntil([&] {
        while (XPending(neighbour) > 0) {
            XEvent ev;
            XNextEvent(neighbour, &ev);
            motions += ev.type == MotionNotify;
        }
        return motions >= 20;
    }));
    EXPECT_EQ(motions, 20);
    XCloseDisplay(neighbour);
}

INSTANTIATE_TEST_SUITE_P(Sampling, InputTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

// Two X screens, wispel on the first.
class InputTwoScreenTest : public TwoScreenXServerTest,
                           public ::testing::WithParamInterface<bool> {};

// Another program warps the pointer to the other screen while a long trail drains, which sends
// this screen no event at all: the trail goes within a frame rather than with the history.
TEST_P(InputTwoScreenTest, AWarpToAnotherScreenTakesTheTrailAway) {
    std::vector<std::string> argv{xtest::wispelBinary(), "--mouse-hcount", "2000"};
    if (GetParam()) {
        argv.emplace_back("--mouse-share-thread");
    }
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 500));
    xtest::Background run(argv, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    for (int x = 300; x <= 900; x += 20) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, 500));
    }
    ASSERT_TRUE(xtest::waitUntil([&] { return !xtest::overlayShowsNothing(dpy, overlay); }));
    // 2000 ticks at 500 a second: the history alone would keep the trail for 4 s.
    const auto warped = std::chrono::steady_clock::now();
    XWarpPointer(dpy, None, RootWindow(dpy, 1), 0, 0, 0, 0, 500, 500);
    XSync(dpy, False);
    const bool gone = xtest::waitUntil([&] { return xtest::overlayShowsNothing(dpy, overlay); },
                                       milliseconds(2000));
    const auto took = std::chrono::steady_clock::now() - warped;
    // Xvfb 21.1 aborts when a client with a defined cursor (wispel) leaves while the pointer
    // is on another screen: the pointer comes back first.
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 0, 100, 100));
    EXPECT_TRUE(gone) << "the trail stayed after the pointer left the screen";
    // A frame is 17 ms; the rest is room for a loaded machine, well short of the 4 s.
    EXPECT_LT(took, milliseconds(250));
    EXPECT_TRUE(run.running());
}

INSTANTIATE_TEST_SUITE_P(Sampling, InputTwoScreenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

}  // namespace
