// --scale as a user sees it: the real wispel on a private Xvfb with the desktop's resources set
// on the root as a desktop sets them, the pointer moved with XTest, and the trail and the halo
// measured on the screen against a run without the option.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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

constexpr unsigned long kRed = 0xFF0000;

// Where the strokes run: along y = kRow, to kEndX.
constexpr int kRow = 540;
constexpr int kEndX = 1800;

// What the screen shows around the pointer at (x, kRow): the halo, on the side the trail did not
// come from; and the trail, behind the pointer.
struct Look {
    double ringInner = 0.0;  // nearest and farthest halo pixel from the pointer
    double ringOuter = 0.0;
    double clear = 0.0;   // nearest trail pixel: the disc kept clear
    double length = 0.0;  // farthest trail pixel
    int thickness = 0;  // the most trail pixels in one column, between the clear disc and the halo
    double ring() const { return (ringInner + ringOuter) / 2.0; }
    double ringWidth() const { return ringOuter - ringInner; }
};

Look lookAt(Display* dpy, int x) {
    constexpr int kBand = 100;  // rows above and below the path that are read
    XImage* img =
        XGetImage(dpy, DefaultRootWindow(dpy), 0, kRow - kBand,
                  static_cast<unsigned>(DisplayWidth(dpy, 0)), 2 * kBand, AllPlanes, ZPixmap);
    Look look;
    if (img == nullptr) {
        return look;
    }
    const auto red = [&](int px, int py) { return XGetPixel(img, px, py) == kRed; };
    const auto distance = [&](int px, int py) { return std::hypot(px + 0.5 - x, py - kBand); };
    look.ringInner = 1e9;
    look.clear = 1e9;
    for (int py = 0; py < 2 * kBand; ++py) {
        for (int px = 0; px < std::min(img->width, x + kBand); ++px) {
            if (!red(px, py)) {
                continue;
            }
            const double d = distance(px, py);
            if (px > x) {
                look.ringInner = std::min(look.ringInner, d);
                look.ringOuter = std::max(look.ringOuter, d);
            } else {
                look.clear = std::min(look.clear, d);
                look.length = std::max(look.length, d);
            }
        }
    }
    // Inside the halo, in rows it does not reach there, only the trail's newest part shows.
    for (int px = static_cast<int>(x - 0.8 * look.ringInner); px < x; ++px) {
        int column = 0;
        for (int py = 0; py < 2 * kBand; ++py) {
            column += red(px, py) && std::abs(py - kBand) < 0.5 * look.ringInner ? 1 : 0;
        }
        look.thickness = std::max(look.thickness, column);
    }
    XDestroyImage(img);
    return look;
}

