/*
 * Runs a private X server for a test, finds and drives the windows in it and reads back what they
 * show. Programs start through TProcess, which owns the child and ends it with the object;
 * RunCommand adds the collecting of output. TXSession starts Xvfb, connects, interns its atoms and
 * then starts openbox if wanted, each step relying on the ones before. Later queries, requests and
 * input share that one connection, and the changes they ask for are awaited by polling with
 * WaitUntil. The scene functions at the end turn a program's pixel list into an expected picture
 * and compare it with a captured one.
 */
#include "Harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using TClock = std::chrono::steady_clock;

// The longest pause between two checks in WaitUntil, and so roughly how late a change is noticed.
constexpr auto PollInterval = 5ms;

// Reads errno, so call it straight after the failed call, before another one can change it.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// For messages: arguments are not quoted, so one that contains a space cannot be told from two.
std::string Join(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

// Closes a descriptor on every way out of a scope.
class TFd {
public:
    // -1 stands for "no descriptor". Get() then passes it on to SpawnWithFds, where it means that
    // the stream is left alone.
    explicit TFd(int fd = -1) : Fd_(fd) {}
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }
    int Get() const { return Fd_; }
    // Resetting to -1 makes a second call, or the destructor after an early Close, do nothing.
    void Close() {
        if (Fd_ >= 0) ::close(Fd_);
        Fd_ = -1;
    }

private:
    int Fd_;
};

// Folds a wait status into one number the way shells do: exit code 3 stays 3, death by SIGKILL (9)
// becomes 137. Anything else is -1.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The path to execute: names without a slash are looked up in PATH here, before fork, so that
// the child only has to call execve.
std::string ResolveProgram(const std::string& name, const TEnv& env) {
    // A name with a slash is not checked here; if it cannot be executed, SpawnWithFds reports that
    // from the child.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const auto& [key, value] : env)
        if (key == "PATH") dirs = value;  // the child's PATH, as a shell would search it
    std::size_t start = 0;
    // The loop also runs with start equal to the size, so that an empty last entry counts. For
    // "/bin:" the second round has start 5 and an empty directory, which means the current one.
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

// Inherited entries that `env` overrides are left out before the new ones are added, because with
// two entries of one name it would be up to the child which value counts.
std::vector<std::string> MergedEnvironment(const TEnv& env) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool overridden = std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
        if (!overridden) merged.emplace_back(text);
    }
    for (const auto& [name, value] : env) {
        // The child splits an entry at its first "=", so a name "A=B" with the value "c" would
        // arrive as A with the value "B=c".
        if (name.empty() || name.find('=') != std::string::npos)
            throw std::invalid_argument("bad environment variable name \"" + name + "\"");
        merged.push_back(name + "=" + value);
    }
    return merged;
}

// A file that cannot be read gives an empty string and no exception, so the error message that
// wanted to quote the log still gets out.
std::string ReadFileTail(const std::string& path, std::size_t maxBytes = 2000) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > maxBytes) text = "..." + text.substr(text.size() - maxBytes);
    return text;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so the check below also covers data that was still waiting to be
    // written.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string MakeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X's, which takes a writable buffer with its own
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) ThrowErrno("mkdtemp " + pattern);
    return buffer.data();
}

// Windows of other processes vanish at any moment; a request on one that is gone must not end
// the test program, it simply fails (the calls below check their results).
std::atomic<unsigned long> XErrorCount{0};
// Xlib has one error handler for the whole process, so this one covers the connections of all
// sessions.
int NonFatalXError(Display*, XErrorEvent*) {
    ++XErrorCount;
    return 0;
}

// No bindings: openbox's default click-to-focus grab freezes the pointer and loses fast
// injected clicks. No iconify animation, so that a minimise takes effect at once. One desktop.
constexpr const char* OpenboxRc = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc" xmlns:xi="http://www.w3.org/2001/XInclude">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
    <focusLast>yes</focusLast>
  </focus>
  <placement><policy>Smart</policy><center>no</center></placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <keepBorder>yes</keepBorder>
    <animateIconify>no</animateIconify>
  </theme>
  <desktops><number>1</number><firstdesk>1</firstdesk><popupTime>0</popupTime></desktops>
  <resize><drawContents>yes</drawContents><popupShow>Never</popupShow></resize>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse></mouse>
  <applications></applications>
</openbox_config>
)";

}  // namespace

// ---------------------------------------------------------------------------------------------

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline unaffected by changes of the system time. The condition
    // is tested before the clock, so it runs at least once even with a timeout of zero.
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        const auto now = TClock::now();
        if (now >= deadline) return false;
        // The sleep is cut to the time left: 3 ms before the deadline it lasts 3 ms and not 5.
        std::this_thread::sleep_for(std::min<TClock::duration>(PollInterval, deadline - now));
        // One more test after a sleep that reached the deadline, so that a change during that
        // sleep still counts.
        if (TClock::now() >= deadline) return condition();
    }
}

// ---------------------------------------------------------------------------------------------

TProcess::TProcess(pid_t pid) : Pid_(pid) {}

// The source is left with pid -1, so its destructor does not end the process that has moved. The
// status moves along, because a child already reaped cannot be waited for again.
TProcess::TProcess(TProcess&& other) noexcept
    : Pid_(std::exchange(other.Pid_, -1)), Status_(std::exchange(other.Status_, std::nullopt)) {}

TProcess& TProcess::operator=(TProcess&& other) noexcept {
    if (this != &other) {
        // The process held so far must end first: once Pid_ is overwritten, this object can
        // neither signal nor reap it.
        Terminate();
        Pid_ = std::exchange(other.Pid_, -1);
        Status_ = std::exchange(other.Status_, std::nullopt);
    }
    return *this;
}

// May block: a process that ignores SIGTERM gets two seconds before it is killed.
TProcess::~TProcess() {
    Terminate();
}

