// `wispel --toggle`, --pause, --resume and --quit reach the copy running on the screen through
// its selection window and print the state it publishes there; with no copy running they are
// one error line and status 1, and start nothing. The commands and SIGUSR1 share one pause.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

const std::string kNoCopy = "Error [main]: No wispel runs on screen 0\n";

Window selectionOwner(Display* dpy) {
    return XGetSelectionOwner(dpy, XInternAtom(dpy, "WISPEL_S0", False));
}

// The state the running copy publishes on its selection window; "" when there is none.
std::string publishedState(Display* dpy) {
    const Window owner = selectionOwner(dpy);
    if (owner == None) {
        return "";
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::string state;
    if (XGetWindowProperty(dpy, owner, XInternAtom(dpy, "WISPEL_STATE", False), 0, 16, False,
                           XA_STRING, &type, &format, &count, &after, &value) == Success &&
        value != nullptr) {
        state.assign(reinterpret_cast<const char*>(value), count);
    }
    if (value != nullptr) {
        XFree(value);
    }
    return state;
}

bool isMapped(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state != IsUnmapped;
}

xtest::RunResult command(const std::string& display, const char* word) {
    return xtest::runToCompletion({xtest::wispelBinary(), word}, display);
}

class CommandsTest : public XServerTest {
   protected:
    // Starts a copy with `options` and waits until it owns the screen and publishes its state.
    std::unique_ptr<xtest::Background> startCopy(std::vector<std::string> options) {
        options.insert(options.begin(), xtest::wispelBinary());
        auto copy = std::make_unique<xtest::Background>(options, server->name());
        EXPECT_TRUE(xtest::waitUntil([&] { return !publishedState(dpy).empty(); }))
            << "the copy published no state";
        return copy;
    }

    // Moves the pointer to and fro until `done` holds or the deadline passes.
    bool wiggleUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
        int dx = 0;
        return xtest::waitUntil(
            [&] {
                dx = dx >= 300 ? 0 : dx + 30;
                xtest::movePointer(dpy, 600 + dx, 500);
                return done();
            },
            timeout);
    }

    // Whether a stroke of the pointer leaves the overlay unmapped.
    bool strokeDrawsNothing(Window overlay) {
        bool drew = false;
        for (int x = 200; x <= 1200; x += 50) {
            xtest::movePointer(dpy, x, 300 + x / 4);
            drew = drew || isMapped(dpy, overlay);
        }
        return !drew;
    }
};

TEST_F(CommandsTest, EachCommandAgainstNoCopyARunningOneAndAPausedOne) {
    struct Case {
        const char* command;
        std::optional<std::vector<std::string>> copy;  // its options; none: no copy runs
        int status;
        std::string out;
        std::string err;
        bool copyEnds;
    };
    const std::vector<std::string> running{};
    const std::vector<std::string> paused{"--start-paused"};
    const Case cases[] = {
        {"--toggle", std::nullopt, 1, "", kNoCopy, false},
        {"--pause", std::nullopt, 1, "", kNoCopy, false},
        {"--resume", std::nullopt, 1, "", kNoCopy, false},
        {"--quit", std::nullopt, 1, "", kNoCopy, false},
        {"--toggle", running, 0, "paused\n", "", false},
        {"--toggle", paused, 0, "running\n", "", false},
        {"--pause", running, 0, "paused\n", "", false},
        {"--pause", paused, 0, "paused\n", "", false},
        {"--resume", running, 0, "running\n", "", false},
        {"--resume", paused, 0, "running\n", "", false},
        {"--quit", running, 0, "", "", true},
        {"--quit", paused, 0, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (!c.copy           ? " with no copy"
                                               : c.copy->empty() ? " to a running copy"
                                                                 : " to a paused copy"));
        std::unique_ptr<xtest::Background> copy;
        if (c.copy) {
            copy = startCopy(*c.copy);
        }
        const xtest::RunResult got = command(server->name(), c.command);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
        if (!c.copy) {
            EXPECT_EQ(selectionOwner(dpy), static_cast<Window>(None)) << "a command started a copy";
            continue;
        }
        if (c.copyEnds) {
            // The command returns once the copy's window is gone, which it takes down last.
            EXPECT_EQ(selectionOwner(dpy), static_cast<Window>(None));
            EXPECT_TRUE(xtest::waitUntil([&] { return !copy->running(); }));
            EXPECT_EQ(copy->status(), 0);
            EXPECT_EQ(xtest::findOverlay(dpy), 0u);
        } else {
            EXPECT_EQ(publishedState(dpy) + "\n", c.out);
            EXPECT_TRUE(copy->running());
        }
        EXPECT_EQ(copy->err(), "");
        copy.reset();
        ASSERT_TRUE(xtest::waitUntil([&] { return selectionOwner(dpy) == None; }));
    }
}

