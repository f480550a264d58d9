// The overlay window and frame presentation in-process, against a private Xvfb. The frame's
// drawing is a stand-in that sets chosen bits, so these cases depend only on this module.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "main/options.h"
#include "main/startup.h"
#include "overlay/present.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "raster/canvas.h"
#include "screen/screen.h"
#include "support/xserver.h"
#include "trail/trail.h"

namespace {

struct Box {
    int32_t x0, y0, x1, y1;
};

// What the stand-in drawing does in the next frame: set `bits` and grow the box over them
// and over `extra` (a box grown with nothing set, as an erasing disc leaves it).
struct FakeFrame {
    std::vector<std::pair<int, int>> bits;
    std::vector<Box> extra;
};
FakeFrame nextFrame;
int renderCalls = 0;

void growBox(DirtyArea* a, Box b) {
    a->x0 = std::min(a->x0, b.x0);
    a->y0 = std::min(a->y0, b.y0);
    a->x1 = std::max(a->x1, b.x1);
    a->y1 = std::max(a->y1, b.y1);
    a->empty = false;
}

void fakeRender(const Args*, RenderContext* ctx) {
    ++renderCalls;
    for (auto [x, y] : nextFrame.bits) {
        ctx->image->data[y * ctx->image->bytes_per_line + (x >> 3)] |=
            static_cast<char>(1 << (x & 7));
        growBox(ctx->area, Box{x, y, x + 1, y + 1});
    }
    for (Box b : nextFrame.extra) {
        growBox(ctx->area, b);
    }
}

std::vector<std::pair<int, int>> square(int x, int y, int size) {
    std::vector<std::pair<int, int>> bits;
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            bits.emplace_back(x + i, y + j);
        }
    }
    return bits;
}

class OverlayTest : public XServerTest {
   protected:
    void SetUp() override {
        XServerTest::SetUp();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        args = Args{};
        args.mouseOwnThread = false;
        args.color = 0x3366CC;
        history = MouseState{};
        history.revision = 1;
        mouse = &history;
        presentRender = fakeRender;
        nextFrame = FakeFrame{};
        renderCalls = 0;
        screen = getScreenSimple();
        areaReset(screen.width, screen.height);
        ASSERT_TRUE(windowSetup());
        W = screen.width;
        H = screen.height;
        int errorBase = 0;
        ASSERT_TRUE(XShapeQueryExtension(dpy, &shapeEventBase, &errorBase));
        XSelectInput(dpy, window, StructureNotifyMask);
        XShapeSelectInput(dpy, window, ShapeNotifyMask);
        serverEvents();
    }
    void TearDown() override {
        unloadMask();
        if (display != nullptr) {
            XCloseDisplay(display);
            display = nullptr;
        }
        mouse = nullptr;
        mouseThreaded = false;
        presentRender = render;
        XServerTest::TearDown();
    }

    // One frame with the next revision of the history.
    void frame(FakeFrame f) {
        nextFrame = std::move(f);
        ++history.revision;
        render_task();
    }

    // The map, unmap and bounding-shape events the server has sent for the overlay since
    // the last call, in order: 'M', 'U', 'S'.
    std::string serverEvents() {
        XSync(display, False);
        XSync(dpy, False);
        std::string seen;
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == shapeEventBase + ShapeNotify) {
                const auto* se = reinterpret_cast<const XShapeEvent*>(&ev);
                seen += se->kind == ShapeBounding ? "S" : "I";
            } else if (ev.type == MapNotify) {
                seen += "M";
            } else if (ev.type == UnmapNotify) {
                seen += "U";
            }
        }
        return seen;
    }

    bool mapped() {
        // The program's requests go out on its own connection: have the server take them
        // before asking on the test's.
        XSync(display, False);
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy, window, &wa);
        return wa.map_state != IsUnmapped;
    }

    // The window's shape of `kind` as the server holds it, one byte per pixel.
    std::vector<uint8_t> shapePixels(int kind) {
        XSync(display, False);
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy, window, kind, &count, &ordering);
        std::vector<uint8_t> px(static_cast<size_t>(W) * H, 0);
        for (int i = 0; i < count; ++i) {
            for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y) {
                for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) {
                    px[static_cast<size_t>(y) * W + x] = 1;
                }
            }
        }
        if (rects != nullptr) {
            XFree(rects);
        }
        return px;
    }

    std::vector<uint8_t> pixelsOf(const std::vector<std::pair<int, int>>& bits) {
        std::vector<uint8_t> px(static_cast<size_t>(W) * H, 0);
        for (auto [x, y] : bits) {
            px[static_cast<size_t>(y) * W + x] = 1;
        }
        return px;
    }

    // Whether the program's connection watches the root's substructure (other windows
    // coming up), as the server reports it.
    bool rootWatched() {
        XSync(display, False);
        XWindowAttributes root{};
        XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root);
        return (root.all_event_masks & SubstructureNotifyMask) != 0;
    }

    bool imageAllZero() {
        const size_t n = static_cast<size_t>(image->height) * image->bytes_per_line;
        return std::all_of(image->data, image->data + n, [](char c) { return c == 0; });
    }

    MouseState history{};
    int shapeEventBase = 0;
    int W = 0, H = 0;
};