// Opens the output files and hands them to SpawnWithFds. An empty path gives -1, which leaves that
// stream as the harness has it. The descriptors opened here close on return, since the child has
// its own copies by then.
TProcess TProcess::Spawn(const std::vector<std::string>& argv, const TEnv& env, const std::string& stdoutPath,
                         const std::string& stderrPath) {
    auto openOutput = [](const std::string& path) {
        if (path.empty()) return -1;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) ThrowErrno("cannot open " + path);
        return fd;
    };
    TFd out(openOutput(stdoutPath));
    // With one path for both streams the descriptor is duplicated, so that they share a file
    // offset. Opened twice, each stream would write from its own position and overwrite the
    // other's text.
    TFd err(stderrPath == stdoutPath && out.Get() >= 0 ? ::dup(out.Get()) : openOutput(stderrPath));
    return SpawnWithFds(argv, env, out.Get(), err.Get());
}

// Returns once the child has executed the program, or throws with the reason it could not. The
// descriptors passed in stay the caller's to close. inheritFd stays open in the child under the
// same number, so that the number can be given to it as an argument.
TProcess TProcess::SpawnWithFds(const std::vector<std::string>& argv, const TEnv& env, int stdoutFd, int stderrFd,
                                int inheritFd) {
    if (argv.empty() || argv[0].empty()) throw std::runtime_error("cannot start a process without a program");
    // Numbers 0 to 2 are redirected in the child, which would replace the descriptor to be
    // inherited.
    if (inheritFd >= 0 && inheritFd <= 2) throw std::invalid_argument("inheritFd must not be a standard stream");

    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    const std::string program = ResolveProgram(argv[0], env);
    // args and envp hold pointers into argv and these strings, so neither may change or go before
    // execve.
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> args, envp;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    TFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.Get() < 0) ThrowErrno("cannot open /dev/null");
    int errorPipe[2];
    // This pipe tells how execve went. Success closes the child's write end through O_CLOEXEC and
    // the parent reads end of file; failure sends the child's errno through it.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);

    // Taken before fork, so that the child can tell whether its parent is still the same process.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) ThrowErrno("fork");
    if (pid == 0) {
        // Dies with the harness, whatever kills it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The child has a
        // new parent by then and ends itself.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(devNull.Get(), 0);
        // dup2 clears close-on-exec on the copy, so streams 1 and 2 survive execve although their
        // sources may not.
        if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
        if (stderrFd >= 0) ::dup2(stderrFd, 2);
        // Clears close-on-exec in the child alone. The parent's descriptor keeps its flag and does
        // not leak into programs started later.
        if (inheritFd >= 0) ::fcntl(inheritFd, F_SETFD, 0);
        // The signal mask survives execve. A SIGTERM blocked in the harness would stay blocked in
        // the program, and Terminate would have to wait and kill.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), args.data(), envp.data());
        // Reached only when execve failed. errno is saved before write can change it, and _exit
        // skips the exit handlers and stdio buffers copied from the parent.
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(errorPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    // While the parent held a write end of its own, the read below would never see end of file
    // after a successful start.
    errorWrite.Close();
    // From here the object owns the child, so any throw below also ends and reaps it.
    TProcess process(pid);
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(errorRead.Get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    // A whole int means that execve failed; end of file gives 0 bytes and means that the program
    // is running.
    if (got == static_cast<ssize_t>(sizeof childError)) {
        process.WaitExit(5s);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(childError));
    }
    return process;
}

pid_t TProcess::Pid() const {
    return Pid_;
}

// Asks without blocking, and reaps the child when it has ended. The status is stored, and later
// calls return before waitpid, because the system may give the pid to another process after that.
bool TProcess::Running() {
    if (Pid_ < 0 || Status_) return false;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(Pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == Pid_) {
        Status_ = DecodeStatus(status);
        return false;
    }
    if (result < 0) {  // not our child any more (reaped elsewhere): treat as gone
        Status_ = -1;
        return false;
    }
    return true;
}

// Gives nullopt when the time is up or there is no process. After the exit the stored status comes
// back at once, however often it is asked for.
std::optional<int> TProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (Pid_ < 0) return std::nullopt;
    WaitUntil([&] { return !Running(); }, timeout);
    return Status_;
}

void TProcess::Terminate() {
    if (Pid_ < 0 || !Running()) return;
    ::kill(Pid_, SIGTERM);
    // The test is for a missing status and not for its value, so an exit with 0 counts as ended.
    if (!WaitExit(2s)) Kill();
}

