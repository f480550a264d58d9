#include "proc_readings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "clock.h"

long long procCpuTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::atoll(field.c_str());
        } else if (i == 15) {
            stime = std::atoll(field.c_str());
        }
    }
    return utime + stime;
}

long long procStatusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::atoll(line.c_str() + key.size() + 1);
        }
    }
    return -1;
}

CpuMark cpuMark(pid_t wispel, pid_t server) {
    return {nowMs(), wispel > 0 ? procCpuTicks(wispel) : 0, procCpuTicks(server)};
}

std::pair<double, double> cpuPercent(const CpuMark& a, const CpuMark& b) {
    const double ticksPerMs = static_cast<double>(sysconf(_SC_CLK_TCK)) / 1000.0;
    const double span = (b.ms - a.ms) * ticksPerMs;
    return {100.0 * static_cast<double>(b.wispel - a.wispel) / span,
            100.0 * static_cast<double>(b.server - a.server) / span};
}
