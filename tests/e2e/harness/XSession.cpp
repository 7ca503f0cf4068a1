// The session itself: its set-up, step by step, its environment and its end.
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Files.h"
#include "Posix.h"
#include "Properties.h"

namespace e2e {
namespace {

using detail::TFd;
using detail::ThrowErrno;
using TClock = std::chrono::steady_clock;

// Windows of other processes vanish at any moment; a request on one that is gone must not end
// the test program, it simply fails (the calls below check their results).
std::atomic<unsigned long> XErrorCount{0};
// Xlib calls this for protocol errors in place of its default handler, which prints the error and
// exits the process. Xlib ignores the returned value, so the count is the sole trace of an error
// here.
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

// The display number Xvfb writes to `fd` once it accepts connections, a line of digits.
std::string ReadDisplayNumber(int fd, const std::string& serverLog) {
    // Digits may arrive in pieces, so they are gathered until a newline shows that the number is
    // whole. With "9" read first and "9\n" next, the loop goes on after the first read and the
    // result is "99".
    std::string number;
    const auto deadline = TClock::now() + 20s;
    for (;;) {
        if (number.find('\n') != std::string::npos) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left <= 0ms)
            throw std::runtime_error("Xvfb did not report its display in time; log:\n" + ReadFileTail(serverLog));
        pollfd ready{fd, POLLIN, 0};
        // Waits at most 100 ms at a time and never beyond the deadline. A timeout or an
        // interrupting signal only leads to another pass, where the time left is worked out again.
        int count = ::poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, 100ms).count()));
        if (count < 0 && errno != EINTR) ThrowErrno("poll");
        if (count <= 0) continue;
        char buffer[32];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means end of file: no process holds the write end any more. That is how a
        // server that died early is noticed without waiting out the 20 seconds.
        if (got <= 0)
            throw std::runtime_error("Xvfb ended before reporting its display; log:\n" + ReadFileTail(serverLog));
        number.append(buffer, static_cast<std::size_t>(got));
    }
    number.erase(number.find('\n'));
    // The empty case is tested on its own because all_of holds for an empty range, and a bare
    // newline would otherwise give the display name ":".
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::runtime_error("Xvfb reported a strange display \"" + number + "\"");
    return number;
}

// A window manager has claimed the screen once the root names a check window that names itself.
bool NamesItsCheckWindow(Display* d, Atom supportingWmCheck) {
    const auto check = CardinalProperty(d, DefaultRootWindow(d), supportingWmCheck);
    if (check.empty() || check[0] == 0) return false;
    // The root property alone is not enough, as it can outlive the window it names. If the root
    // says 0x200003, then window 0x200003 must carry the same property with the value 0x200003.
    const auto self = CardinalProperty(d, static_cast<Window>(check[0]), supportingWmCheck);
    return !self.empty() && self[0] == check[0];
}

// openbox names its check window before it redirects map requests, and a window mapped in
// between stays unmanaged for good. It is ready once it has managed a window of ours; until then
// the window is mapped afresh now and then. False when it does not within the timeout or ends.
bool ManagesAWindow(Display* d, TProcess& windowManager, Atom wmState, std::chrono::milliseconds timeout) {
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XStoreName(d, probe, "e2e-harness-wm-check");
    // An hour in the past, so the first pass of the poll maps the window at once.
    auto lastMap = TClock::now() - 1h;
    const bool managed = WaitUntil(
        [&] {
            // A window manager puts WM_STATE on the windows it manages, so its presence on the
            // probe is the proof. An ended window manager also stops the wait early; the return
            // statement tells the two apart.
            if (!windowManager.Running() || HasProperty(d, probe, wmState)) return true;
            if (TClock::now() - lastMap >= 100ms) {
                // Mapping a window that is already mapped does nothing, so it is unmapped first to
                // make the server issue a new map request. The 100 ms between attempts give the
                // window manager time to answer one before the next.
                XUnmapWindow(d, probe);
                XMapWindow(d, probe);
                XSync(d, False);
                lastMap = TClock::now();
            }
            return false;
        },
        timeout);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return managed && windowManager.Running();
}

}  // namespace

// Each step relies on the ones before it: the server logs into the folder, the connection needs
// the display name, and the window manager check needs the connection and the atoms.
TXSession::TXSession(const TXSessionOptions& options) {
    try {
        CreateFolders();
        StartServer(options);
        Connect();
        InternAtoms();
        if (options.WindowManager) StartWindowManager();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so whatever the
        // finished steps started or created is cleaned up here.
        Shutdown();
        throw;
    }
}

void TXSession::CreateFolders() {
    dir_ = MakeTempDir("boxes-e2e-");
    for (const char* sub : {"home", "config", "config/openbox", "cache", "data", "runtime"})
        std::filesystem::create_directories(dir_ + "/" + sub);
    // Owner-only access, which the XDG rules demand of a runtime folder; create_directories alone
    // would leave the mode to the umask.
    std::filesystem::permissions(dir_ + "/runtime", std::filesystem::perms::owner_all);
}

