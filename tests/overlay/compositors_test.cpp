// The program under each compositing manager users run, and under window managers that
// composite nothing: the real binary with --color 0xFF0000 over a large white window, the
// pointer driven with XTest (single motions, as a mouse gives them), and the screen read back
// from the root, which on Xvfb holds the picture the manager composited. One test per behaviour,
// run for every manager of the table.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/compositors.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;
using xtest::ManagerEntry;

constexpr unsigned long kWhite = 0xFFFFFF;
constexpr unsigned long kBlue = 0x0000FF;

// Requests about the overlay can meet it destroyed and made anew by the program; the test
// reads again.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

void rest(int ms) {
    std::this_thread::sleep_for(milliseconds(ms));
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Red over white at some level: full red, green and blue equal below it, within the 2 that a
// GL manager's blend may round away. White is not. Shown unblended, the overlay's premultiplied
// red is dark: red falls with the level.
bool redOverWhite(unsigned long p) {
    const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 0xFF),
              b = static_cast<int>(p & 0xFF);
    return r >= 0xFD && std::abs(g - b) <= 2 && std::min(g, b) < 0xFF;
}

// What a part of the screen shows: white, the trail (red over white, blended or exact), and
// anything else (an unblended pixel, a stale one, or what a manager drew).
struct Look {
    int white = 0, trail = 0, foreign = 0, blue = 0;
    int black = 0;  // of the foreign pixels
    std::string firstForeign;
};

Look look(Display* dpy, const Rect& r) {
    Look l;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            if (p == kWhite) {
                ++l.white;
            } else if (p == kBlue) {
                ++l.blue;
            } else if (redOverWhite(p)) {
                ++l.trail;
            } else if (l.black += p == 0 ? 1 : 0; l.foreign++ == 0) {
                std::ostringstream s;
                s << std::hex << "0x" << p << std::dec << " at " << r.x + x << "," << r.y + y;
                l.firstForeign = s.str();
            }
        }
    }
    XDestroyImage(img);
    return l;
}

Rect visibleRect(Display* dpy, Window w) {
    XWindowAttributes wa{};
    XGetWindowAttributes(dpy, w, &wa);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    const int x1 = std::min(x + wa.width, DisplayWidth(dpy, 0));
    const int y1 = std::min(y + wa.height, DisplayHeight(dpy, 0));
    x = std::max(x, 0);
    y = std::max(y, 0);
    return Rect{x, y, x1 - x, y1 - y};
}

bool isFullscreen(Display* dpy, Window w) {
    const Rect r = visibleRect(dpy, w);
    return r.x == 0 && r.y == 0 && r.w == DisplayWidth(dpy, 0) && r.h == DisplayHeight(dpy, 0);
}

int windowDepth(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) ? wa.depth : 0;
}

class ManagerTest : public XServerTest, public ::testing::WithParamInterface<ManagerEntry> {
   protected:
    void SetUp() override {
        startDesktop();
        ASSERT_FALSE(HasFatalFailure());
        startWispel();
        ASSERT_FALSE(HasFatalFailure());
        rest(1200);
    }
    // The private server, the manager and the window below, the pointer resting over it.
    void startDesktop() {
        XServerTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        XSetErrorHandler(ignoreErrors);
        const ManagerEntry& entry = GetParam();
        desktop = xtest::Desktop::start(dpy, server->name(), entry);
        ASSERT_NE(desktop, nullptr);
        std::printf("[ desktop  ] %s ready in %lld ms\n", entry.name.c_str(),
                    static_cast<long long>(desktop->startTime().count()));
        // The server's cursor is not the program's: hidden, the screen reads hold only windows.
        XFixesHideCursor(dpy, DefaultRootWindow(dpy));
        ASSERT_TRUE(mapBelow(entry.fullscreen));
        ASSERT_TRUE(xtest::movePointer(dpy, area.x + 50, row()));
    }
    // The program, started with the pointer at rest; under a manager, once it has taken the
    // ARGB overlay, which it does at rest.
    void startWispel() {
        std::vector<std::string> argv{xtest::wispelBinary(), "--color", "0xFF0000"};
        const std::vector<std::string> more = options();
        argv.insert(argv.end(), more.begin(), more.end());
        wispel = std::make_unique<xtest::Background>(argv, server->name());
        ASSERT_NE(xtest::waitForOverlay(dpy), 0u);
        if (GetParam().composites) {
            ASSERT_TRUE(awaitArgbOverlay()) << "the overlay never became the ARGB window at rest";
        }
    }
    void TearDown() override {
        if (wispel != nullptr) {
            EXPECT_TRUE(wispel->running()) << wispel->err();
        }
        wispel.reset();
        desktop.reset();
        XServerTest::TearDown();
    }

