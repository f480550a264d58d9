#include "overlay/upload.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/round.h"
#include "overlay/trap.h"

UploadMethod uploadPreferred = UploadMethod::RenderShm;
UploadMethod uploadMethod = UploadMethod::Plain;

namespace {

Display* dpy = nullptr;  // null while nothing is set up
Window win = 0;
Visual* visual = nullptr;
uint32_t levelPixel[256];  // premultiplied ARGB of the colour at each level

// The host's byte order, which the pixels the client makes are in.
int hostByteOrder() {
    const uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1 ? LSBFirst : MSBFirst;
}

// Level a of the colour, premultiplied: each channel scaled by a / 255, rounded.
void makeLevelPixels(uint32_t c) {
    for (uint32_t a = 0; a < 256; ++a) {
        const uint32_t r = (((c >> 16) & 0xFFu) * a + 127) / 255;
        const uint32_t g = (((c >> 8) & 0xFFu) * a + 127) / 255;
        const uint32_t b = ((c & 0xFFu) * a + 127) / 255;
        levelPixel[a] = a << 24 | r << 16 | g << 8 | b;
    }
}

// Turns rows [y0, y0 + rows) of the box's columns [xs, xs + w) into pixels at `out`.
void levelsToPixels(const unsigned char* levels, int32_t stride, int32_t xs, int32_t y0, int32_t w,
                    int32_t rows, uint32_t* out) {
    for (int32_t y = y0; y < y0 + rows; ++y) {
        const unsigned char* row = levels + static_cast<long>(y) * stride + xs;
        for (int32_t x = 0; x < w; ++x) {
            *out++ = levelPixel[row[x]];
        }
    }
}

// An image record over `data` without an allocation of its own: `w` x `h` pixels of `depth`
// (8 or 32 bits a pixel), `stride` bytes a row, in the host's byte order.
XImage imageOver(char* data, int32_t w, int32_t h, int depth, int32_t stride) {
    XImage img{};
    img.width = w;
    img.height = h;
    img.format = ZPixmap;
    img.data = data;
    img.byte_order = hostByteOrder();
    img.bitmap_unit = 32;
    img.bitmap_bit_order = MSBFirst;
    img.bitmap_pad = depth == 8 ? 8 : 32;
    img.depth = depth;
    img.bits_per_pixel = depth == 8 ? 8 : 32;
    img.bytes_per_line = stride;
    if (depth != 8) {
        img.red_mask = visual->red_mask;
        img.green_mask = visual->green_mask;
        img.blue_mask = visual->blue_mask;
    }
    XInitImage(&img);
    return img;
}

// ---- Plain: bands of pixels in image requests ----

// The band holds about 64k pixels: more than one row of the widest window X allows.
constexpr size_t kBandPixels = 65536;
uint32_t* band = nullptr;
size_t bandPixels = 0;
GC windowGC = nullptr;  // for the image requests into the window (Plain and Shm)

bool plainStart() {
    bandPixels = kBandPixels;
    band = static_cast<uint32_t*>(std::malloc(bandPixels * sizeof(uint32_t)));
    return band != nullptr;
}

void plainUpload(const unsigned char* levels, int32_t stride, int32_t xs, int32_t ys, int32_t w,
                 int32_t h) {
    const auto bandRows = static_cast<int32_t>(std::max<size_t>(1, bandPixels / w));
    for (int32_t y0 = ys; y0 < ys + h; y0 += bandRows) {
        const int32_t rows = std::min(bandRows, ys + h - y0);
        levelsToPixels(levels, stride, xs, y0, w, rows, band);
        XImage img = imageOver(reinterpret_cast<char*>(band), w, rows, 32, w * 4);
        XPutImage(dpy, win, windowGC, &img, 0, 0, xs, y0, static_cast<unsigned>(w),
                  static_cast<unsigned>(rows));
    }
}

void plainStop() {
    std::free(band);
    band = nullptr;
    bandPixels = 0;
}

// ---- Shm: pixels in a shared segment ----

// The segment grows with the boxes in steps, up to a cap: a screen-sized one would hold 8 MiB
// at 1920x1080. Larger boxes go up in bands of the segment's size.
constexpr size_t kShmStep = 256 * 1024;
constexpr size_t kShmMaxBytes = 1024 * 1024;
XShmSegmentInfo segment{};
size_t segmentBytes = 0;
// The last put from the segment, and whether the server may still be reading it.
unsigned long putSerial = 0;
bool putPending = false;

int shmOpcode = -1;

// Whether the server could attach `info`: one in another IPC namespace (a container that
// shares only the socket with us) cannot.
bool attachSegment(XShmSegmentInfo* info) {
    return !trapFailed(
        dpy, shmOpcode,
        [](Display* d, void* data) { XShmAttach(d, static_cast<XShmSegmentInfo*>(data)); }, info);
}

// A new segment of `bytes`, attached on both sides and already marked for removal, so the
// kernel frees it when both have let go, even after a kill.
bool segmentCreate(size_t bytes, XShmSegmentInfo* info) {
    info->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info->shmid < 0) {
        return false;
    }
    void* addr = shmat(info->shmid, nullptr, 0);
    bool ok = addr != reinterpret_cast<void*>(-1);
    if (ok) {
        info->shmaddr = static_cast<char*>(addr);
        info->readOnly = True;
        ok = attachSegment(info);
    }
    shmctl(info->shmid, IPC_RMID, nullptr);
    if (!ok && addr != reinterpret_cast<void*>(-1)) {
        shmdt(addr);
    }
    return ok;
}

