// The soak's readings against a private Xvfb, with this test process as the X client whose
// resources are read: what the server holds per type, the short-lived connection a reading
// must wait out, and the comparison behind the verdict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <thread>

#include "children.h"
#include "clock.h"
#include "soak_readings.h"
#include "x_session.h"

namespace {

// Drives the reading functions against live X connections, then the comparison against hand-made
// figures. The fixture's connection both asks the questions and is itself one of the clients
// counted, since lookups go by this process's id. Tests therefore open further connections in the
// same process and compare counts before and after, rather than expecting absolute ones. The
// verdict test needs no server and works on plain structs.
class SoakReadingsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        server = serverStart(640, 480);
        reader = serverConnect(server);
        std::string why;
        // A fatal failure here still runs TearDown, so the server and the connection are both set
        // up before this check.
        ASSERT_TRUE(xresAvailable(reader, &why)) << why;
    }
    void TearDown() override {
        // The connection closes while its server still runs; Xlib treats a broken connection as
        // fatal and would exit the test process.
        XCloseDisplay(reader);
        childStop(server.pid);
    }

    // Sums over every connection this process has open, the reader's included.
    XResources readOurs() {
        XResources x;
        EXPECT_TRUE(xresRead(reader, xresClientsOf(reader, getpid()), &x));
        return x;
    }

    Server server;
    Display* reader = nullptr;
};

TEST_F(SoakReadingsTest, CountsEachTypeAndThePixmapBytesOfOneProcess) {
    ASSERT_EQ(xresClientsOf(reader, getpid()).size(), 1u);  // the reader itself
    Display* other = serverConnect(server);
    EXPECT_EQ(xresClientsOf(reader, getpid()).size(), 2u);
    EXPECT_TRUE(xresClientsOf(reader, 999'999'999).empty());  // beyond pid_max
    // Taken after the second connection opens, so whatever the server holds for a bare connection
    // is on both sides of the differences below.
    const XResources before = readOurs();

    const Window root = DefaultRootWindow(other);
    const Window win = XCreateSimpleWindow(other, root, 0, 0, 10, 10, 0, 0, 0);
    // The server counts whole bytes per pixel, so a depth-1 pixmap would count none.
    const Pixmap grey = XCreatePixmap(other, root, 16, 16, 8);
    const Pixmap colour = XCreatePixmap(other, root, 32, 32, 24);  // 32 bits a pixel
    const GC gc = XCreateGC(other, colour, 0, nullptr);
    // Requests wait in this connection's own buffer, and the reader asks over another one; without
    // the round trip the server could answer before creating anything.
    XSync(other, False);
    const XResources made = readOurs();
    EXPECT_EQ(xresCount(made, "WINDOW") - xresCount(before, "WINDOW"), 1);
    EXPECT_EQ(xresCount(made, "PIXMAP") - xresCount(before, "PIXMAP"), 2);
    EXPECT_EQ(xresCount(made, "GC") - xresCount(before, "GC"), 1);
    EXPECT_EQ(made.total - before.total, 4);
    // 256 bytes for the depth-8 pixmap and 4096 for the depth-24 one, 4352 together.
    EXPECT_EQ(made.pixmapBytes - before.pixmapBytes, 16u * 16 + 32u * 32 * 4);

    XFreeGC(other, gc);
    XFreePixmap(other, colour);
    XFreePixmap(other, grey);
    XDestroyWindow(other, win);
    XSync(other, False);
    const XResources freed = readOurs();
    // Compares whole maps, so a type that was absent before must be absent again, not present with
    // a count of 0.
    EXPECT_EQ(freed.byType, before.byType);
    EXPECT_EQ(freed.pixmapBytes, before.pixmapBytes);
    XCloseDisplay(other);
}