    // A large white window under everything (fullscreen when `fullscreen`), taken on by the
    // window manager and shown white on the screen: past any fade-in, so the area is all white.
    bool mapBelow(bool fullscreen) {
        const Window root = DefaultRootWindow(dpy);
        below = XCreateSimpleWindow(dpy, root, 160, 90, 1600, 900, 0, 0, kWhite);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = 160;
        hints.y = 90;
        hints.width = 1600;
        hints.height = 900;
        XSetWMNormalHints(dpy, below, &hints);
        if (fullscreen) {
            const Atom state = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
            XChangeProperty(dpy, below, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&state), 1);
        }
        XSelectInput(dpy, below, ButtonPressMask);
        XMapWindow(dpy, below);
        XSync(dpy, False);
        const bool up = xtest::waitUntil(
            [&] {
                XWindowAttributes wa{};
                return xtest::managed(dpy, below) && XGetWindowAttributes(dpy, below, &wa) &&
                       wa.map_state == IsViewable && (!fullscreen || isFullscreen(dpy, below));
            },
            milliseconds(10000));
        EXPECT_TRUE(up) << "the window below was not mapped" << (fullscreen ? " fullscreen" : "");
        // kwin shows it at the origin before it moves it where asked: its place is read until the
        // screen shows it there, white. The window is painted white again every 250 ms while it
        // does not show so: Debian 13's picom 12.5 (xrender, openbox beside it), with no wispel
        // running, now and then shows the new frame for a moment and then nothing of it, title bar
        // included, for 10 s and more (18 of 60 set-ups outside the tests), while the frame's own
        // pixmap holds the title bar and the white; the next paint of the window shows it at once.
        // That is picom's, not the program's.
        auto repaint = std::chrono::steady_clock::now() + milliseconds(250);
        const bool white = xtest::waitUntil(
            [&] {
                area = visibleRect(dpy, below);
                if (area.w > 0 && area.h > 0 && look(dpy, area).white == area.w * area.h) {
                    return true;
                }
                if (std::chrono::steady_clock::now() >= repaint) {
                    XClearWindow(dpy, below);
                    XFlush(dpy);
                    repaint += milliseconds(250);
                }
                return false;
            },
            milliseconds(10000));
        EXPECT_GE(area.w, 1000);
        EXPECT_GE(area.h, 600);
        EXPECT_TRUE(white) << "the window below does not show white: "
                           << look(dpy, area).firstForeign;
        return up && white && area.w >= 1000 && area.h >= 600;
    }

    // The program takes the ARGB window once the manager has settled (at once, or within the
    // 2 s it gives a manager whose windows it does not find redirected), while the pointer
    // rests.
    bool awaitArgbOverlay() {
        return xtest::waitUntil(
            [&] {
                const Window o = xtest::findOverlay(dpy);
                overlay = o != 0 && windowDepth(dpy, o) == 32 ? o : 0;
                return overlay != 0;
            },
            milliseconds(5000));
    }

    // The program's options beyond its colour.
    virtual std::vector<std::string> options() const { return {}; }

    // Nothing left at rest after a stroke and jumps; defined with the tests below.
    void expectNothingLeftAfterJumps(bool halo);

    // The row strokes run along, and the band around it a trail can cover.
    int row() const { return area.y + area.h / 3; }
    Rect band() const { return Rect{area.x, row() - 30, area.w, 61}; }

    // One stroke along row() from x0 to x1: a motion of 10 px every 8 ms, as a mouse reporting
    // at 125 Hz gives them (a GL manager on llvmpipe paints no frame during a stroke driven as
    // fast as the server takes motions); `each` after every motion, within the 8 ms.
    bool stroke(int x0, int x1, const std::function<void()>& each = nullptr) {
        const int dir = x1 > x0 ? 1 : -1;
        auto next = std::chrono::steady_clock::now();
        for (int x = x0; dir * (x1 - x) > 0; x += dir * 10) {
            if (!xtest::movePointer(dpy, x, row())) {
                return false;
            }
            if (each) {
                each();
            }
            next += milliseconds(8);
            std::this_thread::sleep_until(next);
        }
        return xtest::movePointer(dpy, x1, row());
    }

    std::unique_ptr<xtest::Desktop> desktop;
    std::unique_ptr<xtest::Background> wispel;
    Window below = 0;
    Window overlay = 0;
    Rect area;
};

