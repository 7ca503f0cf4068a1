// A second Wayland session for end-to-end tests: weston, which decorates no windows itself, so
// that clients draw their own frames (libdecor). It runs with its pixman renderer as a window on
// the test's own Xvfb, with a runtime folder of its own; its X11 backend takes its input from that
// window, so XTest drives it, and pictures come from the Xvfb's root window. Windows are found on
// the screen by their libdecor title bars: weston has no way to ask it where they are.
//
// Include GoogleTest BEFORE this header (it brings the harness, and with it Xlib).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NestedSession.h"
#include "Program.h"

namespace e2e {

// Thrown when weston itself does not start on this machine: the only reason to skip a test.
class EWestonUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// libdecor's Cairo frame as it draws it: a 24-pixel title bar over the content, its buttons
// (minimise, maximise, close) 32 pixels wide from the right, colours for the focused and the
// unfocused window.
inline constexpr int kTitleBarHeight = 24;
inline constexpr int kFrameButtonWidth = 32;
inline constexpr std::uint32_t kTitleBarActive = 0x080706;
inline constexpr std::uint32_t kTitleBarInactive = 0x303030;

// The font the frame sets its title in.
inline constexpr const char* kTitleFont = "Sans Bold 14";

// How many columns the title's text spans on a picture of a title bar, left of its three buttons.
int TitleSpan(const TImage& bar);
// "" when `bar` shows `title` whole (spanning about as wide as the text set in kTitleFont); else
// what it shows.
std::string CheckTitleWhole(const TImage& bar, const std::string& title);

// A decorated window on the screen, in root coordinates: the output's pixels, `Scale` of them to
// a logical pixel, in which the frame's sizes are.
struct TFramedWindow {
    TRect Content;  // its width from its content's top row, its height from its left column:
                    // both must be in the button face, as a blank window's and the box's are
    bool Active = false;
    int Scale = 1;
    TRect TitleBar() const {
        return {Content.X, Content.Y - kTitleBarHeight * Scale, Content.Width, kTitleBarHeight * Scale};
    }
    // The centre of the title bar's button `fromRight` places from its right end (0: close).
    std::pair<int, int> Button(int fromRight) const {
        return {Content.X + Content.Width - (kFrameButtonWidth * fromRight + kFrameButtonWidth / 2) * Scale,
                Content.Y - kTitleBarHeight * Scale / 2};
    }
};

// Whether `a` and `b` are one window. Where a box's shadow falls on a window, that one's height
// reads shorter: windows are told apart by their corners.
inline bool SameCorner(const TFramedWindow& a, const TFramedWindow& b) {
    return a.Content.X == b.Content.X && a.Content.Y == b.Content.Y;
}

// Every libdecor frame whose title bar's left end and content's top-left corner show in `screen`,
// an output of `scale`.
std::vector<TFramedWindow> FindFramedWindows(const TImage& screen, int scale = 1);

// One cursor picture of a theme, and a theme made of such pictures under the usual names.
struct TCursorImage {
    int NominalSize = 24;
    int Width = 1, Height = 1;
    std::uint32_t Argb = 0;  // every pixel, premultiplied
};
// Writes `dir`/`theme`/cursors/NAME as Xcursor files holding `images`, for every name that weston,
// libdecor and Boxes ask for, and an index.theme.
void WriteCursorTheme(const std::string& dir, const std::string& theme, const std::vector<TCursorImage>& images);

struct TWestonOptions {
    // The output's scale (--scale). Its logical size stays 1024 x 768, so the X screen under it
    // has this many pixels to each of those.
    int Scale = 1;
};

class TWestonSession : public TNestedSession {
public:
    // Starts Xvfb, then weston on it (no panel, no animations, no locking, one plain background
    // colour), and waits until its shell has drawn the background. Clients get a theme of
    // transparent cursors, so that the pointer is in no picture. Throws EWestonUnavailable when
    // weston ends at start.
    explicit TWestonSession(const TWestonOptions& options = {});

    static constexpr std::uint32_t kBackground = 0x002244;

    // Its clients get the transparent cursors besides (XCURSOR_PATH, XCURSOR_THEME).

    int Scale() const { return scale_; }
    int ScreenWidth() const { return TXSession::ScreenWidth * scale_; }  // of the output, in its pixels
    int ScreenHeight() const { return TXSession::ScreenHeight * scale_; }
    TImage Screen();                   // the whole output as weston shows it
    TImage Capture(const TRect& box);  // part of it, clipped to the screen
    bool WaitForImage(const TRect& box, const std::function<bool(const TImage&)>& pred,
                      std::chrono::milliseconds timeout, TImage* last = nullptr);
    // A client started with SpawnClient, and its window once it is the one framed window on the
    // screen: the one way the tests start the program on weston. Throws std::runtime_error with
    // the client's standard error when none shows.
    struct TStarted {
        TProcess Process;
        TFramedWindow Window;
    };
    TStarted StartProgram(const std::vector<std::string>& argv, const TEnv& extra, const std::string& stderrPath,
                          std::chrono::milliseconds timeout = 10s);
    // The decorated windows on the screen once `pred` holds for the list, within `timeout`.
    std::optional<std::vector<TFramedWindow>> WaitForWindows(
        const std::function<bool(const std::vector<TFramedWindow>&)>& pred, std::chrono::milliseconds timeout);

    // Waits until client `pid` and weston have handled everything sent so far: weston takes the X
    // server's events, the client weston's, weston the client's answer.
    bool Settle(pid_t pid, std::chrono::milliseconds timeout = 10s);

private:
    int scale_ = 1;
};

}  // namespace e2e