// The server lets go after it has handled every put made before; the client's own mapping
// goes at once.
void segmentRelease() {
    if (segmentBytes == 0) {
        return;
    }
    XShmDetach(dpy, &segment);
    shmdt(segment.shmaddr);
    segment = XShmSegmentInfo{};
    segmentBytes = 0;
    putPending = false;
}

// Grows the segment towards `bytes` (in steps, up to the cap); a segment that cannot grow
// keeps its size and the box goes up in more bands.
void segmentGrow(size_t bytes) {
    const size_t want =
        std::min(kShmMaxBytes, static_cast<size_t>(roundUpToMultiple(
                                   static_cast<int64_t>(bytes), static_cast<int64_t>(kShmStep))));
    if (want <= segmentBytes) {
        return;
    }
    XShmSegmentInfo grown{};
    if (!segmentCreate(want, &grown)) {
        return;
    }
    segmentRelease();
    segment = grown;
    segmentBytes = want;
}

bool shmStart() {
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "MIT-SHM", &shmOpcode, &event, &error)) {
        return false;
    }
    segmentGrow(kShmStep);
    return segmentBytes != 0;
}

// Waits until the server has read the last put: the completion event it asked for tells so
// when it has been read; else whatever has arrived is read, and only then is a round trip
// made. Nothing spins.
void waitForServer() {
    if (!putPending) {
        return;
    }
    if (XLastKnownRequestProcessed(dpy) < putSerial) {
        XEventsQueued(dpy, QueuedAfterReading);
    }
    if (XLastKnownRequestProcessed(dpy) < putSerial) {
        XSync(dpy, False);
    }
    putPending = false;
}

// Where a piece's rows go from the segment: `bytes` a pixel (4: ARGB pixels into the window
// at the piece's own place, 1: levels into the corner of the depth-8 pixmap, from where the
// render path composites them).
struct ShmTarget {
    Drawable target;
    GC gc;
    int bytes;
};

// The server reads the rows of a shared image at its own stride for the depth, whatever the
// image says: a row of levels is padded to the server's scanline pad (32 bits as a rule).
int32_t levelRowPad = 4;

// Whether the server keeps depth 8 at a byte a pixel, as the segment's levels are; learns its
// scanline pad.
bool learnLevelLayout() {
    int n = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(dpy, &n);
    bool bytes = false;
    for (int i = 0; i < n; ++i) {
        if (formats[i].depth == 8) {
            bytes = formats[i].bits_per_pixel == 8 && formats[i].scanline_pad >= 8;
            levelRowPad = formats[i].scanline_pad / 8;
        }
    }
    if (formats != nullptr) {
        XFree(formats);
    }
    return bytes;
}

