// The overlay on a real desktop: the wispel binary on a private Xvfb run by openbox and
// composited by picom (shadows and fading on), checked on the composited screen a user sees.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/desktop.h"
#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

constexpr unsigned long kRed = 0xFF0000;

// Whether the overlay shows a trail (under a compositing manager it stays mapped, and its
// pixels are transparent at rest).
bool showsTrail(Display* dpy, Window w) {
    return !xtest::overlayShowsNothing(dpy, w);
}

// What the screen shows. Under picom the root holds the picture it composited.
struct Image {
    int w = 0, h = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
    bool operator==(const Image&) const = default;
};

Image captureScreen(Display* dpy) {
    Image s;
    s.w = DisplayWidth(dpy, 0);
    s.h = DisplayHeight(dpy, 0);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(s.w),
                            static_cast<unsigned>(s.h), AllPlanes, ZPixmap);
    s.pixels.resize(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            s.pixels[static_cast<size_t>(y) * s.w + x] = XGetPixel(img, x, y);
        }
    }
    XDestroyImage(img);
    return s;
}

// The screen once the compositor has stopped changing it (a window's fade-in takes picom
// about a third of a second): two captures a few of its 10 ms fade steps apart agree.
Image settledScreen(Display* dpy) {
    Image last = captureScreen(dpy);
    xtest::waitUntil([&] {
        std::this_thread::sleep_for(milliseconds(50));
        Image now = captureScreen(dpy);
        const bool same = now == last;
        last = std::move(now);
        return same;
    });
    return last;
}

struct Box {
    int x0, y0, x1, y1;  // inclusive
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// What changed from `before` to `now`, away from the cursor (drawn by the server, not by the
// program): pixels that became the trail's colour inside `trail`, and everything else.
struct Change {
    int trail = 0;
    int other = 0;
    std::string firstOther;
};

Change compare(const Image& before, const Image& now, const Box& trail, const Box& cursor) {
    Change c;
    for (int y = 0; y < now.h; ++y) {
        for (int x = 0; x < now.w; ++x) {
            const unsigned long p = now.at(x, y);
            if (p == before.at(x, y) || cursor.holds(x, y)) {
                continue;
            }
            if (p == kRed && trail.holds(x, y)) {
                ++c.trail;
                continue;
            }
            if (c.other++ == 0) {
                std::ostringstream s;
                s << std::hex << "0x" << before.at(x, y) << " became 0x" << p << std::dec << " at "
                  << x << "," << y;
                c.firstOther = s.str();
            }
        }
    }
    return c;
}

Box around(int x, int y, int r) {
    return Box{x - r, y - r, x + r, y + r};
}

// Whether top-level `a` is stacked above top-level `b` among the root's children.
bool stackedAbove(Display* dpy, Window a, Window b) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    int ia = -1, ib = -1;
    for (unsigned i = 0; i < n; ++i) {
        ia = children[i] == a ? static_cast<int>(i) : ia;
        ib = children[i] == b ? static_cast<int>(i) : ib;
    }
    XFree(children);
    return ia > ib && ib >= 0;
}

