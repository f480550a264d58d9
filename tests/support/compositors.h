// The window and compositing managers users run, started on the test's private X server: each
// one as a table entry (how it is started and what it does), and a running desktop that ends
// with everything it started, the helpers and daemons that leave its process group included.
#pragma once

#include "support/xserver.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xtest {

struct ManagerEntry {
    std::string name;  // also a test-name part: letters and digits
    std::vector<std::string> argv;
    std::vector<std::string> env{};  // NAME=VALUE set for it on top of the test's environment
    bool dbus = false;               // runs inside a private D-Bus session (dbus-run-session)
    bool managesWindows = true;      // false: openbox runs beside it as the window manager
    bool composites = true;          // owns _NET_WM_CM_S0 and redirects the windows
    bool fullscreen = false;         // its desktop's window below is fullscreen
    // Now and then it leaves a window's last update unrepainted, whatever the window: mutter 43
    // on Xvfb, where a plain client fading a box out in an ARGB window with XRender fills, 10
    // frames 16 ms apart, found the last frame but one still on the screen 1 s later in 1 to
    // 5 of 30 fades (more under load), with or without a shape or window properties.
    bool missesLastRepaints = false;
    // Files written under the desktop's HOME before it starts: {path, contents}.
    std::vector<std::pair<std::string, std::string>> files{};
};

void PrintTo(const ManagerEntry& entry, std::ostream* os);

// Every compositing manager Debian 12 ships (picom twice: as most run it, and with
// --unredir-if-possible over a fullscreen window) and the window managers that composite
// nothing, each as its users start it.
const std::vector<ManagerEntry>& compositingManagers();
const std::vector<ManagerEntry>& plainWindowManagers();

// A manager (and openbox beside it where it manages no windows) running on the test's server,
// each started in a session of its own with a temporary HOME and XDG folders. Ending it kills
// those sessions and every process that carries its mark in its environment (what a manager
// starts over D-Bus or as a daemon leaves the session), and reaps them: the test process is made
// a subreaper, so orphans of the desktop become its children.
class Desktop {
   public:
    // Starts `entry` on `display` and waits until it manages windows (a probe window gets
    // WM_STATE) and, when it composites, has redirected the windows and painted the screen (an
    // override-redirect probe has a pixmap and its colour shows on the root). Null, with a test
    // failure saying why, when it does not within `timeout`.
    static std::unique_ptr<Desktop> start(
        Display* dpy, const std::string& display, const ManagerEntry& entry,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // How long the start took until the desktop was ready.
    std::chrono::milliseconds startTime() const { return startTime_; }
    // What its processes wrote (standard output and error).
    std::string log() const;

   private:
    Desktop() = default;
    pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    bool alive(pid_t leader);
    void end();

    std::string mark_;  // NAME=VALUE in the environment of each of its processes
    std::string home_;
    std::string logPath_;
    std::vector<pid_t> leaders_;  // the session leaders, openbox's then the manager's
    std::chrono::milliseconds startTime_{0};
};

// The entry of compositingManagers() called `name`; a test failure when there is none.
ManagerEntry compositingManager(const std::string& name);

// Whether the server keeps a pixmap of `w`'s own, a mapped window: some client redirected it.
bool redirected(Display* dpy, Window w);

// Whether some client owns _NET_WM_CM_S<screen>.
bool compositorOwned(Display* dpy, int screen = 0);

// Whether `w` carries WM_STATE: a window manager took it on.
bool managed(Display* dpy, Window w);

}  // namespace xtest