class ScaleTest : public XServerTest {
   protected:
    // The desktop's resources on the root as xrdb leaves them; none when `text` is empty.
    void setResources(const std::string& text) {
        const Window root = RootWindow(dpy, 0);
        if (text.empty()) {
            XDeleteProperty(dpy, root, XA_RESOURCE_MANAGER);
        } else {
            XChangeProperty(dpy, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        }
        XSync(dpy, False);
    }

    // wispel in red with the halo, the trail solid, and `extra`; the pointer at (x, kRow).
    void start(std::vector<std::string> extra, int x) {
        std::vector<std::string> argv{xtest::wispelBinary(), "--color", "0xFF0000", "--halo",
                                      "--no-dither"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(xtest::movePointer(dpy, x, kRow));
        run = std::make_unique<xtest::Background>(argv, server->name());
        ASSERT_NE(xtest::waitForOverlay(dpy), 0u);
    }

    // Moves the pointer along the path, its last 60 px slowly: the trail is stamped with the
    // width of each segment's far end, and short segments make it as thick as it is drawn.
    // Once the picture has settled, what it shows.
    Look strokeTo(int from, int to) {
        int x = from;
        for (; x < to - 60; x += 10) {
            EXPECT_TRUE(xtest::movePointer(dpy, x, kRow));
        }
        for (; x < to; x += 2) {
            EXPECT_TRUE(xtest::movePointer(dpy, x, kRow));
            std::this_thread::sleep_for(milliseconds(4));  // two ticks of the history
        }
        EXPECT_TRUE(xtest::movePointer(dpy, to, kRow));
        Look last;
        xtest::waitUntil([&] {
            const Look now = lookAt(dpy, to);
            const bool same = now.ringOuter > 0.0 && now.ringOuter == last.ringOuter &&
                              now.thickness == last.thickness && now.length == last.length;
            last = now;
            std::this_thread::sleep_for(milliseconds(50));
            return same;
        });
        return last;
    }

    std::unique_ptr<xtest::Background> run;
};

// Each size comes out `factor` times the unscaled run's: the trail's thickness, its length and
// the disc it keeps clear, and the halo's radius and width, within a pixel of the rounding (two
// for the length, cut where the trail has thinned to a pixel).
TEST_F(ScaleTest, EverySizeFollowsTheFactor) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string resources;
        double factor;
        const char* warning;  // in the output, when not null
    };
    const Case cases[] = {
        {"unscaled", {}, "", 1.0, nullptr},
        {"2", {"--scale", "2"}, "Xft.dpi:\t144\n", 2.0, nullptr},
        {"auto, Xft.dpi 192",
         {"--scale", "auto"},
         "Xft.antialias:\t1\nXft.dpi:\t192\n",
         2.0,
         nullptr},
        {"auto without Xft.dpi", {"--scale", "auto"}, "", 1.0, nullptr},
        {"a bad value", {"--scale", "0"}, "Xft.dpi:\t192\n", 1.0, "Bad value \"0\""},
    };
    Look unscaled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setResources(c.resources);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--mouse-hcount", "5000"});  // the trail stays 10 s
        start(options, 100);
        const Look look = strokeTo(100, kEndX);
        if (c.options.empty()) {
            unscaled = look;
            EXPECT_NEAR(look.ring(), 30.0, 1.0);
            EXPECT_NEAR(look.clear, 15.0, 1.0);
            EXPECT_NEAR(look.thickness, 8, 1);
            EXPECT_NEAR(look.length, 800.0, 2.0);
        }
        const double f = c.factor;
        EXPECT_NEAR(look.ring(), f * unscaled.ring(), 1.0);
        EXPECT_NEAR(look.ringWidth(), f * unscaled.ringWidth(), 1.0);
        EXPECT_NEAR(look.clear, f * unscaled.clear, 1.0);
        EXPECT_NEAR(look.thickness, f * unscaled.thickness, 1.0);
        EXPECT_NEAR(look.length, f * unscaled.length, 2.0 * f);
        if (c.warning != nullptr) {
            EXPECT_NE(run->out().find(c.warning), std::string::npos) << run->out();
        } else {
            EXPECT_EQ(run->out(), "");
        }
        EXPECT_EQ(run->err(), "");
        EXPECT_TRUE(run->running());
        run.reset();
    }
}

// Both sampling modes.
class ScaleChangeTest : public ScaleTest, public ::testing::WithParamInterface<bool> {};

// With auto, a desktop that changes its scale is followed from the next stroke on: at rest
// nothing changes and nothing wakes the program; the next stroke is drawn at the new scale.
TEST_P(ScaleChangeTest, ANewXftDpiIsSeenAtTheNextStroke) {
    setResources("Xft.dpi:\t96\n");
    std::vector<std::string> options{"--scale", "auto"};
    if (GetParam()) {
        options.emplace_back("--mouse-share-thread");
    }
    start(options, 400);
    EXPECT_NEAR(strokeTo(400, 600).ring(), 30.0, 1.0);

    const auto wakeUpsOver = [&](const std::function<void()>& meanwhile) {
        const long long before = xtest::contextSwitches(run->pid());
        meanwhile();
        std::this_thread::sleep_for(milliseconds(300));
        return xtest::contextSwitches(run->pid()) - before;
    };
    ASSERT_TRUE(xtest::waitUntil([&] { return wakeUpsOver([] {}) <= 1; })) << "never at rest";
    EXPECT_LE(wakeUpsOver([&] { setResources("Xft.dpi:\t192\n"); }), 1) << "woken by the property";
    EXPECT_NEAR(lookAt(dpy, 600).ring(), 30.0, 1.0) << "changed at rest";

    EXPECT_NEAR(strokeTo(600, 800).ring(), 60.0, 1.0);
    setResources("");
    EXPECT_NEAR(strokeTo(800, 1000).ring(), 30.0, 1.0);
    EXPECT_TRUE(run->running());
    EXPECT_EQ(run->out(), "");
}

INSTANTIATE_TEST_SUITE_P(Sampling, ScaleChangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "SharedThread" : "OwnThread");
                         });

}  // namespace
