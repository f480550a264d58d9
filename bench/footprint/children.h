// The driver's child processes (of either driver: the footprint's and the soak's). Every child is
// registered and dies with the driver: it gets PR_SET_PDEATHSIG, and a fatal signal or a failure
// kills and reaps every registered child before the driver exits.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE: it kills and reaps every
// registered child, then exits with status 128 + the signal.
void childStopAllOnSignals();

// Starts `argv` with DISPLAY set to `display` (unless empty). Standard output and standard
// error go to /dev/null, or both to our standard error with `keepStderr` (so the child's
// messages show without mixing into the figures on standard output). `keepFd`, when not -1,
// stays open in the child. The child dies with this process.
pid_t childSpawn(const std::vector<std::string>& argv, const std::string& display, bool keepStderr,
                 int keepFd = -1);

// True while `pid` has not exited; reaps it (and reports its status) when it has.
bool childAlive(pid_t pid, int* status = nullptr);

// Kills and reaps one child; safe to call for a child that has exited already.
void childStop(pid_t pid);

// Kills and reaps every registered child, the last started first.
void childStopAll();

// Prints "<program>: <message>", stops every child and exits with status 1.
[[noreturn]] void fail(const std::string& message);

// The value of the option at argv[*i]: the next argument, *i moving onto it; fail() names the
// option when none follows.
std::string optionValue(int argc, char** argv, int* i);
