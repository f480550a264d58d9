// The overlay where a compositing manager runs: picom (xrender backend) on a private Xvfb, a
// white window under everything, and the composited screen read back. In-process cases draw
// chosen levels; program cases run the real binary and drive the pointer.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/clock.h"
#include "main/startup.h"
#include "overlay/compositor.h"
#include "overlay/present.h"
#include "overlay/trap.h"
#include "overlay/upload.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "raster/canvas.h"
#include "screen/screen.h"
#include "support/process.h"
#include "support/xserver.h"
#include "trail/trail.h"

namespace {

using std::chrono::milliseconds;

constexpr unsigned long kWhite = 0xFFFFFF;

bool compositorRuns(Display* dpy) {
    return XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
}

// picom on the test's server, until the object goes; started() once it owns the selection.
std::unique_ptr<xtest::Background> startCompositor(Display* dpy, const std::string& name) {
    auto picom = std::make_unique<xtest::Background>(
        std::vector<std::string>{"/usr/bin/picom", "--backend", "xrender", "--config", "/dev/null"},
        name);
    if (!xtest::waitUntil([&] { return compositorRuns(dpy); }, milliseconds(10000))) {
        return nullptr;
    }
    return picom;
}

// A white window under everything, so a blend shows as a shade between the colour and white.
Window mapWhite(Display* dpy) {
    const Window w =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, 0, kWhite);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    xtest::waitUntil([&] {
        XWindowAttributes wa{};
        return XGetWindowAttributes(dpy, w, &wa) && wa.map_state == IsViewable;
    });
    return w;
}

unsigned long screenPixel(Display* dpy, int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

// Row y, columns [x0, x1), as the screen shows it.
std::vector<unsigned long> screenRow(Display* dpy, int x0, int x1, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y, static_cast<unsigned>(x1 - x0), 1,
                            AllPlanes, ZPixmap);
    std::vector<unsigned long> row;
    for (int x = 0; x < x1 - x0; ++x) {
        row.push_back(XGetPixel(img, x, 0));
    }
    XDestroyImage(img);
    return row;
}

// Level a of colour c over white, channel by channel.
unsigned long overWhite(unsigned long c, int a) {
    unsigned long out = 0;
    for (int shift : {16, 8, 0}) {
        const double ch = static_cast<double>((c >> shift) & 0xFF);
        const double v = ch * a / 255.0 + 255.0 * (1.0 - a / 255.0);
        out |= static_cast<unsigned long>(std::lround(v)) << shift;
    }
    return out;
}

int channelGap(unsigned long a, unsigned long b) {
    int gap = 0;
    for (int shift : {16, 8, 0}) {
        gap = std::max(gap, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
    }
    return gap;
}

int windowDepth(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) ? wa.depth : 0;
}

bool isMapped(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state != IsUnmapped;
}

int shapeRects(Display* dpy, Window w, int kind) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, kind, &count, &ordering);
    if (rects != nullptr) {
        XFree(rects);
    }
    return count;
}

// The ARGB overlay's bounding shape: the whole window, as its top and bottom halves.
bool hasWholeShape(Display* dpy, Window w) {
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
    const bool whole = count == 2 && r[0].x == 0 && r[0].y == 0 && r[0].width == 1920 &&
                       r[0].height == 540 && r[1].x == 0 && r[1].y == 540 && r[1].width == 1920 &&
                       r[1].height == 540;
    if (r != nullptr) {
        XFree(r);
    }
    return whole;
}

// ---- In-process: the frame's drawing is a stand-in that sets chosen levels. ----

struct Level {
    int x, y, level;
};
std::vector<Level> nextLevels;

// A box whose every level is patternLevel of its place and `seed`: all 256 levels, changing
// along both axes.
struct PatternBox {
    int x0, y0, x1, y1, seed;
};
PatternBox nextBox{};

int patternLevel(int x, int y, int seed) {
    return (x * 7 + y * 13 + seed) & 0xFF;
}

// Levels go into the value canvas; where the frame draws the mask instead (--no-alpha), a
// level of 128 or more sets the pixel's bit.
void levelRender(const Args*, RenderContext* ctx) {
    for (const Level& l : nextLevels) {
        if (ctx->values != nullptr) {
            ctx->values[l.y * ctx->image->width + l.x] = static_cast<unsigned char>(l.level);
        } else if (l.level >= 128) {
            canvasDecide(ctx, l.x, l.y, 1.0f);
        }
        areaGrow(ctx->area, l.x, l.x + 1, l.y, l.y + 1);
    }
    const PatternBox& b = nextBox;
    for (int y = b.y0; y < b.y1 && ctx->values != nullptr; ++y) {
        for (int x = b.x0; x < b.x1; ++x) {
            ctx->values[y * ctx->image->width + x] =
                static_cast<unsigned char>(patternLevel(x, y, b.seed));
        }
    }
    if (b.x0 < b.x1 && b.y0 < b.y1) {
        areaGrow(ctx->area, b.x0, b.x1, b.y0, b.y1);
    }
}

// Whether a manager redirected `w`, a mapped window of the default depth: only then has it a
// pixmap of its own to name.
bool namingFailed = false;
int noteNamingError(Display*, XErrorEvent*) {
    namingFailed = true;
    return 0;
}
bool redirected(Display* dpy, Window w) {
    XSync(dpy, False);
    namingFailed = false;
    auto* previous = XSetErrorHandler(noteNamingError);
    const Pixmap p = XCompositeNameWindowPixmap(dpy, w);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!namingFailed) {
        XFreePixmap(dpy, p);
    }
    return !namingFailed;
}

