// Click and shake rings: the animations the input starts, kept in a fixed record and drawn into
// the canvas after the trail. Times are the program clock's milliseconds; a ring whose age is
// negative (the clock went back), NaN or past its span is over, so no gap can keep one alive.
// The options they take are those the frame draws with (scaleArgs): the sizes below, in pixels
// at a scale of 1, are all multiplied by its `scale`, the widths unrounded, the rest rounded.
#pragma once

#include <cstdint>

#include "common/args.h"
#include "common/point.h"
#include "raster/canvas.h"

// Press rings kept at once; a press beyond them takes the oldest one's place.
constexpr int32_t kRingsPressMax = 16;

// Largest radius a click ring is drawn at, whatever the options say: past any screen's
// diagonal, and small enough that the shake ring's eightfold stays an ordinary float.
constexpr int32_t kRingsRadiusMax = 8192;

// How long each ring lives, in ms.
constexpr double kRingsPressMs = 400.0;
constexpr double kRingsFadeMs = 200.0;
constexpr double kRingsShakeMs = 600.0;

struct RingsPress {
    Point at;
    double startMs;
    bool used;  // the slot has held a press since the last clear
};

// All zero is the empty record.
struct RingsState {
    RingsPress presses[kRingsPressMax];
    int32_t next;        // the slot the next press takes: the oldest, once all are used
    bool held;           // some button is down
    double holdStartMs;  // when the first button of the current hold went down
    bool fading;         // a held ring was let go and fades at releaseMs
    double releaseMs;
    bool shaking;
    double shakeStartMs;
};

// The program's rings; main thread only.
extern RingsState rings;

// The click radius in use: --click-radius, raised to --mouse-empty-area + 6 so that the ring
// clears the disc the trail keeps around the pointer, within [0, kRingsRadiusMax].
int32_t ringsRadius(const Args* a);

// Starts a press ring at `at`: it grows from --mouse-empty-area + 2 to ringsRadius over
// kRingsPressMs, easing out, 3 px wide, its value falling from 1 to 0.
void ringsPress(RingsState* s, Point at, double nowMs);

// Reports whether any button is down after a press or release at nowMs (call it after
// ringsPress, with the same time). A hold shows one ring of ringsRadius at the pointer, value
// 0.6, from kRingsPressMs after the press that began it; let go after that, the ring fades to 0
// over kRingsFadeMs; let go sooner, there is none. Repeating the same state changes nothing.
void ringsButtons(RingsState* s, bool anyHeld, double nowMs);

// Starts the shake ring anew: 8 x ringsRadius around the pointer, 4 px wide, value 1,
// shrinking to --mouse-empty-area + 2 over kRingsShakeMs, easing out.
void ringsShake(RingsState* s, double nowMs);

// Which of the rings alive a call to ringsDraw draws. The marks that follow the pointer are the
// held ring, its fade and the halo; where no compositing manager blends, a small window of
// their own shows them, moved with the pointer, and the overlay shows the others.
enum class RingsMarks {
    All,             // every ring: Others and Following
    Others,          // the press and shake rings only
    Following,       // the marks that follow the pointer only, as drawn with the others
    FollowingSolid,  // the marks that follow the pointer only, in their solid look
};

// Draws the rings alive at nowMs that `marks` names, whatever the options (the input starts
// only the rings they ask for), and with --halo the halo: a ring of ringsRadius at `pointer`,
// 3 px wide, value 0.6, over which a held button's ring is drawn at value 1 instead of 0.6. In
// the solid look (RingsMarks::FollowingSolid) every mark is full colour, the halo and a held ring
// without it 2 px wide, a held ring over the halo 3 px; only a fade is dithered. The held,
// fading, halo and shake rings centre on `pointer`, and stay out of the disc `render` clears
// around it (the shake ring ends on its rim). Meant to follow `render` in the same frame: it
// only raises pixels, the larger level winning. Takes no memory and no more time than the
// rings' rows and pixels on the image.
void ringsDraw(const Args* a, RenderContext* ctx, const RingsState* s, Point pointer, double nowMs,
               RingsMarks marks);

// What the marks that follow the pointer look like at nowMs, wherever the pointer is: two
// equal looks draw the same pixels around it.
struct RingsFollowing {
    bool halo;       // --halo
    bool held;       // a held button's ring
    float fade;      // the value of the ring let go last while it fades, 0 when none
    int32_t radius;  // ringsRadius
    float scale;     // the factor of the widths
    bool shows() const { return halo || held || fade > 0.0f; }
    bool operator==(const RingsFollowing&) const = default;
};
RingsFollowing ringsFollowing(const Args* a, const RingsState* s, double nowMs);

// How far the marks that follow the pointer reach from it, in pixels, at any moment: a box of
// that half-side, centred on the pointer's pixel, holds every pixel they set.
int32_t ringsFollowingReach(const Args* a);

// When the rings as drawn at drawnMs next look different: drawnMs itself while one of them
// animates (every later frame differs), the start of one that had not begun, +infinity when
// nothing changes by itself any more. The halo counts for nothing here: it changes only where
// the pointer does. A held ring that shows is still: it changes only with the pointer or its
// release (ringsButtons), so a still hold costs no frames. A hold lasts until
// ringsButtons(false) or ringsClear, so a release the input cannot see must end in one.
double ringsNextChange(const RingsState* s, double drawnMs);

// Drops every ring and forgets a held button (a pause, a hidden cursor).
void ringsClear(RingsState* s);
