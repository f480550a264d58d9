// How the alpha path's upload method is chosen: what a display offers (a shared segment only
// over a local socket, and only where the server can attach it), and the fallback when an
// extension is missing. No compositor is needed: the upload goes into an ARGB window of the
// test's own. Whether each method draws the right pixels is composited_test's part.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "overlay/upload.h"
#include "support/xserver.h"

namespace {

const auto displayOffers = uploadOffered;
const UploadMethod defaultPreferred = uploadPreferred;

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

// The extensions a case takes away from what the display offers.
bool missingRender = false;
bool missingShm = false;

bool offeredWithout(Display* dpy, UploadMethod m) {
    const bool render = m == UploadMethod::RenderShm || m == UploadMethod::Render;
    const bool shm = m == UploadMethod::RenderShm || m == UploadMethod::Shm;
    return displayOffers(dpy, m) && !(render && missingRender) && !(shm && missingShm);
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

int errorsSeen = 0;
int countError(Display*, XErrorEvent*) {
    ++errorsSeen;
    return 0;
}

class UploadChoiceTest : public XServerTest {
   protected:
    void TearDown() override {
        uploadStop(false);
        uploadPreferred = defaultPreferred;
        uploadOffered = displayOffers;
        missingRender = missingShm = false;
        XServerTest::TearDown();
    }
};

struct ChoiceCase {
    const char* name;
    UploadMethod preferred;
    bool noRender, noShm;
    UploadMethod chosen;
};

// The preferred method where offered, else the cheapest one that is.
const ChoiceCase kChoices[] = {
    {"PreferredWhenOffered", UploadMethod::RenderShm, false, false, UploadMethod::RenderShm},
    {"NoShmKeepsRender", UploadMethod::RenderShm, false, true, UploadMethod::Render},
    {"NoRenderKeepsShm", UploadMethod::RenderShm, true, false, UploadMethod::Shm},
    {"NeitherLeavesPlainImages", UploadMethod::RenderShm, true, true, UploadMethod::Plain},
    {"PlainWhenAskedFor", UploadMethod::Plain, false, false, UploadMethod::Plain},
    {"ShmMissingFallsToTheCheapestOther", UploadMethod::Shm, false, true, UploadMethod::Render},
};

TEST_F(UploadChoiceTest, FallsBackToTheCheapestOfferedMethod) {
    const ArgbWindow w = createArgbWindow(dpy);
    ASSERT_NE(w.window, 0u);
    uploadOffered = offeredWithout;
    for (const ChoiceCase& c : kChoices) {
        SCOPED_TRACE(c.name);
        uploadPreferred = c.preferred;
        missingRender = c.noRender;
        missingShm = c.noShm;
        ASSERT_TRUE(uploadStart(dpy, w.window, w.visual, 0xFF0000));
        EXPECT_STREQ(uploadMethodName(uploadMethod), uploadMethodName(c.chosen));
        uploadStop(false);
    }
    XSync(dpy, False);
    EXPECT_TRUE(ownSegments().empty()) << "a segment outlived uploadStop";
}

// The segment is marked for removal while in use, so a killed program leaves none behind,
// and it is gone once stopped.
TEST_F(UploadChoiceTest, SegmentIsMarkedForRemovalWhileInUse) {
    const ArgbWindow w = createArgbWindow(dpy);
    ASSERT_NE(w.window, 0u);
    for (const UploadMethod m : {UploadMethod::RenderShm, UploadMethod::Shm}) {
        SCOPED_TRACE(uploadMethodName(m));
        uploadPreferred = m;
        ASSERT_TRUE(uploadStart(dpy, w.window, w.visual, 0xFF0000));
        ASSERT_EQ(uploadMethod, m);
        const std::vector<bool> segments = ownSegments();
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_TRUE(segments[0]) << "the segment is not marked for removal";
        uploadStop(false);
        XSync(dpy, False);
        EXPECT_TRUE(ownSegments().empty());
    }
}

// Over TCP the server cannot share the client's memory: no method with a segment is offered.
TEST(UploadOffered, NoSegmentOverTcp) {
    xtest::XServer server({"640x480x24"}, "Xvfb", {"-listen", "tcp"});
    ASSERT_TRUE(server.ok()) << server.error();
    Display* local = XOpenDisplay(server.name().c_str());
    Display* remote = XOpenDisplay(("127.0.0.1" + server.name()).c_str());
    ASSERT_NE(local, nullptr);
    ASSERT_NE(remote, nullptr) << "no TCP connection to " << server.name();
    for (const UploadMethod m : {UploadMethod::RenderShm, UploadMethod::Shm}) {
        SCOPED_TRACE(uploadMethodName(m));
        EXPECT_TRUE(uploadOffered(local, m));
        EXPECT_FALSE(uploadOffered(remote, m));
    }
    for (const UploadMethod m : {UploadMethod::Render, UploadMethod::Plain}) {
        SCOPED_TRACE(uploadMethodName(m));
        EXPECT_TRUE(uploadOffered(local, m));
        EXPECT_TRUE(uploadOffered(remote, m));
    }
    XCloseDisplay(remote);
    XCloseDisplay(local);
}

// A server in another IPC namespace offers MIT-SHM on a local socket but cannot attach the
// client's segment: the method gives way to the next, the failed attach reaches no error
// handler, and no segment is left.
TEST(UploadStart, SegmentTheServerCannotAttachFallsBack) {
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
    XSetErrorHandler(countError);
    errorsSeen = 0;
    for (const auto& [preferred, chosen] :
         {std::pair{UploadMethod::RenderShm, UploadMethod::Render},
          std::pair{UploadMethod::Shm, UploadMethod::Render}}) {
        SCOPED_TRACE(uploadMethodName(preferred));
        uploadPreferred = preferred;
        ASSERT_TRUE(uploadOffered(dpy, preferred));
        ASSERT_TRUE(uploadStart(dpy, w.window, w.visual, 0xFF0000));
        EXPECT_EQ(uploadMethod, chosen);
        EXPECT_TRUE(ownSegments().empty());
        uploadStop(false);
    }
    XSync(dpy, False);
    EXPECT_EQ(errorsSeen, 0);
    XSetErrorHandler(nullptr);
    uploadPreferred = defaultPreferred;
    XCloseDisplay(dpy);
}

}  // namespace
