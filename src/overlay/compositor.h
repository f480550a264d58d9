// The compositing manager of the overlay's screen, as the overlay follows it: whether one
// runs, whether it has settled, and so which kind of overlay fits.
//
// A manager takes its selection _NET_WM_CM_S<screen> before it redirects the windows (picom
// on Xvfb: 0.1 to 0.25 s before its first picture), and until it does, a 32-bit window shows
// its premultiplied pixels as they are, unblended. So a manager counts as settled once the
// server says it has redirected the windows (a mapped window of the default depth has a
// pixmap of its own: the server redirects 32-bit windows itself, so only a default-depth one
// tells), or else once it has held its selection for compositorSettleMs. One found running
// at start-up is usually settled at once; one that has just started is asked again at the
// start of each stroke until it has, and not before it has held its selection for
// compositorWarmUpMs: picom redirects the windows before it is ready to blend them, and an ARGB
// window mapped in its first half second may show a few hundred of its pixels unblended.
//
// Uses the main connection (`display`) and the measured screen (`screen`).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// How long an owner of the selection is given to redirect the windows when the server does
// not say it has. Tests set 0.
extern double compositorSettleMs;
// How long a manager that started while watched holds its selection before its redirection
// counts as settled.
extern double compositorWarmUpMs;

// Selects (or drops) the notifications of a change of the selection's owner on the root
// window. False when XFIXES is missing (nothing is then followed).
bool compositorWatch(bool on);
// Whether `ev` tells that the selection changed hands. Makes no Xlib call, so an event
// predicate may ask it: it compares with the atom compositorWatch looked up.
bool compositorIsChange(const XEvent& ev);

// Whether `ev` is a notification of the window the last ask of whether the manager redirects
// mapped (compositorWantsArgb, compositorArgbDue): it changes nothing on the screen, and the
// root's substructure notifications, selected while the overlay shows, bring it. Makes no Xlib
// call.
bool compositorIsProbe(const XEvent& ev);

// The screen's 32-bit TrueColor visual, which an ARGB overlay needs; false when there is none.
bool compositorArgbVisual(XVisualInfo* vi);

// Whether the overlay should be the ARGB window: a manager owns the selection and has
// settled, the screen has a 32-bit visual, and the server offers what the ARGB window's
// upload needs (uploadPossible: RENDER with an A8 format). Asks the server who owns the
// selection; a new owner (a restart gives its selection window a new id) is asked whether it
// redirects.
bool compositorWantsArgb();

// The selection changed hands (or may have, unwatched): whoever owns it now settles anew,
// even one whose selection window has the id of the last owner's. `seenChanging`: the change
// was seen as it happened, so the owner may have only just started, and it is given
// compositorWarmUpMs before its redirection counts.
void compositorForget(bool seenChanging);

// Whether the shaped overlay should now become the ARGB one: a manager was seen and has
// settled since, asking the server whether it redirects yet while it has not. For a moment
// when the overlay is hidden: between strokes, and at rest when compositorArgbDueAt comes; no
// request once the answer is known.
bool compositorArgbDue();

// When compositorArgbDue is next worth asking if nothing else happens, as a time of the clock
// (ms), always ahead of now: the end of a starting manager's warm-up, else the moment the
// manager seen counts as settled unasked. Infinity when none waits to settle, as far as known:
// it asks the server nothing (the frame asked compositorArgbDue already, and an ask maps a
// window whose notifications would wake the rest that waits for this time). So the switch
// comes at rest, before the next stroke, and a manager's redirect of the screen it brings comes
// while nothing is drawn.
double compositorArgbDueAt();
