#include "main/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/report.h"

int signalsFd = -1;

namespace {

int writeEnd = -1;

// Only writes one byte: the loop does the rest once it wakes. No Xlib call here.
void onToggle(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
    errno = saved;
}

void blockToggle(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(how, &set, nullptr);
}

}  // namespace

bool signalsInstall() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        reportError("main", "Unable to create the signal pipe");
        return false;
    }
    signalsFd = fds[0];
    writeEnd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = onToggle;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    blockToggle(SIG_BLOCK);
    return true;
}

void signalsUnblock() {
    blockToggle(SIG_UNBLOCK);
}

bool signalsTakeToggle() {
    char bytes[64];
    long count = 0;
    ssize_t n = 0;
    while ((n = read(signalsFd, bytes, sizeof bytes)) > 0) {
        count += n;
    }
    return count % 2 == 1;
}
