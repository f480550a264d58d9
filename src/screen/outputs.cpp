// Placeholder until the output list lands.
#include "screen/screen.h"

int16_t __getScreenHasWarnedBefore = 0;

ScreenList getScreenList(int16_t) {
    return ScreenList{0, nullptr};
}
int32_t screenListHighestRate(const ScreenList&) {
    return 60;
}