std::string specName(const ::testing::TestParamInfo<ManagerEntry>& i) {
    return i.param.name;
}

std::vector<ManagerEntry> everyManager() {
    std::vector<ManagerEntry> all = xtest::compositingManagers();
    const auto& plain = xtest::plainWindowManagers();
    all.insert(all.end(), plain.begin(), plain.end());
    return all;
}

// While the pointer moves, the trail shows on the screen behind it, all along the stroke: read
// in the 250 px behind the pointer once it is past the middle, away from where it began (marco
// shows only the part of a window inside the first shape it saw).
TEST_P(ManagerTest, TrailShowsMidStroke) {
    int most = 0, x = area.x + 50;
    ASSERT_TRUE(stroke(x, area.x + 1050, [&] {
        if (x > area.x + 550) {
            most = std::max(most, look(dpy, Rect{x - 250, row() - 30, 250, 61}).trail);
        }
        x += 10;
    }));
    EXPECT_GT(most, 150) << "at most " << most << " trail pixels showed behind the pointer";
}

// The whole screen as read at rest before anything was drawn: the window below white, the
// frame, the bare root and whatever a manager draws there.
using Screen = std::vector<unsigned long>;

Screen readScreen(Display* dpy) {
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    Screen s;
    s.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s.push_back(XGetPixel(img, x, y));
        }
    }
    XDestroyImage(img);
    return s;
}

// A pixel the trail was left on: changed, and red stands out in it, whether blended over what
// was there or shown unblended (premultiplied red). What else changes on its own is left out:
// the noise of a manager's repainted background (mutter's differs by 1), a clock, a dialog.
bool stainedPixel(unsigned long now, unsigned long before) {
    const int r = static_cast<int>((now >> 16) & 0xFF), g = static_cast<int>((now >> 8) & 0xFF),
              b = static_cast<int>(now & 0xFF);
    int change = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        change = std::max(change, std::abs(static_cast<int>((now >> shift) & 0xFF) -
                                           static_cast<int>((before >> shift) & 0xFF)));
    }
    return change > 8 && r > std::max(g, b) + 8;
}

// Where the halo rings the resting pointer: the pixels within kHaloReach of it are not stains.
struct HaloAt {
    int x = -1, y = -1;  // x < 0: no halo
};
constexpr int kHaloReach = 34;

bool insideHalo(const HaloAt& h, int x, int y) {
    return h.x >= 0 && (x - h.x) * (x - h.x) + (y - h.y) * (y - h.y) <= kHaloReach * kHaloReach;
}

