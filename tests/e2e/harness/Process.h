// Child processes owned by pid, commands run to completion, waiting on conditions, and holding
// a process at its next write to a socket.
#pragma once

// TRunResult::Status must survive Xlib's `#define Status int`, whichever header comes first.
#include "XlibFixups.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace e2e {
using namespace std::chrono_literals;

// Polls `condition` (every ~5 ms) until it returns true or `timeout` passes; returns whether it
// held. The condition is checked at least once, and once more at the deadline.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// What WaitFor saw: whether the value held, and the last value produced (for a failure report).
template <class T>
struct TWaited {
    bool Held = false;
    T Last{};
    explicit operator bool() const { return Held; }
};
// Polls `produce()` as WaitUntil does until `holds(value)` is true or `timeout` passes.
template <class Produce, class Holds>
auto WaitFor(Produce&& produce, Holds&& holds, std::chrono::milliseconds timeout) {
    TWaited<std::decay_t<std::invoke_result_t<Produce&>>> waited;
    waited.Held = WaitUntil(
        [&] {
            waited.Last = produce();
            return static_cast<bool>(holds(waited.Last));
        },
        timeout);
    return waited;
}

using TEnv = std::vector<std::pair<std::string, std::string>>;  // added to / overriding the environ; the last
                                                                // entry of a name wins
// As the value of a TEnv entry: the variable is removed from the child's environment. No real
// value can hold a NUL.
inline const std::string kUnset(1, '\0');

// One child process, owned; move-only. The child gets SIGKILL should the spawning thread die
// first (so a test killed by its timeout leaves no X server behind): spawn from the thread that
// outlives the child, normally the test's main thread. Its stdin is /dev/null.
class TProcess {
public:
    // Spawns argv[0] (a path, or a name looked up in PATH, env's if it sets one) with the extra environment;
    // stdout/stderr go to the files if given (truncated; else inherited). Throws
    // std::runtime_error when it cannot start (also when argv[0] cannot be executed).
    static TProcess Spawn(const std::vector<std::string>& argv, const TEnv& env = {},
                          const std::string& stdoutPath = "", const std::string& stderrPath = "");

    TProcess(TProcess&& other) noexcept;
    TProcess& operator=(TProcess&& other) noexcept;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;
    ~TProcess();  // Terminate() if still running

    pid_t Pid() const;
    bool Running();
    // Exit status (WEXITSTATUS, or 128+signal) once it has exited within `timeout`, else nullopt.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // SIGTERM, up to 2 s grace, then SIGKILL; by pid only, and reaped.
    void Terminate();
    // SIGKILL now, then reaped.
    void Kill();

    // Spawn with descriptors: stdout/stderr to these (-1: inherited); `inheritFd` (if not -1)
    // stays open in the child under its number (e.g. for Xvfb's -displayfd).
    static TProcess SpawnWithFds(const std::vector<std::string>& argv, const TEnv& env, int stdoutFd, int stderrFd,
                                 int inheritFd = -1);

private:
    explicit TProcess(pid_t pid);
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a command to completion, returns its exit status (as TProcess::WaitExit) and its captured
// output. Throws std::runtime_error when it cannot start or does not finish within `timeout`
// (it is then terminated).
struct TRunResult {
    int Status = -1;
    std::string Stdout;
    std::string Stderr;
};
TRunResult RunCommand(const std::vector<std::string>& argv, const TEnv& env, std::chrono::milliseconds timeout);

// The state letter of a process in /proc/PID/stat ('R', 'S', 'T', ...); '\0' when it is gone.
char ProcessState(pid_t pid);

// The running processes whose parent is this one. A test that makes itself the reaper of its
// orphans (prctl(PR_SET_CHILD_SUBREAPER)) finds among them whatever a program it started left
// behind when it ended.
std::set<pid_t> OwnChildren();
// Each process on a line of its own, each line begun with a line break: "  PID: its command line".
std::string DescribeProcesses(const std::set<pid_t>& pids);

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
    // `timeout` (or ended).
    bool RunToSocketWrite(std::chrono::milliseconds timeout);
    // Detaches: the process goes on from where it stands (the write it was held at included).
    void Release();

private:
    bool WaitStop(int& status, std::chrono::milliseconds timeout);
    pid_t pid_;
    bool attached_ = false;
    bool inStop_ = false;
};

}  // namespace e2e
