// How the alpha path's levels reach the server, on real servers: through a shared segment over
// a local socket where the server can attach it, in image requests otherwise; and which
// overlay a server without RENDER gets. No compositor is needed: the upload goes into an ARGB
// window of the test's own, and a window of the test's owns the manager's selection. Whether
// each way draws the right pixels is composited_test's part.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/args.h"
#include "overlay/compositor.h"
#include "overlay/trap.h"
#include "overlay/upload.h"
#include "overlay/window.h"
#include "raster/canvas.h"
#include "screen/screen.h"
#include "support/xserver.h"

namespace {

// A 32-bit ARGB window on `dpy`'s default screen, not mapped.
struct ArgbWindow {
    Window window = 0;
    Visual* visual = nullptr;
};

ArgbWindow createArgbWindow(Display* dpy) {
    XVisualInfo vi{};
    if (XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi) == 0) {
        return {};
    }
    XSetWindowAttributes attrs{};
    attrs.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), vi.visual, AllocNone);
    attrs.border_pixel = 0;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 640, 480, 0, 32, InputOutput,
                                   vi.visual, CWColormap | CWBorderPixel, &attrs);
    return ArgbWindow{w, vi.visual};
}

// The shared segments this process made that still exist, each with whether it is marked for
// removal (SHM_DEST, 01000 in the permissions /proc shows).
std::vector<bool> ownSegments() {
    std::ifstream f("/proc/sysvipc/shm");
    std::string line;
    std::getline(f, line);  // the column names
    std::vector<bool> marked;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        long key = 0, id = 0, size = 0;
        unsigned perms = 0;
        pid_t creator = 0;
        in >> key >> id >> std::oct >> perms >> std::dec >> size >> creator;
        if (creator == getpid()) {
            marked.push_back((perms & 01000) != 0);
        }
    }
    return marked;
}

// The errors recorded and not trapped so far; empties the record.
size_t errorsLeft() {
    TrapError taken[kTrapRecordSize];
    unsigned long dropped = 0;
    return trapTake(taken, &dropped) + dropped;
}

// A box of levels larger than the first segment, so it goes up in bands through it.
void uploadLevels() {
    std::vector<unsigned char> levels(640 * 480);
    for (size_t i = 0; i < levels.size(); ++i) {
        levels[i] = static_cast<unsigned char>(i * 7);
    }
    const UploadRect rects[] = {{0, 0, 640, 480}, {10, 20, 30, 40}};
    uploadRects(levels.data(), 640, rects, 2);
}

struct PathCase {
    const char* name;
    std::vector<std::string> serverArgs;
    bool overTcp;
    bool shared;
};

// Over TCP the server cannot share the client's memory, and without MIT-SHM there is nothing
// to share it with: the levels go in image requests. On a local socket they go through a
// segment, marked for removal while in use, so a killed program leaves none behind, and gone
// once stopped.
const PathCase kPaths[] = {
    {"LocalSocketSharesASegment", {}, false, true},
    {"NoMitShmSendsImages", {"-extension", "MIT-SHM"}, false, false},
    {"TcpSendsImages", {"-listen", "tcp"}, true, false},
};

TEST(UploadPath, ASegmentOnlyWhereTheServerCanShareIt) {
    trapInstall();
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.name);
        xtest::XServer server({"640x480x24"}, "Xvfb", c.serverArgs);
        ASSERT_TRUE(server.ok()) << server.error();
        const std::string name = (c.overTcp ? "127.0.0.1" : "") + server.name();
        Display* dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr) << "no connection to " << name;
        const ArgbWindow w = createArgbWindow(dpy);
        ASSERT_NE(w.window, 0u);
        ASSERT_TRUE(uploadStart(dpy, w.window, w.visual, 0xFF0000));
        EXPECT_EQ(uploadShared(), c.shared);
        const std::vector<bool> segments = ownSegments();
        EXPECT_EQ(segments.size(), c.shared ? 1u : 0u);
        EXPECT_TRUE(segments.empty() || segments[0]) << "the segment is not marked for removal";
        uploadLevels();
        uploadStop(false);
        XSync(dpy, False);
        EXPECT_TRUE(ownSegments().empty()) << "a segment outlived uploadStop";
        EXPECT_EQ(errorsLeft(), 0u);
        XCloseDisplay(dpy);
    }
}

