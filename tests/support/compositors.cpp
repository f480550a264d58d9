#include "support/compositors.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace xtest {

namespace {

using std::chrono::milliseconds;

const std::vector<std::string> kOpenbox{"openbox", "--sm-disable", "--config-file",
                                        "/etc/xdg/openbox/rc.xml"};

// The GL managers draw with Mesa's software rasteriser (Xvfb offers no direct rendering).
const char* const kSoftwareGl = "LIBGL_ALWAYS_SOFTWARE=1";

int probeErrors = 0;
int countError(Display*, XErrorEvent*) {
    ++probeErrors;
    return 0;
}

unsigned long rootPixel(Display* dpy, int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

bool viewable(Display* dpy, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(dpy, w, &wa) && wa.map_state == IsViewable;
}

// A window manager may let a map request made while it starts go unanswered: the probe's map
// is asked for again until the manager has taken it on.
// Each wait ends early, false, once `alive` says the manager has ended (not installed, or
// failed): a missing manager costs a moment, not the timeout of every case.
bool takesWindows(Display* dpy, milliseconds timeout, const std::function<bool()>& alive) {
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
    int polls = 0;
    const bool ok = waitUntil(
        [&] {
            if (managed(dpy, probe) && viewable(dpy, probe)) {
                return true;
            }
            if (!alive()) {
                return true;
            }
            if (polls++ % 100 == 0) {
                XMapWindow(dpy, probe);
                XSync(dpy, False);
            }
            return false;
        },
        timeout);
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return ok && alive();
}

// The manager has taken the selection, redirected the windows (a new override-redirect window has a
// pixmap of its own: kwin redirects before it takes the selection, picom after) and paints what is
// mapped (the probe's green shows on the root, past any fade-in), then paints it away again. The
// probe is mapped magenta and turns green only once redirected: the screen keeps what the server
// drew before the redirect until the manager paints over it, so green read there is the manager's
// painting, not a stale pixel. While green does not show the probe is painted again every 250 ms:
// Debian 13's picom 12.5 now and then shows a window without the paint the server made when it was
// mapped (the probe black for 5 to 30 s, in 5 of 115 starts, with no wispel running) and shows it
// at once on the next paint. That is picom's.
bool compositesWindows(Display* dpy, milliseconds timeout, const std::function<bool()>& alive) {
    constexpr unsigned long kGreen = 0x00FF00;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0xFF00FF;
    const Window probe =
        XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 32, 32, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, probe);
    XSync(dpy, False);
    bool green = false;
    auto repaint = std::chrono::steady_clock::now();
    const bool shown = waitUntil(
        [&] {
            if (!alive()) {
                return true;
            }
            if (!green && compositorOwned(dpy) && redirected(dpy, probe)) {
                XSetWindowBackground(dpy, probe, kGreen);
                green = true;
            }
            if (green && rootPixel(dpy, 16, 16) == kGreen) {
                return true;
            }
            if (green && std::chrono::steady_clock::now() >= repaint) {
                XClearWindow(dpy, probe);
                XFlush(dpy);
                repaint = std::chrono::steady_clock::now() + milliseconds(250);
            }
            return false;
        },
        timeout);
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return shown && alive() && waitUntil([&] { return rootPixel(dpy, 16, 16) != kGreen; }, timeout);
}

// The processes, zombies included, in one of the `sessions` or whose environment holds `mark`.
std::vector<pid_t> processesOf(const std::vector<pid_t>& sessions, const std::string& mark) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string dir = std::string("/proc/") + e->d_name;
        // After the command's closing parenthesis: state, parent, process group, session.
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos) {
            std::istringstream fields(line.substr(close + 1));
            std::string state;
            long ppid = 0, pgrp = 0, session = 0;
            fields >> state >> ppid >> pgrp >> session;
            if (std::find(sessions.begin(), sessions.end(), session) != sessions.end()) {
                found.push_back(pid);
                continue;
            }
        }
        // A zombie's environment reads empty; one that left the sessions was seen alive first.
        std::ifstream in(dir + "/environ", std::ios::binary);
        std::string var;
        while (std::getline(in, var, '\0')) {
            if (var == mark) {
                found.push_back(pid);
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

bool exists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace

void PrintTo(const ManagerEntry& entry, std::ostream* os) {
    *os << entry.name;
}

const std::vector<ManagerEntry>& compositingManagers() {
    static const std::vector<ManagerEntry> entries{
        {.name = "PicomXrender",
         .argv = {"picom", "--backend", "xrender", "--fading", "--shadow", "--config", "/dev/null"},
         .managesWindows = false},
        {.name = "PicomGlx",
         .argv = {"picom", "--backend", "glx", "--fading", "--config", "/dev/null"},
         .env = {kSoftwareGl},
         .managesWindows = false},
        {.name = "PicomUnredirFullscreen",
         .argv = {"picom", "--backend", "xrender", "--unredir-if-possible", "--config",
                  "/dev/null"},
         .managesWindows = false,
         .fullscreen = true},
        {.name = "Xcompmgr", .argv = {"xcompmgr", "-c"}, .managesWindows = false},
        {.name = "Xfwm4",
         .argv = {"xfwm4", "--compositor=on", "--sm-client-disable"},
         .dbus = true},
        {.name = "Kwin",
         .argv = {"kwin_x11", "--replace"},
         .env = {"QT_QPA_PLATFORM=xcb", "KWIN_COMPOSE=O2", kSoftwareGl},
         .dbus = true},
        {.name = "Mutter",
         .argv = {"mutter", "--x11", "--replace", "--sm-disable"},
         .env = {kSoftwareGl},
         .dbus = true,
         .missesLastRepaints = true},
        {.name = "Marco",
         .argv = {"marco", "--composite", "--replace", "--sm-disable"},
         .dbus = true},
        // Debian's compiz 0.8 composites in its core; the plugins it asks for by default
        // (move, place, decoration...) are in a package users of it have, not needed here.
        {.name = "Compiz",
         .argv = {"compiz", "--replace", "--sm-disable"},
         .env = {kSoftwareGl},
         .dbus = true},
    };
    return entries;
}

const std::vector<ManagerEntry>& plainWindowManagers() {
    static const std::vector<ManagerEntry> entries{
        {.name = "Openbox", .argv = kOpenbox, .composites = false},
        // Without a configuration of its own i3 converts one and starts its wizard.
        {.name = "I3",
         .argv = {"i3"},
         .composites = false,
         .files = {{".config/i3/config", "# i3 config file (v4)\n"}}},
        // Its default style sets a wallpaper that is not installed, and a dialog says so.
        {.name = "Fluxbox",
         .argv = {"fluxbox"},
         .composites = false,
         .files = {{".fluxbox/overlay", "background: none\n"}}},
    };
    return entries;
}

ManagerEntry compositingManager(const std::string& name) {
    for (const ManagerEntry& entry : compositingManagers()) {
        if (entry.name == name) {
            return entry;
        }
    }
    ADD_FAILURE() << "no compositing manager " << name << " in the table";
    return ManagerEntry{.name = name, .argv = {}};
}

bool redirected(Display* dpy, Window w) {
    probeErrors = 0;
    auto* const previous = XSetErrorHandler(countError);
    const Pixmap p = XCompositeNameWindowPixmap(dpy, w);
    XSync(dpy, False);
    if (probeErrors == 0) {
        XFreePixmap(dpy, p);
        XSync(dpy, False);
    }
    XSetErrorHandler(previous);
    return probeErrors == 0;
}

bool compositorOwned(Display* dpy, int screen) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

bool managed(Display* dpy, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    const bool has = XGetWindowProperty(dpy, w, wmState, 0, 1, False, wmState, &type, &format, &n,
                                        &after, &data) == Success &&
                     type == wmState;
    if (data != nullptr) {
        XFree(data);
    }
    return has;
}

std::unique_ptr<Desktop> Desktop::start(Display* dpy, const std::string& display,
                                        const ManagerEntry& entry, milliseconds timeout) {
    // Orphans of the desktop's processes come to the test process, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    static int count = 0;
    std::unique_ptr<Desktop> d(new Desktop);
    d->mark_ = "WISPEL_TEST_DESKTOP=" + std::to_string(getpid()) + "-" + std::to_string(++count);
    char home[] = "/tmp/wispel-desktop-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        ADD_FAILURE() << "no temporary HOME";
        return nullptr;
    }
    d->home_ = home;
    d->logPath_ = d->home_ + "/log";
    for (const auto& [path, contents] : entry.files) {
        const std::filesystem::path file = d->home_ + "/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << contents;
    }
    const std::string runtime = d->home_ + "/run";
    mkdir(runtime.c_str(), 0700);
    std::vector<std::string> env{"DISPLAY=" + display,
                                 "HOME=" + d->home_,
                                 "XDG_CONFIG_HOME=" + d->home_ + "/.config",
                                 "XDG_DATA_HOME=" + d->home_ + "/.local/share",
                                 "XDG_CACHE_HOME=" + d->home_ + "/.cache",
                                 "XDG_RUNTIME_DIR=" + runtime,
                                 "NO_AT_BRIDGE=1",
                                 d->mark_};
    env.insert(env.end(), entry.env.begin(), entry.env.end());

    const auto begin = std::chrono::steady_clock::now();
    if (!entry.managesWindows) {
        const pid_t openbox = d->launch(kOpenbox, env);
        if (!takesWindows(dpy, timeout, [&] { return d->alive(openbox); })) {
            ADD_FAILURE() << "openbox does not take windows: " << d->log();
            return nullptr;
        }
    }
    std::vector<std::string> argv = entry.argv;
    if (entry.dbus) {
        argv.insert(argv.begin(), {"dbus-run-session", "--"});
    }
    const pid_t manager = d->launch(argv, env);
    const auto alive = [&] { return d->alive(manager); };
    if (entry.managesWindows && !takesWindows(dpy, timeout, alive)) {
        ADD_FAILURE() << entry.name << " does not take windows: " << d->log();
        return nullptr;
    }
    if (entry.composites && !compositesWindows(dpy, timeout, alive)) {
        ADD_FAILURE() << entry.name << " does not composite: " << d->log();
        return nullptr;
    }
    d->startTime_ =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
    return d;
}

pid_t Desktop::launch(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setsid();
        const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // Nothing of the developer's session reaches the desktop: no bus, no session manager.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XDG_SESSION_TYPE",
                                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY"}) {
            unsetenv(name);
        }
        for (const std::string& var : env) {
            const size_t eq = var.find('=');
            setenv(var.substr(0, eq).c_str(), var.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> cargv;
        for (const auto& a : argv) {
            cargv.push_back(const_cast<char*>(a.c_str()));
        }
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        std::fprintf(stderr, "cannot run %s (is it installed?)\n", cargv[0]);
        _exit(127);
    }
    leaders_.push_back(pid);
    return pid;
}

bool Desktop::alive(pid_t leader) {
    // Not reaped here: end() finds it by its session, zombie or not.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

std::string Desktop::log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Kills whatever is in the sessions or carries the mark, until every one is reaped: by the test
// process (its child, or an orphan it adopted as subreaper) or by its own parent.
void Desktop::end() {
    std::set<pid_t> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<pid_t> found = processesOf(leaders_, mark_);
        for (const pid_t pid : found) {
            kill(pid, SIGKILL);
            left.insert(pid);
        }
        for (auto it = left.begin(); it != left.end();) {
            const pid_t r = waitpid(*it, nullptr, WNOHANG);
            const bool gone = r == *it || (r < 0 && errno == ECHILD && !exists(*it));
            it = gone ? left.erase(it) : std::next(it);
        }
        if (left.empty() && found.empty()) {
            return;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    ADD_FAILURE() << left.size() << " processes of the desktop outlived it";
}

Desktop::~Desktop() {
    end();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

}  // namespace xtest
