// Readings of another process from /proc and from the kernel's clocks: CPU time in
// nanoseconds, context switches of its threads, memory, threads and descriptors; and a meter that
// follows wispel, the X server and the compositor (when one runs) through one phase of a run.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

// Nanoseconds the whole process has been on a CPU: every thread it has had, including those
// that have ended. The kernel's CPU clock of the process (clock_getcpuclockid) adds up the
// counter that each thread's /proc/<pid>/task/<tid>/schedstat shows as its first field, and
// keeps the time of ended threads, which leave /proc with their schedstat line;
// /proc/<pid>/schedstat is the main thread's alone. -1 when the process cannot be read.
long long procCpuNs(pid_t pid);

// The number a field of /proc/<pid>/status starts with: kB for "VmHWM" and "VmRSS", a count
// for "Threads"; -1 when the field or the process is missing.
long long procStatusNumber(pid_t pid, const std::string& key);

// The process's open file descriptors (the entries of /proc/<pid>/fd), or -1.
int procFdCount(pid_t pid);

// The context switches of one process's threads (voluntary_ctxt_switches +
// nonvoluntary_ctxt_switches of each /proc/<pid>/task/<tid>/status), followed by thread id
// so that a thread that ends keeps the switches it had at the last reading it was seen in.
struct SwitchTally {
    pid_t pid = 0;
    std::map<pid_t, long long> live;  // thread id -> its switches at the last reading
    long long ended = 0;              // switches of the threads gone since, as last read
};

// Reads the switches of `t->pid`'s threads now and folds them in (see tallyApply).
void tallyRead(SwitchTally* t);

// Folds in one reading, thread id -> switches so far: a known thread missing from it has
// ended; a known id whose count went down is a new thread that reuses the id.
void tallyApply(SwitchTally* t, const std::map<pid_t, long long>& now);

// Every switch seen so far: the ended threads' and the live ones'.
long long tallyTotal(const SwitchTally& t);

// What wispel, the X server and the compositor used over one stretch of time.
struct Usage {
    double seconds = 0;        // length of the stretch
    double wispelCpu = 0;      // % of one core
    double serverCpu = 0;      // % of one core
    double compositorCpu = 0;  // % of one core; 0 without a compositor
    double wispelWakeups = 0;  // context switches of wispel's threads per second
};

// Follows wispel, the server and the compositor through a stretch of time.
struct UsageMeter {
    pid_t wispel = 0;  // 0 or less: no wispel; its figures read 0
    pid_t server = 0;
    pid_t compositor = 0;  // 0 or less: none runs; its CPU reads 0
    double startMs = 0, lastReadMs = 0;
    long long wispelNs = 0, serverNs = 0, compositorNs = 0, switches = 0;  // at the start
    SwitchTally tally;
};

// Starts a stretch now; fails when a process's CPU clock cannot be read.
UsageMeter usageStart(pid_t wispel, pid_t server, pid_t compositor = 0);

// Re-reads wispel's threads when the last reading is 100 ms old or more, so that a thread
// that ends during the stretch loses at most that much of its switches. Cheap to call often.
void usageRefresh(UsageMeter* m);

// Ends the stretch now and returns what it used.
Usage usageEnd(UsageMeter* m);