class CompositedOverlayTest : public XServerTest {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        trapInstall();  // as the program does at start-up: the upload traps its segment's attach
        const Window white = mapWhite(dpy);
        picom = startCompositor(dpy, server->name());
        ASSERT_NE(picom, nullptr) << "picom did not take the compositing selection";
        ASSERT_TRUE(xtest::waitUntil([&] { return redirected(dpy, white); }))
            << "picom never redirected the windows";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        args = Args{};
        args.mouseOwnThread = false;
        compositorSettleMs = 0;
        history = MouseState{};
        history.revision = 1;
        mouse = &history;
        presentRender = levelRender;
        screen = getScreenSimple();
        areaReset(screen.width, screen.height);
    }
    void TearDown() override {
        unloadMask();
        if (display != nullptr) {
            XCloseDisplay(display);
            display = nullptr;
        }
        window = 0;
        mouse = nullptr;
        presentRender = render;
        compositorSettleMs = 2000.0;
        nextBox = PatternBox{};
        picom.reset();
        XServerTest::TearDown();
    }
    void frame(std::vector<Level> levels) {
        nextLevels = std::move(levels);
        ++history.revision;
        render_task();
        XSync(display, False);
    }

    std::unique_ptr<xtest::Background> picom;
    MouseState history{};
};

// Every damaged rectangle of `w` reported so far to `dpy` (which created `damage` on it), and
// whether its shape changed.
struct Handed {
    std::vector<XRectangle> damaged;
    int reshaped = 0;
};

Handed takeHanded(Display* dpy, Window w, int damageEvent, int shapeEvent) {
    XSync(dpy, False);
    Handed h;
    XEvent ev;
    while (XCheckIfEvent(
        dpy, &ev, [](Display*, XEvent*, XPointer) { return True; }, nullptr)) {
        if (ev.type == damageEvent + XDamageNotify) {
            h.damaged.push_back(reinterpret_cast<XDamageNotifyEvent*>(&ev)->area);
        } else if (ev.type == shapeEvent + ShapeNotify &&
                   reinterpret_cast<XShapeEvent*>(&ev)->window == w) {
            ++h.reshaped;
        }
    }
    return h;
}

bool sameRects(std::vector<XRectangle> got, std::vector<XRectangle> want) {
    auto key = [](const XRectangle& r) { return std::tuple(r.y, r.x, r.width, r.height); };
    auto less = [&](const XRectangle& a, const XRectangle& b) { return key(a) < key(b); };
    std::sort(got.begin(), got.end(), less);
    std::sort(want.begin(), want.end(), less);
    return std::equal(got.begin(), got.end(), want.begin(), want.end(),
                      [&](const XRectangle& a, const XRectangle& b) { return key(a) == key(b); });
}

// The ARGB window and what the server sees of it: 32 bits deep, its own colormap, no border,
// clicks through, its bounding shape the whole window in two rectangles that never change,
// and each frame hands over only the tiles that hold a level now or held one at the last
// frame, so what the last frame drew becomes transparent. A second client watches the damage.
TEST_F(CompositedOverlayTest, ChoosesTheArgbWindowAndHandsOverOnlyChangedTiles) {
    ASSERT_TRUE(windowSetup());
    EXPECT_EQ(windowAlpha, 1);
    ASSERT_NE(windowValues, nullptr);
    XWindowAttributes wa{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, window, &wa));
    EXPECT_EQ(wa.depth, 32);
    EXPECT_TRUE(wa.override_redirect);
    EXPECT_EQ(wa.border_width, 0);
    EXPECT_NE(wa.colormap, DefaultColormap(dpy, 0));
    EXPECT_EQ(shapeRects(dpy, window, ShapeInput), 0);
    EXPECT_TRUE(isMapped(dpy, window)) << "under a compositor it stays mapped";
    EXPECT_TRUE(hasWholeShape(dpy, window));
    EXPECT_TRUE(xtest::overlayShowsNothing(dpy, window));

    int damageEvent = 0, damageError = 0, shapeEvent = 0, shapeError = 0;
    ASSERT_TRUE(XDamageQueryExtension(dpy, &damageEvent, &damageError));
    ASSERT_TRUE(XShapeQueryExtension(dpy, &shapeEvent, &shapeError));
    XDamageCreate(dpy, window, XDamageReportRawRectangles);  // goes with the window
    XShapeSelectInput(dpy, window, ShapeNotifyMask);
    takeHanded(dpy, window, damageEvent, shapeEvent);

    frame({{100, 200, 255}, {140, 230, 3}});
    Handed h = takeHanded(dpy, window, damageEvent, shapeEvent);
    EXPECT_TRUE(sameRects(h.damaged, {{96, 192, 32, 32}, {128, 224, 32, 32}}));
    EXPECT_EQ(h.reshaped, 0);

    frame({{300, 100, 255}});
    h = takeHanded(dpy, window, damageEvent, shapeEvent);
    EXPECT_TRUE(sameRects(h.damaged, {{288, 96, 32, 32}, {96, 192, 32, 32}, {128, 224, 32, 32}}));

    // Levels of zero only: nothing to show. Under a compositor the window stays mapped (a map
    // or unmap would be faded); its last trail pixels go transparent.
    frame({{500, 500, 0}});
    h = takeHanded(dpy, window, damageEvent, shapeEvent);
    EXPECT_TRUE(sameRects(h.damaged, {{288, 96, 32, 32}}));
    EXPECT_EQ(h.reshaped, 0);
    EXPECT_TRUE(hasWholeShape(dpy, window));
    EXPECT_TRUE(xtest::overlayShowsNothing(dpy, window));
    // And the canvas was cleared behind each frame.
    for (int y = 0; y < screen.height; y += 7) {
        for (int x = 0; x < screen.width; ++x) {
            ASSERT_EQ(windowValues[y * screen.width + x], 0) << x << "," << y;
        }
    }
}

