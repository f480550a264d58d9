#include "demo.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "children.h"
#include "clock.h"
#include "x_session.h"

namespace {

void pngChunk(std::string* png, const char* type, const std::string& data) {
    const auto put32 = [&](uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) {
            png->push_back(static_cast<char>((v >> sh) & 0xFF));
        }
    };
    put32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    put32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Writes 8-bit RGB rows (3 bytes per pixel) as a PNG file.
bool pngWrite(const std::string& file, int width, int height, const std::vector<uint8_t>& rgb) {
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.append(reinterpret_cast<const char*>(rgb.data()) +
                       static_cast<size_t>(y) * static_cast<size_t>(width) * 3,
                   static_cast<size_t>(width) * 3);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK) {
        return false;
    }
    packed.resize(packedSize);
    std::string ihdr;
    for (uint32_t v : {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
        for (int sh = 24; sh >= 0; sh -= 8) {
            ihdr.push_back(static_cast<char>((v >> sh) & 0xFF));
        }
    }
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no lace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    pngChunk(&png, "IHDR", ihdr);
    pngChunk(&png, "IDAT", packed);
    pngChunk(&png, "IEND", "");
    const std::string tmp = file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        return false;
    }
    return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Channel value (0..255) of `pixel` under the visual's colour mask.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long bits = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / bits);
}

constexpr unsigned long kDesktopPixel = 0x2B303B;  // a plain dark desktop behind the trail

// A desktop-like window with an arrow cursor under everything, so the picture shows the
// trail as it looks on a desktop rather than on Xvfb's bare root.
Window mapDesktop(Display* dpy) {
    const int s = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = kDesktopPixel;
    attrs.cursor = XCreateFontCursor(dpy, XC_left_ptr);
    const Window win =
        XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, s)),
                      static_cast<unsigned>(DisplayHeight(dpy, s)), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWCursor, &attrs);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    return win;
}

// picom on the private server (it dies with the driver), so that wispel blends its trail;
// returns once it owns the compositing selection of screen 0.
void compositorStart(Display* dpy, const Server& server) {
    childSpawn({"picom", "--backend", "xrender", "--config", "/dev/null"}, server.name, false);
    const Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    const double deadline = nowMs() + 10000.0;
    while (XGetSelectionOwner(dpy, selection) == None) {
        if (nowMs() > deadline) {
            fail("picom did not start compositing");
        }
        usleep(20000);
    }
}

// The screen of one frame of the trail, on the private server it was taken on.
struct Shot {
    Server server;
    Display* dpy = nullptr;
    XImage* image = nullptr;
    XFixesCursorImage* cursor = nullptr;  // null when the server gave none
    int width = 0, height = 0;
};

// The part of the screen the picture keeps.
struct Crop {
    int left, top, width, height;
};

// Starts the server and wispel, moves the pointer into the bend of the curve, then stops
// and takes the screen of the frame that shows the last position: the picture is the trail
// of a moving pointer. wispel is stopped; the server still runs.
bool hasOption(const Options& o, const char* name) {
    return std::find(o.wispelArgs.begin(), o.wispelArgs.end(), name) != o.wispelArgs.end();
}

// With --clicks the stroke is a drag: button 1 goes down as it starts (its ring follows the
// pointer once the press ring is over), and button 3 is clicked a little before the picture,
// so that its ring is seen growing behind the pointer.
std::function<void()> clicksDuring(const Options& o, Display* dpy, double seconds) {
    if (!hasOption(o, "--clicks")) {
        return nullptr;
    }
    const double start = nowMs();
    auto pressed = std::make_shared<int>(0);
    return [=] {
        const double t = nowMs() - start;
        if (*pressed == 0) {
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            *pressed = 1;
        } else if (*pressed == 1 && t >= seconds * 1000.0 - 80.0) {
            XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
            *pressed = 2;
        }
    };
}

// Shakes the pointer sideways about (x, y): six legs of 240 px, 64 ms each, in 8 ms steps;
// the picture follows 120 ms after the last.
void shake(Watch* w, int x, int y) {
    const int screen = DefaultScreen(w->dpy);
    for (int leg = 0; leg < 6; ++leg) {
        const int from = leg % 2 == 0 ? x - 120 : x + 120;
        for (int i = 1; i <= 8; ++i) {
            const int to = from + (leg % 2 == 0 ? 240 : -240) * i / 8;
            XTestFakeMotionEvent(w->dpy, screen, to, y, CurrentTime);
            XFlush(w->dpy);
            usleep(8000);
            watchDrain(w);
        }
    }
    usleep(120000);
    watchDrain(w);
}