std::vector<long> longProperty(Display* dpy, Window w, const char* name, Atom* type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 16, False, AnyPropertyType,
                           &actual, &format, &n, &after, &data) == Success &&
        data != nullptr) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + n);
        XFree(data);
    }
    *type = actual;
    return out;
}

TEST_F(OverlayTest, WindowAsTheServerSeesIt) {
    XWindowAttributes wa{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, window, &wa));
    EXPECT_TRUE(wa.override_redirect);
    EXPECT_EQ(wa.x, 0);
    EXPECT_EQ(wa.y, 0);
    EXPECT_EQ(wa.width, 1920);
    EXPECT_EQ(wa.height, 1080);
    EXPECT_EQ(wa.border_width, 0);
    EXPECT_EQ(wa.map_state, IsUnmapped);
    EXPECT_EQ(wa.do_not_propagate_mask, 0x3F4F);
    // No exposure events: a shape change would send one every frame.
    EXPECT_EQ(wa.all_event_masks & (KeyPressMask | ExposureMask), KeyPressMask);

    EXPECT_FALSE(rootWatched()) << "other windows are watched only while the overlay shows";

    Atom type = 0;
    const std::vector<long> kind = longProperty(dpy, window, "_NET_WM_WINDOW_TYPE", &type);
    EXPECT_EQ(type, XA_ATOM);
    ASSERT_EQ(kind.size(), 1u);
    EXPECT_EQ(static_cast<Atom>(kind[0]), XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DND", False));
    const std::vector<long> bypass = longProperty(dpy, window, "_NET_WM_BYPASS_COMPOSITOR", &type);
    EXPECT_EQ(type, XA_CARDINAL);
    EXPECT_EQ(bypass, std::vector<long>{2});

    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(dpy, window, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0) << "input shape not empty: clicks would not pass through";
    XFree(r);
    r = XShapeGetRectangles(dpy, window, ShapeBounding, &count, &ordering);
    EXPECT_EQ(count, 0);
    XFree(r);

    EXPECT_GT(frameTimer, 0.0);
    EXPECT_TRUE(imageAllZero());
    EXPECT_EQ(image->width, 1920);
    EXPECT_EQ(image->height, 1080);
    EXPECT_EQ(image->depth, 1);
    EXPECT_EQ(image->bytes_per_line, 240);
    // The image declares the rasterizer's bit order, whatever the server's, so that Xlib
    // converts on upload where they differ.
    EXPECT_EQ(image->bitmap_bit_order, LSBFirst);
    EXPECT_EQ(image->byte_order, LSBFirst);
    EXPECT_TRUE(area.empty);
    EXPECT_TRUE(area.prevEmpty);
}

TEST_F(OverlayTest, ShowsTheColourPixelExactlyWhereBitsAreSet) {
    const unsigned long before = [&] {
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 105, 100, 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return p;
    }();
    frame({square(100, 100, 4), {}});
    XSync(display, False);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 100, 100, 6, 1, AllPlanes, ZPixmap);
    EXPECT_EQ(XGetPixel(img, 0, 0), 0x3366CCu);
    EXPECT_EQ(XGetPixel(img, 3, 0), 0x3366CCu);
    EXPECT_EQ(XGetPixel(img, 5, 0), before);
    XDestroyImage(img);
}

// The shape flushMask sets from an image whose every bit is set: the current box, clipped to
// the image; the previous box plays no part.
struct UploadCase {
    const char* name;
    Box current;  // x1 < x0 stands for the empty box
    Box previous;
    Box uploaded;  // the shape; empty when nothing reaches it
};

void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class FlushMaskTest : public OverlayTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(FlushMaskTest, ShapeIsTheCurrentBoxClippedToTheImage) {
    const UploadCase& c = GetParam();
    const Box emptyBox{W, H, 0, 0};
    const Box cur = c.current.x1 < c.current.x0 ? emptyBox : c.current;
    const Box prev = c.previous.x1 < c.previous.x0 ? emptyBox : c.previous;
    area = DirtyArea{cur.x0,
                     cur.y0,
                     cur.x1,
                     cur.y1,
                     prev.x0,
                     prev.y0,
                     prev.x1,
                     prev.y1,
                     cur.x0 == emptyBox.x0,
                     prev.x0 == emptyBox.x0};
    std::memset(image->data, 0xFF, static_cast<size_t>(image->height) * image->bytes_per_line);
    flushMask();

    std::vector<uint8_t> expected(static_cast<size_t>(W) * H, 0);
    for (int y = c.uploaded.y0; y < c.uploaded.y1; ++y) {
        for (int x = c.uploaded.x0; x < c.uploaded.x1; ++x) {
            expected[static_cast<size_t>(y) * W + x] = 1;
        }
    }
    EXPECT_TRUE(shapePixels(ShapeBounding) == expected);
    std::memset(image->data, 0, static_cast<size_t>(image->height) * image->bytes_per_line);
}

