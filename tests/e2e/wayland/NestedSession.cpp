/*
 * Prepares the folders and environments for a Wayland compositor that runs inside an X session,
 * starts clients against it, and tells when a process has gone idle. The X session is created
 * first and outlives the compositor. Clients get the compositor's socket and no X display.
 * WaitIdle stands apart from the class and judges a process from outside, by its state and its
 * sockets.
 */
#include "NestedSession.h"

#include <sys/ioctl.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace e2e {
namespace {

namespace fs = std::filesystem;

}  // namespace

TNestedSession::TNestedSession(const TXSessionOptions& x, const std::string& name)
    : x_(std::make_unique<TXSession>(x)) {
    dir_ = x_->TempDir() + "/" + name;
    runtimeDir_ = dir_ + "/runtime";
    log_ = dir_ + "/" + name + ".log";
    fs::create_directories(runtimeDir_);
    // Wayland clients and compositors insist on a runtime folder that only its owner may enter.
    if (::chmod(runtimeDir_.c_str(), 0700) != 0)
        throw std::runtime_error("chmod " + runtimeDir_ + ": " + std::strerror(errno));
    fs::create_directories(dir_ + "/home");
}

TNestedSession::~TNestedSession() {
    // The compositor ends before the X session it is displayed in. It may be null if none was
    // started.
    if (compositor_) compositor_->Terminate();
    compositor_.reset();
    x_.reset();
}

TEnv TNestedSession::CompositorEnv() const {
    TEnv env = x_->IsolatedEnv();
    // Replaces values only where the name is present already; nothing is added.
    for (auto& [name, value] : env) {
        if (name == "XDG_RUNTIME_DIR") value = runtimeDir_;
        if (name == "HOME") value = dir_ + "/home";
    }
    return env;
}

TEnv TNestedSession::ClientEnv() const {
    TEnv env;
    for (const auto& [name, value] : x_->IsolatedEnv())
        if (name != "DISPLAY" && name != "XDG_RUNTIME_DIR" && name != "WAYLAND_DISPLAY") env.emplace_back(name, value);
    // DISPLAY is unset so that a client cannot fall back to the X server and bypass the
    // compositor.
    env.insert(env.end(),
               {{"DISPLAY", kUnset}, {"XDG_RUNTIME_DIR", runtimeDir_}, {"WAYLAND_DISPLAY", waylandDisplay_}});
    env.insert(env.end(), clientExtras_.begin(), clientExtras_.end());
    return env;
}

TProcess TNestedSession::SpawnClient(const std::vector<std::string>& argv, const TEnv& extra,
                                     const std::string& stderrPath) const {
    TEnv env = ClientEnv();
    for (const auto& [name, value] : extra) {
        // The caller's value replaces the session's, so each name given here occurs once; if
        // `extra` repeats a name, its last value wins.
        std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
        env.emplace_back(name, value);
    }
    return TProcess::Spawn(argv, env, "", stderrPath);
}

pid_t TNestedSession::CompositorPid() const {
    return compositor_ ? compositor_->Pid() : -1;
}

void TNestedSession::KillCompositor() {
    if (compositor_) compositor_->Kill();
}

bool WaitIdle(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) throw std::runtime_error("pidfd_open " + std::to_string(pid) + ": " + std::strerror(errno));
    // The sleeping state of the main thread and the unread bytes of every socket it holds.
    const auto idleNow = [&] {
        if (ProcessState(pid) != 'S') return false;
        std::error_code error;
        const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
        for (const fs::directory_entry& entry : fs::directory_iterator(fdDir, error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (error || target.rfind("socket:", 0) != 0) continue;
            const int number = std::stoi(entry.path().filename().string());
            // Duplicates the other process's descriptor into this one. Both refer to the same
            // socket, so FIONREAD sees the bytes that process has yet to read.
            const int fd = pidfd_getfd(pidfd, number, 0);
            if (fd < 0) {
                if (errno == EBADF) continue;  // closed meanwhile
                throw std::runtime_error("pidfd_getfd: " + std::string(std::strerror(errno)));
            }
            int unread = 0;
            const bool readable = ioctl(fd, FIONREAD, &unread) == 0;
            ::close(fd);
            // A socket that refuses FIONREAD counts as having nothing unread.
            if (readable && unread > 0) return false;
        }
        return !error;
    };
    int quietInARow = 0;
    bool idle = false;
    try {
        // Asks for two idle looks in a row, since a single one may fall in a short pause: idle,
        // busy, idle, idle counts 1, 0, 1, 2 and succeeds at the fourth. idleNow may throw, so the
        // pidfd is closed on both ways out.
        idle = WaitUntil([&] { return (quietInARow = idleNow() ? quietInARow + 1 : 0) >= 2; }, timeout);
    } catch (...) {
        ::close(pidfd);
        throw;
    }
    ::close(pidfd);
    return idle;
}

}  // namespace e2e
