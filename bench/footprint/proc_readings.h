// Readings of another process from /proc: CPU time and memory figures.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

// utime + stime of the whole process (all threads), in clock ticks; -1 when unreadable.
long long procCpuTicks(pid_t pid);

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), or -1.
long long procStatusKb(pid_t pid, const std::string& key);

// The CPU ticks of wispel and of the X server at one moment.
struct CpuMark {
    double ms;         // monotonic time of the reading
    long long wispel;  // 0 when there is no wispel
    long long server;
};

// Reads both processes now; a `wispel` of 0 or less reads as 0 ticks.
CpuMark cpuMark(pid_t wispel, pid_t server);

// Percent of one core used between two marks by the wispel (first) and the server (second).
std::pair<double, double> cpuPercent(const CpuMark& a, const CpuMark& b);
