/*
 * Runs getScreenList() and screenListHighestRate() against a live X server, and checks which
 * failures reach stderr. The fixture programs the server's CRTC through its own connection `dpy`;
 * getScreenList(), which takes no display, must then find that geometry on the server. Global
 * state outlives a single test: screenHasWarnedBefore is zeroed before a message is expected, and
 * the replaceable request pointers are put back in TearDown. The caller owns the array in a
 * returned list and releases it with free().
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/xerrors.h"
#include "screen/screen.h"
#include "support/xserver.h"

namespace {

// Every case starts as a fresh process would, with the one message not yet used.
class OutputListTest : public XServerTest {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        screenHasWarnedBefore = 0;
    }

    // Drives the server's only CRTC with a new mode of the given timings at (x, y), or
    // switches it off when `width` is 0. Returns whether the server accepted.
    bool setCrtc(unsigned width, unsigned height, unsigned long dotClock, unsigned hTotal,
                 unsigned vTotal, int x = 0, int y = 0) {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
        // The code below uses outputs[0] and crtcs[0] and passes the outputs with a count of 1, so
        // it needs exactly one of each.
        if (res == nullptr || res->noutput != 1 || res->ncrtc != 1) {
            return false;
        }
        // None turns a CRTC off, and the request must then name no outputs, hence the null list
        // and count of 0 below.
        RRMode mode = None;
        if (width != 0) {
            // The server refuses a second mode under a name already in use, so successive calls
            // make test1, test2 and so on.
            std::string name = "test" + std::to_string(++modes_);
            XRRModeInfo info{};
            info.width = width;
            info.height = height;
            info.dotClock = dotClock;
            info.hTotal = hTotal;
            info.vTotal = vTotal;
            info.name = name.data();
            info.nameLength = static_cast<unsigned>(name.size());
            mode = XRRCreateMode(dpy, DefaultRootWindow(dpy), &info);
            // A CRTC takes a mode only if the output it drives lists it; creating the mode is not
            // enough.
            XRRAddOutputMode(dpy, res->outputs[0], mode);
        }
        const Status s =
            XRRSetCrtcConfig(dpy, res, res->crtcs[0], CurrentTime, x, y, mode, RR_Rotate_0,
                             width != 0 ? res->outputs : nullptr, width != 0 ? 1 : 0);
        XRRFreeScreenResources(res);
        return s == RRSetConfigSuccess;
    }

   private:
    int modes_ = 0;
};

// Holds screenNumber and depth to 0, whatever `want` has in its last two places.
void expectEntry(const ScreenInfo& s, ScreenInfo want) {
    EXPECT_EQ(s.x, want.x);
    EXPECT_EQ(s.y, want.y);
    EXPECT_EQ(s.width, want.width);
    EXPECT_EQ(s.height, want.height);
    EXPECT_EQ(s.refreshRate, want.refreshRate);
    EXPECT_EQ(s.screenNumber, 0);
    EXPECT_EQ(s.depth, 0);
}

TEST_F(OutputListTest, OneConnectedOutputWithTheScreenGeometry) {
    testing::internal::CaptureStderr();
    const ScreenList list = getScreenList(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(screenHasWarnedBefore, 0);
    ASSERT_EQ(list.screenCount, 1);
    ASSERT_NE(list.screens, nullptr);
    // The virtual server's mode has no timings, so its rate is unknown.
    expectEntry(list.screens[0], {0, 0, 1920, 1080, 0, 0, 0});
    EXPECT_EQ(screenListHighestRate(list), 60);
    free(list.screens);
}

TEST_F(OutputListTest, EntryTakesTheCrtcGeometryAndItsModeRate) {
    // The rate is dotClock / (hTotal * vTotal) to the nearest whole number: 148351648 / (2200 *
    // 1125) is 59.94 and gives 60, 148800000 / (2000 * 1000) is 74.4 and gives 74. Totals of 0
    // give rate 0. The offset case ends at 1380 by 770, inside the 1920x1080 screen, as the server
    // requires of a CRTC.
    struct Case {
        const char* name;
        unsigned width, height;
        unsigned long dotClock;
        unsigned hTotal, vTotal;
        int x, y;
        int32_t rate;
    };
    for (const Case& c : {
             Case{"exact 75 Hz, offset", 1280, 720, 2200ul * 1125ul * 75ul, 2200, 1125, 100, 50,
                  75},
             Case{"59.94 Hz rounds up", 1920, 1080, 148351648ul, 2200, 1125, 0, 0, 60},
             Case{"143.6 Hz rounds up", 1920, 1080, 315920000ul, 2000, 1100, 0, 0, 144},
             Case{"74.4 Hz rounds down", 1024, 768, 2000ul * 1000ul * 744ul / 10ul, 2000, 1000, 0,
                  0, 74},
             Case{"no totals", 800, 600, 40000000ul, 0, 0, 0, 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setCrtc(c.width, c.height, c.dotClock, c.hTotal, c.vTotal, c.x, c.y));
        const ScreenList list = getScreenList(1);
        ASSERT_EQ(list.screenCount, 1);
        ASSERT_NE(list.screens, nullptr);
        expectEntry(list.screens[0], {c.x, c.y, static_cast<int32_t>(c.width),
                                      static_cast<int32_t>(c.height), c.rate, 0, 0});
        EXPECT_EQ(screenListHighestRate(list), c.rate == 0 ? 60 : c.rate);
        free(list.screens);
    }
}

// A connected output counts even when no CRTC drives it: one entry, all zero, and no message.
TEST_F(OutputListTest, OutputWithoutCrtcKeepsItsZeroEntry) {
    ASSERT_TRUE(setCrtc(0, 0, 0, 0, 0));
    testing::internal::CaptureStderr();
    const ScreenList list = getScreenList(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(list.screenCount, 1);
    ASSERT_NE(list.screens, nullptr);
    expectEntry(list.screens[0], {0, 0, 0, 0, 0, 0, 0});
    free(list.screens);
}

// Calls getScreenList(quiet) and returns what it wrote; the list must be empty.
std::string emptyListCall(int16_t quiet) {
    testing::internal::CaptureStderr();
    const ScreenList list = getScreenList(quiet);
    // EXPECT rather than ASSERT: a fatal assertion does not compile in a function that returns a
    // value, and the capture begun above still has to be ended.
    EXPECT_EQ(list.screenCount, 0);
    EXPECT_EQ(list.screens, nullptr);
    free(list.screens);
    return testing::internal::GetCapturedStderr();
}

TEST(OutputListMessages, ServerWithoutRandrReportsOnceAndNeverQuietly) {
    xtest::XServer server({"1920x1080x24"}, "Xvfb", {"-extension", "RANDR"});
    ASSERT_TRUE(server.ok()) << server.error();
    setenv("DISPLAY", server.name().c_str(), 1);
    screenHasWarnedBefore = 0;

    EXPECT_EQ(emptyListCall(1), "");
    EXPECT_EQ(screenHasWarnedBefore, 0) << "a quiet call must not use up the message";
    EXPECT_EQ(emptyListCall(0), "Error [getScreenList]: Failed to get screen resources.\n");
    EXPECT_EQ(screenHasWarnedBefore, 1);
    EXPECT_EQ(emptyListCall(0), "");
    EXPECT_EQ(emptyListCall(1), "");
    unsetenv("DISPLAY");
}

TEST(OutputListMessages, NoDisplayReportsOnce) {
    setenv("DISPLAY", ":4095", 1);
    // The flag outlives a test: left at 1 by an earlier one, it would suppress the message
    // expected below.
    screenHasWarnedBefore = 0;
    EXPECT_EQ(emptyListCall(1), "");
    EXPECT_EQ(emptyListCall(0), "Error [getScreenList]: Failed to open display.\n");
    EXPECT_EQ(emptyListCall(0), "");
    unsetenv("DISPLAY");
}

TEST(OutputListHighestRate, Table) {
    // 60 is a fallback, not a floor: {30} gives 30 and {1, 0} gives 1, while rates of 0 or below
    // are passed over.
    struct Case {
        const char* name;
        std::vector<int32_t> rates;
        int32_t want;
    };
    for (const Case& c : {
             Case{"empty list", {}, 60},
             Case{"no known rate", {0, 0}, 60},
             Case{"highest wins", {0, 144, 60}, 144},
             Case{"one slow output", {30}, 30},
             Case{"one hertz is kept", {1, 0}, 1},
             Case{"negative counts as unknown", {-5}, 60},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<ScreenInfo> entries;
        for (int32_t r : c.rates) {
            entries.push_back(ScreenInfo{0, 0, 1920, 1080, r, 0, 0});
        }
        // The list borrows the vector's storage, so it is not freed. data() of an empty vector
        // need not be null, so null is given outright.
        const ScreenList list{static_cast<int32_t>(entries.size()),
                              entries.empty() ? nullptr : entries.data()};
        EXPECT_EQ(screenListHighestRate(list), c.want);
    }
    // A count without entries, as no call ever returns, is still read as empty.
    EXPECT_EQ(screenListHighestRate(ScreenList{3, nullptr}), 60);
}

// Older servers and outputs that go mid-query, reached through seams: Debian's servers speak
// RandR 1.5 and keep their outputs.
class OutputListSeamTest : public OutputListTest {
   protected:
    // The pointers are global, so a replacement left in place would reach later tests. TearDown
    // runs even when a failed ASSERT has ended the test body.
    void TearDown() override {
        screenRandrVersion = XRRQueryVersion;
        screenGetOutputInfo = XRRGetOutputInfo;
        OutputListTest::TearDown();
    }
};

TEST_F(OutputListSeamTest, RandR12ListsThroughTheProbingRequestAndRandR11HasNoRates) {
    ASSERT_TRUE(setCrtc(1920, 1080, 148500000, 2200, 1125));
    // Version 1.2 lacks the request for current resources that 1.3 added; the mode's 148500000 /
    // (2200 * 1125) = 60 Hz must be found all the same.
    screenRandrVersion = [](Display*, int* major, int* minor) -> Status {
        *major = 1;
        *minor = 2;
        return 1;
    };
    ScreenList list = getScreenList(0);
    ASSERT_EQ(list.screenCount, 1);
    EXPECT_EQ(list.screens[0].refreshRate, 60);
    std::free(list.screens);

    // Outputs and CRTCs came with 1.2, so under 1.1 there is nothing to list.
    screenRandrVersion = [](Display*, int* major, int* minor) -> Status {
        *major = 1;
        *minor = 1;
        return 1;
    };
    testing::internal::CaptureStderr();
    list = getScreenList(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an old server is no error";
    EXPECT_EQ(list.screenCount, 0);
    EXPECT_EQ(list.screens, nullptr);
    EXPECT_EQ(screenListHighestRate(list), 60);
}

// An output unplugged between listing and reading answers BadRROutput: with the program's
// handler that is a changing desktop, not the end of the program.
TEST_F(OutputListSeamTest, AnOutputGoneMidQueryLeavesAZeroEntry) {
    xerrorsInstall();
    // Swaps the listed output for an id the server does not know, so the error is a real one from
    // the server.
    screenGetOutputInfo = [](Display* d, XRRScreenResources* res, RROutput) {
        return XRRGetOutputInfo(d, res, 0x1fffffff);
    };
    testing::internal::CaptureStderr();
    ScreenList list = getScreenList(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error [getScreenList]: Failed to get output info for screen 0.\n");
    ASSERT_EQ(list.screenCount, 1);
    expectEntry(list.screens[0], ScreenInfo{});
    std::free(list.screens);
    // Extension error numbers start at a base the server assigns, so BadRROutput has no fixed
    // code; the codes are learnt here before the report.
    xerrorsLearnCodes(dpy);
    testing::internal::CaptureStderr();
    xerrorsReport(dpy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a vanished output is not reported";
}

// Errors no change of the desktop explains are reported once per kind, by name, and the
// program goes on.
TEST_F(OutputListSeamTest, OtherErrorsAreReportedOncePerKind) {
    xerrorsInstall();
    xerrorsLearnCodes(dpy);
    XSetWindowAttributes attrs{};
    for (int i = 0; i < 3; ++i) {
        // A window of depth 7 on a 24-bit screen: BadMatch from CreateWindow.
        XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 7, InputOutput, CopyFromParent, 0,
                      &attrs);
        // XCreateWindow has no reply; the round trip makes each error arrive before the next
        // attempt.
        XSync(dpy, False);
    }
    testing::internal::CaptureStderr();
    // Three equal errors and two reports must yield a single line. The capture starts after the
    // errors, so the text has to come from here.
    xerrorsReport(dpy);
    xerrorsReport(dpy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error [xerrors]: BadMatch (invalid parameter attributes) (error 8) from "
              "X_CreateWindow; going on\n");
}

}  // namespace
