// End-to-end test harness: a private X server with a window manager, child processes owned by
// pid, window lookup through the window manager's frames, pixels read back as a user sees them,
// and real input through XTest.
//
// Include GoogleTest BEFORE this header: Xlib's None/Bool/Status macros break the GoogleTest
// headers.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

// Xlib's `#define Status int` would turn TRunResult::Status into `int int`, and `#define Bool int`
// breaks ::testing::Bool(). The same types as typedefs keep every later Xlib header (Xutil.h,
// XTest.h, ...) and user code compiling.
#ifdef Status
#undef Status
typedef int Status;
#endif
#ifdef Bool
#undef Bool
typedef int Bool;
#endif
// Likewise `#define KeyPress 2` would break TXSession::KeyPress: the event type becomes a constant
// of the same value (the member function and it live in different scopes).
#ifdef KeyPress
enum : int { E2eXKeyPressEventType = KeyPress };
#undef KeyPress
inline constexpr int KeyPress = E2eXKeyPressEventType;
#endif

#include <chrono>
#include <cstdint>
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

using TEnv = std::vector<std::pair<std::string, std::string>>;  // added to / overriding the environ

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

struct TImage {  // 0xRRGGBB per pixel, top row first
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Rgb;
    std::uint32_t At(int x, int y) const;    // throws std::out_of_range outside the image
    bool AllEqual(std::uint32_t rgb) const;  // false for an empty image
    bool Empty() const { return Width <= 0 || Height <= 0; }
    bool operator==(const TImage&) const = default;
};
// "rrggbb", lower-case hex.
std::string FormatRgb(std::uint32_t rgb);
// For failure reports: writes `path` as PNG (through a PPM and ImageMagick's `convert`); where
// `convert` is missing or fails, keeps the picture as `path` with ".ppm" appended. Returns the
// path actually written. Throws std::runtime_error when it cannot write at all.
std::string SavePng(const TImage& image, const std::string& path);

struct TGeometry {  // root coordinates
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool Viewable = false;
};

// Its own Xvfb (-displayfd, -noreset, 1024x768x24, -nolisten tcp, no screen saver) and, unless
// told otherwise, openbox with no mouse or keyboard bindings, with HOME and the XDG folders in a
// private temporary folder. openbox focuses new windows, but a click does not focus: use
// Activate() before typing into a window that was not the last one mapped.
class TXSession {
public:
    static constexpr int ScreenWidth = 1024;
    static constexpr int ScreenHeight = 768;

    explicit TXSession(bool withWindowManager = true);  // waits until both are ready; throws on failure
    ~TXSession();                                       // ends openbox and Xvfb by pid, removes its folder
    TXSession(const TXSession&) = delete;
    TXSession& operator=(const TXSession&) = delete;

    const std::string& DisplayName() const;  // ":N"
    Display* X() const;  // the harness's own connection (non-fatal error handler); null after KillServer
    TEnv Env() const;    // {{"DISPLAY", ":N"}}
    // DISPLAY plus HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in
    // this session's folder, so that nothing of the user's configuration leaks in.
    TEnv IsolatedEnv() const;
    // A private folder of this session, removed by the destructor (for logs, prefixes, files).
    const std::string& TempDir() const;
    pid_t ServerPid() const;  // Xvfb's pid (for the "server goes away" test)
    bool HasWindowManager() const;
    void KillServer();                              // SIGKILL Xvfb now (the harness connection is closed first)
    void MergeResources(const std::string& lines);  // xrdb -merge, e.g. "Xft.dpi: 144\n"; throws on failure

