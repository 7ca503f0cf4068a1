// A Wayland session for end-to-end tests: sway with its software renderer as a window on the
// test's own Xvfb (the X11 backend is the one whose seat has a pointer), run in a user namespace
// as a non-root id because sway refuses root, with a runtime folder of its own. Input through its
// IPC (`seat seat0 cursor ...`), windows from its tree, pictures through grim.
//
// Include GoogleTest BEFORE this header (it brings the harness, and with it Xlib).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NestedSession.h"

namespace e2e {

// Thrown when sway itself does not start on this machine: the only reason to skip a test.
class ESwayUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A client window as sway's tree tells it.
struct TSwayWindow {
    long long Id = 0;
    std::string AppId;  // "" when the client set none
    std::string Name;   // the title
    pid_t Pid = 0;
    bool Floating = false;
    bool Visible = false;
    bool Focused = false;  // has the seat's keyboard
    TRect Rect;            // the container with its border, below its title bar
    TRect DecoRect;        // the title bar (output coordinates; empty without one)
    TRect WindowRect;      // the client's content, relative to Rect
    TRect Content() const {
        return {Rect.X + WindowRect.X, Rect.Y + WindowRect.Y, WindowRect.Width, WindowRect.Height};
    }
    // Everything sway draws for it: title bar, border and content.
    TRect Frame() const {
        const int top = DecoRect.Height > 0 ? std::min(DecoRect.Y, Rect.Y) : Rect.Y;
        return {Rect.X, top, Rect.Width, Rect.Y + Rect.Height - top};
    }
};

struct TSwayOptions {
    int Width = 1024, Height = 768;  // the output's mode
    int Scale = 1;
    std::string ExtraConfig;  // more lines for sway's configuration
};

class TSwaySession : public TNestedSession {
public:
    // Starts Xvfb, then sway on it, and waits until its output and a seat with a pointer are
    // there. Throws ESwayUnavailable when sway ends or never gets ready.
    explicit TSwaySession(const TSwayOptions& options = {});
    TSwaySession(const TSwaySession&) = delete;
    TSwaySession& operator=(const TSwaySession&) = delete;

    const std::string& IpcSocket() const;  // the path of sway's IPC socket

    // A client started with SpawnClient, and its window once sway has placed it with its size:
    // the one way the tests and tools start the program on sway. `name` "": any window of the
    // process. Throws std::runtime_error with the client's standard error when none shows.
    struct TStarted {
        TProcess Process;
        TSwayWindow Window;
    };
    TStarted StartProgram(const std::vector<std::string>& argv, const TEnv& extra, const std::string& stderrPath,
                          const std::string& name = "Form1", std::chrono::milliseconds timeout = 10s);
    // X(): its output X11-1 is a window at the root's origin, so output and root coordinates
    // agree at scale 1.

    // One IPC command (swaymsg COMMAND); throws std::runtime_error unless every part succeeds.
    void Command(const std::string& command);
    // A query (swaymsg -t TYPE); the reply as text.
    std::string Query(const std::string& type);

    std::vector<TSwayWindow> Windows();  // every client window now, in tree order
    // The first window satisfying `pred` within `timeout`.
    std::optional<TSwayWindow> WaitForWindow(const std::function<bool(const TSwayWindow&)>& pred,
                                             std::chrono::milliseconds timeout);
    std::optional<TSwayWindow> WindowById(long long id);

    // The output as the compositor shows it, through grim; in buffer pixels (box × scale, the
    // highest scale of all outputs unless SetCaptureScale says otherwise).
    TImage Capture(const TRect& box, bool withCursor = false);  // withCursor: the pointer's image in it
    void SetCaptureScale(int scale) { captureScale_ = scale; }
    // Polls a window's content until `pred` holds, wherever sway has it at each look (a new window is
    // placed only after its first commit). An image of a window that is gone is empty.
    bool WaitForWindowImage(long long id, const std::function<bool(const TImage&)>& pred,
                            std::chrono::milliseconds timeout, TImage* last = nullptr);

    // The seat's pointer, in output coordinates; buttons 1 left, 2 middle, 3 right.
    void MoveTo(int x, int y);
    void Press(int button);
    void Release(int button);
    void Click(int x, int y, int button = 1);
    // Waits until client `pid` has handled every event the compositor sent it so far, and the
    // compositor what the client sent back: one IPC round trip (sway writes out the events of a
    // command only after answering it), then WaitIdle on the client, then on sway.
    bool Settle(pid_t pid, std::chrono::milliseconds timeout = 10s);

private:
    TEnv IpcEnv() const;

    std::string ipcSocket_;
    int captures_ = 0;
    int captureScale_ = 0;  // 0: grim's own choice
};

}  // namespace e2e
