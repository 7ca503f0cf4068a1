#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "Files.h"
#include "Posix.h"

extern char** environ;

namespace e2e {
namespace {

using detail::TFd;
using detail::ThrowErrno;
using TClock = std::chrono::steady_clock;

constexpr auto PollInterval = 5ms;

std::string Join(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Exit code 3 gives 3, while death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells report
    // it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The path to execute: names without a slash are looked up in PATH here, before fork, so that
// the child only has to call execve.
std::string ResolveProgram(const std::string& name, const TEnv& env) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const auto& [key, value] : env)
        if (key == "PATH") dirs = value;  // the child's PATH, as a shell would search it
    std::size_t start = 0;
    // The <= allows one more round when start equals the size, so the empty last entry of "/bin:"
    // is also tried, as the current directory. After the last entry start is size + 1, which ends
    // the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    throw std::runtime_error("cannot start " + name + ": not found in PATH");
}

std::vector<std::string> MergedEnvironment(const TEnv& env) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        // An inherited entry is dropped for any name in env, even one set to kUnset. As the loop
        // below does not add kUnset values, such a name vanishes from the child's environment.
        bool overridden = std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
        if (!overridden) merged.emplace_back(text);
    }
    for (auto entry = env.begin(); entry != env.end(); ++entry) {
        const auto& [name, value] = *entry;
        if (name.empty() || name.find('=') != std::string::npos)
            throw std::invalid_argument("bad environment variable name \"" + name + "\"");
        // getenv takes the first of two entries of a name: only the last one given goes in.
        const bool later = std::any_of(entry + 1, env.end(), [&](const auto& kv) { return kv.first == name; });
        if (!later && value != kUnset) merged.push_back(name + "=" + value);
    }
    return merged;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        // The condition is tested before the clock, so even a zero timeout gives it one chance.
        if (condition()) return true;
        const auto now = TClock::now();
        if (now >= deadline) return false;
        // The sleep is cut to the time left, and the condition gets a last test at the deadline,
        // so a change during that sleep is not missed.
        std::this_thread::sleep_for(std::min<TClock::duration>(PollInterval, deadline - now));
        if (TClock::now() >= deadline) return condition();
    }
}

TProcess::TProcess(pid_t pid) : pid_(pid) {}

// The source is left with pid -1, so its destructor signals nothing and the child keeps a single
// owner.
TProcess::TProcess(TProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

TProcess& TProcess::operator=(TProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be ended first, or its pid would be lost and nobody would
        // reap it.
        Terminate();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

TProcess::~TProcess() {
    Terminate();
}

TProcess TProcess::Spawn(const std::vector<std::string>& argv, const TEnv& env, const std::string& stdoutPath,
                         const std::string& stderrPath) {
    auto openOutput = [](const std::string& path) {
        if (path.empty()) return -1;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) ThrowErrno("cannot open " + path);
        return fd;
    };
    TFd out(openOutput(stdoutPath));
    // One path for both streams is opened once and duplicated, so they share a file offset. Two
    // separate opens would write over each other's text.
    TFd err(stderrPath == stdoutPath && out.Get() >= 0 ? ::dup(out.Get()) : openOutput(stderrPath));
    return SpawnWithFds(argv, env, out.Get(), err.Get());
}

TProcess TProcess::SpawnWithFds(const std::vector<std::string>& argv, const TEnv& env, int stdoutFd, int stderrFd,
                                int inheritFd) {
    if (argv.empty() || argv[0].empty()) throw std::runtime_error("cannot start a process without a program");
    // The child places its standard streams on 0 to 2, which could replace a descriptor passed
    // there.
    if (inheritFd >= 0 && inheritFd <= 2) throw std::invalid_argument("inheritFd must not be a standard stream");

    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    const std::string program = ResolveProgram(argv[0], env);
    std::vector<std::string> envStrings = MergedEnvironment(env);
    // These hold pointers into argv and envStrings, so neither may change before execve.
    std::vector<char*> args, envp;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    TFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.Get() < 0) ThrowErrno("cannot open /dev/null");
    int errorPipe[2];
    // Close-on-exec makes this pipe report the start: a successful execve closes the child's end
    // and the parent reads end of file, while a failed one sends errno. An exit code of 127 alone
    // could also come from the program itself.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) ThrowErrno("fork");
    if (pid == 0) {
        // Dies with the harness, whatever kills it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no death signal; the changed parent
        // pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(devNull.Get(), 0);
        if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
        if (stderrFd >= 0) ::dup2(stderrFd, 2);
        // Clears close-on-exec in the child only, so the parent's descriptor keeps its flag.
        if (inheritFd >= 0) ::fcntl(inheritFd, F_SETFD, 0);
        // The signal mask survives execve. Left alone, a SIGTERM blocked in the forking thread
        // would stay blocked in the program, and Terminate would have to wait and then kill it.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), args.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(errorPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    // While the parent holds its own write end, the read below could never see end of file.
    errorWrite.Close();
    TProcess process(pid);
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(errorRead.Get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    // A whole int means that execve failed; the child is about to exit, so it is reaped before the
    // throw.
    if (got == static_cast<ssize_t>(sizeof childError)) {
        process.WaitExit(5s);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(childError));
    }
    return process;
}

pid_t TProcess::Pid() const {
    return pid_;
}

bool TProcess::Running() {
    // Once status_ is known, waitpid must not run again: it would fail for the reaped pid, and the
    // branch below would replace the real status with -1.
    if (pid_ < 0 || status_) return false;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        status_ = DecodeStatus(status);
        return false;
    }
    if (result < 0) {  // not our child any more (reaped elsewhere): treat as gone
        status_ = -1;
        return false;
    }
    return true;
}

