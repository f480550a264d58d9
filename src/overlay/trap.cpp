#include "overlay/trap.h"

namespace {

int (*trapPrevious)(Display*, XErrorEvent*) = nullptr;
Display* trapDisplay = nullptr;
int trapOpcode = -1;
bool trapHit = false;

int trapError(Display* d, XErrorEvent* e) {
    if (d == trapDisplay && e->request_code == trapOpcode) {
        trapHit = true;
        return 0;
    }
    return trapPrevious != nullptr ? trapPrevious(d, e) : 0;
}

}  // namespace

bool trapFailed(Display* dpy, int opcode, void (*send)(Display* dpy, void* data), void* data) {
    XSync(dpy, False);  // earlier errors go to the handler they belong to
    trapDisplay = dpy;
    trapOpcode = opcode;
    trapHit = false;
    trapPrevious = XSetErrorHandler(trapError);
    send(dpy, data);
    XSync(dpy, False);
    XSetErrorHandler(trapPrevious);
    trapDisplay = nullptr;
    return trapHit;
}