class DesktopProgramTest : public DesktopTest {
   protected:
    std::unique_ptr<xtest::Background> start(std::vector<std::string> extra) {
        // The dithered overlay, whose pixels are exactly the colour: the blended one under a
        // compositing manager has tests of its own.
        std::vector<std::string> argv{xtest::wispelBinary(), "--no-alpha", "--color", "0xFF0000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        return run;
    }
    // Moves the pointer along y = `y` from x0 to x1 in steps of `step`, calling `each` (when
    // given) after every `every` steps with the pointer's position.
    bool moveAlong(int x0, int x1, int y, int step, int every = 0,
                   const std::function<void(int, int)>& each = nullptr) {
        const int dir = x1 >= x0 ? 1 : -1;
        int n = 0;
        for (int x = x0; dir * (x1 - x) > 0; x += dir * step) {
            if (!xtest::movePointer(dpy, x, y)) {
                return false;
            }
            if (each && ++n % every == 0) {
                each(x, y);
            }
        }
        return xtest::movePointer(dpy, x1, y);
    }
    Window overlay = 0;
};

// A trail over a managed window and the bare desktop, from its first frame to its end once the
// pointer stops: every pixel that changes on the composited screen is the --color trail along
// the path (no shadow of the screen-sized window, no fade in or out blending it), and once the
// trail is gone the screen is as before. Captured while the pointer moves, so each capture
// shows a frame picom composited a little after the shape changed.
TEST_F(DesktopProgramTest, CompositedScreenChangesOnlyByTheTrail) {
    ASSERT_NE(xtest::mapManagedWindow(dpy, 200, 200, 700, 400, 0xFFFFFF), 0u);
    ASSERT_TRUE(xtest::movePointer(dpy, 100, 400));
    const Image before = settledScreen(dpy);
    auto run = start({"--mouse-hcount", "300"});
    ASSERT_NE(overlay, 0u);
    // Under a compositing manager the overlay is mapped as it is made, its shape still empty,
    // and picom fades that in over about a third of a second (36 steps of 10 ms), unseen. A
    // stroke made in that time would show faded; this one starts after it.
    std::this_thread::sleep_for(milliseconds(500));

    // The trail is at most --trail-thickness (8) across the path; 2 more for rounding.
    const Box trail{90, 390, 1310, 410};
    Change worst;
    int mostTrail = 0;
    auto check = [&](int x, int y) {
        const Change c = compare(before, captureScreen(dpy), trail, around(x, y, 20));
        mostTrail = std::max(mostTrail, c.trail);
        if (c.other > worst.other) {
            worst = c;
        }
    };
    ASSERT_TRUE(moveAlong(100, 1300, 400, 6, 20, check));
    // After the motion the trail shrinks away, the overlay hides and the compositor paints the
    // last frames; every capture until the screen is back must hold to the same rule.
    const bool restored = xtest::waitUntil([&] {
        const Image now = captureScreen(dpy);
        const Change c = compare(before, now, trail, around(1300, 400, 20));
        if (c.other > worst.other) {
            worst = c;
        }
        return c.trail == 0 && c.other == 0 && !showsTrail(dpy, overlay);
    });
    EXPECT_GT(mostTrail, 100) << "the trail never showed in its colour";
    EXPECT_EQ(worst.other, 0) << "pixels changed beyond the trail or not to its colour, first: "
                              << worst.firstOther;
    EXPECT_TRUE(restored) << "the screen did not return to what it was";
    EXPECT_TRUE(run->running());
}

// A click on a visible trail pixel over a managed window reaches that window.
TEST_F(DesktopProgramTest, ClicksReachAManagedWindowUnderTheTrail) {
    const Window under = xtest::mapManagedWindow(dpy, 200, 200, 900, 400, 0xFFFFFF);
    ASSERT_NE(under, 0u);
    XSelectInput(dpy, under, ButtonPressMask);
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 400));
    auto run = start({"--mouse-hcount", "5000", "--mouse-empty-area", "0", "--trail-thickness",
                      "30", "--no-dither"});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(300, 800, 400, 10));
    ASSERT_TRUE(xtest::movePointer(dpy, 760, 400));  // back onto the drawn trail
    ASSERT_TRUE(xtest::waitUntil([&] {
        const Image s = captureScreen(dpy);
        return s.at(760, 400) == kRed && s.at(740, 400) == kRed;
    })) << "no visible trail under the pointer";
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XEvent ev;
    ASSERT_TRUE(xtest::waitForEvent(dpy, under, ButtonPress, &ev));
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, DefaultRootWindow(dpy), under, 760, 400, &x, &y, &child);
    EXPECT_EQ(ev.xbutton.x, x);
    EXPECT_EQ(ev.xbutton.y, y);
    EXPECT_TRUE(run->running());
}

// What the window manager is asked to do with the lower of two managed windows, and how the
// test knows it has done it.
struct WmAction {
    const char* name;
    std::function<void(Display*, Window)> ask;
    std::function<bool(Display*, Window lower, Window upper)> done;
};

bool raisedAbove(Display* dpy, Window lower, Window upper) {
    return stackedAbove(dpy, xtest::topLevelOf(dpy, lower), xtest::topLevelOf(dpy, upper));
}

Window activeWindow(Display* dpy) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False),
                       0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
    Window active = 0;
    if (data != nullptr) {
        active = n == 1 ? *reinterpret_cast<Window*>(data) : 0;
        XFree(data);
    }
    return active;
}