// A server in another IPC namespace offers MIT-SHM on a local socket but cannot attach the
// client's segment: the levels go in image requests, the failed attach is trapped (nothing
// is left to report), and no segment is left.
TEST(UploadPath, ASegmentTheServerCannotAttachGivesWayToImages) {
    if (std::system("unshare --ipc true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no IPC namespace can be made here (not root?)";
    }
    char dir[] = "/tmp/wispel-upload-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string wrapper = std::string(dir) + "/xvfb-own-ipc";
    {
        std::ofstream f(wrapper);
        f << "#!/bin/sh\nexec unshare --ipc Xvfb \"$@\"\n";
    }
    chmod(wrapper.c_str(), 0755);
    xtest::XServer server({}, wrapper);
    std::remove(wrapper.c_str());
    rmdir(dir);
    ASSERT_TRUE(server.ok()) << server.error();
    Display* dpy = XOpenDisplay(server.name().c_str());
    ASSERT_NE(dpy, nullptr);
    const ArgbWindow w = createArgbWindow(dpy);
    ASSERT_NE(w.window, 0u);
    trapInstall();
    ASSERT_TRUE(uploadStart(dpy, w.window, w.visual, 0xFF0000));
    EXPECT_FALSE(uploadShared());
    EXPECT_TRUE(ownSegments().empty());
    uploadLevels();
    uploadStop(false);
    XSync(dpy, False);
    EXPECT_EQ(errorsLeft(), 0u);
    XCloseDisplay(dpy);
}

struct KindCase {
    const char* name;
    std::vector<std::string> serverArgs;
    int alpha;
};

// Every compositing manager needs RENDER, and so does the ARGB overlay's upload: a server
// without it (where the Composite extension and the 32-bit visual remain, as in Xvfb) gets the
// shaped overlay even while a manager owns the selection. The same desktop with RENDER gets
// the ARGB one.
const KindCase kKinds[] = {
    {"WithRender", {}, 1},
    {"WithoutRender", {"-extension", "RENDER"}, 0},
};

TEST(OverlayKind, TheArgbOverlayOnlyWhereRenderIs) {
    trapInstall();
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        xtest::XServer server({"640x480x24"}, "Xvfb", c.serverArgs);
        ASSERT_TRUE(server.ok()) << server.error();
        setenv("DISPLAY", server.name().c_str(), 1);
        Display* manager = XOpenDisplay(nullptr);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(manager, nullptr);
        ASSERT_NE(display, nullptr);
        XVisualInfo vi{};
        ASSERT_TRUE(XMatchVisualInfo(display, 0, 32, TrueColor, &vi)) << "no 32-bit visual";
        const Window owner =
            XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", False), owner,
                           CurrentTime);
        XSync(manager, False);
        args = Args{};
        screen = getScreenSimple();
        areaReset(screen.width, screen.height);
        compositorSettleMs = 0;
        compositorForget(false);

        EXPECT_EQ(uploadPossible(display), c.alpha == 1);
        const ArgbWindow own = createArgbWindow(display);
        EXPECT_EQ(uploadStart(display, own.window, own.visual, 0xFF0000), c.alpha == 1);
        uploadStop(false);
        EXPECT_EQ(compositorWantsArgb(), c.alpha == 1);
        ASSERT_TRUE(windowSetup());
        EXPECT_EQ(windowAlpha, c.alpha);
        XWindowAttributes wa{};
        ASSERT_TRUE(XGetWindowAttributes(display, window, &wa));
        EXPECT_EQ(wa.depth, c.alpha == 1 ? 32 : 24);

        unloadMask();
        XCloseDisplay(display);
        display = nullptr;
        window = 0;
        XCloseDisplay(manager);
        EXPECT_EQ(errorsLeft(), 0u);
    }
    compositorSettleMs = 2000.0;
    unsetenv("DISPLAY");
}

}  // namespace
