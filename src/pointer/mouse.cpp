// Placeholder until the pointer history lands.
#include "pointer/mouse.h"

MouseState* mouse = nullptr;
bool mouseThreaded = false;
pthread_mutex_t mouseMutex = PTHREAD_MUTEX_INITIALIZER;

uint32_t mouseCapacity(int32_t, int32_t) {
    return 2;
}
MouseState* mouseInit(Display*, Window, int32_t, int32_t) {
    return nullptr;
}
MouseState* mouseCreate(Display*, Window, int32_t, int32_t) {
    return nullptr;
}
void mouseUpdate(MouseState*) {}
MouseState* mouseClone() {
    return nullptr;
}
void mouseFree(MouseState*) {}
void mouseThreadUse() {}
void mouseThreadRelease() {}
bool mouseCursorImageHidden(int, int, const unsigned long*) {
    return false;
}
