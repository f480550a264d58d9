/*
 * Turns pointer inputs that come at irregular times into evenly timed samples in a ring that
 * frames draw from. An input enters through mouseTakeInput, which first records the ticks that
 * fell before it with the old position and then keeps the new one; mouseCatchUp records the ticks
 * due up to now, and mouseSnapshot hands out the result. Both paths end in mouseRecordQuery, whose
 * revision counter marks a possible change of the picture and, by standing still, stops the clock.
 * mouseCatchUp, mouseTakeInput and mouseClone take the lock themselves, while functions given a
 * MouseState leave it to their caller.
 */
#include "pointer/mouse.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/report.h"

MouseState* mouse = nullptr;
bool mouseThreaded = false;
pthread_mutex_t mouseMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The head is parked on the last slot so that the next append, which steps it modulo the capacity,
// lands in slot 0. The old points stay in memory; only `count` says that they no longer belong to
// the history.
void emptyHistory(MouseState* m) {
    m->count = 0;
    m->head = m->capacity - 1;
}

}  // namespace

int64_t mouseCapacityRequested(int32_t historyCount, int32_t smoothFactor) {
    const int64_t count = historyCount < 2 ? 2 : historyCount;
    // A factor of 3 with a count of 10 asks for 10 x 4 = 40 slots; a factor of -1 leaves 10. The
    // cast comes before the + 1, which would overflow 32 bits at the largest factor.
    const int64_t factor = smoothFactor >= 0 ? static_cast<int64_t>(smoothFactor) + 1 : 1;
    return count * factor;  // at most about 2^62: no overflow in 64 bits
}

uint32_t mouseCapacity(int32_t historyCount, int32_t smoothFactor) {
    const int64_t requested = mouseCapacityRequested(historyCount, smoothFactor);
    // The limit is applied in 64 bits, before narrowing, so a huge request is cut rather than
    // wrapped to a small ring.
    return requested > kMouseMaxCapacity ? kMouseMaxCapacity : static_cast<uint32_t>(requested);
}

MouseState* mouseCreate(Display* display, Window root, int32_t historyCount, int32_t smoothFactor) {
    const int64_t requested = mouseCapacityRequested(historyCount, smoothFactor);
    if (requested > kMouseMaxCapacity) {
        reportWarning("mouseInit", "a pointer history of %lld samples is too large; keeping %u",
                      static_cast<long long>(requested), kMouseMaxCapacity);
    }
    const uint32_t capacity = mouseCapacity(historyCount, smoothFactor);
    auto* m = static_cast<MouseState*>(std::calloc(1, sizeof(MouseState)));
    auto* points = static_cast<MousePoint*>(std::calloc(capacity, sizeof(MousePoint)));
    // Either allocation may have failed alone, so both are freed; freeing null does nothing.
    if (m == nullptr || points == nullptr) {
        std::free(points);
        std::free(m);
        reportError("mouseInit", "failed to allocate the pointer history");
        return nullptr;
    }
    m->display = display;
    m->root = root;
    m->capacity = capacity;
    m->points = points;
    m->latest = nullptr;
    m->head = capacity - 1;
    m->count = 0;
    m->smoothFactor = smoothFactor;
    m->cursorHidden = true;  // hidden until a check proves otherwise, so nothing flashes up
    m->inputs = 0;
    m->stillCount = 0;
    m->revision = 0;
    m->appended = 0;
    m->onScreen = false;
    m->ticking = false;
    // Holds the default 1000 / 500 = 2 ms until mouseTicksStart sets the real period.
    m->tickPeriodMs = mouseSamplingPeriodMs(0.0f);
    m->nextTickMs = 0.0;
    m->position = MouseQuery{false, 0, 0, 0};
    return m;
}

double mouseSamplingPeriodMs(float rate) {
    constexpr double kDefaultRate = 500.0;
    // Truncation comes first, so 60.9 samples as 60 (about 16.67 ms) and 0.5 becomes 0, which
    // takes the default. NaN equals nothing, hence its own test.
    const double whole = std::trunc(static_cast<double>(rate));
    return 1000.0 / (whole == 0.0 || std::isnan(whole) ? kDefaultRate : whole);
}

MouseState* mouseInit(Display* display, Window root, int32_t historyCount, int32_t smoothFactor,
                      double periodMs) {
    MouseState* m = mouseCreate(display, root, historyCount, smoothFactor);
    if (m != nullptr) {
        m->cursorHidden = mouseCursorCheck(display);
        // The first sample must be recorded before mouseTicksStart, which takes the clock's
        // position from it.
        mouseRecordQuery(m, mouseQuery(m->display, m->root), m->cursorHidden);
        mouseTicksStart(m, getCurrentTimeMsDouble() + periodMs, periodMs);
    }
    return m;
}