// The cases below run once for each way the levels reach the server: through a shared
// segment, and in image requests, on a server without MIT-SHM.
class CompositedUploadTest : public CompositedOverlayTest,
                             public ::testing::WithParamInterface<bool> {
   protected:
    bool shared() const { return GetParam(); }
    std::vector<std::string> serverArgs() const override {
        return shared() ? std::vector<std::string>{}
                        : std::vector<std::string>{"-extension", "MIT-SHM"};
    }
    bool setUp() {
        if (!(window == 0 ? windowSetup() : windowRebuild())) {
            return false;
        }
        EXPECT_EQ(uploadShared(), shared());
        return uploadShared() == shared();
    }
};

INSTANTIATE_TEST_SUITE_P(Upload, CompositedUploadTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Segment" : "Images";
                         });

// Every level of a row shows as the colour blended over white within 2 a channel, for colours
// whose channels round differently; a later, smaller box shows no pixel of the earlier one.
TEST_P(CompositedUploadTest, EachLevelShowsAsItsBlendOverWhite) {
    for (const int color : {0xFF0000, 0x3366CC}) {
        SCOPED_TRACE(color);
        args.color = color;
        ASSERT_TRUE(setUp());
        std::vector<Level> ramp;
        for (int a = 0; a < 256; ++a) {
            ramp.push_back({400 + a, 300, a});
            ramp.push_back({400 + a, 301, 255 - a});
        }
        frame(ramp);
        std::vector<unsigned long> row;
        const bool shown = xtest::waitUntil([&] {
            row = screenRow(dpy, 400, 656, 300);
            return row[0] == kWhite && row[255] != kWhite;
        });
        ASSERT_TRUE(shown) << "nothing composited";
        std::set<unsigned long> shades;
        for (int a = 0; a < 256; ++a) {
            EXPECT_LE(channelGap(row[a], overWhite(color, a)), 2)
                << "level " << a << " shows " << std::hex << row[a];
            shades.insert(row[a]);
        }
        EXPECT_GT(shades.size(), 200u);

        // A smaller box elsewhere: the ramp's pixels are outside the shape and gone.
        frame({{1000, 700, 255}});
        EXPECT_TRUE(xtest::waitUntil([&] {
            return screenPixel(dpy, 655, 300) == kWhite &&
                   channelGap(screenPixel(dpy, 1000, 700), overWhite(color, 255)) == 0;
        }));
        frame({});
        EXPECT_TRUE(xtest::waitUntil([&] { return screenPixel(dpy, 1000, 700) == kWhite; }));
    }
}

// The window holds each level of the colour premultiplied, round(channel * level / 255) within
// 1, over a box larger than every band and segment (so it goes up in pieces), then over a
// smaller box elsewhere with other levels (so the pieces' places and the reuse of what holds
// them show).
TEST_P(CompositedUploadTest, WindowHoldsEachLevelPremultiplied) {
    const unsigned long color = 0x3366CC;
    args.color = static_cast<int>(color);
    ASSERT_TRUE(setUp());
    for (const PatternBox& box :
         {PatternBox{10, 100, 1910, 800, 0}, PatternBox{300, 40, 555, 97, 91}}) {
        SCOPED_TRACE(box.x1 - box.x0);
        nextBox = box;
        frame({});
        const int w = box.x1 - box.x0, h = box.y1 - box.y0;
        XImage* img = XGetImage(dpy, window, box.x0, box.y0, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int level = patternLevel(box.x0 + x, box.y0 + y, box.seed);
                unsigned long want = static_cast<unsigned long>(level) << 24;
                for (int shift : {16, 8, 0}) {
                    const auto ch = static_cast<double>((color >> shift) & 0xFF);
                    want |= static_cast<unsigned long>(std::lround(ch * level / 255.0)) << shift;
                }
                const unsigned long got = XGetPixel(img, x, y);
                if ((got >> 24) != static_cast<unsigned long>(level) || channelGap(got, want) > 1) {
                    if (++wrong <= 5) {
                        ADD_FAILURE() << "at " << box.x0 + x << "," << box.y0 + y << " level "
                                      << level << ": " << std::hex << got << " for " << want;
                    }
                }
            }
        }
        XDestroyImage(img);
        EXPECT_EQ(wrong, 0);
    }
}

// --no-alpha under a compositor: the ARGB window, its pixels the dithered mask's, the colour
// where a bit is set and transparent elsewhere, so a manager that draws the whole window
// still shows only the mask.
TEST_F(CompositedOverlayTest, NoAlphaDrawsTheMaskInTheArgbWindow) {
    args.alpha = false;
    args.color = 0x3366CC;
    ASSERT_TRUE(windowSetup());
    EXPECT_EQ(windowAlpha, 1);
    EXPECT_EQ(windowDepth(dpy, window), 32);
    frame({{100, 200, 255}, {101, 200, 0}, {140, 230, 200}, {120, 210, 100}});
    XImage* img = XGetImage(dpy, window, 100, 200, 41, 31, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < 31; ++y) {
        for (int x = 0; x < 41; ++x) {
            const bool set = (x == 0 && y == 0) || (x == 40 && y == 30);
            EXPECT_EQ(XGetPixel(img, x, y), set ? 0xFF3366CCul : 0ul) << x << "," << y;
        }
    }
    XDestroyImage(img);
    EXPECT_TRUE(
        xtest::waitUntil([&] { return channelGap(screenPixel(dpy, 140, 230), 0x3366CC) == 0; }));
    // Once the compositor blends (the fixture does not wait for its first picture).
    EXPECT_TRUE(xtest::waitUntil([&] {
        return channelGap(screenPixel(dpy, 140, 230), 0x3366CC) == 0 &&
               screenPixel(dpy, 120, 210) == kWhite;
    }));
}

// ---- When a compositing manager counts as settled. ----