TEST_F(SoakReadingsTest, AReadingWaitsOutAShortLivedConnection) {
    Display* second = serverConnect(server);  // with the reader: this process's steady two
    Reading steady;
    ASSERT_TRUE(readingTake(reader, getpid(), 2, nowMs() + 5000.0, &steady));
    EXPECT_EQ(steady.tries, 1);
    EXPECT_EQ(steady.clients, 2);
    EXPECT_GT(steady.rssKib, 0);
    EXPECT_GE(steady.threads, 1);

    // A third connection, as wispel's screen measurement, that closes after 300 ms.
    Display* shortLived = serverConnect(server);
    Reading r;
    // The third connection stays open for the whole 200 ms, so no attempt can qualify.
    EXPECT_FALSE(readingTake(reader, getpid(), 2, nowMs() + 200.0, &r));
    const double start = nowMs();
    std::thread closer([shortLived] {
        sleepUntilMs(nowMs() + 300.0);
        XCloseDisplay(shortLived);
    });
    const bool taken = readingTake(reader, getpid(), 2, nowMs() + 5000.0, &r);
    // Joined before the assertion: a fatal failure returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    closer.join();
    ASSERT_TRUE(taken);
    EXPECT_GE(nowMs() - start, 250.0);
    // More than one try shows that the first attempt was turned away while three connections were
    // open.
    EXPECT_GT(r.tries, 1);
    EXPECT_EQ(r.fds, steady.fds);  // the short-lived socket is not counted
    EXPECT_EQ(r.x.byType, steady.x.byType);

    // The count must match exactly: two connections where three are expected fail as well.
    EXPECT_FALSE(readingTake(reader, getpid(), 3, nowMs() + 200.0, &r));
    XCloseDisplay(second);
}

TEST(SoakVerdict, TheEndMustHoldWhatTheBaselineHeld) {
    Reading base;
    base.width = 1280;
    base.height = 800;
    base.rssKib = 4000;
    base.fds = 7;
    base.threads = 2;
    base.clients = 2;
    base.x.byType = {{"WINDOW", 1}, {"PIXMAP", 1}, {"GC", 3}};
    base.x.total = 5;
    base.x.pixmapBytes = 8192;
    struct Case {
        const char* what;
        void (*change)(Reading*);
        bool agrees;
    };
    // Each change touches one figure, so a disagreement can be pinned to one line. With a
    // tolerance of 0.05 on 4000 KiB the margin is 200 either way: 4160 passes, while 4240 and 3760
    // are each 240 off.
    const Case cases[] = {
        {"the same", [](Reading*) {}, true},
        {"memory 4 % up", [](Reading* r) { r->rssKib = 4160; }, true},
        {"memory 6 % up", [](Reading* r) { r->rssKib = 4240; }, false},
        {"memory 6 % down", [](Reading* r) { r->rssKib = 3760; }, false},
        {"a larger pixmap: not judged", [](Reading* r) { r->x.pixmapBytes = 65536; }, true},
        {"a descriptor more", [](Reading* r) { r->fds = 8; }, false},
        {"a thread more", [](Reading* r) { r->threads = 3; }, false},
        {"a client more", [](Reading* r) { r->clients = 3; }, false},
        {"a pixmap more", [](Reading* r) { r->x.byType["PIXMAP"] = 2; }, false},
        {"a type the baseline lacked", [](Reading* r) { r->x.byType["CURSOR"] = 1; }, false},
        {"another screen size", [](Reading* r) { r->width = 1920; }, false},
    };
    for (const Case& c : cases) {
        Reading end = base;
        c.change(&end);
        std::vector<std::string> lines;
        EXPECT_EQ(readingsAgree(base, end, 0.05, &lines), c.agrees) << c.what;
        int failed = 0;
        for (const std::string& line : lines) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // adds 1 per line with that prefix.
            failed += line.rfind("FAILED: ", 0) == 0;
        }
        EXPECT_EQ(failed, c.agrees ? 0 : 1) << c.what;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any display is opened, because Xlib sets up a connection's lock when opening
    // it.
    XInitThreads();  // a test closes a connection from a second thread
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
