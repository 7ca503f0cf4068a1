// The test's own X server: Xvfb with openbox, windows found and read back as a user sees them,
// window manager requests, and real input through XTest.
#pragma once

#include "XlibFixups.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Image.h"
#include "Process.h"
#include "Rect.h"

namespace e2e {

struct TGeometry : TRect {  // root coordinates
    bool Viewable = false;
};

// What kind of X session a test needs: the plain one has a 1024x768x24 screen and openbox.
struct TXSessionOptions {
    bool WindowManager = true;
    std::string Screen = "1024x768x24";   // WIDTHxHEIGHTxDEPTH
    std::vector<std::string> ServerArgs;  // added to Xvfb's own, e.g. {"-cc", "5"} for a DirectColor default
};
// The plain session without a window manager.
inline TXSessionOptions WithoutWindowManager() {
    TXSessionOptions options;
    options.WindowManager = false;
    return options;
}

// Its own Xvfb (-displayfd, -noreset, -nolisten tcp, no screen saver) and, unless told otherwise,
// openbox with no mouse or keyboard bindings, with HOME and the XDG folders in a private
// temporary folder. openbox focuses new windows, but a click does not focus: use Activate()
// before typing into a window that was not the last one mapped.
// How StartProgram starts a program and knows its window.
struct TProgramStart {
    TEnv Env = {};  // over IsolatedEnv()
    std::string StdoutPath = {};
    std::string StderrPath = {};
    // The name of the window to wait for; "": whichever top-level window of the process shows
    // first, for a test of what the window says of itself.
    std::string WindowName = "Form1";
    // False: a window of that name from any client (a program that sets no _NET_WM_PID).
    bool ByPid = true;
    std::chrono::milliseconds Timeout = std::chrono::seconds(10);
};

// A program started on a session, and its main window once viewable.
struct TStartedProgram {
    TProcess Process;
    Window Main = 0;
};

class TXSession {
public:
    static constexpr int ScreenWidth = 1024;  // of the plain screen
    static constexpr int ScreenHeight = 768;

    explicit TXSession(const TXSessionOptions& options = {});  // waits until all is ready; throws on failure
    ~TXSession();                                              // ends openbox and Xvfb by pid, removes its folder
    TXSession(const TXSession&) = delete;
    TXSession& operator=(const TXSession&) = delete;

    const std::string& DisplayName() const;  // ":N"
    Display* X() const;  // the harness's own connection (non-fatal error handler); null after KillServer
    TEnv Env() const;    // {{"DISPLAY", ":N"}}
    // DISPLAY plus HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in
    // this session's folder, so that nothing of the user's configuration leaks in, and neither
    // WAYLAND_DISPLAY nor WAYLAND_SOCKET, so that no client reaches the user's compositor, nor a
    // session bus or accessibility bus of the user's.
    TEnv IsolatedEnv() const;
    // A private folder of this session, removed by the destructor (for logs, prefixes, files).
    const std::string& TempDir() const;
    pid_t ServerPid() const;  // Xvfb's pid (for the "server goes away" test)
    bool HasWindowManager() const;
    void KillServer();                              // SIGKILL Xvfb now (the harness's connections are closed first)
    void MergeResources(const std::string& lines);  // xrdb -merge, e.g. "Xft.dpi: 144\n"; throws on failure

    // The viewable (or, with viewable=false, any) top-level client window whose WM_NAME or
    // _NET_WM_NAME is `name` (and, if pid != 0, whose _NET_WM_PID is pid), searched through the
    // window manager's frames; the topmost if several; nullopt after `timeout`.
    // Starts `argv` on this session and waits until its window is viewable: the one way every
    // test and tool starts a program here. Throws std::runtime_error saying what did not show,
    // with the program's standard error when it was kept.
    TStartedProgram StartProgram(const std::vector<std::string>& argv, const TProgramStart& how = {});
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
    void Activate(Window w);      // _NET_ACTIVE_WINDOW (XRaiseWindow and XSetInputFocus without one)

    // Pings the window (_NET_WM_PING) on a connection of its own and waits for the answer. The
    // program handles its events in order, so the answer says it has handled every event sent
    // before the ping, and drawn (and flushed) whatever they made it draw. Works with or without
    // a window manager (the answer goes to the root window).
    bool Ping(Window w, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // What a user sees: the window's client area read from the root window, clipped to the
    // screen; an empty image when the window is gone or not viewable. Needs a TrueColor screen.
    TImage Capture(Window w);
    // The window's pixel values read through the colormap that is installed (the one the screen
    // uses), as 0xRRGGBB: what any screen shows, DirectColor and PseudoColor ones included.
    // Empty when the window is gone; throws std::runtime_error when no colormap is installed.
    TImage CaptureThroughColormap(Window w);
    // The rectangle of the root window, clipped to the screen (empty if nothing is left).
    TImage CaptureRect(int x, int y, int width, int height);
    // Polls Capture(w) until pred holds; returns the last image in *last if given. An empty
    // capture (the window gone or not viewable) never satisfies it.
    bool WaitForImage(Window w, const std::function<bool(const TImage&)>& pred, std::chrono::milliseconds timeout,
                      TImage* last = nullptr);
    // Polls Capture(w) until it is `expected`: "" once it is; otherwise, for the failure report,
    // what differs in the last capture, with that capture and `expected` saved (SavePng) as
    // `reportPath` + "-actual.png" and "-expected.png".
    std::string WaitForPicture(Window w, const TImage& expected, std::chrono::milliseconds timeout,
                               const std::string& reportPath);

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
    // The set-up, in order; each step throws std::runtime_error with what went wrong.
    void CreateFolders();                               // the private HOME, XDG and runtime folders
    void StartServer(const TXSessionOptions& options);  // Xvfb, until it has told its display number
    void Connect();                                     // the harness connection, with XTEST
    void InternAtoms();
    void StartWindowManager();  // openbox, until it manages windows

    void Shutdown();
    void CloseDisplays();
    Display* LiveDisplay() const;  // the harness connection; throws once the server is gone
    void SendRootMessage(Window w, Atom type, long d0, long d1 = 0, long d2 = 0, long d3 = 0);
    std::optional<Window> ClientBelow(Window frame, int depth);
    void FakeKey(const std::string& keysymName, bool down);

    std::string dir_;
    std::string displayName_;
    Display* display_ = nullptr;
    std::optional<TProcess> server_;
    std::optional<TProcess> windowManager_;
    Display* pingDisplay_ = nullptr;  // opened at the first Ping
    long pingStamp_ = 0;
    struct TAtomSet {
        Atom WmState = 0, WmName = 0, NetWmName = 0, Utf8String = 0, NetWmPid = 0, NetWmState = 0,
             NetWmStateMaxVert = 0, NetWmStateMaxHorz = 0, NetWmStateHidden = 0, WmChangeState = 0, NetActiveWindow = 0,
             NetSupportingWmCheck = 0, WmProtocols = 0, WmDeleteWindow = 0;
    } atoms_;
};

}  // namespace e2e