class CompositorSettleTest : public XServerTest {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        trapInstall();  // as the program does at start-up: the probe traps its error
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        screen = getScreenSimple();
        compositorSettleMs = 400;
        compositorWarmUpMs = 200;
        compositorForget(true);
    }
    void TearDown() override {
        XCloseDisplay(display);
        display = nullptr;
        compositorSettleMs = 2000.0;
        compositorWarmUpMs = 1000.0;
        XServerTest::TearDown();
    }
    // Takes the manager's selection for a new window of the test's, as a manager does first.
    void takeSelection() {
        const Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False), owner, CurrentTime);
        XSync(dpy, False);
    }
};

// An owner of the selection alone is given its time; one whose windows are redirected (here
// the test's own manual redirect, as a manager makes) is taken once it has held the selection
// for the warm-up, well before that time. While one has yet to settle, the time to ask again
// (what the rest's wait waits for) lies ahead: the warm-up's end, then the settling's.
TEST_F(CompositorSettleTest, ARedirectingManagerSettlesAfterItsWarmUpASelectionAloneWaits) {
    EXPECT_FALSE(compositorWantsArgb()) << "no manager";
    EXPECT_TRUE(std::isinf(compositorArgbDueAt()));
    takeSelection();
    const double before = getCurrentTimeMsDouble();
    EXPECT_FALSE(compositorWantsArgb());  // the owner is seen here
    const double after = getCurrentTimeMsDouble();
    EXPECT_FALSE(compositorArgbDue());
    const double warmedUp = compositorArgbDueAt();
    EXPECT_TRUE(warmedUp >= before + 200 && warmedUp <= after + 200) << "the warm-up's end";
    std::this_thread::sleep_for(milliseconds(250));
    const double settles = compositorArgbDueAt();
    EXPECT_TRUE(settles >= before + 400 && settles <= after + 400) << "the settling's end";
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(std::isinf(compositorArgbDueAt())) << "settled: no time to wait for";
    EXPECT_TRUE(compositorArgbDue());
    EXPECT_TRUE(compositorWantsArgb());

    compositorForget(true);
    takeSelection();  // a new owner: settles anew
    EXPECT_FALSE(compositorWantsArgb());
    XCompositeRedirectSubwindows(dpy, DefaultRootWindow(dpy), CompositeRedirectManual);
    XSync(dpy, False);
    EXPECT_FALSE(compositorArgbDue()) << "redirected, but only just started";
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_TRUE(compositorArgbDue()) << "redirected after its warm-up: settled";
    EXPECT_TRUE(std::isinf(compositorArgbDueAt()));
    EXPECT_TRUE(compositorWantsArgb());
    // The probe asked on the main connection and left nothing behind.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    EXPECT_EQ(n, 2u) << "the test's two selection windows only";
    XFree(children);
}

// ---- The program under picom. ----

bool moveAlong(Display* dpy, int x0, int x1, int y, int step) {
    for (int x = x0; x < x1; x += step) {
        if (!xtest::movePointer(dpy, x, y)) {
            return false;
        }
    }
    return xtest::movePointer(dpy, x1, y);
}

// The red trail of the program over white: only red blends show, in many shades, none near
// the pointer.
struct TrailLook {
    int shades = 0;       // distinct blends of red over white along the path
    int foreign = 0;      // pixels neither white nor red over white
    int nearPointer = 0;  // non-white pixels within 13 px of the pointer
};

// The pixels of the rows lookAtTrail reads.
constexpr int kTrailRowPixels = 1920 * 80;

TrailLook lookAtTrail(Display* dpy, int px, int py) {
    TrailLook look;
    std::set<unsigned long> shades;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, py - 40, 1920, 80, AllPlanes, ZPixmap);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 1920; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            if (p == kWhite) {
                continue;
            }
            const unsigned long g = (p >> 8) & 0xFF;
            if ((p >> 16) != 0xFF || (p & 0xFF) != g) {
                ++look.foreign;
            }
            shades.insert(p);
            if (std::hypot(x - px, y + py - 40 - py) <= 13.0) {
                ++look.nearPointer;
            }
        }
    }
    XDestroyImage(img);
    look.shades = static_cast<int>(shades.size());
    return look;
}

// The overlay is destroyed and made anew while the test looks at it: a request about the
// old one fails, and the test looks again.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The program moves to the alpha path between strokes once the compositor has settled: short
// strokes, each begun at rest, until its overlay is the ARGB window.
Window waitForArgbOverlay(Display* dpy, int x, int y) {
    Window overlay = 0;
    int nudges = 0;
    xtest::waitUntil(
        [&] {
            overlay = xtest::findOverlay(dpy);
            if (overlay == 0) {
                return false;
            }
            if (windowDepth(dpy, overlay) == 32) {
                return true;
            }
            if (shapeRects(dpy, overlay, ShapeBounding) == 0) {
                xtest::movePointer(dpy, x + (++nudges % 2), y);
                std::this_thread::sleep_for(milliseconds(100));
            }
            return false;
        },
        milliseconds(20000));
    return overlay != 0 && windowDepth(dpy, overlay) == 32 ? overlay : 0;
}

class CompositedProgramTest : public XServerTest {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        XSetErrorHandler(ignoreErrors);
    }
    // picom on a white screen, then wispel with `options` and the pointer at (x, y); the
    // ARGB overlay once wispel has taken it, 0 when it did not.
    Window startOnArgb(int x, int y, std::vector<std::string> options) {
        under = mapWhite(dpy);
        compositor = startCompositor(dpy, server->name());
        if (compositor == nullptr || !xtest::movePointer(dpy, x, y)) {
            return 0;
        }
        options.insert(options.begin(), xtest::wispelBinary());
        wispel = std::make_unique<xtest::Background>(options, server->name());
        return waitForArgbOverlay(dpy, x, y);
    }

    Window under = 0;  // the white window
    std::unique_ptr<xtest::Background> compositor;
    std::unique_ptr<xtest::Background> wispel;
};