const WmAction kWmActions[] = {
    {"Raise", [](Display* dpy, Window w) { XRaiseWindow(dpy, w); }, raisedAbove},
    {"Activate",
     [](Display* dpy, Window w) {
         xtest::sendWmMessage(dpy, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
     },
     [](Display* dpy, Window lower, Window upper) {
         return activeWindow(dpy) == lower && raisedAbove(dpy, lower, upper);
     }},
    {"Fullscreen",
     [](Display* dpy, Window w) {
         const long fullscreen =
             static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False));
         xtest::sendWmMessage(dpy, w, "_NET_WM_STATE", 1, fullscreen, 0, 2);
     },
     [](Display* dpy, Window lower, Window upper) {
         XWindowAttributes wa{};
         XGetWindowAttributes(dpy, lower, &wa);
         return xtest::hasAtom(dpy, lower, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN") &&
                wa.width == DisplayWidth(dpy, 0) && wa.height == DisplayHeight(dpy, 0) &&
                raisedAbove(dpy, lower, upper);
     }},
};

void PrintTo(const WmAction& action, std::ostream* out) {
    *out << action.name;
}

class DesktopStackingTest : public DesktopProgramTest,
                            public ::testing::WithParamInterface<WmAction> {};

// While the trail shows, the window manager brings a managed window to the top: the overlay
// stays above it, and above everything. openbox restacks its frames under a window of its own
// made when it starts, so with it this holds even without the program's own raising (the
// bare-server tests cover that); here it is the window manager that must leave the overlay be.
TEST_P(DesktopStackingTest, OverlayStaysAboveWhatTheWindowManagerBringsUp) {
    const WmAction& action = GetParam();
    Window lower = xtest::mapManagedWindow(dpy, 100, 100, 600, 400, 0xFFFFFF);
    Window upper = xtest::mapManagedWindow(dpy, 300, 200, 600, 400, 0x0000FF);
    ASSERT_NE(lower, 0u);
    ASSERT_NE(upper, 0u);
    // openbox may keep a new window from taking the focus, and stack it under the focused one.
    if (raisedAbove(dpy, lower, upper)) {
        std::swap(lower, upper);
    }
    ASSERT_TRUE(xtest::movePointer(dpy, 200, 700));
    auto run = start({"--mouse-hcount", "5000"});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(200, 800, 700, 20));
    ASSERT_TRUE(xtest::waitUntil([&] {
        return showsTrail(dpy, overlay) && xtest::topViewable(dpy) == overlay;
    })) << "the trail does not show on top";

    action.ask(dpy, lower);
    ASSERT_TRUE(xtest::waitUntil([&] { return action.done(dpy, lower, upper); }))
        << "the window manager did not do it";
    EXPECT_TRUE(
        xtest::waitUntil([&] { return xtest::topViewable(dpy) == overlay; }, milliseconds(1000)))
        << "the window brought up stays above the overlay";
    EXPECT_TRUE(showsTrail(dpy, overlay)) << "the trail is gone; the check proves nothing";
    EXPECT_TRUE(run->running());
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopStackingTest, ::testing::ValuesIn(kWmActions),
                         [](const ::testing::TestParamInfo<WmAction>& i) {
                             return std::string(i.param.name);
                         });

// Another client destroys the overlay: the next motion brings a new one that draws, and the
// program goes on.
TEST_F(DesktopProgramTest, OverlayDestroyedByAnotherClientComesBack) {
    ASSERT_TRUE(xtest::movePointer(dpy, 200, 700));
    auto run = start({"--mouse-hcount", "5000"});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(200, 600, 700, 20));
    ASSERT_TRUE(xtest::waitUntil([&] { return showsTrail(dpy, overlay); }));
    XDestroyWindow(dpy, overlay);
    XSync(dpy, False);

    ASSERT_TRUE(moveAlong(600, 1000, 500, 20));
    Window again = 0;
    EXPECT_TRUE(xtest::waitUntil([&] {
        again = xtest::findOverlay(dpy);
        return again != 0 && again != overlay && showsTrail(dpy, again);
    })) << "no new overlay shows";
    // The trail fades within a fraction of a second, and picom fades the new window in over a
    // third of one: each look comes right after a fresh stroke, so a slow capture on a busy
    // machine still finds the trail.
    bool back = true;
    EXPECT_TRUE(xtest::waitUntil([&] {
        back = !back;
        if (!moveAlong(back ? 1000 : 600, back ? 600 : 1000, 500, 40)) {
            return false;
        }
        const Image s = captureScreen(dpy);
        int red = 0;
        for (int x = 600; x < 1000; ++x) {
            for (int y = 490; y <= 510; ++y) {
                red += s.at(x, y) == kRed;
            }
        }
        return red > 100;
    })) << "the new overlay does not draw the trail";
    EXPECT_TRUE(run->running()) << run->err();
}

}  // namespace