Shot demoShoot(const Options& o) {
    Shot shot;
    shot.server = serverStart(o.width, o.height);
    Watch w;
    w.dpy = serverConnectForXTest(shot.server);
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(w.dpy, &fixesEvent, &fixesError)) {
        fail("the X server has no XFIXES extension");
    }
    mapDesktop(w.dpy);
    if (o.compositor) {
        compositorStart(w.dpy, shot.server);
    }
    const Path path = pathFigureEight(o.width / 2.0, o.height / 2.0, o.width * 0.3, o.height * 0.3);
    double s = path.total * 0.05;
    int x0 = 0, y0 = 0;
    pathAt(path, s, &x0, &y0);
    XTestFakeMotionEvent(w.dpy, DefaultScreen(w.dpy), x0, y0, CurrentTime);
    XSync(w.dpy, False);

    w.wispel = wispelStart(o, shot.server);
    watchStart(&w);
    if (o.compositor) {
        watchAwaitArgbOverlay(&w, path, &s);
    }
    if (hasOption(o, "--shake-to-find")) {
        shake(&w, x0, y0);
    } else {
        // A drag lasts long enough for its held ring to show.
        const double seconds = hasOption(o, "--clicks") ? 0.9 : path.total * 0.18 / o.speed;
        moveAlong(&w, path, &s, o.speed, seconds, clicksDuring(o, w.dpy, seconds));
    }
    const long long shapes = w.shapes;
    const double deadline = nowMs() + 2000.0;
    while (w.shapes == shapes && nowMs() < deadline) {
        watchPoll(&w, 5.0);
        watchDrain(&w);
    }
    // The ARGB overlay stays mapped with its shape the whole window: its frames are damage.
    const bool shown = w.depth == 32 ? w.shapes != shapes : w.mapped && !w.lastShapeEmpty;
    if (!shown) {
        fail("the overlay shows nothing while the pointer moves: no trail to show");
    }
    if (o.compositor) {
        usleep(30000);  // the compositor paints the frame a little after it was drawn
    }
    shot.dpy = w.dpy;
    shot.width = DisplayWidth(w.dpy, DefaultScreen(w.dpy));
    shot.height = DisplayHeight(w.dpy, DefaultScreen(w.dpy));
    shot.image = XGetImage(w.dpy, DefaultRootWindow(w.dpy), 0, 0, static_cast<unsigned>(shot.width),
                           static_cast<unsigned>(shot.height), AllPlanes, ZPixmap);
    shot.cursor = XFixesGetCursorImage(w.dpy);
    wispelCheckAlive(w);
    childStop(w.wispel);
    if (shot.image == nullptr) {
        fail("could not read the screen");
    }
    return shot;
}

// What differs from the desktop, and the cursor, with a margin.
Crop demoCrop(const Shot& shot) {
    const int width = shot.width, height = shot.height;
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (XGetPixel(shot.image, x, y) != kDesktopPixel) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        fail("the screenshot shows no trail");
    }
    if (const XFixesCursorImage* cursor = shot.cursor) {
        left = std::min(left, static_cast<int>(cursor->x));
        top = std::min(top, static_cast<int>(cursor->y));
        right = std::max(right, cursor->x + cursor->width);
        bottom = std::max(bottom, cursor->y + cursor->height);
    }
    const int margin = 48;
    left = std::max(0, left - margin);
    top = std::max(0, top - margin);
    right = std::min(width - 1, right + margin);
    bottom = std::min(height - 1, bottom + margin);
    return {left, top, right - left + 1, bottom - top + 1};
}

// The cropped screen as 8-bit RGB rows.
std::vector<uint8_t> demoRgb(XImage* image, const Crop& crop) {
    const int cw = crop.width, ch = crop.height;
    std::vector<uint8_t> rgb(static_cast<size_t>(cw) * static_cast<size_t>(ch) * 3);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const unsigned long p = XGetPixel(image, crop.left + x, crop.top + y);
            uint8_t* d =
                &rgb[(static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)) *
                     3];
            d[0] = channel(p, image->red_mask);
            d[1] = channel(p, image->green_mask);
            d[2] = channel(p, image->blue_mask);
        }
    }
    return rgb;
}

// The cursor is not part of the screen's contents; blends its image into `rgb` (the pixels
// of `crop`) where it is.
void demoBlendCursor(const XFixesCursorImage* cursor, const Crop& crop, std::vector<uint8_t>* rgb) {
    const int cw = crop.width, ch = crop.height;
    const int cx = cursor->x - cursor->xhot - crop.left, cy = cursor->y - cursor->yhot - crop.top;
    for (int y = 0; y < cursor->height; ++y) {
        for (int x = 0; x < cursor->width; ++x) {
            const int px = cx + x, py = cy + y;
            if (px < 0 || py < 0 || px >= cw || py >= ch) {
                continue;
            }
            const auto argb =
                static_cast<uint32_t>(cursor->pixels[static_cast<size_t>(y) * cursor->width + x]);
            const uint32_t alpha = argb >> 24;  // premultiplied ARGB
            uint8_t* d = &(*rgb)[(static_cast<size_t>(py) * static_cast<size_t>(cw) +
                                  static_cast<size_t>(px)) *
                                 3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t src = (argb >> (16 - 8 * c)) & 0xFF;
                d[c] = static_cast<uint8_t>(src + d[c] * (255 - alpha) / 255);
            }
        }
    }
}

}  // namespace

int runDemo(const Options& o) {
    if (o.out.empty()) {
        fail("demo needs --out FILE.png");
    }
    const Shot shot = demoShoot(o);
    const Crop crop = demoCrop(shot);
    std::vector<uint8_t> rgb = demoRgb(shot.image, crop);
    if (shot.cursor != nullptr) {
        demoBlendCursor(shot.cursor, crop, &rgb);
        XFree(shot.cursor);
    }
    XDestroyImage(shot.image);
    XCloseDisplay(shot.dpy);
    childStop(shot.server.pid);
    if (!pngWrite(o.out, crop.width, crop.height, rgb)) {
        fail("cannot write " + o.out);
    }
    std::printf("%s: %dx%d pixels of a %dx%d screen\n", o.out.c_str(), crop.width, crop.height,
                shot.width, shot.height);
    return 0;
}