// Along a trail the screen takes many shades between the colour and white, the disc around
// the pointer stays clear, clicks reach the window below, and at rest nothing is left.
TEST_F(CompositedProgramTest, TrailBlendsKeepsTheDiscClearAndLeavesNothingAtRest) {
    ASSERT_NE(startOnArgb(300, 300,
                          {"--color", "0xFF0000", "--mouse-hcount", "5000", "--mouse-empty-area",
                           "15", "--trail-thickness", "20"}),
              0u);
    XSelectInput(dpy, under, ButtonPressMask);
    ASSERT_TRUE(moveAlong(dpy, 300, 800, 300, 10));

    TrailLook look;
    EXPECT_TRUE(xtest::waitUntil([&] {
        look = lookAtTrail(dpy, 800, 300);
        return look.shades >= 40 && look.nearPointer == 0 && look.foreign == 0;
    })) << look.shades
        << " shades, " << look.nearPointer << " near the pointer, " << look.foreign
        << " neither white nor red over white";

    ASSERT_TRUE(xtest::movePointer(dpy, 700, 300));  // onto the drawn trail
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XEvent ev;
    ASSERT_TRUE(xtest::waitForEvent(dpy, under, ButtonPress, &ev));
    EXPECT_EQ(ev.xbutton.x, 700);

    EXPECT_TRUE(wispel->running());
    EXPECT_EQ(wispel->err(), "");
}

// Read down the screen's columns across a red stroke over white: in how many columns the stroke
// shows, and in how many of those both of its edges are partial, the outermost red pixel on
// each side lighter than the stroke's middle in that column (by 8 of 255 at least) yet not white.
struct EdgeReads {
    int columns = 0;
    int smooth = 0;
};

EdgeReads readEdges(Display* dpy, int x0, int x1, int y0, int y1) {
    EdgeReads r;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y0, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    auto green = [&](int x, int y) { return static_cast<int>((XGetPixel(img, x, y) >> 8) & 0xFF); };
    for (int x = 0; x < x1 - x0; ++x) {
        int first = -1, last = -1, middle = 255;
        for (int y = 0; y < y1 - y0; ++y) {
            if (XGetPixel(img, x, y) != kWhite) {
                first = first < 0 ? y : first;
                last = y;
                middle = std::min(middle, green(x, y));
            }
        }
        if (first < 0) {
            continue;
        }
        ++r.columns;
        r.smooth += green(x, first) >= middle + 8 && green(x, last) >= middle + 8 ? 1 : 0;
    }
    XDestroyImage(img);
    return r;
}

// A 16 px trail drawn at 30 degrees in red over white has smooth edges: read across the stroke
// in each column, both edges go to white through lighter shades than its middle.
TEST_F(CompositedProgramTest, AStrokesEdgesArePartialLevels) {
    ASSERT_NE(
        startOnArgb(400, 300,
                    {"--color", "0xFF0000", "--mouse-hcount", "5000", "--trail-thickness", "16"}),
        0u);
    const double dx = std::cos(M_PI / 6), dy = std::sin(M_PI / 6);
    for (int d = 0; d <= 700; d += 8) {
        ASSERT_TRUE(xtest::movePointer(dpy, 400 + static_cast<int>(d * dx),
                                       300 + static_cast<int>(d * dy)));
    }
    // Behind the pointer, clear of its disc, along 500 px of the stroke.
    EdgeReads reads;
    EXPECT_TRUE(xtest::waitUntil([&] {
        reads = readEdges(dpy, 450, 950, 300, 650);
        return reads.columns >= 450 && reads.smooth >= reads.columns * 9 / 10;
    })) << reads.smooth
        << " of " << reads.columns << " columns with both edges partial";
    EXPECT_TRUE(wispel->running());
}

// A click under picom rings on the ARGB overlay, blended: red over white around the
// press, outside the pointer's clear disc, and none of the overlay's own pixels unblended; and
// the click still reaches the window below.
TEST_F(CompositedProgramTest, APressRingIsBlended) {
    const Window overlay = startOnArgb(400, 300, {"--color", "0xFF0000", "--clicks"});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::overlayShowsNothing(dpy, overlay); }));
    XSelectInput(dpy, under, ButtonPressMask);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    TrailLook look;
    EXPECT_TRUE(xtest::waitUntil(
        [&] {
            look = lookAtTrail(dpy, 400, 300);
            return look.shades >= 1 && look.foreign == 0;
        },
        std::chrono::milliseconds(400)))
        << look.shades << " shades, " << look.foreign << " neither white nor red over white";
    EXPECT_EQ(look.nearPointer, 0);
    XEvent ev;
    EXPECT_TRUE(xtest::waitForEvent(dpy, under, ButtonPress, &ev));
    EXPECT_TRUE(xtest::waitUntil([&] { return xtest::overlayShowsNothing(dpy, overlay); },
                                 std::chrono::milliseconds(1000)));
    EXPECT_TRUE(wispel->running());
}

