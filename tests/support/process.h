// Running the real wispel executable from a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xtest {

// Path of the built executable.
inline const char* wispelBinary() {
    return WISPEL_BINARY;
}

struct RunResult {
    int status = -1;  // exit status, or -1 if it did not exit by itself in time
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program, looked up on PATH when it names no folder) to completion
// with the given DISPLAY ("" unsets it), capturing standard output and standard error. Kills it
// after `timeoutMs`.
RunResult runToCompletion(const std::vector<std::string>& argv, const std::string& display,
                          int timeoutMs = 10000);

// Context switches of every thread of process `pid` so far (voluntary and not), from
// /proc/PID/task/*/status: each one is a wake-up. -1 when the process is gone.
long long contextSwitches(pid_t pid);

// A program (argv as for runToCompletion) running in the background until the object goes
// (SIGKILL, then reaped).
class Background {
   public:
    Background(const std::vector<std::string>& argv, const std::string& display);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    // True while the process has not exited.
    bool running();
    // Everything it wrote to standard output and to standard error so far.
    std::string out() const;
    std::string err() const;
    // Its exit status once running() has found it ended (128 after a signal), else -1.
    int status() const { return status_; }

   private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace xtest