void TProcess::Kill() {
    // Running() also reaps a child that has just ended, so that SIGKILL cannot go to a process
    // that got the same pid later.
    if (Pid_ < 0 || !Running()) return;
    ::kill(Pid_, SIGKILL);
    int status = 0;
    pid_t result;
    // Blocking is fine here, as SIGKILL cannot be caught or ignored.
    do {
        result = ::waitpid(Pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    Status_ = result == Pid_ ? DecodeStatus(status) : -1;
}

// ---------------------------------------------------------------------------------------------

TRunResult RunCommand(const std::vector<std::string>& argv, const TEnv& env, std::chrono::milliseconds timeout) {
    // One pipe for each stream keeps the two texts apart. The read ends are made non-blocking
    // below, because drain reads until nothing is left and would otherwise hang on a quiet
    // command.
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd errRead(errPipe[0]), errWrite(errPipe[1]);
    ::fcntl(outRead.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);

    TProcess process = TProcess::SpawnWithFds(argv, env, outWrite.Get(), errWrite.Get());
    // The child has its own copies now. With these still open, the read ends would not reach end
    // of file.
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
            // An empty pipe means that the stream is still open; any other error is treated like
            // its end.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    };
    const auto deadline = TClock::now() + timeout;
    // Reads until the command has exited. A daemon it leaves behind may hold the pipes open, so
    // the end is the command's exit, not the end of file.
    for (;;) {
        // poll ignores a negative descriptor. A finished stream left in the list would report a
        // hang-up every time and turn the loop into a busy one.
        pollfd fds[2] = {{outOpen ? outRead.Get() : -1, POLLIN, 0}, {errOpen ? errRead.Get() : -1, POLLIN, 0}};
        ::poll(fds, 2, 10);
        if (outOpen) outOpen = drain(outRead.Get(), result.Stdout);
        if (errOpen) errOpen = drain(errRead.Get(), result.Stderr);
        // The child may write between the drain above and its exit, which is why both pipes are
        // drained once more after the loop.
        if (!process.Running()) break;
        if (TClock::now() >= deadline) {
            process.Terminate();
            throw std::runtime_error("command did not finish within " + std::to_string(timeout.count()) +
                                     " ms: " + Join(argv));
        }
    }
    if (outOpen) drain(outRead.Get(), result.Stdout);
    if (errOpen) drain(errRead.Get(), result.Stderr);
    // The loop ended because Running() had stored the status, so this does not wait.
    result.Status = process.WaitExit(0ms).value_or(-1);
    return result;
}

// ---------------------------------------------------------------------------------------------

std::uint32_t TImage::At(int x, int y) const {
    // Width, Height and Rgb can be set separately, so the number of pixels is checked along with
    // the coordinates. Rows follow one another: in an image 4 wide, (1,2) is element 2 * 4 + 1 =
    // 9.
    if (x < 0 || y < 0 || x >= Width || y >= Height ||
        Rgb.size() < static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height))
        throw std::out_of_range("pixel (" + std::to_string(x) + "," + std::to_string(y) + ") outside a " +
                                std::to_string(Width) + "x" + std::to_string(Height) + " image");
    return Rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
}

// An empty image is not equal to any colour; all_of alone would answer true for it.
bool TImage::AllEqual(std::uint32_t rgb) const {
    return !Empty() && std::all_of(Rgb.begin(), Rgb.end(), [rgb](std::uint32_t p) { return p == rgb; });
}

// Six lower-case digits with leading zeros: 0x00ff00 gives "00ff00". Bits above the 24 of the
// colour are dropped.
std::string FormatRgb(std::uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "%06x", static_cast<unsigned>(rgb & 0xffffffu));
    return text;
}

// Writes a PPM and lets ImageMagick's convert make the PNG from it. Returns the path of the file
// that is really there, which is `path` or, when the conversion fails, `path` with ".ppm" added.
std::string SavePng(const TImage& image, const std::string& path) {
    if (image.Rgb.size() !=
        static_cast<std::size_t>(std::max(image.Width, 0)) * static_cast<std::size_t>(std::max(image.Height, 0)))
        throw std::invalid_argument("SavePng: the image's pixels do not match its size");
    const std::string ppm = path + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
        out << "P6\n" << image.Width << " " << image.Height << "\n255\n";
        for (std::uint32_t p : image.Rgb) {
            const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                                 static_cast<char>(p & 0xff)};
            out.write(rgb, 3);
        }
        // The file must be complete on disk before convert opens it, so it is closed and checked
        // here.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + ppm);
    }
    try {
        // A status other than 0 falls through to the PPM too, which is deleted only after a
        // successful conversion.
        if (RunCommand({"convert", ppm, path}, {}, 30s).Status == 0) {
            std::filesystem::remove(ppm);
            return path;
        }
    } catch (const std::exception&) {
        // No ImageMagick: the PPM is the report.
    }
    return ppm;
}

// ---------------------------------------------------------------------------------------------

