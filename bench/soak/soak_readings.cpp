/*
 * Samples a process's memory, threads and descriptors from its process status and its X resources
 * through the X-Resource extension, then prints and compares such samples. A sample is retried
 * until the process's X connections and descriptor count held still around it, so the figures
 * belong together. The retry loop fills in only the measured figures; label, time and screen size
 * come from the caller. The text functions and the comparison work on finished samples and ask
 * neither the process nor the server again.
 */
#include "soak_readings.h"

#include <X11/extensions/XRes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "clock.h"
#include "proc_readings.h"

namespace {

// The result is cut at 255 characters, so longer text has to be joined from several calls. The
// values go through C varargs: pass a std::string as c_str().
std::string format(const char* fmt, auto... values) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, values...);
    return buf;
}

// Rounds to whole seconds before splitting, so 59600 ms gives 1:00 and not 0:60. Minutes do not
// roll over into hours: 90 minutes is 90:00.
std::string clockText(double ms) {
    const long s = std::lround(ms / 1000.0);
    return format("%ld:%02ld", s / 60, s % 60);
}

double mib(long long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// The /proc figures, bracketed by the two client lists and descriptor counts that must agree.
bool readingTry(Display* dpy, pid_t pid, int steadyClients, Reading* r) {
    const std::vector<XID> before = xresClientsOf(dpy, pid);
    // Any other number of connections means one is just opening or closing, and its resources and
    // descriptor would distort the sample.
    if (static_cast<int>(before.size()) != steadyClients) {
        return false;
    }
    const int fdsBefore = procFdCount(pid);
    r->rssKib = procStatusNumber(pid, "VmRSS");
    r->hwmKib = procStatusNumber(pid, "VmHWM");
    r->threads = procStatusNumber(pid, "Threads");
    // xresRead adds to what it is given, so without this reset a retry would count the resources
    // of the failed try again.
    r->x = XResources{};
    if (!xresRead(dpy, before, &r->x)) {
        return false;
    }
    const int fdsAfter = procFdCount(pid);
    // Comparing the ids, not just their number, also catches one connection replaced by another.
    // The checks for negative values are needed because two failed descriptor counts would equal
    // each other.
    if (xresClientsOf(dpy, pid) != before || fdsBefore != fdsAfter || fdsBefore < 0 ||
        r->rssKib < 0) {
        return false;
    }
    r->fds = fdsBefore;
    r->clients = static_cast<int>(before.size());
    return true;
}

}  // namespace

// Sets `why` only when it returns false. Version 1.1 is refused; 1.2 and 2.0 pass.
bool xresAvailable(Display* dpy, std::string* why) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XResQueryExtension(dpy, &event, &error)) {
        *why = "the X server has no X-Resource extension";
        return false;
    }
    if (!XResQueryVersion(dpy, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
        *why = format("the X server's X-Resource is %d.%d; client ids need 1.2", major, minor);
        return false;
    }
    return true;
}

std::vector<XID> xresClientsOf(Display* dpy, pid_t pid) {
    XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK};  // client 0: every client
    long n = 0;
    XResClientIdValue* ids = nullptr;
    std::vector<XID> found;
    // A failed query looks the same to the caller as a process without connections: an empty list.
    if (XResQueryClientIds(dpy, 1, &every, &n, &ids) != Success) {
        return found;
    }
    for (long i = 0; i < n; ++i) {
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID &&
            XResGetClientPid(&ids[i]) == pid) {
            const auto& [id, length, value] = ids[i];  // the client's id, then its value
            found.push_back(id.client);
        }
    }
    XResClientIdsDestroy(n, ids);
    // Sorted so that two lists can be compared with != whatever order the server reports the
    // clients in.
    std::sort(found.begin(), found.end());
    return found;
}

// Sums over all `clients` into `out`, so types of the same name from several connections share one
// entry. On false, `out` holds the sums up to the failure and should be discarded.
bool xresRead(Display* dpy, const std::vector<XID>& clients, XResources* out) {
    for (const XID base : clients) {
        int n = 0;
        XResType* types = nullptr;
        if (!XResQueryClientResources(dpy, base, &n, &types)) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            char* name = XGetAtomName(dpy, types[i].resource_type);
            out->byType[name != nullptr ? name : "?"] += types[i].count;
            out->total += types[i].count;
            if (name != nullptr) {
                XFree(name);
            }
        }
        if (types != nullptr) {
            XFree(types);
        }
        unsigned long bytes = 0;
        if (!XResQueryClientPixmapBytes(dpy, base, &bytes)) {
            return false;
        }
        out->pixmapBytes += bytes;
    }
    return true;
}

// A type the clients hold none of has no entry in the map and counts as 0.
long xresCount(const XResources& x, const std::string& type) {
    const auto it = x.byType.find(type);
    return it == x.byType.end() ? 0 : it->second;
}

// `deadlineMs` is a point on the nowMs clock, not a duration. It is checked after a try, so at
// least one is made even when it has passed. An unreadable VmRSS ends the wait early, since a
// process that is gone will not settle. On false, `out` may hold figures of a failed try.
bool readingTake(Display* dpy, pid_t pid, int steadyClients, double deadlineMs, Reading* out) {
    out->tries = 0;
    while (true) {
        ++out->tries;
        if (readingTry(dpy, pid, steadyClients, out)) {
            return true;
        }
        if (nowMs() > deadlineMs || procStatusNumber(pid, "VmRSS") < 0) {
            return false;
        }
        sleepUntilMs(nowMs() + 20.0);
    }
}

