// The desktop's accessibility as a test owns it: a session bus of its own, the accessibility
// bus's launcher on it, accessibility turned on as a desktop does it; and what a screen reader
// reads of a program there, through the probe (e2e-a11y-probe).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Accessible.h"
#include "Process.h"

namespace e2e {

// A session bus of the test's own, its runtime folder `dir` (made if need be, mode 700). It can
// start the desktop's services on demand as any session bus can (the accessibility bus among
// them), which is how a program could leave one behind.
class TSessionBus {
public:
    explicit TSessionBus(const std::string& dir);
    ~TSessionBus();  // ends the daemon by its id
    TSessionBus(const TSessionBus&) = delete;
    TSessionBus& operator=(const TSessionBus&) = delete;

    const std::string& Address() const { return address_; }
    // The reply of one call of dbus-send on the bus; "" when it failed.
    std::string Call(const std::vector<std::string>& call) const;
    // True while some connection owns `name` on the bus.
    bool HasOwner(const std::string& name) const;
    pid_t Pid() const { return daemon_->Pid(); }

private:
    std::string dir_;
    std::string address_;
    std::optional<TProcess> daemon_;
};

class TAccessibilityBus {
public:
    // Starts the buses with `dir` (made if need be, mode 700) as their runtime folder, the launcher given `env` besides
    // (the session's DISPLAY, say), and a watcher of the window and focus events; returns once all of it answers.
    // Throws std::runtime_error saying what did not start.
    TAccessibilityBus(const std::string& dir, const TEnv& env = {});
    // Ends the watcher, the launcher (which ends the accessibility bus it started) and the
    // session bus, by their ids.
    ~TAccessibilityBus();
    TAccessibilityBus(const TAccessibilityBus&) = delete;
    TAccessibilityBus& operator=(const TAccessibilityBus&) = delete;

    // What a program is given to find the buses, and nothing of any other desktop's.
    TEnv Env() const;
    // The application of process `pid` with its windows as its children; nullopt while it is
    // not on the bus.
    std::optional<TAccessible> Application(pid_t pid) const;
    // Its windows, as a screen reader lists them; none while it is not on the bus.
    std::vector<TAccessible> Windows(pid_t pid) const;
    // Invokes the first action of the first object of `pid` named `name`; throws
    // std::runtime_error saying why when it cannot.
    void Press(pid_t pid, const std::string& name) const;
    // The events of `pid` seen so far, "<event> <source's name>" each.
    std::vector<std::string> Events(pid_t pid) const;

private:
    TEnv ProbeEnv() const;
    void Send(const std::vector<std::string>& arguments, const std::string& what) const;

    std::string dir_;
    TSessionBus bus_;
    std::optional<TProcess> launcher_;
    std::optional<TProcess> watcher_;
};

}  // namespace e2e
