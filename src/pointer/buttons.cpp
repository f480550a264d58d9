#include "pointer/buttons.h"

#include "pointer/mouse.h"

namespace {

// Physical button b (1-based) acts as logical button map[b - 1]; the core protocol allows 255.
constexpr int32_t kMapSize = 256;
unsigned char buttonMap[kMapSize];
int32_t mapLength = 0;  // 0: no mapping read, every button is itself

// Guarded by the history lock while the sampling thread runs.
MouseButtonEvent queue[kMouseButtonQueue];
int32_t queued = 0;
uint32_t held = 0;  // bit b - 1 for logical button b down

}  // namespace

void mouseButtonsReadMapping(Display* display) {
    const int n = XGetPointerMapping(display, buttonMap, kMapSize);
    mapLength = n > 0 && n <= kMapSize ? n : 0;
}

int32_t mouseButtonsLogical(int32_t physical) {
    if (mapLength == 0) {
        return physical;
    }
    return physical >= 1 && physical <= mapLength ? buttonMap[physical - 1] : 0;
}

bool mouseButtonsRecord(bool press, int32_t button, Point at, bool onScreen, double timeMs) {
    if (button < 1 || button > 3) {
        return false;
    }
    mouseThreadUse();
    const uint32_t bit = 1u << (button - 1);
    held = press ? held | bit : held & ~bit;
    if (queued < kMouseButtonQueue) {
        queue[queued++] = MouseButtonEvent{press, button, at, onScreen, timeMs};
    }
    mouseThreadRelease();
    return true;
}

bool mouseButtonsSeeMask(uint32_t mask, double timeMs) {
    mouseThreadUse();
    const uint32_t down = (mask >> 8) & 7u;  // Button1Mask is 1 << 8
    const uint32_t lost = held & ~down;
    mouseThreadRelease();
    for (int32_t b = 1; b <= 3; ++b) {
        if ((lost & (1u << (b - 1))) != 0) {
            mouseButtonsRecord(false, b, Point{0, 0}, false, timeMs);
        }
    }
    return lost != 0;
}

int32_t mouseButtonsTake(MouseButtonEvent* out, int32_t max, bool* anyHeld) {
    mouseThreadUse();
    const int32_t n = queued < max ? queued : max;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = queue[i];
    }
    for (int32_t i = n; i < queued; ++i) {
        queue[i - n] = queue[i];
    }
    queued -= n;
    *anyHeld = held != 0;
    mouseThreadRelease();
    return n;
}

void mouseButtonsClear() {
    mouseThreadUse();
    queued = 0;
    held = 0;
    mouseThreadRelease();
}
