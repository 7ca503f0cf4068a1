// The X11 backend, over Xlib. Internal to src/forms/x11: it brings Xlib's macros with it.
//
// Implements: top-level form windows (WM_NAME/_NET_WM_NAME, WM_CLASS, _NET_WM_ICON,
// WM_DELETE_WINDOW, _NET_WM_PING, show modes through WM_HINTS and _NET_WM_STATE), the click's events with
// their timestamps for the toolkit's double-click rule, the pixel surface as one XDrawPoints per
// run of writes in one colour, the atoms fetched in one request, the DPI from Xft.dpi, a modal
// error box of its own (X11MessageBox.cpp), the windows and the box on the accessibility bus
// where there is one (atk/), and a clean exit when the X server goes away.
// Does not implement: painting of any kind. Nothing keeps the picture: the server erases every
// exposed part to the window's background and no one draws it again until the next click.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../Backend.h"
#include "../atk/Accessibility.h"

namespace forms::x11 {

class TX11Backend : public TBackend {
public:
    // Opens the display named by DISPLAY; throws EPlatformError when there is none.
    TX11Backend(int argc, char** argv);
    ~TX11Backend() override;
    TX11Backend(const TX11Backend&) = delete;
    TX11Backend& operator=(const TX11Backend&) = delete;

    // TBackend
    std::string ProgramPath() const override { return programPath_; }
    TShowMode StartupShowMode() const override { return TShowMode::Normal; }
    std::int32_t ScreenDpi() const override { return dpi_; }
    void SetApplicationTitle(const std::string& title) override;
    TWindowHandle CreateFormWindow(const TWindowParams& params, IWindowEvents& events) override;
    void DestroyFormWindow(TWindowHandle window) override;
    void ShowFormWindow(TWindowHandle window, TShowMode mode) override;
    void SetMouseCapture(TWindowHandle window) override;
    void ReleaseMouseCapture() override { captured_ = 0; }
    void BeginPixelSurface(TWindowHandle window, const TRect& clip) override;
    void SetPixel(std::int32_t x, std::int32_t y, TColor color) override;
    void SetPixels(std::span<const TPixelWrite> writes) override;
    void EndPixelSurface() override;
    void ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text,
                        TMessageIcon icon) override;
    void RunMessageLoop() override;
    void Quit() override { quit_ = true; }

    // For the message box.
    Display* XDisplay() const { return display_; }
    int Screen() const { return screen_; }
    // Those of kAtomNames come from the one request at start-up; any other is asked for.
    Atom InternAtom(const char* name) const;
    unsigned long PixelOf(TColor color);
    // Names a top-level window of ours as the window manager wants it: title, class, pid.
    void SetTopLevelProperties(Window window, const std::string& caption, XSizeHints* sizeHints, XWMHints* wmHints);
    // Handles one event meant for a form window, the box's loop's as well as the main loop's.
    void DispatchFormEvent(XEvent& event);
    Atom WmProtocols() const { return wmProtocols_; }
    Atom WmDeleteWindow() const { return wmDeleteWindow_; }
    bool HasFormWindow(Window window) const { return windows_.contains(window); }
    // From the X error handler: true when the error is one the backend expected and has dealt
    // with (a trapped request, or a request on a form window another client destroyed), so that
    // it is not reported.
    bool AbsorbError(const XErrorEvent& error);
    // Requests made between the two fail as the caller's error: EndErrorTrap waits for the
    // server's answer and throws EPlatformError("what: reason") when any of them failed.
    void BeginErrorTrap();
    void EndErrorTrap(const std::string& what);
    // Answers a window manager's _NET_WM_PING (true when `event` was one): it tells that the
    // program still handles its events, and that it has handled every one before the ping.
    bool AnswerPing(const XEvent& event);
    // True once an event waits in the queue. Where screen readers are served, it may instead
    // return false after serving them once, so that the caller can see what they did (a press of
    // the box's OK) before it waits again.
    bool AwaitEvent();
    // The bridge to the accessibility bus; null where there is none.
    atk::TAccessibility* Accessibility() const { return accessibility_.get(); }
    // A form window's accessible frame; null for none.
    atk::TAccessibleFrame* AccessibleFrame(Window window) const;
    // A window's client area as screen readers are told it; nullopt when it is gone.
    std::optional<atk::TWindowGeometry> WindowGeometry(Window window);

private:
    struct TFormWindow {
        IWindowEvents* Events = nullptr;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        bool Mapped = false;
        std::unique_ptr<atk::TAccessibleFrame> Accessible;
    };
    // A graphics context per colour: runs of equal colour then batch into one PolyPoint request
    // in Xlib, and switching colour costs the server no GC change and revalidation.
    struct TPen {
        TColor Color = 0;
        GC Gc = nullptr;
        std::uint64_t ClipSerial = 0;  // the surface whose clip it holds
        std::uint64_t LastUse = 0;
    };
    static constexpr std::size_t kMaxPens = 8;
    // As many points as Xlib itself puts into one PolyPoint request when it merges XDrawPoint
    // calls (requests of up to 4 KB): a run sent at once makes no fewer, larger requests.
    static constexpr std::size_t kPointsPerRequest = (4096 - 12) / 4;
    // The atoms the backend and its error box use.
    static constexpr const char* kAtomNames[] = {
        "WM_PROTOCOLS",
        "WM_DELETE_WINDOW",
        "_NET_WM_PING",
        "_NET_WM_NAME",
        "_NET_WM_ICON",
        "_NET_WM_PID",
        "_NET_WM_STATE",
        "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_STATE_MAXIMIZED_HORZ",
        "_NET_WM_STATE_MODAL",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_MOTIF_WM_HINTS",
        "_BOXES_MESSAGE_TEXT",
        "UTF8_STRING",
    };