std::optional<int> TProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return std::nullopt;
    // The result can be ignored, because Running() fills status_ when the child is gone; after a
    // timeout it is still empty.
    WaitUntil([&] { return !Running(); }, timeout);
    return status_;
}

void TProcess::Terminate() {
    if (pid_ < 0 || !Running()) return;
    ::kill(pid_, SIGTERM);
    // The child gets two seconds to end by itself, so a destructor may block that long.
    if (!WaitExit(2s)) Kill();
}

void TProcess::Kill() {
    if (pid_ < 0 || !Running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t result;
    do {
        // This wait can block without a limit because SIGKILL cannot be caught or ignored.
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    status_ = result == pid_ ? DecodeStatus(status) : -1;
}

// ---------------------------------------------------------------------------------------------

TRunResult RunCommand(const std::vector<std::string>& argv, const TEnv& env, std::chrono::milliseconds timeout) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd errRead(errPipe[0]), errWrite(errPipe[1]);
    ::fcntl(outRead.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);

    TProcess process = TProcess::SpawnWithFds(argv, env, outWrite.Get(), errWrite.Get());
    // With the parent's write ends closed, end of file arrives once the command and its
    // descendants have closed theirs.
    outWrite.Close();
    errWrite.Close();

    TRunResult result;
    bool outOpen = true, errOpen = true;
    // Returns false at end of file.
    auto drain = [](int fd, std::string& into) {
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) return false;
            if (errno == EINTR) continue;
            // An empty non-blocking pipe gives EAGAIN, which means still open; other errors count
            // as the end.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    };
    const auto deadline = TClock::now() + timeout;
    // Reads until the command has exited. A daemon it leaves behind may hold the pipes open, so
    // the end is the command's exit, not the end of file.
    for (;;) {
        // poll skips a descriptor of -1. A finished pipe left in the set would wake it at once and
        // make the loop spin. The 10 ms limit keeps the exit and deadline checks going while the
        // command is silent.
        pollfd fds[2] = {{outOpen ? outRead.Get() : -1, POLLIN, 0}, {errOpen ? errRead.Get() : -1, POLLIN, 0}};
        ::poll(fds, 2, 10);
        if (outOpen) outOpen = drain(outRead.Get(), result.Stdout);
        if (errOpen) errOpen = drain(errRead.Get(), result.Stderr);
        if (!process.Running()) break;
        if (TClock::now() >= deadline) {
            process.Terminate();
            throw std::runtime_error("command did not finish within " + std::to_string(timeout.count()) +
                                     " ms: " + Join(argv));
        }
    }
    // The command may have written between the last drain and its exit; that text is still in the
    // pipes and is collected here.
    if (outOpen) drain(outRead.Get(), result.Stdout);
    if (errOpen) drain(errRead.Get(), result.Stderr);
    // Running() has already stored the status, so no waiting is needed.
    result.Status = process.WaitExit(0ms).value_or(-1);
    return result;
}

std::set<pid_t> OwnChildren() {
    std::set<pid_t> children;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid …": the name may hold spaces and parentheses, the last ')' ends it.
        // A process may end while the list is read: it is no child then.
        std::ifstream file("/proc/" + name + "/stat");
        std::string stat;
        std::getline(file, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self && state != "Z") children.insert(static_cast<pid_t>(std::stol(name)));
    }
    closedir(proc);
    return children;
}

std::string DescribeProcesses(const std::set<pid_t>& pids) {
    std::string out;
    for (const pid_t pid : pids) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (char& c : command)
            if (c == '\0') c = ' ';
        out += "\n  " + std::to_string(pid) + ": " + command;
    }
    return out;
}

}  // namespace e2e