TXSession::TXSession(bool withWindowManager) {
    // A constructor that throws gets no destructor call, so the handler at the end closes the
    // connection and removes the folder through Shutdown.
    try {
        Dir_ = MakeTempDir("boxes-e2e-");
        // These are the folders that IsolatedEnv points programs to.
        for (const char* sub : {"home", "config", "config/openbox", "cache", "data", "runtime"})
            std::filesystem::create_directories(Dir_ + "/" + sub);
        // XDG_RUNTIME_DIR must be accessible to its owner alone.
        std::filesystem::permissions(Dir_ + "/runtime", std::filesystem::perms::owner_all);

        // Xvfb picks a free display itself and writes its number to the pipe once it accepts
        // connections: no guessing, no race with parallel sessions.
        int displayPipe[2];
        if (::pipe2(displayPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
        TFd displayRead(displayPipe[0]), displayWrite(displayPipe[1]);
        const std::string serverLog = Dir_ + "/xvfb.log";
        TFd log(::open(serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (log.Get() < 0) ThrowErrno("cannot open " + serverLog);
        // The write end is named by its number, which works because inheritFd keeps it open under
        // that number. -noreset stops the server from resetting when its last client leaves, and
        // -s 0 turns the screen saver off.
        Server_ = TProcess::SpawnWithFds({"Xvfb", "-displayfd", std::to_string(displayWrite.Get()), "-screen", "0",
                                          std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24",
                                          "-noreset", "-nolisten", "tcp", "-s", "0"},
                                         {}, log.Get(), log.Get(), displayWrite.Get());
        // Without this copy, an Xvfb that dies early shows as end of file below and not as a
        // timeout.
        displayWrite.Close();
        log.Close();

        std::string number;
        const auto deadline = TClock::now() + 20s;
        for (;;) {
            // The number may come in pieces, so only the newline makes it complete: "1" could be
            // the start of "12".
            if (number.find('\n') != std::string::npos) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left <= 0ms)
                throw std::runtime_error("Xvfb did not report its display in time; log:\n" + ReadFileTail(serverLog));
            pollfd fd{displayRead.Get(), POLLIN, 0};
            int ready = ::poll(&fd, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, 100ms).count()));
            if (ready < 0 && errno != EINTR) ThrowErrno("poll");
            if (ready <= 0) continue;
            char buffer[32];
            ssize_t got = ::read(displayRead.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                throw std::runtime_error("Xvfb ended before reporting its display; log:\n" + ReadFileTail(serverLog));
            number.append(buffer, static_cast<std::size_t>(got));
        }
        // The text before the newline is the number: "99\n" gives display ":99".
        number.erase(number.find('\n'));
        if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw std::runtime_error("Xvfb reported a strange display \"" + number + "\"");
        DisplayName_ = ":" + number;

        XSetErrorHandler(NonFatalXError);
        // The connection is kept in Display_ by the condition itself, so the attempt that succeeds
        // is the one the session uses.
        if (!WaitUntil([&] { return (Display_ = XOpenDisplay(DisplayName_.c_str())) != nullptr; }, 10s))
            throw std::runtime_error("cannot connect to Xvfb on " + DisplayName_);
        int eventBase, errorBase, major, minor;
        // MoveTo, Press, Release and FakeKey inject their events through XTEST, so a server
        // without it is refused here.
        if (!XTestQueryExtension(Display_, &eventBase, &errorBase, &major, &minor))
            throw std::runtime_error("the X server on " + DisplayName_ + " has no XTEST extension");

        // False creates an atom that does not exist yet. These are interned before openbox starts
        // and are valid all the same.
        auto intern = [&](const char* name) { return XInternAtom(Display_, name, False); };
        Atoms_.WmState = intern("WM_STATE");
        Atoms_.WmName = XA_WM_NAME;
        Atoms_.NetWmName = intern("_NET_WM_NAME");
        Atoms_.Utf8String = intern("UTF8_STRING");
        Atoms_.NetWmPid = intern("_NET_WM_PID");
        Atoms_.NetWmState = intern("_NET_WM_STATE");
        Atoms_.NetWmStateMaxVert = intern("_NET_WM_STATE_MAXIMIZED_VERT");
        Atoms_.NetWmStateMaxHorz = intern("_NET_WM_STATE_MAXIMIZED_HORZ");
        Atoms_.NetWmStateHidden = intern("_NET_WM_STATE_HIDDEN");
        Atoms_.WmChangeState = intern("WM_CHANGE_STATE");
        Atoms_.NetActiveWindow = intern("_NET_ACTIVE_WINDOW");
        Atoms_.NetSupportingWmCheck = intern("_NET_SUPPORTING_WM_CHECK");
        Atoms_.WmProtocols = intern("WM_PROTOCOLS");
        Atoms_.WmDeleteWindow = intern("WM_DELETE_WINDOW");

        if (withWindowManager) {
            const std::string rc = Dir_ + "/config/openbox/rc.xml";
            WriteFile(rc, OpenboxRc);
            const std::string wmLog = Dir_ + "/openbox.log";
            WindowManager_ =
                TProcess::Spawn({"openbox", "--sm-disable", "--config-file", rc}, IsolatedEnv(), wmLog, wmLog);
            // Ready once it has claimed the screen: the root names a check window that names itself.
            const Window root = DefaultRootWindow(Display_);
            auto ready = [&] {
                // True here ends the wait at once when openbox has died; the check after the wait
                // tells that case from success.
                if (!WindowManager_->Running()) return true;
                auto check = Cardinals(root, Atoms_.NetSupportingWmCheck);
                if (check.empty() || check[0] == 0) return false;
                // The check window must name itself as well. A property left on the root by a
                // window manager that is gone would name a window that no longer answers.
                auto self = Cardinals(static_cast<Window>(check[0]), Atoms_.NetSupportingWmCheck);
                return !self.empty() && self[0] == check[0];
            };
            if (!WaitUntil(ready, 20s))
                throw std::runtime_error("openbox did not take over " + DisplayName_ + " in time; log:\n" +
                                         ReadFileTail(wmLog));
            if (!WindowManager_->Running())
                throw std::runtime_error("openbox ended at start; log:\n" + ReadFileTail(wmLog));
            // openbox names its check window before it redirects map requests, and a window
            // mapped in between stays unmanaged for good. Ready means it has managed a window of
            // ours; until then the window is mapped afresh now and then.
            Window probe = XCreateSimpleWindow(Display_, root, 0, 0, 1, 1, 0, 0, 0);
            XStoreName(Display_, probe, "e2e-harness-wm-check");
            // An hour in the past, so that the first round maps the window without delay.
            auto lastMap = TClock::now() - 1h;
            const bool managed = WaitUntil(
                [&] {
                    if (!WindowManager_->Running() || HasProperty(probe, Atoms_.WmState)) return true;
                    if (TClock::now() - lastMap >= 100ms) {
                        // Mapping a window that is already mapped does nothing, so it is unmapped
                        // first to cause a new map request.
                        XUnmapWindow(Display_, probe);
                        XMapWindow(Display_, probe);
                        XSync(Display_, False);
                        lastMap = TClock::now();
                    }
                    return false;
                },
                20s);
            // Removed before the session is handed out, so that the probe does not turn up in
            // ClientWindows.
            XDestroyWindow(Display_, probe);
            XSync(Display_, False);
            if (!managed || !WindowManager_->Running())
                throw std::runtime_error("openbox on " + DisplayName_ + " did not manage a window in time; log:\n" +
                                         ReadFileTail(wmLog));
        }
    } catch (...) {
        // The messages above have read their logs by now; Shutdown deletes the folder that holds
        // them.
        Shutdown();
        throw;
    }
}

TXSession::~TXSession() {
    Shutdown();
}

// The connection closes while the server still runs, since Xlib ends the program when it finds its
// server gone. The folder goes last, after the processes that log into it. Each step leaves its
// member empty, so a second call does nothing.
void TXSession::Shutdown() {
    if (Display_) {
        XCloseDisplay(Display_);
        Display_ = nullptr;
    }
    WindowManager_.reset();
    Server_.reset();
    if (!Dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Dir_, ignored);
        Dir_.clear();
    }
}

const std::string& TXSession::DisplayName() const {
    return DisplayName_;
}
Display* TXSession::X() const {
    return Display_;
}
// Sets the display alone, so a program started with this still sees the user's own home and
// settings.
TEnv TXSession::Env() const {
    return {{"DISPLAY", DisplayName_}};
}

// Besides the display, moves the home and XDG folders into the session's folder, so that settings
// and caches of the user stay out of the test.
TEnv TXSession::IsolatedEnv() const {
    return {
        {"DISPLAY", DisplayName_},           {"HOME", Dir_ + "/home"},          {"XDG_CONFIG_HOME", Dir_ + "/config"},
        {"XDG_CACHE_HOME", Dir_ + "/cache"}, {"XDG_DATA_HOME", Dir_ + "/data"}, {"XDG_RUNTIME_DIR", Dir_ + "/runtime"}};
}

const std::string& TXSession::TempDir() const {
    return Dir_;
}
// After KillServer this still gives the old pid, because the process object stays; -1 means that
// there is no such object.
pid_t TXSession::ServerPid() const {
    return Server_ ? Server_->Pid() : -1;
}
// Tells whether the session has started a window manager, not whether it is still running.
bool TXSession::HasWindowManager() const {
    return WindowManager_.has_value();
}

// Ends the server as a crash would. Our connection is closed first, because Xlib would end the
// test program on a broken one; from then on Checked throws.
void TXSession::KillServer() {
    if (Display_) {
        XCloseDisplay(Display_);
        Display_ = nullptr;
    }
    if (!Server_) return;
    const pid_t pid = Server_->Pid();
    Server_->Kill();
    // A killed server leaves its lock and socket behind; they are ours to remove (the lock names
    // our pid), so the display number is free again at once.
    const std::string number = DisplayName_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::ifstream in(lock);
    long lockPid = 0;
    // A lock with another pid belongs to a server that has taken the number since, so its files
    // are left alone.
    if (in >> lockPid && lockPid == pid) {
        in.close();
        std::error_code ignored;
        std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
        std::filesystem::remove(lock, ignored);
    }
}

void TXSession::MergeResources(const std::string& lines) {
    // Shared by all sessions of the process, so each merge writes a file of its own.
    static int serial = 0;
    const std::string file = Dir_ + "/resources-" + std::to_string(++serial) + ".txt";
    WriteFile(file, lines);
    TRunResult result = RunCommand({"xrdb", "-nocpp", "-merge", file}, Env(), 20s);
    if (result.Status != 0)
        throw std::runtime_error("xrdb -merge failed (" + std::to_string(result.Status) + "): " + result.Stderr);
}

// Display_ is null after KillServer, and a null display would crash inside Xlib. The methods below
// go through here to get an exception instead.
Display* TXSession::Checked() const {
    if (!Display_) throw std::runtime_error("the X server of this session is gone");
    return Display_;
}

// Reads a property made of 32-bit items, such as atoms, window ids or numbers. A missing property,
// one of another format and a window that is gone all give an empty list.
std::vector<unsigned long> TXSession::Cardinals(Window w, Atom property) {
    Display* d = Checked();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // The length counts 32-bit units, so at most 4096 values come back.
    if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type != 0 && format == 32) {
            const long* longs = reinterpret_cast<const long*>(data);  // format 32 comes as longs
            for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<unsigned long>(longs[i]));
        }
        XFree(data);
    }
    return values;
}