// Under a manager that has run for a while the overlay is the ARGB window from the start,
// not after the 2 s a manager that has just taken its selection is given.
TEST_F(CompositedProgramTest, TakesTheArgbOverlayAtOnceUnderASettledCompositor) {
    under = mapWhite(dpy);
    compositor = startCompositor(dpy, server->name());
    ASSERT_NE(compositor, nullptr);
    ASSERT_TRUE(xtest::waitUntil([&] { return redirected(dpy, under); }))
        << "picom never redirected the windows";
    const auto start = std::chrono::steady_clock::now();
    wispel = std::make_unique<xtest::Background>(std::vector<std::string>{xtest::wispelBinary()},
                                                 server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    EXPECT_EQ(windowDepth(dpy, overlay), 32);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
}

// A frame hands the compositor little: over an 800 px stroke at 45 degrees, everything the
// overlay's damage and shape changes told (the compositor repaints no more) covers at most a
// quarter of the boxes the trail was drawn in. The trail outlives the stroke, so its last box
// is the stroke's whole box, which each frame would hand over if it sent its box.
TEST_F(CompositedProgramTest, AStrokeHandsOverItsTilesNotItsBox) {
    const Window overlay = startOnArgb(300, 200, {"--color", "0xFF0000", "--mouse-hcount", "5000"});
    ASSERT_NE(overlay, 0u);
    int damageEvent = 0, damageError = 0, shapeEvent = 0, shapeError = 0;
    ASSERT_TRUE(XDamageQueryExtension(dpy, &damageEvent, &damageError));
    ASSERT_TRUE(XShapeQueryExtension(dpy, &shapeEvent, &shapeError));
    XDamageCreate(dpy, overlay, XDamageReportRawRectangles);
    XShapeSelectInput(dpy, overlay, ShapeNotifyMask);
    XSync(dpy, False);
    std::this_thread::sleep_for(milliseconds(300));
    takeHanded(dpy, overlay, damageEvent, shapeEvent);

    for (int d = 0; d <= 800; d += 10) {
        ASSERT_TRUE(xtest::movePointer(dpy, 300 + d, 200 + d));
        std::this_thread::sleep_for(milliseconds(2));
    }
    std::this_thread::sleep_for(milliseconds(300));
    const Handed h = takeHanded(dpy, overlay, damageEvent, shapeEvent);
    EXPECT_EQ(h.reshaped, 0);
    std::vector<uint8_t> covered(1920 * 1080, 0);
    for (const XRectangle& r : h.damaged) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            std::fill_n(covered.begin() + y * 1920 + r.x, r.width, 1);
        }
    }
    const long area = std::count(covered.begin(), covered.end(), 1);
    EXPECT_GT(area, 800 * 8) << "the stroke was not drawn";
    EXPECT_LE(area, 800 * 800 / 4) << "pixels handed over";
}

// A pause takes the ARGB overlay off the screen, so the manager composites as without wispel;
// the resume brings an ARGB overlay back that draws.
TEST_F(CompositedProgramTest, APauseUnmapsTheArgbOverlayAndTheResumeBringsItBack) {
    const Window overlay = startOnArgb(300, 300, {"--color", "0xFF0000"});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(dpy, 300, 700, 300, 20));
    kill(wispel->pid(), SIGUSR1);
    EXPECT_TRUE(xtest::waitUntil([&] { return !isMapped(dpy, overlay); }));
    EXPECT_TRUE(xtest::waitUntil([&] { return lookAtTrail(dpy, 700, 300).shades == 0; }));

    kill(wispel->pid(), SIGUSR1);
    Window again = 0;
    EXPECT_TRUE(xtest::waitUntil([&] {
        again = xtest::findOverlay(dpy);
        return again != 0 && isMapped(dpy, again) && windowDepth(dpy, again) == 32;
    }));
    // The trail fades within a moment of the stroke's end: each look follows a fresh stroke.
    int strokes = 0;
    EXPECT_TRUE(xtest::waitUntil([&] {
        const bool right = strokes++ % 2 == 0;
        moveAlong(dpy, right ? 700 : 1100, right ? 1100 : 700, 300, 20);
        return lookAtTrail(dpy, right ? 1100 : 700, 300).shades > 0;
    }));
    EXPECT_TRUE(wispel->running());
}

TEST_F(CompositedProgramTest, NothingIsLeftAtRest) {
    const Window overlay = startOnArgb(300, 300, {"--color", "0xFF0000"});
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(moveAlong(dpy, 300, 700, 300, 20));
    EXPECT_TRUE(xtest::waitUntil([&] { return xtest::overlayShowsNothing(dpy, overlay); }));
    EXPECT_TRUE(xtest::waitUntil([&] {
        const TrailLook look = lookAtTrail(dpy, 700, 300);
        return look.shades == 0;
    })) << "trail pixels left at rest";
    // The rest holds under the compositor too: the program comes to sleep.
    EXPECT_TRUE(xtest::waitUntil([&] {
        const long long before = xtest::contextSwitches(wispel->pid());
        std::this_thread::sleep_for(milliseconds(500));
        return xtest::contextSwitches(wispel->pid()) - before <= 1;
    }));
}

// Around (cx, cy) under picom: the pixels of the halo's blend at 60 % (red over white, within 3
// a channel), the other non-white pixels, and those that are not a red blend of at most 60 %,
// or lie off the halo's band (radius 30, 3 px wide, with a pixel's slack on either side).
struct HaloLook {
    int full = 0, fainter = 0, wrong = 0;
};

HaloLook lookAtHalo(Display* dpy, int cx, int cy) {
    constexpr int kReach = 50;
    const unsigned long halo = overWhite(0xFF0000, 153);
    HaloLook look;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), cx - kReach, cy - kReach, 2 * kReach,
                            2 * kReach, AllPlanes, ZPixmap);
    for (int y = 0; y < 2 * kReach; ++y) {
        for (int x = 0; x < 2 * kReach; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            if (p == kWhite) {
                continue;
            }
            // Pixel centres lie on whole coordinates, the pointer's pixel at the centre: a
            // pixel the band only touches takes part of its level, so a pixel's slack on
            // either side holds every one of them (half a diagonal is 0.71).
            const double d = std::hypot(x - kReach, y - kReach);
            const unsigned long g = (p >> 8) & 0xFF;
            const bool redBlend = (p >> 16) == 0xFF && (p & 0xFF) == g && g + 3 >= (halo & 0xFF);
            if (!redBlend || d < 30.0 - 1.5 - 1.0 || d > 30.0 + 1.5 + 1.0) {
                ++look.wrong;
            } else if (channelGap(p, halo) <= 3) {
                ++look.full;
            } else {
                ++look.fainter;
            }
        }
    }
    XDestroyImage(img);
    return look;
}

