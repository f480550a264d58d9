/*
 * Starts child processes with fork and exec and keeps their pids in a fixed table, where 0 marks a
 * free slot. The parent fills a slot after a fork; stopping a child, or a poll that finds it
 * exited, reaps it and frees the slot. The signal handler and the failure exit walk the table to
 * kill what is left, so a reaped pid must leave it before the system reuses the number.
 */
#include "children.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every started child is registered here so that a signal can kill them all.
constexpr int kMaxChildren = 8;
volatile pid_t childPids[kMaxChildren] = {};

void childRegister(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (childPids[i] == 0) {
            childPids[i] = pid;
            return;
        }
    }
}

void childForget(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (childPids[i] == pid) {
            childPids[i] = 0;
        }
    }
}

extern "C" void onFatalSignal(int sig) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (childPids[i] > 0) {
            kill(childPids[i], SIGKILL);
            waitpid(childPids[i], nullptr, 0);
        }
    }
    // _exit skips atexit handlers and stdio flushing, which must not run inside a signal handler;
    // SIGINT (2) gives status 130.
    _exit(128 + sig);
}

}  // namespace

void childStopAllOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(sig, &sa, nullptr);
    }
}

void childStop(pid_t pid) {
    // Free slots reach here as 0 from childStopAll, and kill(0, ...) would signal the driver's own
    // process group.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    childForget(pid);
}

void childStopAll() {
    for (int i = kMaxChildren - 1; i >= 0; --i) {
        childStop(childPids[i]);
    }
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    childStopAll();
    std::exit(1);
}

pid_t childSpawn(const std::vector<std::string>& argv, const std::string& display, bool keepStderr,
                 int keepFd) {
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork failed");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (keepFd >= 0) {
            // Clears FD_CLOEXEC, so the descriptor survives execvp.
            fcntl(keepFd, F_SETFD, 0);
        }
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        if (keepStderr) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
        }
        std::vector<char*> cargv;
        for (const auto& a : argv) {
            cargv.push_back(const_cast<char*>(a.c_str()));
        }
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program_invocation_short_name, cargv[0],
                     std::strerror(errno));
        // Reached only when execvp fails; _exit keeps the child from flushing stdio buffers copied
        // from the parent.
        _exit(127);
    }
    childRegister(pid);
    return pid;
}

bool childAlive(pid_t pid, int* status) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        if (status != nullptr) {
            *status = st;
        }
        childForget(pid);
        return false;
    }
    // 0 means still running; -1, as for a pid already reaped, counts as not alive and leaves
    // *status untouched.
    return r == 0;
}

std::string optionValue(int argc, char** argv, int* i) {
    if (*i + 1 >= argc) {
        fail(std::string(argv[*i]) + " needs a value");
    }
    return argv[++*i];
}