    TFormWindow& Form(TWindowHandle window);
    GC PenFor(TColor color);
    // One write of SetPixel or SetPixels: joins the run of its colour's pen.
    void DrawPoint(std::int32_t x, std::int32_t y, TColor color);
    // Sends the run of points waiting for the pen last used.
    void SendRun();
    void SetNetWmState(Window window, bool add, Atom first, Atom second);

    Display* display_ = nullptr;
    int screen_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Colormap colormap_ = 0;
    std::vector<std::string> argv_;
    std::string programPath_;
    std::string title_;
    std::int32_t dpi_ = 96;
    bool quit_ = false;
    Atom wmProtocols_ = 0;
    Atom wmDeleteWindow_ = 0;
    Atom netWmPing_ = 0;
    Atom netWmName_ = 0;
    Atom netWmIcon_ = 0;
    Atom netWmPid_ = 0;
    Atom netWmState_ = 0;
    Atom netWmStateMaxVert_ = 0;
    Atom netWmStateMaxHorz_ = 0;
    Atom utf8String_ = 0;
    std::array<Atom, std::size(kAtomNames)> atoms_{};
    std::vector<long> iconProperty_;  // _NET_WM_ICON: width, height, then ARGB pixels

    // Before the windows, whose frames go first.
    std::unique_ptr<atk::TAccessibility> accessibility_;
    std::map<Window, TFormWindow> windows_;
    std::set<Window> lostWindows_;  // form windows other clients destroyed
    bool trapping_ = false;
    unsigned long trapSerial_ = 0;
    int trappedError_ = 0;
    Window captured_ = 0;
    std::map<TColor, unsigned long> allocatedColors_;  // for visuals that are not TrueColor

    bool surfaceOpen_ = false;
    Window surfaceWindow_ = 0;
    std::int32_t originX_ = 0;
    std::int32_t originY_ = 0;
    TRect surfaceClip_;  // relative to the origin, already limited to the client area
    std::uint64_t surfaceSerial_ = 0;
    std::vector<TPen> pens_;
    std::uint64_t penClock_ = 0;
    TColor lastColor_ = 0;
    GC lastGc_ = nullptr;
    std::vector<XPoint> run_;  // written with lastGc_, not yet sent
};

// The toolkit's button for an X button number; none for the wheel and extra buttons.
std::optional<TMouseButton> MouseButtonOf(unsigned int button);

// Shows the modal error box over `owner` (0: none) and returns when it has been dismissed.
void RunX11MessageBox(TX11Backend& backend, Window owner, const std::string& title, const std::string& text);

}  // namespace forms::x11
