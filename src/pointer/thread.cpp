// Placeholder until the sampling thread lands.
#include "pointer/thread.h"

pthread_t mouseThreadID{};
std::atomic<int32_t> mouseRefreshRate{500};

void mouseInitThread(int32_t, int32_t) {}
void* mouseThreadLoop(void*) {
    return nullptr;
}
void mouseThreadStop() {}
