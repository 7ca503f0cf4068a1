// More of the end-to-end harness, for environments a user can meet but a plain session does not
// make: an X server with options of its own (a DirectColor default visual, say) and no window
// manager, a pinger that tells when a program has handled its events, and a process held at the
// very system call that writes to its window system.
//
// Include GoogleTest and Harness.h BEFORE this header.
#pragma once

#include "Harness.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A connection of its own that pings a program's window (_NET_WM_PING) and waits for the answer.
// The program handles its events in order, so the answer says it has handled every event sent
// before the ping, and drawn (and flushed) whatever they made it draw. Works with or without a
// window manager (the answer goes to the root window, which it watches).
class TPinger {
public:
    explicit TPinger(const std::string& displayName);  // throws std::runtime_error
    ~TPinger();
    TPinger(const TPinger&) = delete;
    TPinger& operator=(const TPinger&) = delete;
    bool Ping(Window w, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    Display* display_;
    long stamp_ = 0;
};

// Its own Xvfb (-displayfd, -noreset, -nolisten tcp, no screen saver) with `extraArgs` added
// (e.g. {"-cc", "5"}) and one screen of `screen` ("WxHxD"), without a window manager.
class TXServer {
public:
    explicit TXServer(const std::vector<std::string>& extraArgs, const std::string& screen = "1024x768x24");
    ~TXServer();  // ends Xvfb by pid
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    const std::string& DisplayName() const { return displayName_; }
    Display* X() const { return display_; }  // its own connection (the harness's non-fatal error handler)
    TEnv Env() const { return {{"DISPLAY", displayName_}}; }

    // The viewable top-level window of process `pid` named `name` (WM_NAME): with no window
    // manager, a child of the root. nullopt after `timeout`.
    std::optional<Window> FindWindow(const std::string& name, pid_t pid, std::chrono::milliseconds timeout);
    // A left click at a point of the window's client area, through XTest.
    void ClickInWindow(Window w, int x, int y);
    // What the screen shows of the window: its pixel values read through the colormap that is
    // installed (the one the screen uses), as 0xRRGGBB; empty when the window is gone.
    TImage CaptureThroughColormap(Window w);

private:
    std::string dir_;
    std::string displayName_;
    std::optional<TProcess> server_;
    Display* display_ = nullptr;
};

// The state letter of a process in /proc/PID/stat ('R', 'S', 'T', ...); '\0' when it is gone.
char ProcessState(pid_t pid);

// Holds a child process (of this process) at the entry of its next write to a socket (write,
// writev, sendmsg, sendto), through ptrace: whatever made it write, it has not written yet.
// While a TWriteStop holds the process, do not wait for it through TProcess (the stops would be
// taken for an exit); Release, or the destructor, give it back running.
class TWriteStop {
public:
    // Starts tracing `pid`, running or stopped by a signal (a stopped one is continued).
    // Throws std::runtime_error when the system does not allow it.
    explicit TWriteStop(pid_t pid);
    ~TWriteStop();
    TWriteStop(const TWriteStop&) = delete;
    TWriteStop& operator=(const TWriteStop&) = delete;

    // Lets the process run until it is about to write to a socket; false when it did not within
    // `timeout` (or ended: then Ended() tells how).
    bool RunToSocketWrite(std::chrono::milliseconds timeout);
    // Detaches: the process goes on from where it stands (the write it was held at included).
    void Release();
    std::optional<int> Ended() const { return ended_; }  // as TProcess::WaitExit reports it

private:
    bool WaitStop(int& status, std::chrono::milliseconds timeout);
    pid_t pid_;
    bool attached_ = false;
    bool inStop_ = false;
    std::optional<int> ended_;
};

}  // namespace e2e