MouseQuery mouseQuery(Display* display, Window root) {
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    const Bool sameScreen =
        XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    // The coordinates are handed on even when the pointer is on another screen, so a reader must
    // test `onScreen` before using them.
    return MouseQuery{sameScreen == True, rootX, rootY, mask};
}

bool mouseCursorCheck(Display* display) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    const bool hidden = mouseCursorHidden(image);
    if (image != nullptr) {
        // The image is allocated by XFixes for the caller, so it is freed here, after the verdict
        // has been taken from its pixels.
        XFree(image);
    }
    return hidden;
}

bool mouseCursorChanged(MouseState* m, bool hidden) {
    // Compared before mouseRecordCursorCheck overwrites the flag.
    const bool changed = m->cursorHidden != hidden;
    mouseRecordCursorCheck(m, hidden);
    if (changed) {
        // Shown or hidden, the picture changes even though no sample was taken.
        m->stillCount = 0;
        m->revision += 1;
    }
    return changed;
}

void mouseRecordCursorCheck(MouseState* m, bool hidden) {
    m->cursorHidden = hidden;
    if (hidden) {
        emptyHistory(m);
        m->ticking = false;  // nothing is sampled under a hidden cursor
    }
}

void mouseRecordQuery(MouseState* m, MouseQuery q, bool hiddenBefore) {
    if (!q.onScreen) {
        // Leaving the screen raises the revision once. The next off-screen tick finds the ring
        // empty and `onScreen` false, changes nothing, and so lets recordTicks stop the clock.
        if (m->onScreen || m->count != 0) {
            m->revision += 1;
            m->stillCount = 0;
            emptyHistory(m);
        }
        m->onScreen = false;
        return;
    }
    const Point p{q.x, q.y};
    // Read before the head moves on. With an empty ring the point stands in for its own
    // predecessor, which makes the first distance 0.
    const Point previous = m->count != 0 ? Point{m->points[m->head].x, m->points[m->head].y} : p;
    const bool unchanged = m->onScreen && m->latest != nullptr && m->latest->x == p.x &&
                           m->latest->y == p.y && m->cursorHidden == hiddenBefore;
    bool grow = true;
    if (!unchanged) {
        m->stillCount = 0;
    } else if (m->stillCount < m->capacity) {
        m->stillCount += 1;
    } else {
        grow = false;  // every slot already holds the resting position: nothing left to redraw
    }
    m->head = (m->head + 1) % m->capacity;
    if (m->count != m->capacity) {
        m->count += 1;
    }
    MousePoint* slot = &m->points[m->head];
    *slot = MousePoint{p.x,
                       p.y,
                       static_cast<float>(p.x),
                       static_cast<float>(p.y),
                       q.mask,
                       pointGetDistance(p, previous)};
    m->latest = slot;
    m->onScreen = true;
    m->appended += 1;
    if (grow) {
        m->revision += 1;
    }
}

namespace {

// Records the due ticks: those before `t`, or with `through`, at `t` too.
void recordTicks(MouseState* m, double t, bool through) {
    // An input leaves a tick at exactly its own time unrecorded, so that this tick takes the new
    // position. With a period of 2 and the next tick at 10, an input at 13 records 10 and 12 with
    // the old position; a catch-up at 14 then records 14 with the new one.
    while (m->ticking && (m->nextTickMs < t || (through && m->nextTickMs == t))) {
        const uint64_t before = m->revision;
        mouseRecordQuery(m, m->position, m->cursorHidden);
        m->nextTickMs += m->tickPeriodMs;
        // A tick that changed nothing leaves the ring as every later one would: at rest.
        // (A rate of zero or less has no period; this also ends its loop.)
        if (m->revision == before) {
            m->ticking = false;
        }
    }
}

}  // namespace

bool mouseTicksInput(MouseState* m, double t, MouseQuery q) {
    // The order matters: the ticks before `t` need the old position, and so does the move test, so
    // `position` is replaced only after both.
    recordTicks(m, t, false);
    const bool moved = q.onScreen != m->position.onScreen ||
                       (q.onScreen && (q.x != m->position.x || q.y != m->position.y));
    m->position = q;
    // At rest an input that moved nothing (a button at the resting position) adds no tick
    // that would change the picture, so it starts nothing.
    if (m->ticking || m->cursorHidden || !moved) {
        return false;
    }
    m->ticking = true;
    m->nextTickMs = t;
    return true;
}

