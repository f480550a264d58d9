/*
 * Keeps a pixmap on the X server that is replaced by a larger one when a request does not fit.
 */
#include "overlay/pixmap.h"

#include <algorithm>

#include "common/round.h"

namespace {

int32_t roundUpToStep(int32_t v) {
    return static_cast<int32_t>(roundUpToMultiple(v, kPixmapStep));
}

}  // namespace

bool pixmapGrow(Display* dpy, Drawable drawable, int depth, GrowingPixmap* p, int32_t w,
                int32_t h) {
    if (p->pixmap != 0 && w <= p->w && h <= p->h) {
        return false;
    }
    // Worked out before pixmapFree zeroes `p`. Neither side shrinks: 256 x 512 asked for 300 x 100
    // becomes 512 x 512.
    const int32_t nw = std::max(p->w, roundUpToStep(w));
    const int32_t nh = std::max(p->h, roundUpToStep(h));
    pixmapFree(dpy, p);
    p->pixmap = XCreatePixmap(dpy, drawable, static_cast<unsigned>(nw), static_cast<unsigned>(nh),
                              static_cast<unsigned>(depth));
    p->w = nw;
    p->h = nh;
    return true;
}

void pixmapFree(Display* dpy, GrowingPixmap* p) {
    if (p->pixmap != 0) {
        XFreePixmap(dpy, p->pixmap);
    }
    *p = GrowingPixmap{};
}
