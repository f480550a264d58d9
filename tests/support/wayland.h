// A real Xwayland for tests: weston's headless backend with its X server, in a private runtime
// folder. Weston names the X display in its log, and starts Xwayland with the first client.
#pragma once

#include <sys/types.h>

#include <string>

namespace xtest {

class WestonXwayland {
   public:
    WestonXwayland();
    // Ends weston's whole process group (weston, its helper clients and Xwayland) and removes
    // the runtime folder.
    ~WestonXwayland();
    WestonXwayland(const WestonXwayland&) = delete;
    WestonXwayland& operator=(const WestonXwayland&) = delete;

    // Whether Xwayland accepts clients; error() says why not.
    bool ok() const { return !display_.empty(); }
    // ":N", the X display weston's Xwayland serves.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

   private:
    pid_t pid_ = -1;
    std::string runtimeDir_;
    std::string display_;
    std::string error_;
};

}  // namespace xtest