// Returns the raw bytes without converting their encoding. nullopt means no such text property,
// which differs from a property that is present but empty.
std::optional<std::string> TXSession::StringProperty(Window w, Atom property) {
    Display* d = Checked();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> value;
    if (XGetWindowProperty(d, w, property, 0, 65536, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type != 0 && format == 8) value = std::string(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return value;
}

// Asks for zero bytes of content: the reply still carries the type, and a type of 0 means that the
// property does not exist.
bool TXSession::HasProperty(Window w, Atom property) {
    Display* d = Checked();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                       &data) == Success;
    if (data) XFree(data);
    return ok && type != 0;
}

// The client a window manager's frame holds: the nearest descendant with WM_STATE.
std::optional<Window> TXSession::ClientBelow(Window frame, int depth) {
    Display* d = Checked();
    // The queue makes the search go level by level, so a client near the frame is found before one
    // nested deeper.
    std::deque<std::pair<Window, int>> queue{{frame, 0}};
    while (!queue.empty()) {
        auto [w, level] = queue.front();
        queue.pop_front();
        Window rootReturn, parentReturn, *children = nullptr;
        unsigned count = 0;
        // A window that vanished during the search is skipped and the others are still looked at.
        if (!XQueryTree(d, w, &rootReturn, &parentReturn, &children, &count)) continue;
        std::vector<Window> list(children, children + count);
        if (children) XFree(children);
        // Top first: openbox stacks the client above the decorations of its frame.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (HasProperty(*it, Atoms_.WmState)) return *it;
        // With depth 3, windows at levels 0, 1 and 2 have their children examined, so the search
        // reaches three levels below the frame.
        if (level + 1 < depth)
            for (Window child : list) queue.emplace_back(child, level + 1);
    }
    return std::nullopt;
}

// Lists one window for each child of the root, topmost first: the client inside a frame where
// there is one, otherwise the child itself. FindWindows keeps this order, so FindWindow prefers
// the upper of two windows with the same name.
std::vector<Window> TXSession::ClientWindows() {
    Display* d = Checked();
    Window rootReturn, parentReturn, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> clients;
    if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parentReturn, &children, &count)) return clients;
    std::vector<Window> tops(children, children + count);
    if (children) XFree(children);
    // XQueryTree lists bottom first.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        // A client that sits directly on the root carries WM_STATE itself and needs no search
        // below it.
        if (HasProperty(*it, Atoms_.WmState)) {
            clients.push_back(*it);
        } else if (auto client = ClientBelow(*it, 3)) {
            clients.push_back(*client);
        } else {
            clients.push_back(*it);  // unmanaged: no window manager, withdrawn or override-redirect
        }
    }
    return clients;
}

