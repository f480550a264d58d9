// One wispel per X screen: a second start is refused while the first runs, --replace takes
// the first's place, and once the first is gone a new start succeeds.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <memory>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

// Gives None while nobody holds the selection. Passing False for only_if_exists creates the atom
// if needed, so asking before any copy has started is still valid.
Window selectionOwner(Display* dpy) {
    return XGetSelectionOwner(dpy, XInternAtom(dpy, "WISPEL_S0", False));
}

using InstanceTest = XServerTest;

TEST_F(InstanceTest, ASecondCopyIsRefusedAndANewOneStartsOnceTheFirstIsGone) {
    // Held by pointer so that the test can end this copy halfway through by resetting it.
    auto first = std::make_unique<xtest::Background>(
        std::vector<std::string>{xtest::wispelBinary()}, server->name());
    const Window overlay = xtest::waitForOverlay(dpy);
    ASSERT_NE(overlay, 0u);
    // A visible overlay alone does not prove the selection is held, so wait for it; otherwise
    // `owner` could be None and the later comparison would mean nothing.
    ASSERT_TRUE(xtest::waitUntil([&] { return selectionOwner(dpy) != None; }));
    const Window owner = selectionOwner(dpy);

    const xtest::RunResult second = xtest::runToCompletion({xtest::wispelBinary()}, server->name());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "Error [main]: wispel already runs on screen 0; --replace takes its place\n");
    EXPECT_TRUE(first->running());
    EXPECT_EQ(xtest::findOverlay(dpy), overlay) << "the first copy's overlay was touched";
    EXPECT_EQ(selectionOwner(dpy), owner);

    first.reset();  // killed
    // The server clears the selection once it sees the owner's connection close, which may lag
    // behind the kill. Waiting for None also means that an owner seen below is a new one, not a
    // leftover of the first copy.
    ASSERT_TRUE(xtest::waitUntil([&] { return selectionOwner(dpy) == None; }));
    xtest::Background third({xtest::wispelBinary()}, server->name());
    EXPECT_TRUE(xtest::waitUntil([&] { return selectionOwner(dpy) != None; }));
    EXPECT_NE(xtest::waitForOverlay(dpy), 0u);
    EXPECT_TRUE(third.running());
}

TEST_F(InstanceTest, ReplaceEndsTheRunningCopyWithStatus0AndTakesItsPlace) {
    xtest::Background first({xtest::wispelBinary()}, server->name());
    const Window old = xtest::waitForOverlay(dpy);
    ASSERT_NE(old, 0u);
    // The second copy must start only after the first holds the selection, or there might be no
    // owner to replace.
    ASSERT_TRUE(xtest::waitUntil([&] { return selectionOwner(dpy) != None; }));

    xtest::Background second({xtest::wispelBinary(), "--replace", "--color", "0xFF0000"},
                             server->name());
    ASSERT_TRUE(xtest::waitUntil([&] { return !first.running(); }, milliseconds(3000)))
        << "the running copy did not give way";
    EXPECT_EQ(first.status(), 0);
    EXPECT_EQ(first.err(), "");
    // During the handover the search may find no overlay (0) or still the old one, so poll until a
    // different window turns up.
    Window now = 0;
    EXPECT_TRUE(xtest::waitUntil([&] {
        now = xtest::findOverlay(dpy);
        return now != 0 && now != old;
    }));
    EXPECT_TRUE(second.running());
    EXPECT_EQ(second.err(), "");
}

}  // namespace