// The stained pixels of the screen against `before`, but for the halo's; `where` tells the box
// they lie in and the first one, and `haloPixels`, when given, gets the number of stained
// pixels within the halo's reach.
int stainedPixels(Display* dpy, const Screen& before, std::string* where, HaloAt halo = {},
                  int* haloPixels = nullptr) {
    const Screen now = readScreen(dpy);
    const int w = DisplayWidth(dpy, 0);
    int n = 0, x0 = w, y0 = DisplayHeight(dpy, 0), x1 = -1, y1 = -1;
    std::ostringstream first;
    int inHalo = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        if (!stainedPixel(now[i], before[i])) {
            continue;
        }
        const int x = static_cast<int>(i % static_cast<size_t>(w));
        const int y = static_cast<int>(i / static_cast<size_t>(w));
        if (insideHalo(halo, x, y)) {
            ++inHalo;
            continue;
        }
        if (n++ == 0) {
            first << std::hex << "0x" << now[i] << " for 0x" << before[i] << std::dec << " at " << x
                  << "," << y;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    if (n > 0) {
        std::ostringstream s;
        s << " [" << x0 << "," << y0 << " to " << x1 << "," << y1 << ": " << first.str() << "]";
        *where = s.str();
    }
    if (haloPixels != nullptr) {
        *haloPixels = inHalo;
    }
    return n;
}

// The pixels of the ARGB overlay's own pixmap, read through this client, that are not
// transparent, but for the halo's; -1 when there is no ARGB overlay to read.
int opaquePixels(Display* dpy, Window overlay, HaloAt halo) {
    if (overlay == 0) {
        return -1;
    }
    const Pixmap p = XCompositeNameWindowPixmap(dpy, overlay);
    XImage* img = XGetImage(dpy, p, 0, 0, static_cast<unsigned>(DisplayWidth(dpy, 0)),
                            static_cast<unsigned>(DisplayHeight(dpy, 0)), AllPlanes, ZPixmap);
    XFreePixmap(dpy, p);
    if (img == nullptr) {
        return -1;
    }
    int n = 0;
    for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x) {
            n += XGetPixel(img, x, y) != 0 && !insideHalo(halo, x, y) ? 1 : 0;
        }
    }
    XDestroyImage(img);
    return n;
}

// Where single jumps land: over the window below, and, where it leaves the root bare, over
// the bare root beside and below the window manager's frame (a manager may repaint what lies
// over the root unlike what lies over a window). Each segment crosses from one to the other or
// stays over one.
std::vector<std::pair<int, int>> jumpTargets(Display* dpy, Window below, const Rect& area) {
    std::vector<std::pair<int, int>> over{{area.x + 100, area.y + area.h - 100},
                                          {area.x + area.w - 100, area.y + 100},
                                          {area.x + 300, area.y + 200},
                                          {area.x + area.w - 300, area.y + area.h - 200}};
    const Rect frame = visibleRect(dpy, xtest::topLevelOf(dpy, below));
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    const int left = frame.x / 2, right = (frame.x + frame.w + w) / 2;
    const int bottom = (frame.y + frame.h + h) / 2;
    if (frame.x < 40 || w - (frame.x + frame.w) < 40 || h - (frame.y + frame.h) < 40) {
        return over;  // a fullscreen window: no root shows
    }
    return {over[0], {left, area.y + 200},         {right, bottom}, {left, bottom},
            over[1], {right, area.y + area.h / 2}, over[2],         {w / 2, bottom}};
}

