/*
 * Turns /proc text and kernel CPU clocks into numbers, and two readings of them into rates for one
 * phase. usageStart stores absolute counters in a meter, usageRefresh renews the thread tally
 * meanwhile, and usageEnd subtracts, so they run in that order on one meter. CPU time needs just
 * the two end readings, while a thread's switch count vanishes with its /proc entry and has to be
 * collected on the way. Single readings report failure as -1; the meter ends the run through
 * `fail`.
 */
#include "proc_readings.h"

#include <dirent.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "children.h"
#include "clock.h"

namespace {

constexpr double kTallyPeriodMs = 100.0;

// voluntary_ctxt_switches + nonvoluntary_ctxt_switches of one thread, or -1 once it is gone.
long long threadSwitches(const std::string& statusPath) {
    // A thread may end between the directory listing and this open; no line is then read, `found`
    // stays 0 and the result is -1.
    std::ifstream f(statusPath);
    std::string line;
    long long sum = 0;
    int found = 0;
    while (std::getline(f, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // The whole key is compared: a search for "voluntary_ctxt_switches" inside the line would
        // also hit the nonvoluntary one.
        const std::string_view key(line.data(), colon);
        if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") {
            sum += std::atoll(line.c_str() + colon + 1);
            ++found;
        }
    }
    return found == 2 ? sum : -1;
}

// Thread id -> switches, for every thread of `pid` now.
std::map<pid_t, long long> processSwitches(pid_t pid) {
    std::map<pid_t, long long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    // An empty map makes tallyApply move the live threads to `ended`, so the total survives a
    // process that has gone.
    if (d == nullptr) {
        return out;
    }
    while (const dirent* e = readdir(d)) {
        const pid_t tid = std::atoi(e->d_name);
        // "." and ".." become 0 here and are skipped.
        if (tid <= 0) {
            continue;
        }
        const long long n = threadSwitches(dir + "/" + e->d_name + "/status");
        if (n >= 0) {
            out[tid] = n;
        }
    }
    closedir(d);
    return out;
}

long long cpuNsOrFail(pid_t pid, const char* what) {
    const long long ns = procCpuNs(pid);
    if (ns < 0) {
        fail(std::string("cannot read the CPU clock of ") + what);
    }
    return ns;
}

}  // namespace

long long procCpuNs(pid_t pid) {
    clockid_t clock{};
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return -1;
    }
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long procStatusNumber(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        // The colon is part of the comparison, so a key that is just the start of a longer field
        // name does not match.
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::atoll(line.c_str() + key.size() + 1);
        }
    }
    return -1;
}

int procFdCount(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent* e = readdir(d)) {
        // A process that counts itself includes the descriptor opendir holds, in each reading
        // alike, so differences stay right.
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

void tallyApply(SwitchTally* t, const std::map<pid_t, long long>& now) {
    // Runs before the counts are overwritten below, or a reused id would lose its old count: live
    // {2: 50} with now {2: 3} gives ended 50 and live 3, total 53.
    for (auto it = t->live.begin(); it != t->live.end();) {
        const auto seen = now.find(it->first);
        if (seen == now.end() || seen->second < it->second) {
            t->ended += it->second;
            it = t->live.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [tid, switches] : now) {
        t->live[tid] = switches;
    }
}

void tallyRead(SwitchTally* t) {
    tallyApply(t, processSwitches(t->pid));
}

long long tallyTotal(const SwitchTally& t) {
    long long sum = t.ended;
    for (const auto& [tid, switches] : t.live) {
        sum += switches;
    }
    return sum;
}

UsageMeter usageStart(pid_t wispel, pid_t server, pid_t compositor) {
    UsageMeter m;
    m.wispel = wispel;
    m.server = server;
    m.compositor = compositor;
    m.tally.pid = wispel;
    if (wispel > 0) {
        tallyRead(&m.tally);
        m.switches = tallyTotal(m.tally);
        m.wispelNs = cpuNsOrFail(wispel, "wispel");
    }
    m.serverNs = cpuNsOrFail(server, "the X server");
    if (compositor > 0) {
        m.compositorNs = cpuNsOrFail(compositor, "the compositor");
    }
    // The clock is read after the counters, as in usageEnd, so both ends of the stretch are
    // shifted alike.
    m.startMs = m.lastReadMs = nowMs();
    return m;
}

void usageRefresh(UsageMeter* m) {
    const double now = nowMs();
    if (m->wispel > 0 && now - m->lastReadMs >= kTallyPeriodMs) {
        tallyRead(&m->tally);
        m->lastReadMs = now;
    }
}

Usage usageEnd(UsageMeter* m) {
    Usage u;
    long long wispelNs = 0;
    if (m->wispel > 0) {
        wispelNs = cpuNsOrFail(m->wispel, "wispel") - m->wispelNs;
        // Picks up the switches made since the last refresh.
        tallyRead(&m->tally);
    }
    const long long serverNs = cpuNsOrFail(m->server, "the X server") - m->serverNs;
    const long long compositorNs =
        m->compositor > 0 ? cpuNsOrFail(m->compositor, "the compositor") - m->compositorNs : 0;
    u.seconds = (nowMs() - m->startMs) / 1000.0;
    // Without a measurable length the rates would divide by zero; they stay 0.
    if (u.seconds <= 0) {
        return u;
    }
    // ns / (s * 1e9) as a fraction of one core, times 100 for percent.
    u.wispelCpu = static_cast<double>(wispelNs) / (u.seconds * 1e7);
    // For example 150000000 ns over 10 s is 1.5e8 / 1e8 = 1.5 percent.
    u.serverCpu = static_cast<double>(serverNs) / (u.seconds * 1e7);
    u.compositorCpu = static_cast<double>(compositorNs) / (u.seconds * 1e7);
    u.wispelWakeups = static_cast<double>(tallyTotal(m->tally) - m->switches) / u.seconds;
    return u;
}