    // The viewable (or, with viewable=false, any) top-level client window whose WM_NAME or
    // _NET_WM_NAME is `name` (and, if pid != 0, whose _NET_WM_PID is pid), searched through the
    // window manager's frames; the topmost if several; nullopt after `timeout`.
    std::optional<Window> FindWindow(const std::string& name, std::chrono::milliseconds timeout, pid_t pid = 0,
                                     bool viewable = true);
    std::vector<Window> FindWindows(const std::string& name, pid_t pid = 0);  // now, any state, top first
    std::vector<Window> ClientWindows();                  // every top-level client window now, any state, top first
    std::optional<TGeometry> Geometry(Window w);          // client area in root coordinates; nullopt if gone
    std::string WindowName(Window w);                     // _NET_WM_NAME, else WM_NAME, else ""
    std::optional<pid_t> WindowPid(Window w);             // _NET_WM_PID
    std::vector<Window> TransientsFor(Window owner);      // viewable windows with WM_TRANSIENT_FOR == owner
    bool IsMaximized(Window w);                           // _NET_WM_STATE has both MAXIMIZED_VERT and _HORZ
    bool IsMinimized(Window w);                           // WM_STATE is IconicState or _NET_WM_STATE_HIDDEN
    void RequestMinimize(Window w);                       // WM_CHANGE_STATE IconicState client message
    void RequestRestore(Window w);                        // _NET_ACTIVE_WINDOW and a map request
    void RequestMaximize(Window w);                       // _NET_WM_STATE add MAXIMIZED_VERT and _HORZ
    void RequestUnmaximize(Window w);                     // _NET_WM_STATE remove MAXIMIZED_VERT and _HORZ
    void RequestResize(Window w, int width, int height);  // XResizeWindow on the client (the WM honours it)
    void RequestClose(Window w);  // WM_DELETE_WINDOW, as the window manager's close button sends it
    void Raise(Window w);         // _NET_ACTIVE_WINDOW (XRaiseWindow without a window manager)
    void Activate(Window w);      // _NET_ACTIVE_WINDOW (XRaiseWindow and XSetInputFocus without one)

    // What a user sees: the window's client area read from the root window, clipped to the
    // screen; an empty image when the window is gone or not viewable.
    TImage Capture(Window w);
    // The rectangle of the root window, clipped to the screen (empty if nothing is left).
    TImage CaptureRect(int x, int y, int width, int height);
    // Polls Capture(w) until pred holds; returns the last image in *last if given. An empty
    // capture (the window gone or not viewable) never satisfies it.
    bool WaitForImage(Window w, const std::function<bool(const TImage&)>& pred, std::chrono::milliseconds timeout,
                      TImage* last = nullptr);

    // Real input through XTest (each call ends with XSync). Throws std::runtime_error for an
    // unknown key name or a window that is gone.
    void MoveTo(int rootX, int rootY);
    void Press(int button);
    void Release(int button);
    void Click(int rootX, int rootY, int button = 1);            // move, press, release
    void ClickInWindow(Window w, int x, int y, int button = 1);  // client coordinates
    void KeyPress(const std::string& keysymName);  // down and up, e.g. "Return", "Escape", "A" (with Shift)
    void KeyDown(
        const std::string& keysymName);  // for combinations, e.g. KeyDown("Alt_L"), KeyPress("F4"), KeyUp("Alt_L")
    void KeyUp(const std::string& keysymName);

private:
    void Shutdown();
    Display* Checked() const;
    void SendRootMessage(Window w, Atom type, long d0, long d1 = 0, long d2 = 0, long d3 = 0);
    std::vector<unsigned long> Cardinals(Window w, Atom property);
    std::optional<std::string> StringProperty(Window w, Atom property);
    bool HasProperty(Window w, Atom property);
    std::optional<Window> ClientBelow(Window frame, int depth);
    void FakeKey(const std::string& keysymName, bool down);

    std::string Dir_;
    std::string DisplayName_;
    Display* Display_ = nullptr;
    std::optional<TProcess> Server_;
    std::optional<TProcess> WindowManager_;
    struct TAtomSet {
        Atom WmState = 0, WmName = 0, NetWmName = 0, Utf8String = 0, NetWmPid = 0, NetWmState = 0,
             NetWmStateMaxVert = 0, NetWmStateMaxHorz = 0, NetWmStateHidden = 0, WmChangeState = 0, NetActiveWindow = 0,
             NetSupportingWmCheck = 0, WmProtocols = 0, WmDeleteWindow = 0;
    } Atoms_;
};

// The scene as tools/scene-dump writes it (runs it and parses "x y rrggbb" lines; throws
// std::runtime_error when it fails or a line is malformed).
struct TSceneWrite {
    int X, Y;
    std::uint32_t Rgb;
};
std::vector<TSceneWrite> LoadSceneDump(const std::string& sceneDumpPath);
// `background` everywhere, then the writes applied in order (clipped to the size).
TImage ExpectedPicture(const std::vector<TSceneWrite>& writes, int width, int height, std::uint32_t background);
// "" when equal; otherwise the sizes or the first few differing pixels, readable in a test failure.
std::string CompareImages(const TImage& actual, const TImage& expected, int maxReports = 8);
}  // namespace e2e