// One second after a stroke, and after each of eight single jumps of the pointer, nothing of
// the trail is left on the screen, over the window below or over the bare root; with `halo`,
// nothing but the halo, which rings the pointer where it rests. xcompmgr leaves pixels only
// after some of the jumps, which differ from run to run: nine chances a run have caught it
// every time where it happens. A manager that misses a window's last repaint now and then
// whatever the window (ManagerEntry::missesLastRepaints) may leave pixels, as long as the
// overlay's own pixmap, read through this client, is transparent but for the halo.
void ManagerTest::expectNothingLeftAfterJumps(bool halo) {
    const Screen before = readScreen(dpy);
    const int x0 = area.x + 50, x1 = area.x + 1000;
    ASSERT_TRUE(stroke(x0, x1));
    rest(1000);
    const std::vector<std::pair<int, int>> jumps = jumpTargets(dpy, below, area);
    std::vector<std::string> where(jumps.size() + 1);
    std::vector<int> left, ringed;
    for (size_t i = 0; i <= jumps.size(); ++i) {
        if (i > 0) {
            XTestFakeMotionEvent(dpy, DefaultScreen(dpy), jumps[i - 1].first, jumps[i - 1].second,
                                 CurrentTime);
            XSync(dpy, False);
            rest(1000);
        }
        const HaloAt at = !halo    ? HaloAt{}
                          : i == 0 ? HaloAt{x1, row()}
                                   : HaloAt{jumps[i - 1].first, jumps[i - 1].second};
        int inHalo = 0;
        left.push_back(stainedPixels(dpy, before, &where[i], at, &inHalo));
        ringed.push_back(inHalo);
    }
    std::ostringstream s;
    for (size_t i = 0; i < left.size(); ++i) {
        s << "\n  " << left[i] << where[i];
        if (i > 0) {
            s << " after the jump to " << jumps[i - 1].first << "," << jumps[i - 1].second;
        }
        if (halo) {
            s << ", " << ringed[i] << " halo pixels";
        }
    }
    // The halo, solid 2 px wide or blended 3 px wide at radius 30, shows some 380 pixels or more
    // wherever the pointer rests.
    if (halo) {
        EXPECT_TRUE(std::all_of(ringed.begin(), ringed.end(), [](int n) { return n > 250; }))
            << "the halo missing where the pointer rests:" << s.str();
    }
    const int opaque = opaquePixels(
        dpy, overlay, halo ? HaloAt{jumps.back().first, jumps.back().second} : HaloAt{});
    const bool stained = left != std::vector<int>(left.size(), 0);
    // Where the manager is known to miss a window's last repaint now and then, its stains are
    // its own as long as the overlay's pixels are right: transparent everywhere.
    if (stained && GetParam().missesLastRepaints && opaque == 0) {
        std::printf("[ note     ] %s missed repaints; the overlay is transparent:%s\n",
                    GetParam().name.c_str(), s.str().c_str());
        return;
    }
    EXPECT_FALSE(stained) << "pixels stained after the stroke and each jump:" << s.str()
                          << "\n  the overlay's own pixmap now holds " << opaque
                          << " pixels not transparent (0: the manager did not repaint what it "
                             "was told of)";
}

TEST_P(ManagerTest, NothingIsLeftAtRest) {
    expectNothingLeftAfterJumps(false);
}

// A click on the drawn trail reaches the window below.
TEST_P(ManagerTest, ClicksPassThroughTheTrail) {
    ASSERT_TRUE(stroke(area.x + 50, area.x + 800));
    ASSERT_TRUE(xtest::movePointer(dpy, area.x + 770, row()));  // back onto the path
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XEvent ev;
    ASSERT_TRUE(xtest::waitForEvent(dpy, below, ButtonPress, &ev)) << "the click did not arrive";
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, DefaultRootWindow(dpy), below, area.x + 770, row(), &x, &y, &child);
    EXPECT_EQ(ev.xbutton.x, x);
    EXPECT_EQ(ev.xbutton.y, y);
}

INSTANTIATE_TEST_SUITE_P(Manager, ManagerTest, ::testing::ValuesIn(everyManager()), specName);

// With --halo: without a compositor the halo rides a window of its own, moved with the pointer;
// under one it is blended in the ARGB overlay.
class HaloManagerTest : public ManagerTest {
   protected:
    std::vector<std::string> options() const override { return {"--halo"}; }
};

TEST_P(HaloManagerTest, NothingButTheHaloIsLeftAtRest) {
    expectNothingLeftAfterJumps(true);
}