constexpr Box kNone{1, 1, 0, 0};
INSTANTIATE_TEST_SUITE_P(
    Boxes, FlushMaskTest,
    ::testing::Values(
        UploadCase{"PreviousOnly", kNone, {10, 20, 50, 60}, kNone},
        UploadCase{"NegativeCornerClipped", {-5, -5, 30, 30}, kNone, {0, 0, 30, 30}},
        UploadCase{"BeyondTheRightEdge", {1900, 100, 1950, 110}, kNone, {1900, 100, 1920, 110}},
        UploadCase{"BeyondTheBottomEdge", {5, 1070, 9, 1200}, kNone, {5, 1070, 9, 1080}},
        UploadCase{"CurrentOnly", {100, 100, 110, 110}, {10, 20, 50, 60}, {100, 100, 110, 110}},
        UploadCase{"BothEmpty", kNone, kNone, kNone},
        UploadCase{"EntirelyOffScreen", {2000, 10, 2100, 20}, kNone, kNone}),
    [](const ::testing::TestParamInfo<UploadCase>& i) { return std::string(i.param.name); });

TEST_F(OverlayTest, UnchangedRevisionSendsNothingAndFirstFrameAfterResetRenders) {
    frame({square(50, 50, 3), {}});
    EXPECT_EQ(renderCalls, 1);
    EXPECT_EQ(serverEvents(), "SM");

    const unsigned long next = XNextRequest(display);
    const DirtyArea before = area;
    render_task();  // same revision
    EXPECT_EQ(renderCalls, 1);
    EXPECT_EQ(XNextRequest(display), next) << "a skipped frame sent a request";
    EXPECT_EQ(std::memcmp(&before, &area, sizeof area), 0) << "a skipped frame rolled the box";
    EXPECT_EQ(serverEvents(), "");

    windowReset();
    EXPECT_FALSE(mapped());
    EXPECT_EQ(serverEvents(), "USI") << "reset: unmapped, then both shapes emptied";
    EXPECT_TRUE(area.empty && area.prevEmpty);
    nextFrame = {square(60, 60, 2), {}};
    render_task();  // same revision, yet the first frame after a reset
    EXPECT_EQ(renderCalls, 2);
    EXPECT_EQ(serverEvents(), "SM");
    EXPECT_TRUE(shapePixels(ShapeBounding) == pixelsOf(square(60, 60, 2)));
}

TEST_F(OverlayTest, ShapeBeforeMapAndUnmapBeforeShapeAcrossFrames) {
    const auto first = square(200, 300, 5);
    frame({first, {}});
    EXPECT_EQ(serverEvents(), "SM") << "shape set first, then mapped";
    EXPECT_TRUE(mapped());
    EXPECT_TRUE(rootWatched());
    EXPECT_TRUE(shapePixels(ShapeBounding) == pixelsOf(first));
    EXPECT_TRUE(imageAllZero()) << "a frame clears what it drew";

    // A second drawn frame: the shape follows, the earlier bits leave it, no re-map.
    std::vector<std::pair<int, int>> second{{1919, 1079}, {0, 0}, {205, 300}, {777, 5}};
    frame({second, {}});
    EXPECT_EQ(serverEvents(), "S");
    EXPECT_TRUE(shapePixels(ShapeBounding) == pixelsOf(second));

    // A small box after a screen-sized one: nothing of the larger box is left in the shape.
    const auto third = square(50, 60, 3);
    frame({third, {}});
    EXPECT_EQ(serverEvents(), "S");
    EXPECT_TRUE(shapePixels(ShapeBounding) == pixelsOf(third));

    frame({});
    EXPECT_EQ(serverEvents(), "US") << "unmapped first, then the shape blanked";
    EXPECT_FALSE(mapped());
    EXPECT_FALSE(rootWatched());
    EXPECT_TRUE(shapePixels(ShapeBounding) == pixelsOf({}));

    const unsigned long next = XNextRequest(display);
    frame({});
    EXPECT_EQ(renderCalls, 5);
    EXPECT_EQ(XNextRequest(display), next) << "nothing drawn now or before: no request";
    EXPECT_EQ(serverEvents(), "");
}