std::string readingLine(const Reading& r) {
    return format("%6s %-9s %dx%d: VmRSS %.2f MiB (VmHWM %.2f MiB), ", clockText(r.atMs).c_str(),
                  r.label.c_str(), r.width, r.height, mib(r.rssKib), mib(r.hwmKib)) +
           format("descriptors %d, threads %lld; X: clients %d, ", r.fds, r.threads, r.clients) +
           format("windows %ld, pixmaps %ld, GCs %ld, resources %ld, ", xresCount(r.x, "WINDOW"),
                  xresCount(r.x, "PIXMAP"), xresCount(r.x, "GC"), r.x.total) +
           format("pixmap bytes %lu [tries %d]", r.x.pixmapBytes, r.tries);
}

// Builds a Markdown table with a column for each reading and a row for each figure. Heading and
// rows walk `readings` in the same order, which keeps the columns aligned.
std::string readingsTable(const std::vector<Reading>& readings) {
    std::string head = "| |", rule = "|---|";
    for (const Reading& r : readings) {
        head += " " + r.label + " " + clockText(r.atMs) + " |";
        rule += "---:|";
    }
    std::string table = head + "\n" + rule + "\n";
    const auto row = [&](const char* name, auto cell) {
        table.append("| ").append(name).append(" |");
        for (const Reading& r : readings) {
            table.append(" ").append(cell(r)).append(" |");
        }
        table += "\n";
    };
    row("screen", [](const Reading& r) { return format("%dx%d", r.width, r.height); });
    row("resident memory (VmRSS), MiB",
        [](const Reading& r) { return format("%.2f", mib(r.rssKib)); });
    row("peak resident memory (VmHWM), MiB",
        [](const Reading& r) { return format("%.2f", mib(r.hwmKib)); });
    row("open descriptors", [](const Reading& r) { return std::to_string(r.fds); });
    row("threads", [](const Reading& r) { return std::to_string(r.threads); });
    row("X clients", [](const Reading& r) { return std::to_string(r.clients); });
    row("X windows", [](const Reading& r) { return std::to_string(xresCount(r.x, "WINDOW")); });
    row("X pixmaps", [](const Reading& r) { return std::to_string(xresCount(r.x, "PIXMAP")); });
    row("X graphics contexts",
        [](const Reading& r) { return std::to_string(xresCount(r.x, "GC")); });
    row("X resources of all types", [](const Reading& r) { return std::to_string(r.x.total); });
    row("X pixmap bytes", [](const Reading& r) { return std::to_string(r.x.pixmapBytes); });
    return table;
}

// Appends a line for each check to `lines` and carries on after a failure, so the report shows
// everything that differs. Peak memory and pixmap bytes take no part in the result.
bool readingsAgree(const Reading& base, const Reading& end, double rssTolerance,
                   std::vector<std::string>* lines) {
    bool all = true;
    const auto say = [&](bool ok, const std::string& what) {
        lines->push_back((ok ? "ok: " : "FAILED: ") + what);
        all = all && ok;
    };
    // Figures taken at different screen sizes are not comparable, so this failure ends the
    // comparison at once.
    if (base.width != end.width || base.height != end.height) {
        say(false, format("the screen was %dx%d at the baseline and %dx%d at the end", base.width,
                          base.height, end.width, end.height));
        return false;
    }
    // A fraction of the baseline: 20480 KiB growing to 21504 KiB is 0.05, within a tolerance of
    // 0.1. A baseline of zero counts as a change of 100 % instead of dividing by it. Shrinking
    // counts like growing, as the absolute value is compared.
    const double change = base.rssKib > 0 ? static_cast<double>(end.rssKib - base.rssKib) /
                                                static_cast<double>(base.rssKib)
                                          : 1.0;
    say(std::fabs(change) <= rssTolerance,
        format("resident memory %.2f MiB against %.2f MiB: %+.1f %% (limit ±%.0f %%)",
               mib(end.rssKib), mib(base.rssKib), change * 100.0, rssTolerance * 100.0));
    const auto same = [&](const char* what, long long a, long long b) {
        say(a == b, format("%s %lld at the end, %lld at the baseline", what, b, a));
    };
    same("open descriptors", base.fds, end.fds);
    same("threads", base.threads, end.threads);
    same("X clients", base.clients, end.clients);
    // The union of both sides' types, so that a type present in only one reading is compared with
    // 0 instead of being missed.
    std::set<std::string> types;
    for (const auto* x : {&base.x, &end.x}) {
        for (const auto& [type, count] : x->byType) {
            types.insert(type);
        }
    }
    std::string differ, counts;
    for (const std::string& type : types) {
        const long a = xresCount(base.x, type), b = xresCount(end.x, type);
        counts += format("%s%s %ld", counts.empty() ? "" : ", ", type.c_str(), b);
        if (a != b) {
            differ += format("%s%s %ld at the end, %ld at the baseline", differ.empty() ? "" : "; ",
                             type.c_str(), b, a);
        }
    }
    if (differ.empty()) {
        say(true, "X resources of each type equal (" + counts + ")");
    } else {
        say(false, "X resources differ: " + differ);
    }
    return all;
}