int32_t segmentRowPixels(const ShmTarget& t, int32_t w) {
    return t.bytes == 4 ? w : (w + levelRowPad - 1) / levelRowPad * levelRowPad;
}

void fillSegment(const ShmTarget& t, char* at, const unsigned char* levels, int32_t stride,
                 int32_t xs, int32_t y0, int32_t w, int32_t rows) {
    if (t.bytes == 4) {
        levelsToPixels(levels, stride, xs, y0, w, rows, reinterpret_cast<uint32_t*>(at));
        return;
    }
    const int32_t rowBytes = segmentRowPixels(t, w);
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(at + static_cast<long>(r) * rowBytes,
                    levels + static_cast<long>(y0 + r) * stride + xs, static_cast<size_t>(w));
    }
}

// Bytes of the segment written since the server last read all of it.
size_t segmentUsed = 0;

// The next `bytes` of the segment: after what was put before, or, when the segment is full,
// from its start once the server has read it.
char* segmentTake(size_t bytes) {
    if (segmentUsed + bytes > segmentBytes) {
        waitForServer();
        segmentUsed = 0;
    }
    char* at = segment.shmaddr + segmentUsed;
    segmentUsed += bytes;
    return at;
}

void renderComposite(const UploadRect& piece);

// Puts the rectangles one after another into the segment, each in bands of the segment's
// size at most, and from there into the target, so a frame of many small pieces waits for
// the server once at most (only a frame larger than the segment waits within). Only the last
// put asks for a completion event.
void shmUpload(const ShmTarget& t, const unsigned char* levels, int32_t stride,
               const UploadRect* rects, int n) {
    size_t total = 0;
    for (int i = 0; i < n; ++i) {
        total += static_cast<size_t>(segmentRowPixels(t, rects[i].w)) * t.bytes * rects[i].h;
    }
    segmentGrow(total);
    waitForServer();
    segmentUsed = 0;
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = rects[i];
        const int32_t rowPixels = segmentRowPixels(t, r.w);
        const size_t rowBytes = static_cast<size_t>(rowPixels) * static_cast<size_t>(t.bytes);
        const auto bandRows = static_cast<int32_t>(segmentBytes / rowBytes);
        for (int32_t y0 = r.y; y0 < r.y + r.h; y0 += bandRows) {
            const int32_t rows = std::min(bandRows, r.y + r.h - y0);
            char* at = segmentTake(rowBytes * static_cast<size_t>(rows));
            fillSegment(t, at, levels, stride, r.x, y0, r.w, rows);
            XImage img = imageOver(at, rowPixels, rows, t.bytes == 4 ? 32 : 8,
                                   static_cast<int32_t>(rowBytes));
            img.obdata = reinterpret_cast<char*>(&segment);
            putSerial = NextRequest(dpy);
            putPending = true;
            const bool last = i == n - 1 && y0 + rows >= r.y + r.h;
            const int32_t dx = t.bytes == 4 ? r.x : 0, dy = t.bytes == 4 ? y0 : 0;
            XShmPutImage(dpy, t.target, t.gc, &img, 0, 0, dx, dy, static_cast<unsigned>(r.w),
                         static_cast<unsigned>(rows), last ? True : False);
            if (t.bytes == 1) {
                renderComposite(UploadRect{r.x, y0, r.w, rows});
            }
        }
    }
}

// ---- Render: levels in an A8 picture, composited by the server ----

// The depth-8 pixmap only grows, in steps, up to the largest box so far.
constexpr int32_t kPixmapStep = 256;
Pixmap maskPixmap8 = 0;
Picture maskPicture = 0;
GC maskGC8 = nullptr;
int32_t maskW = 0;
int32_t maskH = 0;
Picture solidPicture = 0;
Picture windowPicture = 0;

int32_t roundUpToPixmapStep(int32_t v) {
    return static_cast<int32_t>(roundUpToMultiple(v, kPixmapStep));
}

