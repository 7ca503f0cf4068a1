// What the behaviour suite asks of a window system: one driver per row, each owning its display
// (or compositor, or Wine prefix) and the program it starts. Coordinates are the main window's
// client coordinates in the pixels the program draws in; they may lie outside the client area
// (a release outside the window).
//
// A row that cannot do something says so in its capabilities; the suite asks for a capability,
// never for a row's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Accessible.h"
#include "Program.h"
#include "Rect.h"

namespace e2e::suite {

using namespace std::chrono_literals;

// Thrown by a row's factory when its window system cannot run on this machine at all (sway
// refusing to start, say): the only reason to skip a case.
class EUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TProgram {
    Boxes,
    // The program whose first `Errors` clicks draw a face and then fail with "Floating point
    // division by zero"; later clicks draw the scene.
    ErrorFixture,
};

struct TStart {
    TProgram Program = TProgram::Boxes;
    int Errors = 1;
    // The screen's dots per inch as the row's system tells them to the program.
    int Dpi = 96;
};

// The native build's command line for `start`.
inline std::vector<std::string> NativeCommand(const TStart& start) {
    if (start.Program == TProgram::Boxes) return {NATIVE_BOXES_EXE};
    return {NATIVE_FIXTURE_EXE, "--errors", std::to_string(start.Errors)};
}

// The ways a user makes the error box go away.
enum class TDismissal { ClickOk, Return, KeypadEnter, Escape, Space, Close };

// The X keysym a keyboard dismissal presses, for the rows whose input goes through XTest;
// nullptr for those made with the mouse or the window manager.
inline const char* DismissalKeysym(TDismissal how) {
    switch (how) {
        case TDismissal::Return:
            return "Return";
        case TDismissal::KeypadEnter:
            return "KP_Enter";
        case TDismissal::Escape:
            return "Escape";
        case TDismissal::Space:
            return "space";
        case TDismissal::ClickOk:
        case TDismissal::Close:
            break;
    }
    return nullptr;
}

struct TSize {
    int Width = 0, Height = 0;
    bool operator==(const TSize&) const = default;
};

struct TCapabilities {
    // The window system can be made to erase part of the client area (a window over it and
    // gone again, an invalidation with erase).
    bool Erase = false;
    // The driver counts the pictures the program puts on the screen (TDriver::Draws): each time
    // what a message drew is handed to the window system (a put to the canvas, a commit of the
    // window's surface).
    bool CountDraws = false;
    // The window can be minimised and restored by the user.
    bool MinimiseRestore = false;
    // The top row of the client area takes clicks (sway's title bar takes it in).
    bool TopRowTakesClicks = true;
    // The pointer arrives half a row higher than it is put (sway's X11 backend with XTest): the
    // row just below the client area is still inside it.
    bool PointerHalfARowHigh = false;
    // How far the client size may be from the one a resize asks for, in each direction (sway
    // sizes the container, border and title bar included).
    int ResizeSlack = 0;
    // The user can resize and maximise the window (a web page's canvas keeps its size).
    bool Resize = true;
    // The user can close the main window, which ends the program (a web page is left, not
    // closed).
    bool Close = true;
    // A screen reader's view of the program can be read (TDriver::AccessibleWindows), and Tab
    // reaches the error box.
    bool Accessible = false;
    // ... with roles that tell a window from a button (MSAA under Wine calls every one "client").
    bool AccessibleRoles = false;
    // The events a screen reader is sent can be watched (TDriver::AccessibleEvents).
    bool AccessibleEvents = false;
    // A button can be pressed through the accessibility interface (TDriver::PressAccessibly).
    bool AccessibleActions = false;
    // The window system can be taken away under the program (TDriver::LoseWindowSystem).
    bool LoseWindowSystem = false;
    // The program can be started at TStart::Dpi, any multiple of this (0: only at 96); input
    // and pictures stay in the program's pixels.
    int DpiStep = 0;
    // ... up to this many, where the screen is too small for the window beyond.
    int MaxDpi = 192;
};

class TDriver {
public:
    virtual ~TDriver() = default;

    // Starts the program and waits until its main window shows and the program is idle.
    virtual void Start(const TStart& start) = 0;
    // What the program wrote to stderr so far, for failure messages.
    virtual std::string Log() = 0;

