// The overlay as a user meets it: the real wispel binary on a private Xvfb, the pointer
// driven with XTest, and the server's own view of the window, its shape and the screen.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

constexpr unsigned long kRed = 0xFF0000;

bool isMapped(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state != IsUnmapped;
}

Window topChild(Display* dpy) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    const Window top = n > 0 ? children[n - 1] : 0;
    XFree(children);
    return top;
}

// Moves the pointer in steps of `step` pixels along a horizontal line.
bool moveAlong(Display* dpy, int x0, int x1, int y, int step) {
    const int dir = x1 >= x0 ? 1 : -1;
    for (int x = x0; dir * (x1 - x) > 0; x += dir * step) {
        if (!xtest::movePointer(dpy, x, y)) {
            return false;
        }
    }
    return xtest::movePointer(dpy, x1, y);
}

// What the server shows and what the overlay's bounding shape is, taken under a server grab
// so that no frame lands between the two.
struct Screen {
    int w = 0, h = 0;
    std::vector<unsigned long> pixels;
    std::vector<uint8_t> shape;
    unsigned long at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
};

Screen capture(Display* dpy, Window overlay) {
    Screen s;
    s.w = DisplayWidth(dpy, 0);
    s.h = DisplayHeight(dpy, 0);
    XGrabServer(dpy);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(s.w),
                            static_cast<unsigned>(s.h), AllPlanes, ZPixmap);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, overlay, ShapeBounding, &count, &ordering);
    const bool mapped = isMapped(dpy, overlay);
    XUngrabServer(dpy);
    XSync(dpy, False);
    s.pixels.resize(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            s.pixels[static_cast<size_t>(y) * s.w + x] = XGetPixel(img, x, y);
        }
    }
    XDestroyImage(img);
    s.shape.assign(s.pixels.size(), 0);
    for (int i = 0; mapped && i < count; ++i) {
        for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y) {
            for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) {
                s.shape[static_cast<size_t>(y) * s.w + x] = 1;
            }
        }
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    return s;
}

// Runs wispel with `extra` options and the sampling mode of the test's parameter.
class OverlayProgramTest : public XServerTest, public ::testing::WithParamInterface<bool> {
   protected:
    std::unique_ptr<xtest::Background> start(std::vector<std::string> extra) {
        std::vector<std::string> argv{xtest::wispelBinary(), "--color", "0xFF0000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (GetParam()) {
            argv.push_back("--mouse-share-thread");
        }
        auto run = std::make_unique<xtest::Background>(argv, server->name());
        overlay = xtest::waitForOverlay(dpy);
        return run;
    }
    Window overlay = 0;
};

// A trail along the path in the --color pixel, exactly where the shape is, nothing near the
// pointer; a long history keeps it on screen after the pointer stops.
TEST_P(OverlayProgramTest, TrailShowsAlongThePathAndNotAtThePointer) {
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    auto run = start({"--mouse-hcount", "5000", "--mouse-empty-area", "15"});
    ASSERT_NE(overlay, 0u);
    EXPECT_FALSE(isMapped(dpy, overlay)) << "mapped before anything was drawn";
    ASSERT_TRUE(moveAlong(dpy, 300, 800, 300, 10));
    ASSERT_TRUE(xtest::waitUntil([&] { return isMapped(dpy, overlay); }));

    // The last samples reach the history within a few frames; wait for a frame whose trail
    // reaches the cleared disc around the final position.
    Screen s;
    const bool settled = xtest::waitUntil([&] {
        s = capture(dpy, overlay);
        bool reaches = false;
        for (int x = 770; x < 786; ++x) {
            reaches = reaches || s.at(x, 300) == kRed;
        }
        if (!reaches) {
            return false;
        }
        for (int y = 285; y <= 315; ++y) {
            for (int x = 785; x <= 815; ++x) {
                if (std::hypot(x - 800, y - 300) <= 13.0 && s.at(x, y) == kRed) {
                    return false;
                }
            }
        }
        return true;
    });
    EXPECT_TRUE(settled) << "the --color pixel within --mouse-empty-area of the pointer";

    // Dithering leaves single columns empty; every group of four (the threshold matrix's
    // period) along the path must show the trail.
    int red = 0, tailHit = 0;
    std::vector<bool> groupHit(s.w / 4, false);
    for (int x = 0; x < s.w; ++x) {
        for (int y = 0; y < s.h; ++y) {
            const bool isRed = s.at(x, y) == kRed;
            red += isRed;
            ASSERT_EQ(isRed, s.shape[static_cast<size_t>(y) * s.w + x] == 1)
                << "screen and shape differ at " << x << "," << y;
            if (isRed) {
                ASSERT_TRUE(x >= 285 && x <= 815 && y >= 285 && y <= 315)
                    << "trail pixel away from the path at " << x << "," << y;
                groupHit[x / 4] = true;
                tailHit += x < 400;
            }
        }
    }
    int groupsHit = 0;
    for (int g = 400 / 4; g < 768 / 4; ++g) {
        groupsHit += groupHit[g];
    }
    EXPECT_GT(red, 150);
    EXPECT_GE(groupsHit, 90) << "gaps along the path";
    EXPECT_GT(tailHit, 10) << "the trail does not reach back to the start of the path";
    EXPECT_TRUE(run->running());
    EXPECT_EQ(run->err(), "");
}

