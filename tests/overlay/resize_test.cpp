// The overlay follows a change of the screen size. Xvfb cannot change its size, so the
// program runs on a resizable Xephyr nested in the private Xvfb, whose window is resized.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <string>

#include "support/process.h"
#include "support/xserver.h"

namespace {

using std::chrono::milliseconds;

// The one top-level window of the outer server: Xephyr's.
Window onlyTopLevel(Display* dpy) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    Window found = 0;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes wa{};
        if (XGetWindowAttributes(dpy, children[i], &wa) && wa.map_state == IsViewable) {
            found = children[i];
        }
    }
    XFree(children);
    return found;
}

// The size of the default screen as a fresh connection sees it.
std::pair<int, int> screenSize(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (d == nullptr) {
        return {0, 0};
    }
    const std::pair<int, int> size{DisplayWidth(d, 0), DisplayHeight(d, 0)};
    XCloseDisplay(d);
    return size;
}

bool geometryIs(Display* dpy, Window w, int width, int height) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.x == 0 && wa.y == 0 && wa.width == width &&
           wa.height == height;
}

// Whether the bounding shape holds any pixel at or right of column x.
bool shapeReaches(Display* dpy, Window w, int x) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
    bool reaches = false;
    for (int i = 0; i < count; ++i) {
        reaches = reaches || rects[i].x + rects[i].width > x;
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    return reaches;
}

using OverlayResizeTest = XServerTest;

TEST_F(OverlayResizeTest, FollowsANewScreenSize) {
    xtest::XServer nested({"800x600"}, "Xephyr", {"-resizeable"}, server->name());
    ASSERT_TRUE(nested.ok()) << nested.error();
    Display* inner = XOpenDisplay(nested.name().c_str());
    ASSERT_NE(inner, nullptr);

    // 2000 frames a second: the size check, every 10000 frames, comes within seconds.
    xtest::Background run({xtest::wispelBinary(), "--refresh-rate", "2000"}, nested.name());
    Window overlay = 0;
    ASSERT_TRUE(xtest::waitUntil([&] { return (overlay = xtest::findOverlay(inner)) != 0; }));
    EXPECT_TRUE(geometryIs(inner, overlay, 800, 600));
    // A drawn frame shows the loop is past its first frame, whose size check came before the
    // resize: the new size must be found by a later check.
    int sweep = 100;
    ASSERT_TRUE(xtest::waitUntil([&] {
        sweep = sweep >= 400 ? 100 : sweep + 20;
        xtest::movePointer(inner, sweep, 300);
        return shapeReaches(inner, overlay, 200);
    }));

    const Window xephyr = onlyTopLevel(dpy);
    ASSERT_NE(xephyr, 0u);
    XResizeWindow(dpy, xephyr, 1024, 768);
    XSync(dpy, False);
    ASSERT_TRUE(xtest::waitUntil([&] {
        return screenSize(nested.name()) == std::pair<int, int>{1024, 768};
    })) << "Xephyr did not take the new size";

    EXPECT_TRUE(xtest::waitUntil([&] { return geometryIs(inner, overlay, 1024, 768); },
                                 milliseconds(30000)))
        << "the overlay kept its old size";

    // The next frame draws across the part of the screen that is new.
    ASSERT_TRUE(xtest::movePointer(inner, 700, 700));
    for (int x = 720; x <= 1000; x += 20) {
        ASSERT_TRUE(xtest::movePointer(inner, x, 700));
    }
    EXPECT_TRUE(xtest::waitUntil([&] { return shapeReaches(inner, overlay, 850); }));
    EXPECT_TRUE(run.running());
    XCloseDisplay(inner);
}

// At rest no frame runs, so the periodic check (every 10000 frames) would come minutes later:
// the server's screen-change notification must reach the overlay at once.
TEST_F(OverlayResizeTest, AResizeDuringARestReachesTheOverlayAtOnce) {
    xtest::XServer nested({"800x600"}, "Xephyr", {"-resizeable"}, server->name());
    ASSERT_TRUE(nested.ok()) << nested.error();
    Display* inner = XOpenDisplay(nested.name().c_str());
    ASSERT_NE(inner, nullptr);
    xtest::Background run({xtest::wispelBinary()}, nested.name());
    Window overlay = 0;
    ASSERT_TRUE(xtest::waitUntil([&] { return (overlay = xtest::findOverlay(inner)) != 0; }));
    int sweep = 100;
    ASSERT_TRUE(xtest::waitUntil([&] {
        sweep = sweep >= 400 ? 100 : sweep + 20;
        xtest::movePointer(inner, sweep, 300);
        return shapeReaches(inner, overlay, 200);
    }));
    // The trail goes; the program comes to rest.
    ASSERT_TRUE(xtest::waitUntil([&] { return !shapeReaches(inner, overlay, 0); }));

    const Window xephyr = onlyTopLevel(dpy);
    ASSERT_NE(xephyr, 0u);
    XResizeWindow(dpy, xephyr, 1024, 768);
    XSync(dpy, False);
    EXPECT_TRUE(
        xtest::waitUntil([&] { return geometryIs(inner, overlay, 1024, 768); }, milliseconds(3000)))
        << "the overlay kept its old size during the rest";
    EXPECT_TRUE(run.running());
    XCloseDisplay(inner);
}

}  // namespace
