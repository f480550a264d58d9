// Click rings and the shake ring as a user sees them: the real wispel on a private Xvfb, the
// buttons pressed and the pointer moved with XTest, the screen read back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kRed = 0xFF0000;

// The red pixels in a square of half-side `reach` around (cx, cy), and how far from the centre
// the nearest and the farthest lie.
struct RingLook {
    int pixels = 0;
    double nearest = 1e9;
    double farthest = 0.0;
};

RingLook lookAround(Display* dpy, int cx, int cy, int reach) {
    RingLook look;
    for (const double d : xtest::pixelDistances(dpy, kRed, cx, cy, reach)) {
        ++look.pixels;
        look.nearest = std::min(look.nearest, d);
        look.farthest = std::max(look.farthest, d);
    }
    return look;
}

// Looks repeatedly for `span`; the look with the most pixels.
RingLook bestLookOver(Display* dpy, int cx, int cy, int reach, milliseconds span) {
    RingLook best;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        const RingLook look = lookAround(dpy, cx, cy, reach);
        if (look.pixels > best.pixels) {
            best = look;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return best;
}

void click(Display* dpy, unsigned button) {
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XFlush(dpy);
}

class ClicksTest : public XServerTest {
   protected:
    // wispel drawing in red with `extra`, the pointer resting at (400, 300) with its trail gone.
    void start(std::vector<std::string> extra) {
        std::vector<std::string> argv{xtest::wispelBinary(), "--color", "0xFF0000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(xtest::movePointer(dpy, 380, 300));
        run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        ASSERT_NE(overlay, 0u);
        ASSERT_TRUE(xtest::movePointer(dpy, 400, 300));
        // A frame of the stroke may show nothing for a moment: the trail has gone once the
        // overlay shows nothing over two looks, after the trail's time.
        ASSERT_TRUE(xtest::waitUntil([&] {
            if (!xtest::overlayShowsNothing(dpy, overlay)) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(200));
            return xtest::overlayShowsNothing(dpy, overlay);
        }));
    }

    std::unique_ptr<xtest::Background> run;
    Window overlay = 0;
};

// What is done before the click, and whether a ring must follow.
struct ClickCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(Display*, pid_t)> before;  // may be empty
    unsigned button;                              // the device's button XTest presses
    bool ring;
};

void swapFirstAndFourth(Display* dpy, pid_t) {
    unsigned char map[32];
    const int n = XGetPointerMapping(dpy, map, 32);
    std::swap(map[0], map[3]);
    while (XSetPointerMapping(dpy, map, n) == MappingBusy) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    XSync(dpy, False);
    std::this_thread::sleep_for(milliseconds(100));  // MappingNotify reaches wispel
}

void restoreMapping(Display* dpy) {
    unsigned char map[32];
    const int n = XGetPointerMapping(dpy, map, 32);
    for (int i = 0; i < n; ++i) {
        map[i] = static_cast<unsigned char>(i + 1);
    }
    XSetPointerMapping(dpy, map, n);
    XSync(dpy, False);
}

std::vector<ClickCase> clickCases() {
    const std::vector<std::string> clicks{"--clicks"};
    return {
        {"left", clicks, nullptr, 1, true},
        {"middle", clicks, nullptr, 2, true},
        {"right, sampling inline", {"--clicks", "--mouse-share-thread"}, nullptr, 3, true},
        {"wheel", clicks, nullptr, 4, false},
        {"wheel sideways", clicks, nullptr, 6, false},
        {"a device button mapped to the wheel", clicks, swapFirstAndFourth, 1, false},
        {"a device wheel mapped to the left button", clicks, swapFirstAndFourth, 4, true},
        {"without --clicks", {}, nullptr, 1, false},
        {"paused", clicks,
         [](Display*, pid_t pid) {
             kill(pid, SIGUSR1);
             std::this_thread::sleep_for(milliseconds(200));
         },
         1, false},
        {"hidden cursor", clicks,
         [](Display* dpy, pid_t) {
             xtest::mapInvisibleCursorWindow(dpy);
             std::this_thread::sleep_for(milliseconds(200));
         },
         1, false},
    };
}

// A press draws a ring centred on the press, outside the pointer's clear disc and within the
// click radius, and nothing once its time is over; the click itself reaches the window below.
TEST_F(ClicksTest, APressRingsWhereItShouldAndOnlyThere) {
    for (const ClickCase& c : clickCases()) {
        SCOPED_TRACE(c.name);
        start(c.options);
        const Window below =
            XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 300, 200, 200, 200, 0, 0, 0xFFFFFF);
        XSelectInput(dpy, below, ButtonPressMask);
        XMapWindow(dpy, below);
        XSync(dpy, False);
        if (c.before) {
            c.before(dpy, run->pid());
        }
        click(dpy, c.button);
        const RingLook look = bestLookOver(dpy, 400, 300, 60, milliseconds(350));
        if (c.ring) {
            EXPECT_GT(look.pixels, 40);
            EXPECT_GE(look.nearest, 15.0) << "inside the pointer's clear disc";
            EXPECT_LE(look.farthest, 30.0 + 3.0) << "beyond the click radius";
            EXPECT_TRUE(xtest::waitUntil([&] { return lookAround(dpy, 400, 300, 60).pixels == 0; },
                                         milliseconds(600)))
                << "the ring outlived its time";
        } else {
            EXPECT_EQ(look.pixels, 0);
        }
        if (c.button <= 3 && std::string(c.name) != "hidden cursor") {
            XEvent ev;
            EXPECT_TRUE(xtest::waitForEvent(dpy, below, ButtonPress, &ev, milliseconds(1000)))
                << "the click did not reach the window below";
        }
        EXPECT_TRUE(run->running());
        run.reset();
        XDestroyWindow(dpy, below);
        restoreMapping(dpy);
    }
}