// _NET_WM_NAME goes first because it is UTF-8 by definition; the older WM_NAME is used when it is
// missing.
std::string TXSession::WindowName(Window w) {
    if (auto name = StringProperty(w, Atoms_.NetWmName)) return *name;
    return StringProperty(w, Atoms_.WmName).value_or("");
}

// The value is what the window's program has set about itself; a window without the property gives
// nullopt.
std::optional<pid_t> TXSession::WindowPid(Window w) {
    auto values = Cardinals(w, Atoms_.NetWmPid);
    if (values.empty()) return std::nullopt;
    return static_cast<pid_t>(values[0]);
}

std::vector<Window> TXSession::FindWindows(const std::string& name, pid_t pid) {
    std::vector<Window> found;
    for (Window w : ClientWindows()) {
        // Either name may match. A window that has neither property does not match, not even an
        // empty `name`.
        if (StringProperty(w, Atoms_.NetWmName) != name && StringProperty(w, Atoms_.WmName) != name) continue;
        // 0 accepts any process. With a pid given, a window that does not state its own is left
        // out.
        if (pid != 0 && WindowPid(w) != pid) continue;
        found.push_back(w);
    }
    return found;
}

// Looks again until a match turns up or the time ends, and then gives nullopt. With `viewable`
// set, matches that are not on screen are passed over and a lower one can be chosen.
std::optional<Window> TXSession::FindWindow(const std::string& name, std::chrono::milliseconds timeout, pid_t pid,
                                            bool viewable) {
    std::optional<Window> result;
    WaitUntil(
        [&] {
            for (Window w : FindWindows(name, pid)) {
                if (!viewable) {
                    result = w;
                    return true;
                }
                auto g = Geometry(w);
                if (g && g->Viewable) {
                    result = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return result;
}

// Gives the position on the root together with the size. Under a window manager the attributes'
// own x and y are relative to the frame, so the window's origin is translated instead.
std::optional<TGeometry> TXSession::Geometry(Window w) {
    Display* d = Checked();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
    // IsViewable also requires that all parents are mapped, so a client in an unmapped frame does
    // not count as viewable.
    return TGeometry{x, y, attributes.width, attributes.height, attributes.map_state == IsViewable};
}

// Finds windows such as dialogs that name `owner` in WM_TRANSIENT_FOR, leaving out those not on
// screen.
std::vector<Window> TXSession::TransientsFor(Window owner) {
    Display* d = Checked();
    std::vector<Window> found;
    for (Window w : ClientWindows()) {
        Window target = 0;
        if (!XGetTransientForHint(d, w, &target) || target != owner) continue;
        auto g = Geometry(w);
        if (g && g->Viewable) found.push_back(w);
    }
    return found;
}

bool TXSession::IsMaximized(Window w) {
    auto state = Cardinals(w, Atoms_.NetWmState);
    auto has = [&](Atom a) { return std::find(state.begin(), state.end(), a) != state.end(); };
    // Both directions are needed: a window stretched only in height is not maximized.
    return has(Atoms_.NetWmStateMaxVert) && has(Atoms_.NetWmStateMaxHorz);
}

bool TXSession::IsMinimized(Window w) {
    auto wmState = Cardinals(w, Atoms_.WmState);
    // The first item of WM_STATE is the state. The hidden flag in _NET_WM_STATE is accepted as
    // well, so either sign is enough.
    if (!wmState.empty() && wmState[0] == IconicState) return true;
    auto state = Cardinals(w, Atoms_.NetWmState);
    return std::find(state.begin(), state.end(), Atoms_.NetWmStateHidden) != state.end();
}

// Sends a window manager request in the usual form: a client message about `w`, delivered to the
// root with the substructure masks that a window manager selects. XSync makes sure that the server
// has handled it, but the window manager acts later, so callers must wait for the effect. The
// fifth data item stays 0.
void TXSession::SendRootMessage(Window w, Atom type, long d0, long d1, long d2, long d3) {
    Display* d = Checked();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = d3;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
}

// Source indication 2 ("pager") in the messages below: a request on the user's behalf, which
// the window manager's focus-stealing prevention does not second-guess.
void TXSession::RequestMinimize(Window w) {
    SendRootMessage(w, Atoms_.WmChangeState, IconicState);
}

void TXSession::RequestRestore(Window w) {
    if (HasWindowManager()) {
        // Activating a minimised window also brings it back. Without a window manager nobody would
        // act on the message, so the window is mapped directly.
        SendRootMessage(w, Atoms_.NetActiveWindow, 2, CurrentTime);
    } else {
        XMapRaised(Checked(), w);
        XSync(Checked(), False);
    }
}

void TXSession::RequestMaximize(Window w) {
    // The 1 adds the states and the 0 in RequestUnmaximize removes them. Both directions go in one
    // message, so the window manager can change them together.
    SendRootMessage(w, Atoms_.NetWmState, 1, static_cast<long>(Atoms_.NetWmStateMaxVert),
                    static_cast<long>(Atoms_.NetWmStateMaxHorz), 2);
}

void TXSession::RequestUnmaximize(Window w) {
    SendRootMessage(w, Atoms_.NetWmState, 0, static_cast<long>(Atoms_.NetWmStateMaxVert),
                    static_cast<long>(Atoms_.NetWmStateMaxHorz), 2);
}

void TXSession::RequestResize(Window w, int width, int height) {
    // X does not accept a size of zero, and a negative one would become huge in the unsigned casts
    // below.
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("RequestResize: " + std::to_string(width) + "x" + std::to_string(height));
    Display* d = Checked();
    // With a window manager running this becomes a request to it, so the final size can differ.
    XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

// Asks the program to close the window, as the close button of a title bar does. The message goes
// straight to the window, so no window manager is needed; the program decides what follows, and
// the window may still be there on return.
void TXSession::RequestClose(Window w) {
    Display* d = Checked();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = Atoms_.WmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(Atoms_.WmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &event);
    XSync(d, False);
}

// With a window manager this is the same request as in Activate, so the window can also take the
// focus. Without one, only the stacking changes.
void TXSession::Raise(Window w) {
    if (HasWindowManager()) {
        SendRootMessage(w, Atoms_.NetActiveWindow, 2, CurrentTime);
    } else {
        XRaiseWindow(Checked(), w);
        XSync(Checked(), False);
    }
}

void TXSession::Activate(Window w) {
    if (HasWindowManager()) {
        SendRootMessage(w, Atoms_.NetActiveWindow, 2, CurrentTime);
    } else {
        Display* d = Checked();
        XRaiseWindow(d, w);
        // X refuses the focus to a window that is not viewable; the error handler then counts the
        // error and the focus stays where it was.
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }
}

// Takes the window's area from the root, so the picture includes whatever covers it. A window that
// is not on screen gives an empty image and no exception.
TImage TXSession::Capture(Window w) {
    auto g = Geometry(w);
    if (!g || !g->Viewable) return {};
    return CaptureRect(g->X, g->Y, g->Width, g->Height);
}

TImage TXSession::CaptureRect(int x, int y, int width, int height) {
    Display* d = Checked();
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    // Only the part on the screen is read, as XGetImage would fail for the rest. On a screen 1000
    // wide, x = 980 with width = 50 gives right = 1000 and an image 20 wide.
    const long left = std::max(x, 0), top = std::max(y, 0);
    const long right = std::min<long>(static_cast<long>(x) + std::max(width, 0), screenWidth);
    const long bottom = std::min<long>(static_cast<long>(y) + std::max(height, 0), screenHeight);
    // Covers rectangles wholly off the screen and sizes of zero or less, which were raised to 0
    // above.
    if (right <= left || bottom <= top) return {};
    TImage image;
    image.Width = static_cast<int>(right - left);
    image.Height = static_cast<int>(bottom - top);
    XImage* xi = XGetImage(d, DefaultRootWindow(d), static_cast<int>(left), static_cast<int>(top),
                           static_cast<unsigned>(image.Width), static_cast<unsigned>(image.Height), AllPlanes, ZPixmap);
    if (!xi) throw std::runtime_error("XGetImage of the root window failed");
    image.Rgb.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
    const bool littleEndianHost = [] {
        const std::uint16_t probe = 1;
        return *reinterpret_cast<const unsigned char*>(&probe) == 1;
    }();
    // With this layout a pixel can be copied as it is. Any other depth, mask or byte order takes
    // the slower path through XGetPixel.
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                        xi->blue_mask == 0xff && (xi->byte_order == LSBFirst) == littleEndianHost;
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(xi->red_mask), gs = shiftOf(xi->green_mask), bs = shiftOf(xi->blue_mask);
    // Brings a channel to 0..255 whatever its depth: with mask 0x7e0 and shift 5, max is 63 and a
    // channel value of 32 becomes 32 * 255 / 63 = 129.
    auto scale = [](unsigned long value, unsigned long mask, int shift) -> std::uint32_t {
        const unsigned long max = mask >> shift;
        return max ? static_cast<std::uint32_t>(((value & mask) >> shift) * 255 / max) : 0;
    };
    for (int row = 0; row < image.Height; ++row) {
        std::uint32_t* out = image.Rgb.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.Width);
        if (direct) {
            const char* line = xi->data + static_cast<std::ptrdiff_t>(row) * xi->bytes_per_line;
            for (int col = 0; col < image.Width; ++col) {
                std::uint32_t p;
                std::memcpy(&p, line + static_cast<std::ptrdiff_t>(col) * 4, 4);
                // The fourth byte carries no colour and may hold anything, so it is cleared for
                // comparisons.
                out[col] = p & 0xffffffu;
            }
        } else {
            for (int col = 0; col < image.Width; ++col) {
                const unsigned long p = XGetPixel(xi, col, row);
                out[col] =
                    scale(p, xi->red_mask, rs) << 16 | scale(p, xi->green_mask, gs) << 8 | scale(p, xi->blue_mask, bs);
            }
        }
    }
    XDestroyImage(xi);
    return image;
}

// Captures the window anew in each round until `pred` accepts the picture; an empty capture counts
// as a failure without asking it. `last` gets the final capture in either case, which after a
// timeout is the picture that was refused and can be empty.
bool TXSession::WaitForImage(Window w, const std::function<bool(const TImage&)>& pred,
                             std::chrono::milliseconds timeout, TImage* last) {
    TImage image;
    const bool held = WaitUntil(
        [&] {
            image = Capture(w);
            return !image.Empty() && pred(image);
        },
        timeout);
    if (last) *last = std::move(image);
    return held;
}

void TXSession::MoveTo(int rootX, int rootY) {
    Display* d = Checked();
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    XSync(d, False);
}

// The button stays down until Release, so that MoveTo calls in between make a drag.
void TXSession::Press(int button) {
    Display* d = Checked();
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
    XSync(d, False);
}

void TXSession::Release(int button) {
    Display* d = Checked();
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    XSync(d, False);
}

void TXSession::Click(int rootX, int rootY, int button) {
    // The move comes first, because the server delivers a press to the window under the pointer.
    MoveTo(rootX, rootY);
    Press(button);
    Release(button);
}

// x and y count from the window's top left corner. The click goes to that place on the screen, so
// a window lying above it there receives it.
void TXSession::ClickInWindow(Window w, int x, int y, int button) {
    auto g = Geometry(w);
    if (!g) throw std::runtime_error("ClickInWindow: the window is gone");
    Click(g->X + x, g->Y + y, button);
}

// Turns a key name into a key of the current keyboard map and presses or releases it, with Shift
// when the symbol needs it. An unknown name, or a symbol that no key carries, throws before any
// event is sent.
void TXSession::FakeKey(const std::string& keysymName, bool down) {
    Display* d = Checked();
    const KeySym keysym = XStringToKeysym(keysymName.c_str());
    if (keysym == NoSymbol) throw std::runtime_error("unknown key name \"" + keysymName + "\"");
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) throw std::runtime_error("no key for \"" + keysymName + "\" on this keyboard");
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &perCode);
    // The first symbol of a key is the plain one and the second the one with Shift. For "A" the
    // key lists "a" and then "A", so Shift is needed; for "a" the first symbol matches and it is
    // not.
    const bool shifted = syms && perCode > 1 && syms[0] != keysym && syms[1] == keysym;
    if (syms) XFree(syms);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // Shift goes down before the key and comes up after it, so the symbol is shifted for as long
    // as the key is held. KeyDown of "A" therefore leaves Shift pressed until KeyUp of "A".
    if (shifted && down) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    if (shifted && !down) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
}

void TXSession::KeyDown(const std::string& keysymName) {
    FakeKey(keysymName, true);
}
void TXSession::KeyUp(const std::string& keysymName) {
    FakeKey(keysymName, false);
}

void TXSession::KeyPress(const std::string& keysymName) {
    FakeKey(keysymName, true);
    FakeKey(keysymName, false);
}

// ---------------------------------------------------------------------------------------------

std::vector<TSceneWrite> LoadSceneDump(const std::string& sceneDumpPath) {
    // Runs the program and reads one pixel from each line of its output: "10 20 ff8000" gives X
    // 10, Y 20 and Rgb 0xff8000. Any line that deviates, even an empty one, throws with its
    // number.
    TRunResult run = RunCommand({sceneDumpPath}, {}, 120s);
    if (run.Status != 0)
        throw std::runtime_error(sceneDumpPath + " failed (" + std::to_string(run.Status) + "): " + run.Stderr);
    std::vector<TSceneWrite> writes;
    std::size_t lineNumber = 0, start = 0;
    const std::string& text = run.Stdout;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto bad = [&] {
            return std::runtime_error(sceneDumpPath + ": line " + std::to_string(lineNumber) +
                                      " is not \"x y rrggbb\": \"" + std::string(line) + "\"");
        };
        TSceneWrite write{};
        const char* p = line.data();
        const char* last = line.data() + line.size();
        auto r = std::from_chars(p, last, write.X);
        // The end is tested before the character is read, because the view has no terminator of
        // its own.
        if (r.ec != std::errc() || r.ptr == last || *r.ptr != ' ') throw bad();
        r = std::from_chars(r.ptr + 1, last, write.Y);
        if (r.ec != std::errc() || r.ptr == last || *r.ptr != ' ') throw bad();
        const char* hex = r.ptr + 1;
        // Exactly six characters must remain, which rules out short colours, a prefix and trailing
        // text.
        if (last - hex != 6) throw bad();
        r = std::from_chars(hex, last, write.Rgb, 16);
        if (r.ec != std::errc() || r.ptr != last || *hex == '+' || *hex == '-') throw bad();
        writes.push_back(write);
    }
    if (writes.empty()) throw std::runtime_error(sceneDumpPath + " wrote no pixels");
    return writes;
}

// Paints the writes in order over the background, so the last write to a pixel wins. Writes
// outside the picture are dropped, as they would not be seen in a window of that size.
TImage ExpectedPicture(const std::vector<TSceneWrite>& writes, int width, int height, std::uint32_t background) {
    if (width < 0 || height < 0)
        throw std::invalid_argument("ExpectedPicture: size " + std::to_string(width) + "x" + std::to_string(height));
    TImage image;
    image.Width = width;
    image.Height = height;
    image.Rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), background & 0xffffffu);
    for (const auto& w : writes)
        if (w.X >= 0 && w.Y >= 0 && w.X < width && w.Y < height)
            image.Rgb[static_cast<std::size_t>(w.Y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(w.X)] =
                w.Rgb & 0xffffffu;
    return image;
}