// Frames whose box is grown but holds no set bit: everything erased again, or drawn off the
// screen. The window goes (or stays) unmapped and the shape is blanked.
TEST_F(OverlayTest, ABoxWithoutSetBitsUnmaps) {
    frame({square(10, 10, 2), {}});
    EXPECT_EQ(serverEvents(), "SM");
    frame({{}, {{0, 0, 64, 64}}});
    EXPECT_EQ(serverEvents(), "US");
    EXPECT_FALSE(mapped());
    frame({{}, {{3000, -50, 3100, -10}}});
    EXPECT_EQ(serverEvents(), "S") << "stays unmapped; the shape is still refreshed";
    EXPECT_FALSE(mapped());
    EXPECT_TRUE(imageAllZero());
}

TEST_F(OverlayTest, NoHistoryDrawsNothing) {
    mouse = nullptr;
    const unsigned long next = XNextRequest(display);
    render_task();
    render_task();
    EXPECT_EQ(renderCalls, 0);
    EXPECT_EQ(XNextRequest(display), next);
    mouseThreaded = true;  // the copy of a missing history is missing too
    render_task();
    EXPECT_EQ(renderCalls, 0);
    EXPECT_FALSE(mapped());
}

TEST_F(OverlayTest, ThreadedSnapshotIsACopyWhoseRevisionIsRecorded) {
    MousePoint ring[2]{};
    history.points = ring;
    history.capacity = 2;
    mouseThreaded = true;  // as if a sampling thread ran: the frame draws from a copy
    static MouseState* seen = nullptr;
    seen = nullptr;
    presentRender = [](const Args*, RenderContext* ctx) {
        seen = ctx->mouse;
        ctx->mouse->revision += 7;  // the copy may be newer than the revision first read
    };
    render_task();
    EXPECT_NE(seen, nullptr);
    EXPECT_NE(seen, &history);
    EXPECT_EQ(history.revision, 1u);
    EXPECT_EQ(renderedVisualRevision, 8u);
    EXPECT_EQ(hasRenderedVisualRevision, 1);
}

struct SpanCase {
    Box box;
    struct {
        int32_t ys, ye, byteBegin, byteEnd;
    } span;
};

TEST_F(OverlayTest, ScanAndClearWholeBytesOfTheClippedBox) {
    const SpanCase cases[] = {
        {{3, 7, 10, 8}, {7, 8, 0, 2}},   // bits 0 to 15
        {{8, 0, 16, 1}, {0, 1, 1, 2}},   // byte 1 only
        {{-5, -3, 3, 2}, {0, 2, 0, 1}},  // clipped at the top left
        {{1900, 1070, 1950, 1200}, {1070, 1080, 237, 240}},
    };
    for (const SpanCase& c : cases) {
        const PresentSpan s = presentSpan(image, c.box.x0, c.box.y0, c.box.x1, c.box.y1);
        EXPECT_EQ(s.ys, c.span.ys);
        EXPECT_EQ(s.ye, c.span.ye);
        EXPECT_EQ(s.byteBegin, c.span.byteBegin);
        EXPECT_EQ(s.byteEnd, c.span.byteEnd);
    }
    const PresentSpan off = presentSpan(image, 2000, 5, 2100, 6);
    EXPECT_GE(off.byteBegin, off.byteEnd);

    // Through a frame: a bit just past the box's last byte is outside the scan and survives
    // the clear; a bit at the box's first byte is found and cleared.
    image->data[9 * image->bytes_per_line + 2] = 1;  // x 16, row 9: outside bytes 0-1
    frame({{{3, 9}}, {{3, 9, 10, 10}}});
    EXPECT_EQ(image->data[9 * image->bytes_per_line + 0], 0);
    EXPECT_EQ(image->data[9 * image->bytes_per_line + 2], 1);
    image->data[9 * image->bytes_per_line + 2] = 0;
    frame({{}, {{8, 9, 16, 10}}});
    EXPECT_EQ(serverEvents(), "SMUS");
}

// The one fatal path, reached through the allocator seam in a child process; with threaded
// sampling the thread is ended and its connection closed on the way out.
class OverlayFatalTest : public XServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OverlayFatalTest, FailedImageAllocationReportsAndExits1) {
    EXPECT_EXIT(
        {
            args = Args{};
            args.mouseOwnThread = GetParam();
            windowImageAlloc = [](size_t, size_t) -> void* { return nullptr; };
            const int status = startUp();
            // Start-up released everything on the way out: the thread ended, both connections
            // closed.
            if (mouseThreaded || mouse != nullptr || display != nullptr) {
                std::exit(2);
            }
            std::exit(status);
        },
        ::testing::ExitedWithCode(1), "^Error \\[windowReset\\]: failed to allocate image data\n$");
}

INSTANTIATE_TEST_SUITE_P(Sampling, OverlayFatalTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "OwnThread" : "Inline");
                         });

}  // namespace