INSTANTIATE_TEST_SUITE_P(Manager, HaloManagerTest, ::testing::ValuesIn(everyManager()), specName);

// What only a compositing manager can get wrong: pixels shown unblended, parts of the screen it
// stops repainting, and the overlay's place above a fullscreen window, which some unredirect.
class CompositorTest : public ManagerTest {};

// A stroke begun after a rest shows, in each of its first 60 reads of the trail's row, only
// white and red over white: never the overlay's pixels unblended (dark reds), as a manager that
// unredirected the screen while nothing showed would give until it redirects again.
TEST_P(CompositorTest, StrokeIsBlendedFromItsStart) {
    int foreign = 0, reads = 0, trail = 0;
    std::string first;
    ASSERT_TRUE(stroke(area.x + 50, area.x + 650, [&] {
        const Look l = look(dpy, Rect{area.x, row() - 6, area.w, 13});
        foreign += l.foreign;
        trail += l.trail;
        first = first.empty() ? l.firstForeign : first;
        ++reads;
    }));
    EXPECT_EQ(reads, 60);
    EXPECT_EQ(foreign, 0) << "unblended pixels in " << reads << " reads, first " << first;
    EXPECT_GT(trail, 0) << "no trail showed: the check proves nothing";
}

// The window below turns blue while the pointer rests after a stroke: the manager repaints all of
// it, the parts the overlay covered included. (Trail pixels it leaves over the blue are
// NothingIsLeftAtRest's failure; here what counts is white still showing.)
TEST_P(CompositorTest, WindowBelowRepaintsAtRest) {
    ASSERT_TRUE(stroke(area.x + 50, area.x + 1000));
    rest(1000);
    XSetWindowBackground(dpy, below, kBlue);
    XClearWindow(dpy, below);
    XSync(dpy, False);
    Look l;
    const bool repainted = xtest::waitUntil(
        [&] {
            l = look(dpy, area);
            return l.white == 0;
        },
        milliseconds(3000));
    EXPECT_TRUE(repainted) << 100.0 - 100.0 * l.white / (area.w * area.h)
                           << " % of the window repainted";
}

// The window below goes fullscreen while the program runs: a stroke over it shows, and the
// overlay is the top window.
TEST_P(CompositorTest, OverlayStaysAboveAFullscreenWindow) {
    const long fullscreen = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False));
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = below;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // add
    ev.xclient.data.l[1] = fullscreen;
    ev.xclient.data.l[3] = 2;  // from a pager: obeyed at once
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, False);
    ASSERT_TRUE(xtest::waitUntil([&] { return isFullscreen(dpy, below); }, milliseconds(5000)))
        << "the window manager did not make the window fullscreen";
    area = visibleRect(dpy, below);
    // Shown (trail pixels a manager left behind are another test's failure).
    ASSERT_TRUE(xtest::waitUntil(
        [&] { return look(dpy, area).white >= area.w * area.h * 99 / 100; }, milliseconds(5000)))
        << "the fullscreen window does not show";
    rest(1000);
    int most = 0;
    ASSERT_TRUE(stroke(area.x + 50, area.x + 1000,
                       [&] { most = std::max(most, look(dpy, band()).trail); }));
    EXPECT_GT(most, 150) << "at most " << most << " trail pixels showed over the fullscreen window";
    EXPECT_EQ(xtest::topViewable(dpy), xtest::findOverlay(dpy));
}

INSTANTIATE_TEST_SUITE_P(Manager, CompositorTest, ::testing::ValuesIn(xtest::compositingManagers()),
                         specName);

// picom with --unredir-if-possible over a fullscreen window has unredirected every window, so
// the program started there finds none redirected and gives picom its 2 s to settle. It then
// takes the ARGB overlay while the pointer rests, and the redirect of the screen that the new
// window brings about comes while nothing is drawn: the first stroke after each of five starts
// shows, in every read of the 120x24 px behind the pointer, only white and red over white, no
// black and nothing unblended.
class FirstStrokeTest : public ManagerTest {
   protected:
    void SetUp() override { startDesktop(); }
};

