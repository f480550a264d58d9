/*
 * Turns SIGUSR1 and posted commands into single bytes in one pipe, so a handler and ordinary code
 * share a queue that keeps their order. The frame loop polls signalsFd and folds the waiting bytes
 * into one wanted state with signalsTake. signalsInstall must run before the others, since it
 * makes the pipe.
 */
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

// One byte per request, the command's value.
void post(Command command) {
    const char byte = static_cast<char>(command);
    [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
}

// Only writes one byte: the loop does the rest once it wakes. No Xlib call here.
void onToggle(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    post(Command::Toggle);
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
    // Non-blocking ends keep the handler from stalling on a full pipe and let signalsTake stop at
    // an empty one.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        reportError("main", "Unable to create the signal pipe");
        return false;
    }
    // Both ends are stored before sigaction, so the handler finds a valid writeEnd.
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

void signalsPost(Command command) {
    if (command != Command::Run) {
        post(command);
    }
}

SignalsAsked signalsTake(bool paused) {
    SignalsAsked asked{false, paused, false};
    char bytes[64];
    ssize_t n = 0;
    while ((n = read(signalsFd, bytes, sizeof bytes)) > 0) {
        asked.any = true;
        for (ssize_t i = 0; i < n; ++i) {
            switch (static_cast<Command>(bytes[i])) {
                case Command::Toggle:
                    // Starting unpaused, Pause then Toggle gives false, while any is still true.
                    asked.paused = !asked.paused;
                    break;
                case Command::Pause:
                    asked.paused = true;
                    break;
                case Command::Resume:
                    asked.paused = false;
                    break;
                case Command::Quit:
                    asked.quit = true;
                    break;
                case Command::Run:
                    break;
            }
        }
    }
    return asked;
}
