#include "support/wayland.h"

// gtest (through xserver.h) before Xlib, whose macros would break gtest's headers.
#include "support/xserver.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace xtest {

namespace {

using std::chrono::milliseconds;

// The display weston's log names ("xserver listening on display :N"), once it does.
std::string loggedDisplay(const std::string& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::string phrase = "xserver listening on display :";
    const size_t at = s.find(phrase);
    if (at == std::string::npos) {
        return "";
    }
    const size_t digits = at + phrase.size();
    const size_t end = s.find_first_not_of("0123456789", digits);
    return end == digits || end == std::string::npos ? "" : s.substr(digits - 1, end - digits + 1);
}

bool acceptsClients(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d != nullptr) {
        XCloseDisplay(d);
    }
    return d != nullptr;
}

// Whether weston `pid` has ended (and is reaped), waiting at most `timeout`.
bool reaped(pid_t pid, milliseconds timeout) {
    return waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, timeout);
}

}  // namespace

WestonXwayland::WestonXwayland() {
    char dir[] = "/tmp/wispel-test-wayland-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        error_ = "mkdtemp failed";
        return;
    }
    runtimeDir_ = dir;
    chmod(dir, 0700);  // weston refuses a runtime folder others may enter
    // Weston binds the X display's socket there but, unlike the X servers, does not make the
    // folder; a system where no X server ran since boot has none.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
        chmod("/tmp/.X11-unix", 01777);  // as the X servers make it, whatever the umask
    }
    const std::string log = runtimeDir_ + "/weston.log";
    const std::string socket = "wayland-" + std::to_string(getpid());
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);  // its own group: Xwayland and the helper clients go with it
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Weston writes to its log; what Xwayland and the helpers print is noise in a test.
        if (std::getenv("WISPEL_TEST_XLOG") == nullptr) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const std::string logArg = "--log=" + log;
        const std::string socketArg = "--socket=" + socket;
        execlp("weston", "weston", "--backend=headless-backend.so", "--xwayland", socketArg.c_str(),
               logArg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    setpgid(pid_, pid_);  // also here, so that the group exists before either side goes on
    std::string display;
    if (!waitUntil([&] { return !(display = loggedDisplay(log)).empty(); }, milliseconds(20000))) {
        error_ = "weston named no X display (are weston and xwayland installed?)";
        return;
    }
    // Xwayland starts with the first client; a slow start is not a failure yet.
    if (!waitUntil([&] { return acceptsClients(display); }, milliseconds(20000))) {
        error_ = "Xwayland does not accept clients on " + display;
        return;
    }
    display_ = display;
}

WestonXwayland::~WestonXwayland() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        if (!reaped(pid_, milliseconds(5000))) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Xwayland may outlive weston by a moment; it is in the same group.
        kill(-pid_, SIGKILL);
    }
    if (!runtimeDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(runtimeDir_, ec);
    }
}

}  // namespace xtest