// --halo under picom: the ring around the resting pointer blended at 60 %, nothing stronger
// and nothing off its band, and the program asleep under it; after a move it rings the pointer
// where it came to rest, and nothing is left where it was.
TEST_F(CompositedProgramTest, TheHaloIsBlendedAndStaysAtRest) {
    under = mapWhite(dpy);
    compositor = startCompositor(dpy, server->name());
    ASSERT_NE(compositor, nullptr);
    ASSERT_TRUE(xtest::waitUntil([&] { return redirected(dpy, under); }));
    ASSERT_TRUE(xtest::movePointer(dpy, 400, 300));
    wispel = std::make_unique<xtest::Background>(
        std::vector<std::string>{xtest::wispelBinary(), "--halo", "--color", "0xFF0000"},
        server->name());
    // Under a manager that redirects, the ARGB overlay comes at once: the halo needs no stroke.
    const Window overlay = waitForArgbOverlay(dpy, 400, 300);
    ASSERT_NE(overlay, 0u);

    for (const auto& [x, y] : {std::pair{400, 300}, std::pair{800, 400}}) {
        SCOPED_TRACE(x);
        if (x != 400) {
            ASSERT_TRUE(moveAlong(dpy, 400, 800, 300, 20));
            ASSERT_TRUE(xtest::movePointer(dpy, x, y));
        }
        HaloLook look;
        EXPECT_TRUE(xtest::waitUntil([&] {
            look = lookAtHalo(dpy, x, y);
            return look.full > 250 && look.wrong == 0;
        })) << look.full
            << " pixels at 60 %, " << look.fainter << " fainter, " << look.wrong << " wrong";
        EXPECT_TRUE(xtest::waitUntil([&] {
            const long long before = xtest::contextSwitches(wispel->pid());
            std::this_thread::sleep_for(milliseconds(500));
            return xtest::contextSwitches(wispel->pid()) - before <= 1;
        })) << "the halo kept the program awake";
        look = lookAtHalo(dpy, x, y);
        EXPECT_TRUE(look.full > 250 && look.wrong == 0) << "the halo went at rest";
    }
    EXPECT_TRUE(xtest::waitUntil([&] { return lookAtTrail(dpy, 400, 300).shades == 0; }))
        << "the halo stayed where the pointer was";
    EXPECT_TRUE(wispel->running());
    EXPECT_EQ(wispel->err(), "");
}

// picom starting while the halo rests: the halo's own window, beside the shaped overlay, gives
// way to the ARGB overlay at a motion after the manager has settled, and the halo is blended
// then; picom stopping, the halo comes back solid in a window of its own.
TEST_F(CompositedProgramTest, TheHaloMovesToTheArgbOverlayWhenACompositorStarts) {
    under = mapWhite(dpy);
    ASSERT_TRUE(xtest::movePointer(dpy, 400, 300));
    wispel = std::make_unique<xtest::Background>(
        std::vector<std::string>{xtest::wispelBinary(), "--halo", "--color", "0xFF0000"},
        server->name());
    Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    ASSERT_NE(windowDepth(dpy, overlay), 32);
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::findFollower(dpy) != 0; }));
    ASSERT_TRUE(xtest::waitUntil([&] { return !xtest::wispelShowsNothing(dpy); }));
    compositor = startCompositor(dpy, server->name());
    ASSERT_NE(compositor, nullptr);
    int nudges = 0;
    EXPECT_TRUE(xtest::waitUntil(
        [&] {
            overlay = xtest::findOverlay(dpy);
            if (overlay != 0 && windowDepth(dpy, overlay) == 32) {
                return true;
            }
            xtest::movePointer(dpy, 400 + (++nudges % 2), 300);
            std::this_thread::sleep_for(milliseconds(100));
            return false;
        },
        milliseconds(20000)))
        << "the halo kept the shaped overlay under picom";
    const int x = 400 + nudges % 2;
    HaloLook look;
    EXPECT_TRUE(xtest::waitUntil([&] {
        look = lookAtHalo(dpy, x, 300);
        return look.full > 250 && look.wrong == 0;
    })) << look.full
        << " pixels at 60 %, " << look.fainter << " fainter, " << look.wrong << " wrong";
    EXPECT_EQ(xtest::findFollower(dpy), 0u) << "the halo's own window stayed under picom";

    compositor.reset();
    EXPECT_TRUE(xtest::waitUntil(
        [&] {
            xtest::movePointer(dpy, 600 + (++nudges % 2), 300);
            std::this_thread::sleep_for(milliseconds(100));
            return xtest::findFollower(dpy) != 0 &&
                   xtest::ringUnbroken(dpy, 0xFF0000, 600 + nudges % 2, 300, 30);
        },
        milliseconds(10000)))
        << "no solid halo in its own window after picom stopped";
    EXPECT_TRUE(wispel->running());
}

// The largest resident size the process has had, in KiB, from /proc; -1 when unknown.
long long peakResidentKib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return -1;
}