void maskFree() {
    if (maskPixmap8 == 0) {
        return;
    }
    XRenderFreePicture(dpy, maskPicture);
    XFreePixmap(dpy, maskPixmap8);
    maskPicture = 0;
    maskPixmap8 = 0;
    maskW = 0;
    maskH = 0;
}

void maskGrow(int32_t w, int32_t h) {
    if (w <= maskW && h <= maskH) {
        return;
    }
    const int32_t nw = std::max(maskW, roundUpToPixmapStep(w));
    const int32_t nh = std::max(maskH, roundUpToPixmapStep(h));
    maskFree();
    maskPixmap8 = XCreatePixmap(dpy, win, static_cast<unsigned>(nw), static_cast<unsigned>(nh), 8);
    maskPicture = XRenderCreatePicture(dpy, maskPixmap8,
                                       XRenderFindStandardFormat(dpy, PictStandardA8), 0, nullptr);
    maskW = nw;
    maskH = nh;
}

bool renderStart(uint32_t color) {
    XRenderPictFormat* windowFormat = XRenderFindVisualFormat(dpy, visual);
    if (windowFormat == nullptr) {
        return false;
    }
    windowPicture = XRenderCreatePicture(dpy, win, windowFormat, 0, nullptr);
    // 8 bits a channel widen to 16 by repeating them (0xAB -> 0xABAB), so they narrow back
    // exactly.
    XRenderColor c{};
    c.red = static_cast<unsigned short>(((color >> 16) & 0xFFu) * 0x101u);
    c.green = static_cast<unsigned short>(((color >> 8) & 0xFFu) * 0x101u);
    c.blue = static_cast<unsigned short>((color & 0xFFu) * 0x101u);
    c.alpha = 0xFFFF;
    solidPicture = XRenderCreateSolidFill(dpy, &c);
    maskGrow(kPixmapStep, kPixmapStep);
    maskGC8 = XCreateGC(dpy, maskPixmap8, 0, nullptr);
    return true;
}

// The colour through the levels at the pixmap's corner into the window at the piece's place.
// The next piece may take the corner at once: the server handles requests in order.
void renderComposite(const UploadRect& piece) {
    XRenderComposite(dpy, PictOpSrc, solidPicture, maskPicture, windowPicture, 0, 0, 0, 0, piece.x,
                     piece.y, static_cast<unsigned>(piece.w), static_cast<unsigned>(piece.h));
}

// The levels reach the pixmap's corner through the segment (`viaShm`) or an image request.
void renderUpload(bool viaShm, const unsigned char* levels, int32_t stride, const UploadRect* rects,
                  int n) {
    int32_t w = 0, h = 0;
    for (int i = 0; i < n; ++i) {
        w = std::max(w, rects[i].w);
        h = std::max(h, rects[i].h);
    }
    maskGrow(w, h);
    if (viaShm) {
        shmUpload(ShmTarget{maskPixmap8, maskGC8, 1}, levels, stride, rects, n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = rects[i];
        // The image spans the canvas's rows down to the piece's last; only the piece is sent.
        XImage img = imageOver(const_cast<char*>(reinterpret_cast<const char*>(levels)), stride,
                               r.y + r.h, 8, stride);
        XPutImage(dpy, maskPixmap8, maskGC8, &img, r.x, r.y, 0, 0, static_cast<unsigned>(r.w),
                  static_cast<unsigned>(r.h));
        renderComposite(r);
    }
}

// The window's picture goes with the window when another client destroys it.
void renderStop(bool windowGone) {
    maskFree();
    if (maskGC8 != nullptr) {
        XFreeGC(dpy, maskGC8);
        maskGC8 = nullptr;
    }
    if (solidPicture != 0) {
        XRenderFreePicture(dpy, solidPicture);
        solidPicture = 0;
    }
    if (windowPicture != 0 && !windowGone) {
        XRenderFreePicture(dpy, windowPicture);
    }
    windowPicture = 0;
}

// ---- Choosing ----

bool connectionIsLocal(Display* d) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    return getsockname(ConnectionNumber(d), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           addr.ss_family == AF_UNIX;
}

bool renderOffered(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRenderQueryExtension(d, &event, &error) || !XRenderQueryVersion(d, &major, &minor)) {
        return false;
    }
    // Solid pictures came with 0.10.
    return (major > 0 || minor >= 10) && XRenderFindStandardFormat(d, PictStandardA8) != nullptr;
}

