// Child processes owned by pid, commands run to completion, and waiting on conditions.
#pragma once

// TRunResult::Status must survive Xlib's `#define Status int`, whichever header comes first.
#include "XlibFixups.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
using namespace std::chrono_literals;

// Polls `condition` (every ~5 ms) until it returns true or `timeout` passes; returns whether it
// held. The condition is checked at least once, and once more at the deadline.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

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
    pid_t Pid_ = -1;
    std::optional<int> Status_;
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
}  // namespace e2e
