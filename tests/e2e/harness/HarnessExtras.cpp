/*
 * Drives a private Xvfb and the programs shown on it: it starts the server, finds windows by title
 * and pid, clicks in them, reads their pixels as colours, pings them, and holds a process at the
 * moment it is about to write to a socket. The X server object owns the server process, its
 * temporary folder and one connection, and its constructor must finish before the window calls can
 * use that connection. The pinger opens a connection of its own, so its replies do not mix with
 * other events. The write stop is a small ptrace state machine whose attached and in-stop flags
 * decide which ptrace request is legal next.
 */
#include "HarnessExtras.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Xlib's default handler ends the process on a protocol error. Windows under test may vanish
// between two requests, so errors are swallowed here and callers go by the return value of each
// call.
int NonFatalXError(Display*, XErrorEvent*) {
    return 0;
}

// Gives nullopt when the request fails or the property is absent. The length limit counts 32-bit
// units, so up to 262144 bytes are read.
std::optional<std::string> TextProperty(Display* display, Window w, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr)
        return std::nullopt;
    std::string value(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return value;
}

// All four calls take the descriptor as their first argument, so one lookup serves them. The link
// in /proc reads like "socket:[1234]" for a socket; readlink adds no terminator, hence the view
// built from the returned length.
bool IsSocketWrite(pid_t pid, std::uint64_t number, std::uint64_t fd) {
    if (number != SYS_write && number != SYS_writev && number != SYS_sendmsg && number != SYS_sendto) return false;
    char target[256] = "";
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length)).starts_with("socket:");
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137. Any other
// status gives -1.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TPinger::TPinger(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + displayName);
    // A client answers a ping by sending the message on to the root window with the substructure
    // masks, so this selection is what brings replies to this connection. The sync puts it in
    // force before the first ping is sent.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

TPinger::~TPinger() {
    XCloseDisplay(display_);
}

// Sends the _NET_WM_PING request a window manager would send and waits for the same message to
// come back. A false result means no matching answer came in time.
bool TPinger::Ping(Window w, std::chrono::milliseconds timeout) {
    // A fresh stamp for each ping keeps a late answer to an earlier, timed-out ping from counting
    // for this one.
    const long stamp = ++stamp_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "_NET_WM_PING", False));
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(w);
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_, w, False, NoEventMask, &event);
    XSync(display_, False);
    return WaitUntil(
        [&] {
            // Drains everything queued, since unrelated root events arrive here too; those that do
            // not match both stamp and window are dropped.
            while (XPending(display_) > 0) {
                XEvent reply;
                XNextEvent(display_, &reply);
                if (reply.type == ClientMessage && reply.xclient.data.l[1] == stamp &&
                    static_cast<Window>(reply.xclient.data.l[2]) == w)
                    return true;
            }
            return false;
        },
        timeout);
}

// ---------------------------------------------------------------------------------------------