// Jumps between the screen's corners with a trail long enough to span them, so each frame's
// box is about the screen: whatever carries the levels to the server grows with the box only
// so far, and the peak resident memory at 1920x1080 stays well under 12 MiB.
TEST_F(CompositedProgramTest, PeakMemoryStaysSmallWithScreenSizedBoxes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime holds memory of its own";
#endif
    const Window overlay = startOnArgb(20, 20, {"--trail-length", "20000"});
    ASSERT_NE(overlay, 0u);
    const int corners[4][2] = {{20, 20}, {1900, 1060}, {20, 1060}, {1900, 20}};
    for (int i = 0; i < 240; ++i) {
        ASSERT_TRUE(xtest::movePointer(dpy, corners[i % 4][0], corners[i % 4][1]));
        std::this_thread::sleep_for(milliseconds(4));
    }
    XImage* img = XGetImage(dpy, overlay, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int x0 = 1920, y0 = 1080, x1 = 0, y1 = 0;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            if (XGetPixel(img, x, y) != 0) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    }
    XDestroyImage(img);
    EXPECT_GT((x1 - x0) * (y1 - y0), 1500 * 800) << "the trail does not reach over the screen";
    const long long peak = peakResidentKib(wispel->pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 10 * 1024) << "peak resident memory " << peak << " KiB";
    EXPECT_TRUE(wispel->running());
    EXPECT_EQ(wispel->err(), "");
}

// Starting and stopping picom while wispel runs switches the overlay between the two paths,
// and the trail keeps showing after each switch: blended under picom, exact red without.
TEST_F(CompositedProgramTest, FollowsTheCompositorStartingAndStopping) {
    mapWhite(dpy);
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    xtest::Background run({xtest::wispelBinary(), "--color", "0xFF0000", "--mouse-hcount", "5000",
                           "--trail-thickness", "20"},
                          server->name());
    Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    EXPECT_NE(windowDepth(dpy, overlay), 32);

    auto showsBlends = [&](int px) {
        TrailLook look;
        const bool ok = xtest::waitUntil([&] {
            look = lookAtTrail(dpy, px, 300);
            return look.shades >= 20 && look.foreign == 0;
        });
        EXPECT_TRUE(ok) << look.shades << " shades, " << look.foreign
                        << " neither white nor red over white";
        return ok;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto picom = startCompositor(dpy, server->name());
        ASSERT_NE(picom, nullptr);
        ASSERT_NE(waitForArgbOverlay(dpy, 300, 300), 0u) << "no ARGB overlay after picom started";
        ASSERT_TRUE(moveAlong(dpy, 300, 800, 300, 10));
        EXPECT_TRUE(showsBlends(800));

        picom.reset();
        ASSERT_TRUE(xtest::waitUntil([&] {
            overlay = xtest::findOverlay(dpy);
            return overlay != 0 && windowDepth(dpy, overlay) != 32;
        })) << "no mask overlay after picom stopped";
        ASSERT_TRUE(moveAlong(dpy, 800, 1300, 300, 10));
        // Without a compositor: only the exact colour and white, the dithered look.
        TrailLook look;
        EXPECT_TRUE(xtest::waitUntil([&] {
            look = lookAtTrail(dpy, 1300, 300);
            return look.shades == 1;
        })) << look.shades
            << " shades without a compositor";
        ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    }
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.err(), "");
}

// While the pointer keeps moving, picom starts: every read of the screen shows the trail as red
// over white, dithered or blended, and never the ARGB window's premultiplied pixels unblended
// (darker reds, black), which is what the screen shows between a compositor taking its
// selection and redirecting the windows. When picom stops, it leaves the windows unredirected
// at once, under a trail drawn for blending: those pixels must be gone within a moment.
TEST_F(CompositedProgramTest, NoFrameShowsUnblendedPixelsAcrossASwitch) {
    mapWhite(dpy);
    ASSERT_TRUE(xtest::movePointer(dpy, 300, 300));
    xtest::Background run({xtest::wispelBinary(), "--color", "0xFF0000", "--trail-thickness", "20"},
                          server->name());
    ASSERT_NE(xtest::waitForOverlay(dpy), 0u);

    // Moves back and forth along y = 300 for `ms`, reading the trail's row after each step;
    // counts the reads that show foreign pixels after the first `graceMs`: those that show the
    // whole row black, and the others.
    struct Reads {
        int black = 0, others = 0;
        int all() const { return black + others; }
    };
    auto foreignReads = [&](int ms, int graceMs) {
        const auto start = std::chrono::steady_clock::now();
        int x = 300, dx = 8;
        Reads reads;
        while (std::chrono::steady_clock::now() < start + milliseconds(ms)) {
            if (x + dx < 300 || x + dx > 1500) {
                dx = -dx;
            }
            x += dx;
            XTestFakeMotionEvent(dpy, 0, x, 300, CurrentTime);
            XSync(dpy, False);
            const bool late = std::chrono::steady_clock::now() >= start + milliseconds(graceMs);
            const int foreign = late ? lookAtTrail(dpy, x, 300).foreign : 0;
            reads.black += foreign == kTrailRowPixels ? 1 : 0;
            reads.others += foreign > 0 && foreign < kTrailRowPixels ? 1 : 0;
        }
        return reads;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(foreignReads(300, 0).all(), 0);
        auto picom = std::make_unique<xtest::Background>(
            std::vector<std::string>{"/usr/bin/picom", "--backend", "xrender", "--config",
                                     "/dev/null"},
            server->name());
        // One read in a start may catch picom's own first moment, its screen all black before
        // its first picture. Any other read showing foreign pixels is the overlay's: under a
        // heavy load (the sanitizers' run), one read in the manager's first second may still
        // show a hundred black pixels at the edge of the shaped overlay's trail, not more.
        const Reads start = foreignReads(3000, 0);
        EXPECT_LE(start.black, 1) << "the screen black for more than a moment";
        EXPECT_LE(start.others, 1) << "unblended pixels while picom started";
        ASSERT_TRUE(compositorRuns(dpy));
        // At rest the overlay moves to the alpha path; picom then stops under a moving trail.
        ASSERT_NE(waitForArgbOverlay(dpy, 300, 300), 0u);
        EXPECT_EQ(foreignReads(500, 0).all(), 0);
        picom.reset();
        EXPECT_EQ(foreignReads(500, 100).all(), 0) << "unblended pixels 100 ms after picom stopped";
    }
    EXPECT_TRUE(run.running());
}

}  // namespace