TEST_P(FirstStrokeTest, ShowsNoBlackOrUnblendedRead) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(
            xtest::waitUntil([&] { return !xtest::redirected(dpy, below); }, milliseconds(5000)))
            << "picom does not unredirect the fullscreen window";
        rest(500);
        wispel = std::make_unique<xtest::Background>(
            std::vector<std::string>{xtest::wispelBinary(), "--color", "0xFF0000"}, server->name());
        ASSERT_NE(xtest::waitForOverlay(dpy), 0u);
        EXPECT_TRUE(awaitArgbOverlay()) << "the overlay did not become the ARGB window at rest";
        rest(1000);
        int x = area.x + 50, reads = 0, foreign = 0, black = 0, trail = 0;
        std::string first;
        ASSERT_TRUE(stroke(x, area.x + 650, [&] {
            const int x0 = std::max(area.x, x - 120);
            const Rect behind{x0, row() - 12, x - x0, 24};
            const Look l = look(dpy, behind);
            foreign += l.foreign > 0 ? 1 : 0;
            black += l.black == behind.w * behind.h ? 1 : 0;
            trail += l.trail;
            first = first.empty() ? l.firstForeign : first;
            ++reads;
            x += 10;
        }));
        EXPECT_EQ(foreign, 0) << foreign << " of " << reads << " reads showed foreign pixels, "
                              << black << " of them all black; the first " << first;
        EXPECT_GT(trail, 0) << "no trail showed: the check proves nothing";
        EXPECT_TRUE(wispel->running()) << wispel->err();
        wispel.reset();
        ASSERT_TRUE(xtest::movePointer(dpy, area.x + 50, row()));
    }
}

INSTANTIATE_TEST_SUITE_P(Picom, FirstStrokeTest,
                         ::testing::Values(xtest::compositingManager("PicomUnredirFullscreen")),
                         specName);

// The overlay's own pixmap, read by another client, is transparent everywhere but the trail:
// what a manager composites outside the drawn pixels is then nothing, however it reads the
// window's shape. At rest nothing at all; mid-stroke nothing beyond the band the trail can
// cover.
class OverlayPixmapTest : public ManagerTest {};

TEST_P(OverlayPixmapTest, TransparentOutsideTheTrail) {
    auto opaqueOutside = [&](int y0, int y1) {
        const Pixmap p = XCompositeNameWindowPixmap(dpy, overlay);
        XImage* img = XGetImage(dpy, p, 0, 0, static_cast<unsigned>(DisplayWidth(dpy, 0)),
                                static_cast<unsigned>(DisplayHeight(dpy, 0)), AllPlanes, ZPixmap);
        XFreePixmap(dpy, p);
        if (img == nullptr) {
            ADD_FAILURE() << "the overlay's pixmap cannot be read";
            return -1;
        }
        int n = 0;
        for (int y = 0; y < img->height; ++y) {
            for (int x = 0; x < img->width && (y < y0 || y > y1); ++x) {
                n += XGetPixel(img, x, y) != 0 ? 1 : 0;
            }
        }
        XDestroyImage(img);
        return n;
    };
    EXPECT_EQ(opaqueOutside(0, -1), 0) << "pixels not transparent at rest";
    int midStroke = -1;
    ASSERT_TRUE(stroke(area.x + 50, area.x + 1000, [&, steps = 0]() mutable {
        if (++steps == 50) {
            midStroke = opaqueOutside(band().y, band().y + band().h);
        }
    }));
    EXPECT_EQ(midStroke, 0) << "pixels not transparent away from the trail mid-stroke";
}

INSTANTIATE_TEST_SUITE_P(Picom, OverlayPixmapTest,
                         ::testing::Values(xtest::compositingManagers().front()), specName);

}  // namespace