// Returns "" for equal pictures, which is what callers test for, and otherwise a text for the
// failure message. Different sizes are reported alone, since the pixels then have no counterparts.
std::string CompareImages(const TImage& actual, const TImage& expected, int maxReports) {
    if (actual.Width != expected.Width || actual.Height != expected.Height)
        return "size " + std::to_string(actual.Width) + "x" + std::to_string(actual.Height) + ", expected " +
               std::to_string(expected.Width) + "x" + std::to_string(expected.Height);
    std::ostringstream report;
    std::size_t differing = 0;
    for (int y = 0; y < actual.Height; ++y)
        for (int x = 0; x < actual.Width; ++x) {
            const std::uint32_t a = actual.At(x, y), e = expected.At(x, y);
            if (a == e) continue;
            // Details stop after maxReports, but the count goes on. A negative maxReports counts
            // as 0.
            if (differing < static_cast<std::size_t>(std::max(maxReports, 0)))
                report << (differing ? "; " : "") << "(" << x << "," << y << ") is " << FormatRgb(a) << ", expected "
                       << FormatRgb(e);
            ++differing;
        }
    if (differing == 0) return "";
    std::ostringstream text;
    text << differing << " of " << actual.Width * actual.Height << " pixels differ";
    if (maxReports > 0) text << ": " << report.str();
    // The dots show that differences were left out. With 3 of 4 pixels wrong and maxReports 1 the
    // text is "3 of 4 pixels differ: ", one pixel's details and "; ...".
    if (differing > static_cast<std::size_t>(std::max(maxReports, 0))) text << "; ...";
    return text.str();
}

}  // namespace e2e
