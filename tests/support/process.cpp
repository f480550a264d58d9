/*
 * Starts child programs and collects what they write, in two ways: runToCompletion reads pipes
 * while it waits, and Background sends the output to temporary files that can be read while the
 * program runs. Both fork and hand the child to execWith, which never returns. In Background,
 * status_ also records that the child has been reaped, which running() and the destructor both go
 * by. contextSwitches stands apart and only reads /proc.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace xtest {

namespace {

void execWith(const std::vector<std::string>& argv, const std::string& display) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }
    std::vector<char*> cargv;
    for (const auto& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
}

void drain(int fd, std::string& into) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

RunResult runToCompletion(const std::vector<std::string>& argv, const std::string& display,
                          int timeoutMs) {
    int out[2], err[2];
    RunResult r;
    if (pipe(out) != 0 || pipe(err) != 0) {
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        execWith(argv, display);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        // The 50 ms limit brings the loop back to the deadline check even when the child is
        // silent.
        if (poll(p, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come with data still in the pipe, so a stream counts as closed only when
            // a read adds nothing: 5000 waiting bytes take reads of 4096 and 904, then an empty
            // one.
            if (p[i].revents & (POLLIN | POLLHUP)) {
                std::string& into = i == 0 ? r.out : r.err;
                const size_t before = into.size();
                drain(p[i].fd, into);
                if (into.size() == before) {
                    (i == 0 ? outOpen : errOpen) = false;
                }
            }
        }
    }
    int status = 0;
    // A stream still open here means the deadline passed; death by SIGKILL then gives status -1.
    if (outOpen || errOpen) {
        kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    close(out[0]);
    close(err[0]);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Background::Background(const std::vector<std::string>& argv, const std::string& display) {
    char outPath[] = "/tmp/wispel-test-stdout-XXXXXX";
    char errPath[] = "/tmp/wispel-test-stderr-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    outPath_ = outPath;
    errPath_ = errPath;
    pid_ = fork();
    if (pid_ == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execWith(argv, display);
    }
    close(outFd);
    close(errFd);
}

Background::~Background() {
    // After running() has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

bool Background::running() {
    if (status_ >= 0) {
        return false;
    }
    int status = 0;
    // This reaps an ended child, so its status has to be kept now: a later waitpid could not fetch
    // it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return false;
    }
    return true;
}

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string Background::out() const {
    return readFile(outPath_);
}

std::string Background::err() const {
    return readFile(errPath_);
}

long long contextSwitches(pid_t pid) {
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    bool any = false;
    // With ec, a missing folder gives an empty loop instead of an exception, and so -1.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // Matching at position 0 keeps the first test from also accepting the nonvoluntary
            // line.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atoll(line.c_str() + line.find(':') + 1);
                any = true;
            }
        }
    }
    return any ? total : -1;
}

}  // namespace xtest
