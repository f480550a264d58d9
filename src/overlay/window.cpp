// Placeholder until the overlay lands.
#include "overlay/window.h"

#include "main/clock.h"
#include "main/loop.h"

Display* display = nullptr;
Window window = 0;
Pixmap maskPixmap = 0;
GC maskGC = nullptr;
XImage* image = nullptr;
int windowMapped = 0;
int hasRenderedVisualRevision = 0;
uint64_t renderedVisualRevision = 0;

void windowSetup() {
    frameTimer = getCurrentTimeMsDouble();
}
void windowReset() {}
void flushMask() {}
void unloadMask() {}
void unloadEverything() {}
