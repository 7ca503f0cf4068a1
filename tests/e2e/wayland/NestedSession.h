// What sway's and weston's sessions share: a compositor run as a window on the test's own Xvfb
// (its X11 backend is the one whose seat has a pointer), with a runtime folder and a home of its
// own, and clients that reach only it. And the wait until a process has handled everything sent
// to it, which settles both.
//
// Include GoogleTest BEFORE this header (it brings the harness, and with it Xlib).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"

namespace e2e {

class TNestedSession {
public:
    TNestedSession(const TNestedSession&) = delete;
    TNestedSession& operator=(const TNestedSession&) = delete;

    const std::string& TempDir() const { return dir_; }                    // removed with the session
    const std::string& WaylandDisplay() const { return waylandDisplay_; }  // the socket's name
    const std::string& RuntimeDir() const { return runtimeDir_; }          // where the socket is
    // The X session the compositor runs in as a window, for real input through XTest.
    TXSession& X() const { return *x_; }
    // What a client of this compositor gets: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, private HOME and
    // XDG folders, no DISPLAY, and what the compositor adds (ClientExtras).
    TEnv ClientEnv() const;
    // Starts a client with ClientEnv() and `extra` over it; its stderr goes to `stderrPath` if
    // given.
    TProcess SpawnClient(const std::vector<std::string>& argv, const TEnv& extra = {},
                         const std::string& stderrPath = "") const;

    pid_t CompositorPid() const;
    void KillCompositor();  // SIGKILL the compositor now

protected:
    // Starts Xvfb with `x` and makes the folders of `name` (sway, weston) in its own.
    TNestedSession(const TXSessionOptions& x, const std::string& name);
    ~TNestedSession();  // ends the compositor, then the X server, by pid
    // The compositor's environment: the X session's own, with the runtime folder and home.
    TEnv CompositorEnv() const;
    const std::string& Log() const { return log_; }  // the compositor's output

    std::unique_ptr<TXSession> x_;
    std::string waylandDisplay_;
    std::optional<TProcess> compositor_;
    TEnv clientExtras_;  // what every client gets besides

private:
    std::string dir_;
    std::string runtimeDir_;
    std::string log_;
};

// Waits until process `pid` is asleep with nothing unread on any of its sockets, twice in a row:
// it has then handled every event sent to it before the call (and sent what they made it send).
// Needs the right to take the process's descriptors (pidfd_getfd): a child of ours, as root or
// with ptrace allowed.
bool WaitIdle(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace e2e
