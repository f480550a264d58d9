// The desktop's scale: the resource text as desktops and xrdb leave it, and the property read
// from a private Xvfb's root as it is at the time, not as it was at connect.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "screen/screen.h"
#include "support/xserver.h"

namespace {

TEST(ScreenParseDpi, ReadsXftDpiAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        bool set;
        double dpi;  // NaN: set to no number
    };
    const double kNaN = std::nan("");
    const Case cases[] = {
        {"as xrdb writes it", "Xft.dpi:\t192\n", true, 192},
        {"among others, no line end", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.rgba:\trgb", true,
         144},
        {"blanks around the colon, CRLF", "  Xft.dpi  :  96.0  \r\n", true, 96},
        {"a fraction", "Xft.dpi: 120.5\n", true, 120.5},
        {"the last line counts", "Xft.dpi: 96\nXft.dpi: 192\n", true, 192},
        {"negative", "Xft.dpi:\t-192\n", true, -192},
        {"empty value", "Xft.dpi:\n", true, kNaN},
        {"a word", "Xft.dpi:\thigh\n", true, kNaN},
        {"a unit after it", "Xft.dpi:\t192dpi\n", true, kNaN},
        {"two numbers", "Xft.dpi:\t96 96\n", true, kNaN},
        {"a longer name", "Xft.dpis:\t192\n", false, 0},
        {"another class's", "*dpi:\t192\nXTerm.dpi:\t192\n", false, 0},
        {"other case", "xft.dpi:\t192\n", false, 0},
        {"a comment", "! Xft.dpi:\t192\n", false, 0},
        {"no colon", "Xft.dpi 192\n", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenDpi d = screenParseDpi(c.text.data(), c.text.size());
        EXPECT_EQ(d.set, c.set);
        if (c.set && std::isnan(c.dpi)) {
            EXPECT_TRUE(std::isnan(d.dpi)) << d.dpi;
        } else if (c.set) {
            EXPECT_DOUBLE_EQ(d.dpi, c.dpi);
        }
    }
    // Only `length` bytes count: nothing past them is read, and no NUL is needed.
    const char cut[] = {'X', 'f', 't', '.', 'd', 'p', 'i', ':', '1', '9', '2'};
    EXPECT_DOUBLE_EQ(screenParseDpi(cut, 10).dpi, 19.0);
}

class ScreenScaleTest : public XServerTest {
   protected:
    void setResources(const std::string& text, int format = 8) {
        const int units = format == 8 ? static_cast<int>(text.size()) : 1;
        XChangeProperty(dpy, RootWindow(dpy, 0), XA_RESOURCE_MANAGER, XA_STRING, format,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                        units);
        XSync(dpy, False);
    }
};

// The factor is Xft.dpi / 96 as the root has it now; 1 whenever that is missing or unusable,
// which is said once, not at every stroke.
TEST_F(ScreenScaleTest, FollowsTheRootsResourcesAsTheyAreNow) {
    struct Case {
        const char* name;
        std::string text;  // empty: no property
        int format;
        float scale;
    };
    const std::string filler(200, 'x');
    std::string huge;
    while (huge.size() < 2 * static_cast<size_t>(kScreenResourceBytes)) {
        huge += "Some.resource:\t" + filler + "\n";
    }
    const Case cases[] = {
        {"none", "", 8, 1.0f},
        {"192", "Xft.dpi:\t192\n", 8, 2.0f},
        {"144 among others", "Xft.antialias:\t1\nXft.dpi:\t144\n", 8, 1.5f},
        {"no Xft.dpi", "Xft.antialias:\t1\n", 8, 1.0f},
        {"zero", "Xft.dpi:\t0\n", 8, 1.0f},
        {"absurd", "Xft.dpi:\t96000\n", 8, 1.0f},
        {"not text", "abcd", 32, 1.0f},
        {"beyond what is read", huge + "Xft.dpi:\t192\n", 8, 1.0f},
        {"192 again", "Xft.dpi:\t192", 8, 2.0f},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text.empty()) {
            XDeleteProperty(dpy, RootWindow(dpy, 0), XA_RESOURCE_MANAGER);
            XSync(dpy, False);
        } else {
            setResources(c.text, c.format);
        }
        EXPECT_EQ(screenScale(dpy), c.scale);
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning [screenScale]: The desktop's Xft.dpi of 0 is no scale from 48 to 768; the "
              "sizes stay as given.\n");
}

// A read that stops inside the property leaves its last line out, which may be cut short: here
// "Xft.dpi:\t1920" cut to "Xft.dpi:\t192" would say 2 where the last whole line says 96.
TEST_F(ScreenScaleTest, ALineCutByTheReadsEndCountsForNothing) {
    const std::string head = "Xft.dpi:\t96\n";
    const std::string tail = "Xft.dpi:\t1920\n";
    const size_t readBytes = static_cast<size_t>(kScreenResourceBytes);
    std::string text = head;
    while (text.size() + 200 < readBytes - tail.size()) {
        text += "Some.resource:\t" + std::string(180, 'x') + "\n";
    }
    text += "Pad:" + std::string(readBytes - text.size() - 4 - 1 - (tail.size() - 2), 'y') + "\n";
    text += tail;
    ASSERT_EQ(text.find(tail) + tail.size() - 2, readBytes) << "the read ends after \"192\"";
    setResources(text);
    EXPECT_EQ(screenScale(dpy), 1.0f);
}

}  // namespace