// The commands reach the pause SIGUSR1 reaches: the overlay leaves the screen before the
// answer comes, a signal after a command resumes, and each is published.
TEST_F(CommandsTest, CommandsAndSignalSwitchTheSamePause) {
    auto copy = startCopy({});
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    ASSERT_TRUE(wiggleUntil([&] { return isMapped(dpy, overlay); }));

    const xtest::RunResult pause = command(server->name(), "--pause");
    EXPECT_EQ(pause.out, "paused\n");
    EXPECT_FALSE(isMapped(dpy, overlay)) << "the trail was still on the screen at the answer";
    EXPECT_TRUE(strokeDrawsNothing(overlay)) << "drawn while paused by --pause";

    kill(copy->pid(), SIGUSR1);
    EXPECT_TRUE(xtest::waitUntil([&] { return publishedState(dpy) == "running"; }))
        << "SIGUSR1 after --pause did not resume, or did not say so";
    EXPECT_TRUE(wiggleUntil([&] { return isMapped(dpy, overlay); })) << "no trail after resuming";

    EXPECT_EQ(command(server->name(), "--toggle").out, "paused\n");
    EXPECT_FALSE(isMapped(dpy, overlay));
    kill(copy->pid(), SIGUSR1);
    EXPECT_TRUE(xtest::waitUntil([&] { return publishedState(dpy) == "running"; }));
    EXPECT_TRUE(copy->running());
    EXPECT_EQ(copy->err(), "");
}

// --start-paused draws nothing and sleeps until a command resumes it.
TEST_F(CommandsTest, StartPausedDrawsNothingUntilResumed) {
    auto copy = startCopy({"--start-paused"});
    EXPECT_EQ(publishedState(dpy), "paused");
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    EXPECT_TRUE(strokeDrawsNothing(overlay)) << "drawn while started paused";

    EXPECT_EQ(command(server->name(), "--resume").out, "running\n");
    EXPECT_TRUE(wiggleUntil([&] { return isMapped(dpy, overlay); })) << "no trail once resumed";
    EXPECT_EQ(copy->err(), "");
}

// A compositing manager's selection taken and dropped some 50 times a second for two seconds,
// the pointer moving all along: each change reaches the frame loop while it paces the stroke,
// and afterwards the copy still answers a command in time. (Had the wait, looking through the
// queue for such a change, asked the server anything, libX11 before 1.8.2 would hang for ever.)
TEST_F(CommandsTest, AnswersAfterAManagerFlickersDuringAStroke) {
    auto copy = startCopy({});
    Display* manager = XOpenDisplay(server->name().c_str());
    ASSERT_NE(manager, nullptr);
    const Atom selection = XInternAtom(manager, "_NET_WM_CM_S0", False);
    const Window owner =
        XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    const auto end = std::chrono::steady_clock::now() + milliseconds(2000);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        XSetSelectionOwner(manager, selection, i % 2 == 0 ? owner : None, CurrentTime);
        XSync(manager, False);
        ASSERT_TRUE(xtest::movePointer(dpy, 200 + (i * 37) % 1400, 200 + (i * 23) % 700));
        std::this_thread::sleep_for(milliseconds(10));
    }
    XCloseDisplay(manager);

    const xtest::RunResult pause = command(server->name(), "--pause");
    EXPECT_EQ(pause.status, 0);
    EXPECT_EQ(pause.out, "paused\n");
    EXPECT_EQ(pause.err, "");
    EXPECT_TRUE(copy->running());
    EXPECT_EQ(copy->err(), "");
}

// A window that owns the screen's selection but is no wispel: the command's message reaches it
// as a client message of type WISPEL_COMMAND, and a window that never answers, or goes instead
// of answering, is an error.
TEST_F(CommandsTest, AnOwnerThatDoesNotAnswerIsAnError) {
    const Window fake = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, XInternAtom(dpy, "WISPEL_S0", False), fake, CurrentTime);
    XSync(dpy, False);
    ASSERT_EQ(selectionOwner(dpy), fake);

    const xtest::RunResult silent = command(server->name(), "--pause");
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "Error [main]: wispel on screen 0 did not answer within 5 s\n");
    XEvent ev{};
    ASSERT_TRUE(xtest::waitForEvent(dpy, fake, ClientMessage, &ev));
    EXPECT_EQ(ev.xclient.message_type, XInternAtom(dpy, "WISPEL_COMMAND", False));
    EXPECT_EQ(ev.xclient.format, 32);
    EXPECT_EQ(ev.xclient.data.l[0], 2) << "Pause";

    xtest::Background toggle({xtest::wispelBinary(), "--toggle"}, server->name());
    ASSERT_TRUE(xtest::waitForEvent(dpy, fake, ClientMessage, &ev));
    EXPECT_EQ(ev.xclient.data.l[0], 1) << "Toggle";
    XDestroyWindow(dpy, fake);
    XSync(dpy, False);
    ASSERT_TRUE(xtest::waitUntil([&] { return !toggle.running(); }));
    EXPECT_EQ(toggle.status(), 1);
    EXPECT_EQ(toggle.err(), "Error [main]: wispel on screen 0 ended before it answered\n");
}

}  // namespace