void TXSession::StartServer(const TXSessionOptions& options) {
    // Xvfb picks a free display itself and writes its number to the pipe once it accepts
    // connections: no guessing, no race with parallel sessions.
    int displayPipe[2];
    if (::pipe2(displayPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    TFd displayRead(displayPipe[0]), displayWrite(displayPipe[1]);
    const std::string serverLog = dir_ + "/xvfb.log";
    TFd log(::open(serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.Get() < 0) ThrowErrno("cannot open " + serverLog);
    // -displayfd takes a descriptor number as this process knows it, so the child has to hold the
    // write end under that same number. This is why the descriptor is also handed to SpawnWithFds.
    std::vector<std::string> argv = {"Xvfb",     "-displayfd", std::to_string(displayWrite.Get()),
                                     "-screen",  "0",          options.Screen,
                                     "-noreset", "-nolisten",  "tcp",
                                     "-s",       "0"};
    argv.insert(argv.end(), options.ServerArgs.begin(), options.ServerArgs.end());
    server_ = TProcess::SpawnWithFds(argv, {}, log.Get(), log.Get(), displayWrite.Get());
    // This process must give up its own copy of the write end, or the read end would never report
    // end of file when Xvfb dies.
    displayWrite.Close();
    log.Close();
    displayName_ = ":" + ReadDisplayNumber(displayRead.Get(), serverLog);
}

void TXSession::Connect() {
    // The handler is set for the whole process rather than per connection, so it also covers the
    // ping connection opened later.
    XSetErrorHandler(NonFatalXError);
    // The predicate stores each attempt in display_, which stays null until one succeeds, so a
    // failed wait leaves nothing to close.
    if (!WaitUntil([&] { return (display_ = XOpenDisplay(displayName_.c_str())) != nullptr; }, 10s))
        throw std::runtime_error("cannot connect to Xvfb on " + displayName_);
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor))
        throw std::runtime_error("the X server on " + displayName_ + " has no XTEST extension");
}

void TXSession::InternAtoms() {
    // False makes the server create a name it does not know yet; with True, a name no client has
    // used would come back as None. Atoms belong to the server, not the connection, so Ping can
    // use them on its own display.
    auto intern = [&](const char* name) { return XInternAtom(display_, name, False); };
    atoms_.WmState = intern("WM_STATE");
    atoms_.WmName = XA_WM_NAME;
    atoms_.NetWmName = intern("_NET_WM_NAME");
    atoms_.Utf8String = intern("UTF8_STRING");
    atoms_.NetWmPid = intern("_NET_WM_PID");
    atoms_.NetWmState = intern("_NET_WM_STATE");
    atoms_.NetWmStateMaxVert = intern("_NET_WM_STATE_MAXIMIZED_VERT");
    atoms_.NetWmStateMaxHorz = intern("_NET_WM_STATE_MAXIMIZED_HORZ");
    atoms_.NetWmStateHidden = intern("_NET_WM_STATE_HIDDEN");
    atoms_.WmChangeState = intern("WM_CHANGE_STATE");
    atoms_.NetActiveWindow = intern("_NET_ACTIVE_WINDOW");
    atoms_.NetSupportingWmCheck = intern("_NET_SUPPORTING_WM_CHECK");
    atoms_.WmProtocols = intern("WM_PROTOCOLS");
    atoms_.WmDeleteWindow = intern("WM_DELETE_WINDOW");
}

void TXSession::StartWindowManager() {
    const std::string rc = dir_ + "/config/openbox/rc.xml";
    WriteFile(rc, OpenboxRc);
    const std::string wmLog = dir_ + "/openbox.log";
    windowManager_ = TProcess::Spawn({"openbox", "--sm-disable", "--config-file", rc}, IsolatedEnv(), wmLog, wmLog);
    TProcess& wm = *windowManager_;
    // The wait also ends when openbox exits, so that a crash at start is reported at once and as
    // such by the check after it, not as a timeout.
    if (!WaitUntil([&] { return !wm.Running() || NamesItsCheckWindow(display_, atoms_.NetSupportingWmCheck); }, 20s))
        throw std::runtime_error("openbox did not take over " + displayName_ + " in time; log:\n" +
                                 ReadFileTail(wmLog));
    if (!wm.Running()) throw std::runtime_error("openbox ended at start; log:\n" + ReadFileTail(wmLog));
    if (!ManagesAWindow(display_, wm, atoms_.WmState, 20s))
        throw std::runtime_error("openbox on " + displayName_ + " did not manage a window in time; log:\n" +
                                 ReadFileTail(wmLog));
}

TXSession::~TXSession() {
    Shutdown();
}

void TXSession::CloseDisplays() {
    // Pointers are cleared once closed, so this can run again: KillServer calls it and Shutdown
    // does so later.
    if (pingDisplay_) {
        XCloseDisplay(pingDisplay_);
        pingDisplay_ = nullptr;
    }
    if (display_) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

// The connections go first, since Xlib ends the process when a server vanishes under an open one.
// The folder goes last because both children keep their logs in it.
void TXSession::Shutdown() {
    CloseDisplays();
    windowManager_.reset();
    server_.reset();
    if (!dir_.empty()) {
        std::error_code ignored;
        // The error_code overload does not throw on a file system error, which matters in a
        // destructor and while another exception is being handled.
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

const std::string& TXSession::DisplayName() const {
    return displayName_;
}
Display* TXSession::X() const {
    return display_;
}
TEnv TXSession::Env() const {
    return {{"DISPLAY", displayName_}};
}

TEnv TXSession::IsolatedEnv() const {
    return {
        {"DISPLAY", displayName_},           {"HOME", dir_ + "/home"},          {"XDG_CONFIG_HOME", dir_ + "/config"},
        {"XDG_CACHE_HOME", dir_ + "/cache"}, {"XDG_DATA_HOME", dir_ + "/data"}, {"XDG_RUNTIME_DIR", dir_ + "/runtime"},
        {"WAYLAND_DISPLAY", kUnset},         {"WAYLAND_SOCKET", kUnset},        {"DBUS_SESSION_BUS_ADDRESS", kUnset},
        {"AT_SPI_BUS_ADDRESS", kUnset}};
}

const std::string& TXSession::TempDir() const {
    return dir_;
}
pid_t TXSession::ServerPid() const {
    return server_ ? server_->Pid() : -1;
}
bool TXSession::HasWindowManager() const {
    // Tells whether openbox was started for this session, not whether it is still running.
    return windowManager_.has_value();
}

void TXSession::KillServer() {
    // Xlib would end this process when a connection breaks.
    CloseDisplays();
    if (!server_) return;
    const pid_t pid = server_->Pid();
    server_->Kill();
    // A killed server leaves its lock and socket behind; they are ours to remove (the lock names
    // our pid), so the display number is free again at once.
    const std::string number = displayName_.substr(1);
    // For display ":99" the number is "99", the lock is /tmp/.X99-lock and the socket is
    // /tmp/.X11-unix/X99.
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::ifstream in(lock);
    long lockPid = 0;
    // Files are removed only if the lock holds the killed server's pid; another server may have
    // taken the number by now. The lock goes after the socket, so the number stays marked until
    // its socket is gone.
    if (in >> lockPid && lockPid == pid) {
        in.close();
        std::error_code ignored;
        std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
        std::filesystem::remove(lock, ignored);
    }
}

void TXSession::MergeResources(const std::string& lines) {
    // Shared by all sessions of the process, so each call writes a new file; the files stay until
    // the session's folder is removed.
    static int serial = 0;
    const std::string file = dir_ + "/resources-" + std::to_string(++serial) + ".txt";
    WriteFile(file, lines);
    TRunResult result = RunCommand({"xrdb", "-nocpp", "-merge", file}, Env(), 20s);
    if (result.Status != 0)
        throw std::runtime_error("xrdb -merge failed (" + std::to_string(result.Status) + "): " + result.Stderr);
}

bool TXSession::Ping(Window w, std::chrono::milliseconds timeout) {
    if (!pingDisplay_) {
        // Called for its exception alone: after KillServer a ping fails with a clear message
        // instead of trying to connect.
        LiveDisplay();
        pingDisplay_ = XOpenDisplay(displayName_.c_str());
        if (!pingDisplay_) throw std::runtime_error("cannot open a second connection to " + displayName_);
        // The program sends its answer to the root window, and the server passes it on only to
        // clients that selected substructure events there.
        XSelectInput(pingDisplay_, DefaultRootWindow(pingDisplay_), SubstructureNotifyMask);
        XSync(pingDisplay_, False);
    }
    // A new number for each ping keeps a late answer from counting for a later one: if ping 3
    // timed out and its answer arrives during ping 4, the stamps differ and it is dropped.
    const long stamp = ++pingStamp_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atoms_.WmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(pingDisplay_, "_NET_WM_PING", False));
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(w);
    // With an empty event mask the server delivers the event to the client that created the
    // window, so no window manager has to pass it on.
    XSendEvent(pingDisplay_, w, False, NoEventMask, &event);
    XSync(pingDisplay_, False);
    return WaitUntil(
        [&] {
            // XNextEvent blocks on an empty queue, so XPending is asked first and the timeout
            // stays in force. The root selection also brings in map and configure events of other
            // windows, which are read and discarded.
            while (XPending(pingDisplay_) > 0) {
                XEvent reply;
                XNextEvent(pingDisplay_, &reply);
                // The window is compared through data.l[2] because an answer carries the root in
                // its window field.
                if (reply.type == ClientMessage && reply.xclient.data.l[1] == stamp &&
                    static_cast<Window>(reply.xclient.data.l[2]) == w)
                    return true;
            }
            return false;
        },
        timeout);
}

Display* TXSession::LiveDisplay() const {
    if (!display_) throw std::runtime_error("the X server of this session is gone");
    return display_;
}

}  // namespace e2e