    // How long a picture or a state may take to show on this row.
    virtual std::chrono::milliseconds Patience() const { return 10s; }
    // How far apart two presses at one place may come and still make a double click.
    virtual std::chrono::milliseconds DoubleClickTime() const { return 500ms; }
    virtual std::uint32_t ButtonFace() = 0;
    virtual TSize ClientSize() = 0;

    // Real input, sent at once; Settle() tells when the program has handled it.
    virtual void MoveTo(int x, int y) = 0;
    virtual void Press(int button) = 0;
    virtual void Release(int button) = 0;
    void Click(int x, int y, int button = 1) {
        MoveTo(x, y);
        Press(button);
        Release(button);
    }
    // Waits until the program has handled every input sent so far and drawn what it made it
    // draw; false when it does not within Patience().
    virtual bool Settle() = 0;

    // The main window's client area as the screen shows it; empty when it is not shown.
    virtual TImage Capture() = 0;
    // How many times since Start the program has put what it drew on the screen
    // (TCapabilities::CountDraws), once Settle() has returned.
    virtual int Draws() { throw std::logic_error("this row counts no draws"); }

    // Window system requests; each returns once the request has taken effect (the new client
    // size for a resize), or throws std::runtime_error saying what did not happen.
    virtual TSize Resize(int width, int height) = 0;
    virtual TSize Maximise() = 0;
    virtual void Erase(const TRect&) { throw std::logic_error("this row cannot erase"); }
    virtual void Minimise() { throw std::logic_error("this row cannot minimise"); }
    virtual void Restore() { throw std::logic_error("this row cannot restore"); }
    virtual void Close() = 0;  // as the window manager's close button does
    virtual std::optional<int> WaitExit(std::chrono::milliseconds timeout) = 0;
    virtual void Kill() = 0;
    // Ends the X server or the compositor at once, as a crash would; returns what the program
    // must say of it on standard error.
    virtual std::string LoseWindowSystem() { throw std::logic_error("this row cannot lose its window system"); }

    // The error boxes the program shows now.
    virtual int ErrorBoxes() = 0;
    // "" when the one box shows `title`, `text`, a stop sign and an OK button; else what differs.
    virtual std::string CheckErrorBox(const std::string& title, const std::string& text) = 0;
    // The part of the client area that the box and its frame hide.
    virtual TRect ErrorBoxCover() = 0;
    virtual void Dismiss(TDismissal how) = 0;

    // The program's windows as a screen reader finds them, each with what it holds: on AT-SPI the
    // children of the program's application, through MSAA its top-level windows, in Chromium the
    // page's canvas and open dialog. Read anew at each call.
    virtual std::vector<TAccessible> AccessibleWindows() { throw std::logic_error("this row reads no accessibility"); }
    // What a screen reader was sent since Start, in order, each as "<event> <name of the source>":
    // "window:create", "window:activate", "window:deactivate", and "focus" for an object that
    // gained the focus ("focus OK").
    virtual std::vector<std::string> AccessibleEvents() {
        throw std::logic_error("this row watches no accessibility events");
    }
    // Invokes the default action of the object named `name` through the accessibility interface,
    // as a screen reader user does (AT-SPI doAction, MSAA accDoDefaultAction).
    virtual void PressAccessibly(const std::string&) { throw std::logic_error("this row presses nothing accessibly"); }
    // Tab, or Shift+Tab, to whatever has the keyboard focus.
    virtual void Tab(bool) { throw std::logic_error("this row types no Tab"); }
};

// One row of the suite: a window system and how to make its driver.
struct TRow {
    std::string Name;
    TCapabilities Capabilities;
    std::unique_ptr<TDriver> (*Make)();
};

// The rows this build has, in the order they are listed.
const std::vector<TRow>& Rows();

// Where the running case keeps a failure's picture `what` (a PNG file name, without ".png").
std::string ReportPath(const std::string& what);

// The drivers of the rows.
std::unique_ptr<TDriver> MakeX11Driver();
std::unique_ptr<TDriver> MakeSwayDriver();
std::unique_ptr<TDriver> MakeWestonDriver();
std::unique_ptr<TDriver> MakeWineDriver();
std::unique_ptr<TDriver> MakeWebDriver();

}  // namespace e2e::suite
