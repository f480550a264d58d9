#include "overlay/present.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/clock.h"
#include "common/scale.h"
#include "overlay/follow.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "pointer/sampler.h"
#include "rings/rings.h"
#include "trail/trail.h"

void (*presentRender)(const Args* a, RenderContext* ctx) = render;

namespace {

bool spanEmpty(const PresentSpan& s) {
    return s.ys >= s.ye || s.byteBegin >= s.byteEnd;
}

unsigned char* spanRow(const XImage* img, const PresentSpan& s, int32_t y) {
    return reinterpret_cast<unsigned char*>(img->data) +
           static_cast<long>(y) * img->bytes_per_line + s.byteBegin;
}

uint64_t readRevision() {
    if (mouse == nullptr) {
        return 0;
    }
    mouseThreadUse();
    const uint64_t revision = mouse->revision;
    mouseThreadRelease();
    return revision;
}

// The value canvas this frame draws into, as the overlay's kind gives it; null: the mask.
unsigned char* levels = nullptr;

// When the rings were drawn last; far in the past before the first frame.
double ringsDrawnMs = -std::numeric_limits<double>::infinity();

// The last frame drew no trail pixel and no ring that is held or changes on its own: what shows
// is the halo or nothing.
bool quietFrame = false;

// The frame sent a request for the marks that follow the pointer, which its flush must carry.
bool followSent = false;

// Defined below, beside the spans it reads.
bool canvasShowsSomething();

// The rings, after the trail, around the pointer as the snapshot has it, those that follow the
// pointer as the overlay's kind shows them; none while the cursor is hidden or the pointer is
// off this screen.
void drawRings(const Args* drawn, RenderContext* ctx, const MouseState* snapshot) {
    const double now = frameTimer;
    ringsDrawnMs = now;
    // A held ring, or one that animates, shows besides the halo.
    const bool otherRings = rings.held || ringsNextChange(&rings, now) <= now;
    quietFrame = !otherRings && !canvasShowsSomething();
    if (snapshot->cursorHidden || !snapshot->onScreen || snapshot->latest == nullptr) {
        followSent = windowKind->unfollow();
        return;
    }
    const Point at{snapshot->latest->x, snapshot->latest->y};
    ringsDraw(drawn, ctx, &rings, at, now, RingsMarks::Others);
    followSent = windowKind->follow(drawn, ctx, at, now);
}

// Draws the frame from a snapshot of the history. A missing snapshot (no history, or a copy
// that could not be made) draws nothing and leaves the frame to be rendered again next time.
void drawFrame() {
    MouseState* snapshot = mouseSamplerSnapshot();
    if (snapshot == nullptr) {
        return;
    }
    RenderContext ctx{};
    ctx.image = image;
    ctx.area = &area;
    ctx.dither = args.dither != 0;
    ctx.mouse = snapshot;
    ctx.values = levels;
    const Args drawn = scaleArgs(args, scaleInUse);
    presentRender(&drawn, &ctx);
    drawRings(&drawn, &ctx, snapshot);

    hasRenderedVisualRevision = 1;
    renderedVisualRevision = snapshot->revision;
    mouseSamplerSnapshotRelease(snapshot);
}

// The value canvas's rows [ys, ye) of columns [xs, xe): the dirty box clipped to the canvas.
struct ValueSpan {
    int32_t xs, xe, ys, ye;
};

ValueSpan valueSpan() {
    ValueSpan s{std::max(0, area.x0), std::min(area.x1, image->width), std::max(0, area.y0),
                std::min(area.y1, image->height)};
    if (s.xs >= s.xe || s.ys >= s.ye) {
        s = ValueSpan{0, 0, 0, 0};
    }
    return s;
}

unsigned char* valueRow(const ValueSpan& s, int32_t y) {
    return levels + static_cast<long>(y) * image->width + s.xs;
}

bool valueSpanHasLevel(const ValueSpan& s) {
    for (int32_t y = s.ys; y < s.ye; ++y) {
        const unsigned char* row = valueRow(s, y);
        if (std::any_of(row, row + (s.xe - s.xs), [](unsigned char b) { return b != 0; })) {
            return true;
        }
    }
    return false;
}

void valueSpanClear(const ValueSpan& s) {
    for (int32_t y = s.ys; y < s.ye; ++y) {
        std::memset(valueRow(s, y), 0, static_cast<size_t>(s.xe - s.xs));
    }
}

// Whether the canvas holds a drawn pixel in the box drawn so far this frame.
bool canvasShowsSomething() {
    if (area.empty) {
        return false;
    }
    if (levels != nullptr) {
        return valueSpanHasLevel(valueSpan());
    }
    return presentSpanHasSetBit(image, presentSpan(image, area.x0, area.y0, area.x1, area.y1));
}

}  // namespace

bool presentSpanHasSetBit(const XImage* img, const PresentSpan& s) {
    if (spanEmpty(s)) {
        return false;
    }
    const size_t n = static_cast<size_t>(s.byteEnd - s.byteBegin);
    for (int32_t y = s.ys; y < s.ye; ++y) {
        const unsigned char* row = spanRow(img, s, y);
        if (std::any_of(row, row + n, [](unsigned char b) { return b != 0; })) {
            return true;
        }
    }
    return false;
}

void presentSpanClear(XImage* img, const PresentSpan& s) {
    if (spanEmpty(s)) {
        return;
    }
    const size_t n = static_cast<size_t>(s.byteEnd - s.byteBegin);
    for (int32_t y = s.ys; y < s.ye; ++y) {
        std::memset(spanRow(img, s, y), 0, n);
    }
}

PresentSpan presentSpan(const XImage* img, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t xs = std::max(0, x0);
    const int32_t xe = std::min(x1, img->width);
    PresentSpan s{};
    s.ys = std::max(0, y0);
    s.ye = std::min(y1, img->height);
    if (xs >= xe) {
        return s;  // byteBegin == byteEnd == 0: empty
    }
    s.byteBegin = xs >> 3;
    s.byteEnd = (xe >> 3) + ((xe & 7) != 0 ? 1 : 0);
    return s;
}

bool presentBetweenStrokes() {
    return quietFrame || (windowMapped == 0 && !followShown());
}

double presentNextChangeMs() {
    return ringsNextChange(&rings, ringsDrawnMs);
}

void render_task() {
    const uint64_t revision = readRevision();
    if (hasRenderedVisualRevision == 1 && revision == renderedVisualRevision &&
        presentNextChangeMs() > frameTimer) {
        return;
    }
    levels = windowKind->levels();
    followSent = false;
    drawFrame();

    PresentSpan span{};
    ValueSpan values{};
    bool visible = false;
    if (!area.empty && levels != nullptr) {
        values = valueSpan();
        visible = valueSpanHasLevel(values);
    } else if (!area.empty) {
        span = presentSpan(image, area.x0, area.y0, area.x1, area.y1);
        visible = presentSpanHasSetBit(image, span);
    }

    if (area.empty && area.prevEmpty) {
        if (followSent) {
            XFlush(display);
        }
        areaReset(image->width, image->height);
        return;
    }
    if (visible) {
        windowKind->show();
    } else {
        windowKind->hide();
    }
    XFlush(display);

    presentSpanClear(image, span);
    valueSpanClear(values);
    areaReset(image->width, image->height);
}