void mouseTicksCatchUp(MouseState* m, double now) {
    if (m->cursorHidden) {
        m->ticking = false;
        return;
    }
    recordTicks(m, now, true);
}

void mouseTicksStart(MouseState* m, double firstTickMs, double periodMs) {
    m->tickPeriodMs = periodMs;
    m->nextTickMs = firstTickMs;
    m->ticking = !m->cursorHidden;
    // Taking the position from the newest sample means that a first input at the same place does
    // not count as a move.
    if (m->latest != nullptr && m->onScreen) {
        m->position = MouseQuery{true, m->latest->x, m->latest->y, m->latest->mask};
    } else {
        m->position = MouseQuery{false, 0, 0, 0};
    }
}

void mouseCatchUp() {
    // Callable before there is a history. mouseTakeInput has no such test and needs `mouse` to be
    // set.
    if (mouse == nullptr) {
        return;
    }
    mouseThreadUse();
    mouseTicksCatchUp(mouse, getCurrentTimeMsDouble());
    mouseThreadRelease();
}

bool mouseTakeInput(double t, MouseQuery q) {
    mouseThreadUse();
    // Counted whether or not the pointer moved, and under the same lock as the ticks.
    mouse->inputs += 1;
    const bool woke = mouseTicksInput(mouse, t, q);
    mouseThreadRelease();
    return woke;
}

void mouseEmpty(MouseState* m) {
    emptyHistory(m);
    m->ticking = false;  // the ticks of before are not recorded: the next input starts anew
    // Starting the count again lets a resting pointer fill the emptied ring, with each new sample
    // raising the revision, before the clock stops.
    m->stillCount = 0;
    m->revision += 1;
}

MouseState* mouseClone() {
    // Held over both copies, so that the record and its ring belong to the same instant.
    mouseThreadUse();
    MouseState* copy = nullptr;
    bool failed = false;
    if (mouse != nullptr) {
        copy = static_cast<MouseState*>(std::malloc(sizeof(MouseState)));
        MousePoint* points =
            copy != nullptr
                ? static_cast<MousePoint*>(std::malloc(sizeof(MousePoint) * mouse->capacity))
                : nullptr;
        if (points == nullptr) {
            std::free(copy);
            copy = nullptr;
            failed = true;
        } else {
            std::memcpy(copy, mouse, sizeof(MouseState));
            std::memcpy(points, mouse->points, sizeof(MousePoint) * mouse->capacity);
            // The copied record still points into the live ring. Both pointers are moved to the
            // new storage, or mouseFree on the copy would release the points of `mouse`.
            copy->points = points;
            copy->latest =
                mouse->latest != nullptr && mouse->onScreen ? &points[copy->head] : nullptr;
        }
    }
    mouseThreadRelease();
    // Reported only after the lock is released, so that writing the message does not hold up a
    // sampling thread.
    if (failed) {
        reportError("mouseClone", "failed to allocate a copy of the pointer history");
    }
    return copy;
}

MouseState* mouseSnapshot() {
    return mouseThreaded ? mouseClone() : mouse;
}

void mouseSnapshotRelease(MouseState* snapshot) {
    // Tells a copy from the live history by its address, so reading in place never frees `mouse`.
    if (snapshot != mouse) {
        mouseFree(snapshot);
    }
}

void mouseFree(MouseState* m) {
    if (m == nullptr) {
        return;
    }
    std::free(m->points);
    std::free(m);
}

// `mouseThreaded` must keep its value until the matching mouseThreadRelease, or a lock would stay
// held or an unlock would come without one.
void mouseThreadUse() {
    if (mouseThreaded) {
        pthread_mutex_lock(&mouseMutex);
    }
}

void mouseThreadRelease() {
    if (mouseThreaded) {
        pthread_mutex_unlock(&mouseMutex);
    }
}

bool mouseCursorImageHidden(int width, int height, const unsigned long* pixels) {
    // Widened before multiplying, so that the product cannot overflow an int.
    const int64_t n = static_cast<int64_t>(width) * height;
    if (n < 4) {
        return true;
    }
    if (pixels == nullptr) {
        return false;  // nothing to examine counts like no image at all
    }
    // Only whole groups of four are examined: the last n mod 4 pixels never decide.
    const int64_t examined = n / 4 * 4;
    for (int64_t group = 0; group < examined; group += 4) {
        if ((pixels[group] | pixels[group + 1] | pixels[group + 2] | pixels[group + 3]) != 0) {
            return false;
        }
    }
    return true;
}

bool mouseCursorHidden(const XFixesCursorImage* image) {
    if (image == nullptr) {
        return false;
    }
    return mouseCursorImageHidden(image->width, image->height, image->pixels);
}