TXServer::TXServer(const std::vector<std::string>& extraArgs, const std::string& screen) {
    dir_ = MakeTempDir("boxes-e2e-xserver-");
    try {
        int displayPipe[2];
        if (::pipe2(displayPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
        const std::string logPath = dir_ + "/xvfb.log";
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) ThrowErrno("cannot open " + logPath);
        // The display number is left to Xvfb, which picks a free one and reports it on the given
        // descriptor, so parallel runs do not collide. -noreset keeps the server's state when its
        // last client leaves, and -s 0 turns the screen saver off.
        std::vector<std::string> argv = {"Xvfb",     "-displayfd", std::to_string(displayPipe[1]),
                                         "-screen",  "0",          screen,
                                         "-noreset", "-nolisten",  "tcp",
                                         "-s",       "0"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        try {
            server_ = TProcess::SpawnWithFds(argv, {}, log, log, displayPipe[1]);
        } catch (...) {
            ::close(log);
            ::close(displayPipe[0]);
            ::close(displayPipe[1]);
            throw;
        }
        ::close(log);
        ::close(displayPipe[1]);

        // Xvfb writes its display number once it accepts connections.
        std::string number;
        const auto deadline = TClock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos && TClock::now() < deadline) {
            pollfd fd{displayPipe[0], POLLIN, 0};
            // A timeout or an interrupted poll goes round again; the short wait lets the 20-second
            // deadline be checked about ten times a second.
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t got = ::read(displayPipe[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // End of file means no writer is left, as when Xvfb quits early; that is why the
            // parent closed its own write end first. The missing newline then raises the error
            // below.
            if (got <= 0) break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(displayPipe[0]);
        if (number.find('\n') == std::string::npos)
            throw std::runtime_error("Xvfb " + screen + " did not report its display; log:\n" + ReadFile(logPath));
        // The number may arrive in pieces and is complete only at its newline: "99\n" becomes
        // ":99".
        number.erase(number.find('\n'));
        displayName_ = ":" + number;

        // The handler is process-wide, so it covers every Xlib connection in this process, not
        // just this one.
        XSetErrorHandler(NonFatalXError);
        display_ = XOpenDisplay(displayName_.c_str());
        if (display_ == nullptr) throw std::runtime_error("cannot connect to Xvfb on " + displayName_);
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the server and
        // folder are undone here. The log has already been copied into the exception text by then.
        server_.reset();
        std::filesystem::remove_all(dir_);
        throw;
    }
}

TXServer::~TXServer() {
    // The connection goes before the server: Xlib treats a lost connection as fatal and would exit
    // the test process.
    if (display_ != nullptr) XCloseDisplay(display_);
    server_.reset();  // SIGTERM, then SIGKILL, by pid
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Polls until a viewable window has both the exact title and the pid, or the timeout passes. Only
// direct children of the root are examined, so a window inside a window manager's frame is not
// found by its own properties.
std::optional<Window> TXServer::FindWindow(const std::string& name, pid_t pid, std::chrono::milliseconds timeout) {
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    std::optional<Window> found;
    WaitUntil(
        [&] {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
            // XQueryTree lists children from bottom to top, so counting down (2, 1, 0 for three
            // children) meets the topmost match first. The test on found ends the loop without
            // skipping the XFree below.
            for (unsigned int i = count; i-- > 0 && !found;) {  // topmost first
                XWindowAttributes attributes{};
                if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
                    continue;
                if (TextProperty(display_, children[i], XA_WM_NAME) != name) continue;
                if (CardinalProperty(display_, children[i], pidAtom) !=
                    std::vector<unsigned long>{static_cast<unsigned long>(pid)})
                    continue;
                found = children[i];
            }
            if (children != nullptr) XFree(children);
            return found.has_value();
        },
        timeout);
    return found;
}

void TXServer::ClickInWindow(Window w, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTest moves the real pointer in root coordinates, so the window's own x and y are translated
    // first. The click lands on whatever is on top at that point, which need not be this window.
    if (!XTranslateCoordinates(display_, w, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child))
        throw std::runtime_error("the window is gone");
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

// Returns an empty image when the window is not viewable or its pixels cannot be read, and throws
// when no colormap is installed. Colours come from the installed colormap rather than the window's
// own attribute, because the installed one decides what a user sees.
TImage TXServer::CaptureThroughColormap(Window w) {
    TImage image;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable) return image;
    int installedCount = 0;
    Colormap* installed = XListInstalledColormaps(display_, w, &installedCount);
    if (installed == nullptr || installedCount == 0) {
        if (installed != nullptr) XFree(installed);
        throw std::runtime_error("no colormap is installed");
    }
    const Colormap colormap = installed[0];
    XFree(installed);
    XImage* pixels = XGetImage(display_, w, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (pixels == nullptr) return image;
    image.Width = attributes.width;
    image.Height = attributes.height;
    image.Rgb.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
    std::vector<unsigned long> values(image.Rgb.size());
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            values[static_cast<std::size_t>(y) * image.Width + x] = XGetPixel(pixels, x, y);
    XDestroyImage(pixels);
    // Each distinct pixel value once through the colormap.
    std::map<unsigned long, std::uint32_t> colours;
    // emplace ignores repeats, so pixels 5, 5, 9 lead to two queries instead of three, all sent in
    // a single request.
    for (unsigned long value : values) colours.emplace(value, 0);
    std::vector<XColor> queries;
    for (const auto& [value, rgb] : colours) {
        XColor query{};
        query.pixel = value;
        queries.push_back(query);
    }
    XQueryColors(display_, colormap, queries.data(), static_cast<int>(queries.size()));
    // X colour channels have 16 bits; the high byte of each is kept. Red 0xffff, green 0x8000,
    // blue 0 packs to 0xFF8000.
    for (const XColor& c : queries)
        colours[c.pixel] = static_cast<std::uint32_t>((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
    for (std::size_t i = 0; i < values.size(); ++i) image.Rgb[i] = colours[values[i]];
    return image;
}

// ---------------------------------------------------------------------------------------------

char ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) S ...": the name may hold anything, so the state follows its last ')'.
    const std::size_t close = stat.rfind(')');
    // The state letter sits two places after the bracket, past a space. Text too short to hold it
    // gives '\0'.
    if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
    return stat[close + 2];
}

TWriteStop::TWriteStop(pid_t pid) : pid_(pid) {
    // Asked before the seize, which turns a job-control stop into a tracing one.
    const bool stoppedBySignal = ProcessState(pid_) == 'T';
    // Seizing attaches without stopping the process. The option marks system-call stops with bit
    // 0x80, which sets them apart from a genuine SIGTRAP.
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0)
        ThrowErrno("cannot trace process " + std::to_string(pid_));
    attached_ = true;
    // A process stopped by a signal is continued: its job-control stop would otherwise come back
    // when it is released.
    if (stoppedBySignal) ::kill(pid_, SIGCONT);
    // Only requests the stop. It is collected later by WaitStop, from RunToSocketWrite or Release.
    // Linux accepts ptrace requests only from the thread that attached, so those calls belong on
    // this same thread.
    if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0)
        ThrowErrno("cannot stop process " + std::to_string(pid_));
}

TWriteStop::~TWriteStop() {
    Release();
}

// True means the process is now stopped and status says why. False covers three cases: it ended,
// it can no longer be waited for, or time ran out; attached_ stays true only in the last.
bool TWriteStop::WaitStop(int& status, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, WNOHANG | __WALL);
        if (got == pid_) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                // waitpid hands out an exit status once, so the result is kept here for later.
                ended_ = DecodeStatus(status);
                attached_ = false;
                inStop_ = false;
                return false;
            }
            inStop_ = true;
            return true;
        }
        if (got < 0 && errno != EINTR) {
            attached_ = false;
            return false;
        }
        if (TClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Steps the process from one system-call stop to the next until it enters a socket write. On true
// it is held before the write has run, and a further call resumes it from there. The timeout
// covers the whole run, not each step.
bool TWriteStop::RunToSocketWrite(std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    int inject = 0;
    while (attached_) {
        if (inStop_) {
            inStop_ = false;
            // Legal only while the process is stopped, hence the flag. The last argument delivers
            // the pending signal, or none when it is 0.
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(inject))) != 0)
                return false;
            inject = 0;
        }
        int status = 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left <= std::chrono::milliseconds(0) || !WaitStop(status, left)) return false;
        const int signal = WSTOPSIG(status);
        // Tested before the signal branch, because a system-call stop also has nothing above bit
        // 16 and would otherwise be injected as a signal.
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            // The process stops on entry to and on exit from each call; only the entry counts,
            // since on exit the bytes are already written.
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && IsSocketWrite(pid_, info.entry.nr, info.entry.args[0]))
                return true;
        } else if ((status >> 16) == 0) {
            // A SIGTERM stop has status 0x0f7f: shifted by 16 it is 0, so 15 is passed on at the
            // next resume. Event stops carry an event number in the upper bits and are not
            // injected.
            inject = signal;  // a signal meant for the process: delivered as it would have been
        }
        // Otherwise a ptrace event stop (the interrupt, a job-control stop): it simply goes on.
    }
    return false;
}

// Lets the process go on untraced; a second call, or one after the process has ended, does
// nothing.
void TWriteStop::Release() {
    if (!attached_) return;
    if (!inStop_) {
        // Detaching needs a stopped tracee.
        ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
        int status = 0;
        if (!WaitStop(status, std::chrono::seconds(5))) {
            attached_ = false;  // gone, or not stopping: this process's exit detaches it
            return;
        }
    }
    // Detaching also resumes the process, so a write held at its entry now goes ahead.
    if (attached_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    attached_ = false;
    inStop_ = false;
}

}  // namespace e2e
