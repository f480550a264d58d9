#include "overlay/present.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/clock.h"
#include "common/scale.h"
#include "overlay/follow.h"
#include "overlay/window.h"
#include "pointer/mouse.h"
#include "rings/rings.h"
#include "trail/trail.h"

void (*presentRender)(const Args* a, RenderContext* ctx) = render;

namespace {

bool spanEmpty(const PresentSpan& s) {
    return s.ys >= s.ye || s.byteBegin >= s.byteEnd;
}

unsigned char* spanRow(const PresentSpan& s, int32_t y) {
    return s.data + static_cast<long>(y) * s.stride + s.byteBegin;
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

// What this frame drew so far, in the canvas it draws into.
PresentSpan drawnSpan() {
    if (area.empty) {
        return PresentSpan{};
    }
    return levels != nullptr ? presentLevelSpan(levels, image, area.x0, area.y0, area.x1, area.y1)
                             : presentSpan(image, area.x0, area.y0, area.x1, area.y1);
}

// When the rings were drawn last; far in the past before the first frame.
double ringsDrawnMs = -std::numeric_limits<double>::infinity();

// With --halo, the last frame drew no trail pixel and no ring that is held or changes on its
// own: wispel shows the halo or nothing.
bool haloAlone = false;

// The frame sent a request for the marks that follow the pointer, which its flush must carry.
bool followSent = false;

// The rings, after the trail, around the pointer as the snapshot has it, those that follow the
// pointer as the overlay's kind shows them (`drawn`: the options as the frame draws); none
// while the cursor is hidden or the pointer is off this screen. True when the trail was seen
// to show something: the frame then shows something, and needs no scan after the rings.
bool drawRings(const Args* drawn, RenderContext* ctx, const MouseState* snapshot) {
    const double now = frameTimer;
    ringsDrawnMs = now;
    // A held ring, or one that animates, shows besides the halo.
    const bool otherRings = rings.held || ringsNextChange(&rings, now) <= now;
    const bool trailShows = args.halo && !otherRings && presentSpanDrawn(drawnSpan());
    haloAlone = args.halo && !otherRings && !trailShows;
    if (snapshot->cursorHidden || !snapshot->onScreen || snapshot->latest == nullptr) {
        followSent = windowKind->unfollow();
        return trailShows;
    }
    const Point at{snapshot->latest->x, snapshot->latest->y};
    ringsDraw(drawn, ctx, &rings, at, now, RingsMarks::Others);
    followSent = windowKind->follow(drawn, ctx, at, now);
    return trailShows;
}

// Draws the frame from a snapshot of the history. A missing snapshot (no history, or a copy
// that could not be made) draws nothing and leaves the frame to be rendered again next time.
// True when the frame is known to show something without a scan of it (drawRings).
bool drawFrame() {
    MouseState* snapshot = mouseSnapshot();
    if (snapshot == nullptr) {
        return false;
    }
    RenderContext ctx{};
    ctx.image = image;
    ctx.area = &area;
    ctx.dither = args.dither != 0;
    ctx.mouse = snapshot;
    ctx.values = levels;
    const Args drawn = scaleArgs(args, scaleInUse);
    presentRender(&drawn, &ctx);
    const bool shows = drawRings(&drawn, &ctx, snapshot);

    hasRenderedVisualRevision = 1;
    renderedVisualRevision = snapshot->revision;
    mouseSnapshotRelease(snapshot);
    return shows;
}

}  // namespace

bool presentSpanDrawn(const PresentSpan& s) {
    if (spanEmpty(s)) {
        return false;
    }
    const size_t n = static_cast<size_t>(s.byteEnd - s.byteBegin);
    for (int32_t y = s.ys; y < s.ye; ++y) {
        const unsigned char* row = spanRow(s, y);
        if (std::any_of(row, row + n, [](unsigned char b) { return b != 0; })) {
            return true;
        }
    }
    return false;
}

void presentSpanClear(const PresentSpan& s) {
    if (spanEmpty(s)) {
        return;
    }
    const size_t n = static_cast<size_t>(s.byteEnd - s.byteBegin);
    for (int32_t y = s.ys; y < s.ye; ++y) {
        std::memset(spanRow(s, y), 0, n);
    }
}

PresentSpan presentSpan(const XImage* img, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const CanvasBox b = canvasClip(x0, y0, x1, y1, img->width, img->height);
    PresentSpan s{
        b.y0, b.y1, 0, 0, reinterpret_cast<unsigned char*>(img->data), img->bytes_per_line};
    if (b.x0 < b.x1) {
        s.byteBegin = b.x0 >> 3;
        s.byteEnd = (b.x1 >> 3) + ((b.x1 & 7) != 0 ? 1 : 0);
    }
    return s;
}

PresentSpan presentLevelSpan(unsigned char* values, const XImage* img, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1) {
    const CanvasBox b = canvasClip(x0, y0, x1, y1, img->width, img->height);
    return PresentSpan{b.y0, b.y1, b.x0, std::max(b.x0, b.x1), values, img->width};
}

bool presentBetweenStrokes() {
    return haloAlone || (windowMapped == 0 && !followShown());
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
    const bool shows = drawFrame();

    if (area.empty && area.prevEmpty) {
        if (followSent) {
            XFlush(display);
        }
        areaReset(image->width, image->height);
        return;
    }
    const PresentSpan drawn = drawnSpan();
    if (shows || presentSpanDrawn(drawn)) {
        windowKind->show();
    } else {
        windowKind->hide();
    }
    XFlush(display);

    presentSpanClear(drawn);
    areaReset(image->width, image->height);
}
