// A user's desktop on the test's private X server: a real window manager (openbox) and a real
// compositing manager (picom, xrender backend, with shadows and fading on), each a child
// process that dies with the test, and helpers to drive managed windows through them.
#pragma once

#include "support/process.h"
#include "support/xserver.h"

#include <memory>
#include <string>

namespace xtest {

// Starts openbox on `display` and waits until it has taken the screen: the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself. Null when it never does.
std::unique_ptr<Background> startWindowManager(Display* dpy, const std::string& display);

// Makes the root's background black, starts picom on `display` (xrender backend, shadows and
// fading on, no configuration file) and waits until it owns the compositing manager selection
// _NET_WM_CM_S<screen> and paints the screen. Null when it never does.
std::unique_ptr<Background> startCompositor(Display* dpy, const std::string& display);

// Creates a top-level window of `pixel` with a user-given position, maps it and waits until
// the window manager has framed it and it is viewable. 0 when it never is.
Window mapManagedWindow(Display* dpy, int x, int y, unsigned w, unsigned h, unsigned long pixel);

// The child of the root that holds `w`: the window manager's frame, or `w` itself.
Window topLevelOf(Display* dpy, Window w);

// The highest viewable child of the root: what shows above everything else.
Window topViewable(Display* dpy);

// Sends the EWMH client message `type` about `w`, with data d0..d3, to the root window. Where
// the message has a source indication, 2 (a pager) is what the window manager obeys at once.
void sendWmMessage(Display* dpy, Window w, const char* type, long d0, long d1 = 0, long d2 = 0,
                   long d3 = 0);

// Whether the atom list `name` of `w` holds the atom `value`.
bool hasAtom(Display* dpy, Window w, const char* name, const char* value);

}  // namespace xtest

// Fixture: the private Xvfb of XServerTest with openbox and picom running on it, both killed
// in teardown before the server goes.
class DesktopTest : public XServerTest {
   protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<xtest::Background> windowManager;
    std::unique_ptr<xtest::Background> compositor;
};