// The ring grows: early it lies nearer the pointer than late.
TEST_F(ClicksTest, ThePressRingGrowsOutward) {
    start({"--clicks", "--click-radius", "60"});
    click(dpy, 1);
    const auto pressed = Clock::now();
    std::this_thread::sleep_until(pressed + milliseconds(40));
    const RingLook early = lookAround(dpy, 400, 300, 80);
    std::this_thread::sleep_until(pressed + milliseconds(250));
    const RingLook late = lookAround(dpy, 400, 300, 80);
    ASSERT_GT(early.pixels, 0);
    ASSERT_GT(late.pixels, 0);
    EXPECT_LT(early.farthest + 5.0, late.farthest);
    EXPECT_GT(late.farthest, 50.0);
}

// Held past its press ring, a button keeps a solid ring of the click radius around the pointer,
// which follows a drag; let go, it fades.
TEST_F(ClicksTest, AHeldButtonsRingFollowsTheDrag) {
    start({"--clicks"});
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(milliseconds(500));
    for (int x = 400; x <= 700; x += 10) {
        ASSERT_TRUE(xtest::movePointer(dpy, x, 300));
        std::this_thread::sleep_for(milliseconds(8));
    }
    std::this_thread::sleep_for(milliseconds(400));  // the trail is gone, the ring stays
    const RingLook there = lookAround(dpy, 700, 300, 60);
    EXPECT_GT(there.pixels, 40);
    EXPECT_GE(there.nearest, 26.0);
    EXPECT_LE(there.farthest, 33.0);
    EXPECT_TRUE(xtest::ringUnbroken(dpy, kRed, 700, 300, 30));
    EXPECT_EQ(lookAround(dpy, 400, 300, 60).pixels, 0) << "the ring stayed where the press was";
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(
        xtest::waitUntil([&] { return xtest::wispelShowsNothing(dpy); }, milliseconds(600)));
}

// A still held button, once its press ring has grown, changes nothing on the screen: no frame
// is drawn (each would set a shape anew or move the ring's window) until the pointer moves or
// it is let go.
TEST_F(ClicksTest, AStillHeldButtonMakesNoFrames) {
    start({"--clicks"});
    int shapeEvent = 0, shapeError = 0;
    ASSERT_TRUE(XShapeQueryExtension(dpy, &shapeEvent, &shapeError));
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(milliseconds(600));  // the press ring's 400 ms, then the held one
    ASSERT_GT(lookAround(dpy, 400, 300, 60).pixels, 40) << "no held ring";
    const Window follower = xtest::findFollower(dpy);
    ASSERT_NE(follower, 0u);
    for (const Window w : {overlay, follower}) {
        XShapeSelectInput(dpy, w, ShapeNotifyMask);
        XSelectInput(dpy, w, StructureNotifyMask);
    }
    XSync(dpy, False);
    std::this_thread::sleep_for(milliseconds(500));
    XSync(dpy, False);
    int frames = 0;
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        frames += ev.type == shapeEvent + ShapeNotify || ev.type == ConfigureNotify;
    }
    EXPECT_EQ(frames, 0) << "a still hold drew frames";
    EXPECT_GT(lookAround(dpy, 400, 300, 60).pixels, 40) << "the held ring went";
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(
        xtest::waitUntil([&] { return xtest::wispelShowsNothing(dpy); }, milliseconds(600)));
}

// A shake along x draws the large ring around the pointer, which shrinks onto it and is gone
// within a second.
TEST_F(ClicksTest, AShakeShowsTheLargeRing) {
    start({"--shake-to-find"});
    const auto begin = Clock::now();
    int step = 0;
    for (int leg = 0; leg < 6; ++leg) {
        const int from = leg % 2 == 0 ? 300 : 500;
        const int to = leg % 2 == 0 ? 500 : 300;
        for (int i = 1; i <= 8; ++i) {
            XTestFakeMotionEvent(dpy, 0, from + (to - from) * i / 8, 300, CurrentTime);
            XFlush(dpy);
            std::this_thread::sleep_until(begin + milliseconds(8 * ++step));
        }
    }
    XSync(dpy, False);
    // 8 x the click radius of 30 around the pointer, shrinking.
    const RingLook first = bestLookOver(dpy, 300, 300, 260, milliseconds(60));
    EXPECT_GT(first.farthest, 150.0) << "no large ring";
    std::this_thread::sleep_for(milliseconds(200));
    const RingLook later = lookAround(dpy, 300, 300, 260);
    EXPECT_LT(later.farthest, first.farthest) << "the ring does not shrink";
    EXPECT_TRUE(xtest::waitUntil([&] { return xtest::overlayShowsNothing(dpy, overlay); },
                                 milliseconds(1000)));
}

}  // namespace