TEST_P(OverlayProgramTest, UnmapsOnceThePointerRests) {
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    auto run = start({});
    ASSERT_TRUE(moveAlong(dpy, 300, 700, 300, 20));
    // The default history (60 samples) empties of movement in about a tenth of a second. A
    // frame of the stroke may hide the overlay for a moment (nothing of it left visible), so
    // the rest is an overlay that stays unmapped over two looks 200 ms apart.
    EXPECT_TRUE(xtest::waitUntil([&] {
        if (isMapped(dpy, overlay)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return !isMapped(dpy, overlay);
    }));
    const Screen s = capture(dpy, overlay);
    int red = 0;
    for (unsigned long p : s.pixels) {
        red += p == kRed;
    }
    EXPECT_EQ(red, 0);
    // It comes back with the next movement.
    ASSERT_TRUE(moveAlong(dpy, 700, 900, 300, 20));
    EXPECT_TRUE(xtest::waitUntil([&] { return isMapped(dpy, overlay); }));
}

// An application hid the cursor: the movement is not drawn.
TEST_P(OverlayProgramTest, HiddenCursorDrawsNothing) {
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    // Hidden before the program starts: the history counts the cursor as hidden until its
    // first check, and that check finds it hidden, so no frame may ever show a trail.
    xtest::mapInvisibleCursorWindow(dpy);
    auto run = start({});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(dpy, 300, 600, 300, 10));
    ASSERT_TRUE(moveAlong(dpy, 600, 900, 500, 20));
    EXPECT_FALSE(xtest::waitUntil([&] { return isMapped(dpy, overlay); }, milliseconds(300)));
}

INSTANTIATE_TEST_SUITE_P(Sampling, OverlayProgramTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

using OverlayDesktopTest = XServerTest;

// Clicks on a visible trail pixel reach the window underneath.
TEST_F(OverlayDesktopTest, ClicksPassThroughTheTrail) {
    const Window under =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, 0, 0);
    XSelectInput(dpy, under, ButtonPressMask);
    XMapWindow(dpy, under);
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    xtest::Background run({xtest::wispelBinary(), "--color", "0xFF0000", "--mouse-hcount", "5000",
                           "--mouse-empty-area", "0", "--trail-thickness", "30", "--no-dither"},
                          server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(dpy, 300, 800, 300, 10));
    ASSERT_TRUE(xtest::movePointer(dpy, 760, 300));  // back onto the drawn trail
    ASSERT_TRUE(xtest::waitUntil([&] {
        const Screen s = capture(dpy, overlay);
        return s.at(760, 300) == kRed && s.shape[300 * 1920 + 760] == 1;
    })) << "no visible trail under the pointer";
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XEvent ev;
    ASSERT_TRUE(xtest::waitForEvent(dpy, under, ButtonPress, &ev));
    EXPECT_EQ(ev.xbutton.x, 760);
    EXPECT_EQ(ev.xbutton.y, 300);
}

// A top-level window mapped later ends up below the overlay.
TEST_F(OverlayDesktopTest, StaysAboveNewWindows) {
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    xtest::Background run({xtest::wispelBinary(), "--mouse-hcount", "5000"}, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(dpy, 300, 600, 300, 20));
    ASSERT_TRUE(xtest::waitUntil([&] { return isMapped(dpy, overlay); }));
    for (int i = 0; i < 3; ++i) {
        const Window w =
            XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10 * i, 10, 200, 200, 0, 0, 0xFFFFFF);
        XMapRaised(dpy, w);
        XSync(dpy, False);
        EXPECT_TRUE(xtest::waitUntil([&] { return topChild(dpy) == overlay; }, milliseconds(1000)))
            << "window " << i << " stayed above the overlay";
    }
}

// Window-manager and compositor rules name the overlay by class and name, and tools find its
// owner by pid and machine.
TEST_F(OverlayDesktopTest, NamesItselfAndItsOwner) {
    xtest::Background run({xtest::wispelBinary()}, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The finder's property may arrive before the others.
    ASSERT_TRUE(xtest::waitUntil([&] {
        if (data != nullptr) {
            XFree(data);
            data = nullptr;
        }
        return XGetWindowProperty(dpy, overlay, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                  &count, &after, &data) == Success &&
               type == XA_CARDINAL;
    })) << "no _NET_WM_PID";
    ASSERT_EQ(format, 32);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(*reinterpret_cast<long*>(data), run.pid());
    XFree(data);

    XClassHint hint{};
    ASSERT_NE(XGetClassHint(dpy, overlay, &hint), 0) << "no WM_CLASS";
    EXPECT_STREQ(hint.res_name, "wispel");
    EXPECT_STREQ(hint.res_class, "Wispel");
    XFree(hint.res_name);
    XFree(hint.res_class);

    char* name = nullptr;
    ASSERT_NE(XFetchName(dpy, overlay, &name), 0) << "no WM_NAME";
    EXPECT_STREQ(name, "wispel");
    XFree(name);

    XTextProperty machine{};
    ASSERT_NE(XGetWMClientMachine(dpy, overlay, &machine), 0) << "no WM_CLIENT_MACHINE";
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(machine.encoding, XA_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(machine.value), machine.nitems), host);
    XFree(machine.value);
}

// The overlay covers screen 0 only: a pointer on screen 1 draws nothing.
using OverlayTwoScreenTest = TwoScreenXServerTest;

TEST_F(OverlayTwoScreenTest, PointerOnAnotherScreenDrawsNothing) {
    ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, 100, 100));
    xtest::Background run({xtest::wispelBinary()}, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    for (int x = 120; x <= 900; x += 30) {
        ASSERT_TRUE(xtest::warpPointerToScreen(dpy, 1, x, 300));
    }
    EXPECT_FALSE(xtest::waitUntil([&] { return isMapped(dpy, overlay); }, milliseconds(300)));
    EXPECT_TRUE(run.running());
}

}  // namespace
