// The desktop's scale, as it tells X clients: the resource Xft.dpi.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <limits>

#include "common/report.h"
#include "common/scale.h"
#include "screen/screen.h"

namespace {

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// Set once the desktop's Xft.dpi has been reported unusable: it is read at every stroke.
bool warnedOfDpi = false;

// A cursor over one line of resource text.
struct Line {
    const char* at;
    const char* end;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

void skipBlanks(Line* l) {
    while (l->at < l->end && isBlank(*l->at)) {
        ++l->at;
    }
}

bool take(Line* l, const char* word) {
    const char* p = l->at;
    for (; *word != '\0'; ++word, ++p) {
        if (p == l->end || *p != *word) {
            return false;
        }
    }
    l->at = p;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number with an optional sign and fraction, then only blanks; NaN otherwise. Read by
// hand, so that no locale's decimal comma changes what the desktop meant.
double lineNumber(Line l) {
    double sign = 1.0;
    if (l.at < l.end && (*l.at == '-' || *l.at == '+')) {
        sign = *l.at == '-' ? -1.0 : 1.0;
        ++l.at;
    }
    double v = 0.0;
    bool digits = false;
    while (l.at < l.end && isDigit(*l.at)) {
        v = v * 10.0 + (*l.at++ - '0');
        digits = true;
    }
    if (l.at < l.end && *l.at == '.') {
        ++l.at;
        double place = 0.1;
        while (l.at < l.end && isDigit(*l.at)) {
            v += (*l.at++ - '0') * place;
            place /= 10.0;
            digits = true;
        }
    }
    skipBlanks(&l);
    return digits && l.at == l.end ? sign * v : kNoNumber;
}

ScreenDpi readDpi(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, RootWindow(display, 0), XA_RESOURCE_MANAGER, 0,
                           kScreenResourceBytes / 4, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success) {
        return ScreenDpi{false, kNoNumber};
    }
    ScreenDpi d{false, kNoNumber};
    if (data != nullptr && format == 8) {
        size_t length = items;
        // Cut where the property went on: its last line may be cut short, "Xft.dpi:\t1" of 192.
        while (after > 0 && length > 0 && data[length - 1] != '\n') {
            --length;
        }
        d = screenParseDpi(reinterpret_cast<const char*>(data), length);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return d;
}

}  // namespace

ScreenDpi screenParseDpi(const char* text, size_t length) {
    ScreenDpi d{false, kNoNumber};
    const char* const end = text + length;
    for (const char* start = text; start < end;) {
        const char* stop = start;
        while (stop < end && *stop != '\n') {
            ++stop;
        }
        Line l{start, stop};
        skipBlanks(&l);
        if (take(&l, "Xft.dpi")) {
            skipBlanks(&l);
            if (take(&l, ":")) {
                skipBlanks(&l);
                d = ScreenDpi{true, lineNumber(l)};
            }
        }
        start = stop + 1;
    }
    return d;
}

float screenScale(Display* display) {
    const ScreenDpi d = readDpi(display);
    if (!d.set) {
        return 1.0f;
    }
    const double factor = d.dpi / kScaleDpi;
    if (scaleValid(factor)) {
        return static_cast<float>(factor);
    }
    if (!warnedOfDpi) {
        warnedOfDpi = true;
        reportWarning("screenScale",
                      "The desktop's Xft.dpi of %g is no scale from %g to %g; the sizes stay as "
                      "given.",
                      d.dpi, kScaleMin * kScaleDpi, kScaleMax * kScaleDpi);
    }
    return 1.0f;
}