bool shmOffered(Display* d) {
    return XShmQueryExtension(d) && connectionIsLocal(d);
}

bool offeredByDisplay(Display* d, UploadMethod m) {
    switch (m) {
        case UploadMethod::RenderShm:
            return renderOffered(d) && shmOffered(d);
        case UploadMethod::Render:
            return renderOffered(d);
        case UploadMethod::Shm:
            return shmOffered(d);
        case UploadMethod::Plain:
            break;
    }
    return true;
}

// Sets up `m`; false when the server turns it down.
bool startMethod(UploadMethod m, uint32_t color) {
    switch (m) {
        case UploadMethod::RenderShm:
            if (learnLevelLayout() && renderStart(color) && shmStart()) {
                return true;
            }
            renderStop(false);
            return false;
        case UploadMethod::Render:
            return renderStart(color);
        case UploadMethod::Shm:
            return shmStart();
        case UploadMethod::Plain:
            break;
    }
    return plainStart();
}

constexpr UploadMethod kOrder[] = {UploadMethod::RenderShm, UploadMethod::Render, UploadMethod::Shm,
                                   UploadMethod::Plain};

bool tryMethod(UploadMethod m, uint32_t color) {
    if (!uploadOffered(dpy, m) && m != UploadMethod::Plain) {
        return false;
    }
    if (!startMethod(m, color)) {
        return false;
    }
    uploadMethod = m;
    return true;
}

}  // namespace

bool (*uploadOffered)(Display* dpy, UploadMethod m) = offeredByDisplay;

const char* uploadMethodName(UploadMethod m) {
    switch (m) {
        case UploadMethod::RenderShm:
            return "render-shm";
        case UploadMethod::Render:
            return "render";
        case UploadMethod::Shm:
            return "shm";
        case UploadMethod::Plain:
            break;
    }
    return "plain";
}

bool uploadStart(Display* d, Window w, Visual* v, uint32_t color) {
    uploadStop(false);
    dpy = d;
    win = w;
    visual = v;
    makeLevelPixels(color);
    windowGC = XCreateGC(dpy, win, 0, nullptr);
    if (tryMethod(uploadPreferred, color)) {
        return true;
    }
    for (const UploadMethod m : kOrder) {
        if (m != uploadPreferred && tryMethod(m, color)) {
            return true;
        }
    }
    return false;
}

void uploadRects(const unsigned char* levels, int32_t stride, const UploadRect* rects, int n) {
    if (dpy == nullptr || n <= 0) {
        return;
    }
    switch (uploadMethod) {
        case UploadMethod::RenderShm:
        case UploadMethod::Render:
            renderUpload(uploadMethod == UploadMethod::RenderShm, levels, stride, rects, n);
            return;
        case UploadMethod::Shm:
            shmUpload(ShmTarget{win, windowGC, 4}, levels, stride, rects, n);
            return;
        case UploadMethod::Plain:
            break;
    }
    for (int i = 0; i < n; ++i) {
        plainUpload(levels, stride, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    }
}

void uploadBox(const unsigned char* levels, int32_t stride, int32_t xs, int32_t ys, int32_t w,
               int32_t h) {
    if (w > 0 && h > 0) {
        const UploadRect box{xs, ys, w, h};
        uploadRects(levels, stride, &box, 1);
    }
}

void uploadStop(bool windowGone) {
    if (dpy == nullptr) {
        return;
    }
    renderStop(windowGone);
    segmentRelease();
    plainStop();
    XFreeGC(dpy, windowGC);
    windowGC = nullptr;
    dpy = nullptr;
    win = 0;
}
