#include "overlay/upload.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "common/round.h"
#include "overlay/pixmap.h"
#include "overlay/trap.h"

namespace {

Display* dpy = nullptr;  // null while nothing is set up
Window win = 0;

// An image record over `data` without an allocation of its own: `w` x `h` levels, a byte each,
// `stride` bytes a row.
XImage levelImage(char* data, int32_t w, int32_t h, int32_t stride) {
    XImage img{};
    img.width = w;
    img.height = h;
    img.format = ZPixmap;
    img.data = data;
    img.byte_order = ImageByteOrder(dpy);
    img.bitmap_unit = 32;
    img.bitmap_bit_order = MSBFirst;
    img.bitmap_pad = 8;
    img.depth = 8;
    img.bits_per_pixel = 8;
    img.bytes_per_line = stride;
    XInitImage(&img);
    return img;
}

// ---- The A8 picture and the composite ----

// The depth-8 pixmap only grows (overlay/pixmap.h), up to the largest piece so far; each piece
// goes to its corner.
GrowingPixmap level{};
Picture levelPicture = 0;
GC levelGC = nullptr;
Picture solidPicture = 0;
Picture windowPicture = 0;

void levelPixmapFree() {
    if (levelPicture != 0) {
        XRenderFreePicture(dpy, levelPicture);
        levelPicture = 0;
    }
    pixmapFree(dpy, &level);
}

void levelPixmapGrow(int32_t w, int32_t h) {
    if (levelPicture != 0 && w <= level.w && h <= level.h) {
        return;
    }
    // The picture is freed before the pixmap it reads.
    if (levelPicture != 0) {
        XRenderFreePicture(dpy, levelPicture);
    }
    pixmapGrow(dpy, win, 8, &level, w, h);
    levelPicture = XRenderCreatePicture(dpy, level.pixmap,
                                        XRenderFindStandardFormat(dpy, PictStandardA8), 0, nullptr);
}

bool renderStart(Visual* visual, uint32_t color) {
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
    levelPixmapGrow(kPixmapStep, kPixmapStep);
    levelGC = XCreateGC(dpy, level.pixmap, 0, nullptr);
    return true;
}

// The colour through the levels at the pixmap's corner into the window at the piece's place.
// The next piece may take the corner at once: the server handles requests in order.
void renderComposite(const UploadRect& piece) {
    XRenderComposite(dpy, PictOpSrc, solidPicture, levelPicture, windowPicture, 0, 0, 0, 0, piece.x,
                     piece.y, static_cast<unsigned>(piece.w), static_cast<unsigned>(piece.h));
}

// The window's picture goes with the window when another client destroys it.
void renderStop(bool windowGone) {
    levelPixmapFree();
    if (levelGC != nullptr) {
        XFreeGC(dpy, levelGC);
        levelGC = nullptr;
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

// ---- Image requests ----

void imageUpload(const unsigned char* levels, int32_t stride, const UploadRect* rects, int n) {
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = rects[i];
        // The image spans the canvas's rows down to the piece's last; only the piece is sent.
        XImage img = levelImage(const_cast<char*>(reinterpret_cast<const char*>(levels)), stride,
                                r.y + r.h, stride);
        XPutImage(dpy, level.pixmap, levelGC, &img, r.x, r.y, 0, 0, static_cast<unsigned>(r.w),
                  static_cast<unsigned>(r.h));
        renderComposite(r);
    }
}

// ---- The shared segment ----

// The segment grows with the boxes in steps, up to a cap; larger boxes go up in bands of the
// segment's size.
constexpr size_t kShmStep = 256 * 1024;
constexpr size_t kShmMaxBytes = 1024 * 1024;
XShmSegmentInfo segment{};
size_t segmentBytes = 0;  // 0 while there is no segment: the levels go in image requests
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

bool connectionIsLocal() {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    return getsockname(ConnectionNumber(dpy), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           addr.ss_family == AF_UNIX;
}

// A first segment, where the server offers MIT-SHM on a local socket, keeps levels at a byte
// a pixel and can attach it; else there is none.
void segmentStart() {
    int event = 0, error = 0;
    if (connectionIsLocal() && XQueryExtension(dpy, "MIT-SHM", &shmOpcode, &event, &error) &&
        learnLevelLayout()) {
        segmentGrow(kShmStep);
    }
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

int32_t segmentRowBytes(int32_t w) {
    return (w + levelRowPad - 1) / levelRowPad * levelRowPad;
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

// Puts the rectangles one after another into the segment, each in bands of the segment's
// size at most, and from there into the pixmap's corner, composited at once, so a frame of
// many small pieces waits for the server once at most (only a frame larger than the segment
// waits within). Only the last put asks for a completion event.
void segmentUpload(const unsigned char* levels, int32_t stride, const UploadRect* rects, int n) {
    size_t total = 0;
    for (int i = 0; i < n; ++i) {
        total += static_cast<size_t>(segmentRowBytes(rects[i].w)) * rects[i].h;
    }
    segmentGrow(total);
    waitForServer();
    segmentUsed = 0;
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = rects[i];
        const int32_t rowBytes = segmentRowBytes(r.w);
        const auto bandRows = static_cast<int32_t>(segmentBytes / static_cast<size_t>(rowBytes));
        for (int32_t y0 = r.y; y0 < r.y + r.h; y0 += bandRows) {
            const int32_t rows = std::min(bandRows, r.y + r.h - y0);
            char* at = segmentTake(static_cast<size_t>(rowBytes) * static_cast<size_t>(rows));
            for (int32_t row = 0; row < rows; ++row) {
                std::memcpy(at + static_cast<long>(row) * rowBytes,
                            levels + static_cast<long>(y0 + row) * stride + r.x,
                            static_cast<size_t>(r.w));
            }
            XImage img = levelImage(at, rowBytes, rows, rowBytes);
            img.obdata = reinterpret_cast<char*>(&segment);
            putSerial = NextRequest(dpy);
            putPending = true;
            const bool last = i == n - 1 && y0 + rows >= r.y + r.h;
            XShmPutImage(dpy, level.pixmap, levelGC, &img, 0, 0, 0, 0, static_cast<unsigned>(r.w),
                         static_cast<unsigned>(rows), last ? True : False);
            renderComposite(UploadRect{r.x, y0, r.w, rows});
        }
    }
}

}  // namespace

bool uploadPossible(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRenderQueryExtension(d, &event, &error) || !XRenderQueryVersion(d, &major, &minor)) {
        return false;
    }
    // Solid pictures came with 0.10.
    return (major > 0 || minor >= 10) && XRenderFindStandardFormat(d, PictStandardA8) != nullptr;
}

bool uploadStart(Display* d, Window w, Visual* visual, uint32_t color) {
    uploadStop(false);
    if (!uploadPossible(d)) {
        return false;
    }
    dpy = d;
    win = w;
    if (!renderStart(visual, color)) {
        uploadStop(false);
        return false;
    }
    segmentStart();
    return true;
}

bool uploadShared() {
    return segmentBytes != 0;
}

void uploadRects(const unsigned char* levels, int32_t stride, const UploadRect* rects, int n) {
    if (dpy == nullptr || n <= 0) {
        return;
    }
    int32_t w = 0, h = 0;
    for (int i = 0; i < n; ++i) {
        w = std::max(w, rects[i].w);
        h = std::max(h, rects[i].h);
    }
    levelPixmapGrow(w, h);
    if (uploadShared()) {
        segmentUpload(levels, stride, rects, n);
    } else {
        imageUpload(levels, stride, rects, n);
    }
}

void uploadStop(bool windowGone) {
    if (dpy == nullptr) {
        return;
    }
    renderStop(windowGone);
    segmentRelease();
    dpy = nullptr;
    win = 0;
}
