// The seam between the toolkit and a window system.
//
// A backend turns native events into calls on IWindowEvents and offers the few services the
// toolkit needs. It never calls program code: what an event means (a click, a close) is decided
// by the toolkit above it. A program runs on one of the backends its build has, picked at start-up
// from the table in platform/ (SelectBackend below); the null backend (headless; records what it
// is asked and lets tests inject events) is for tests and tools and is never picked.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Graphics.h"

namespace forms {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TShowMode { Normal, Maximized, Minimized };
enum class TMessageIcon { Stop };

using TWindowHandle = std::uintptr_t;

// One pixel write of a pixel surface, in the surface's coordinates.
struct TPixelWrite {
    std::int32_t X;
    std::int32_t Y;
    TColor Color;
    friend bool operator==(const TPixelWrite&, const TPixelWrite&) = default;
};

// What a backend reports about one of its windows. Coordinates are client coordinates. The
// backend reports whatever comes, a box showing or not: what the input means, and that the forms
// take none while a box shows, is the toolkit's to decide.
class IWindowEvents {
public:
    // A press, with the window system's own verdict on whether it is the second press of a
    // double click.
    virtual void MouseDown(TMouseButton button, std::int32_t x, std::int32_t y, bool doubleClick) = 0;
    // A press on a window system that leaves the double click to the client: the toolkit's rule
    // (DoubleClick.h) decides from the press's time in milliseconds.
    virtual void MouseDownAt(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs) = 0;
    virtual void MouseUp(TMouseButton button, std::int32_t x, std::int32_t y) = 0;
    // The mouse capture ended for a reason other than the toolkit releasing it.
    virtual void CaptureLost() = 0;
    virtual void Resized(std::int32_t clientWidth, std::int32_t clientHeight) = 0;
    virtual void CloseRequested() = 0;
    // The window is gone, destroyed by someone else than the toolkit (another client, on window
    // systems that allow it); the backend has already forgotten it.
    virtual void Destroyed() = 0;
    // The window system failed the window while it handled the window's events (no buffer for a
    // new size, say): the error is reported as any other, and the program goes on.
    virtual void Failed(const std::exception_ptr& error) = 0;

protected:
    ~IWindowEvents() = default;
};

struct TClientSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// What a backend reports about the application as a whole.
class IApplicationEvents {
public:
    // A message box that returned before the user dismissed it (see TBackend::CanWaitForUser)
    // has been dismissed.
    virtual void MessageBoxDismissed() = 0;

protected:
    ~IApplicationEvents() = default;
};

// A control of a form, for the window's description to screen readers: where it is, in client
// coordinates; one aligned to the client area follows the client size.
struct TControlPlace {
    TRect Bounds;
    bool FillsClient = false;
};

struct TWindowParams {
    std::string Caption;
    std::int32_t ClientWidth = 0;
    std::int32_t ClientHeight = 0;
    TColor Color = clBtnFace;
    // The client size the form's layout asks for at other dots per inch than ScreenDpi's, for a
    // window system that learns which screen the window is on only once it shows.
    std::function<TClientSize(std::int32_t dpi)> ClientSizeAt;
    std::vector<TControlPlace> Controls;
};

class TBackend {
public:
    virtual ~TBackend() = default;

    // Start-up facts.
    virtual std::string ProgramPath() const = 0;
    virtual TShowMode StartupShowMode() const = 0;
    // A layout resource built into the program, by name; nullopt when there is none. By default
    // the resources compiled in as sources (Resources.h), as everywhere but on Windows.
    virtual std::optional<std::string> FindLayoutResource(std::string_view name) const;
    virtual std::int32_t ScreenDpi() const = 0;
    // Height in pixels of `text` drawn in the named font of the given (negative: pixel) height.
    // By default Tahoma's own metrics, what Windows would measure, for systems without Tahoma.
    virtual std::int32_t TextHeight(const TFont& font, std::string_view text) const;
    virtual void SetApplicationTitle(const std::string& title) = 0;
    // UTF-8 text lowered by this window system's own case mapping (the C library's Unicode
    // mapping unless a backend knows better), for the application title.
    virtual std::string LowerCase(std::string_view text) const;

    // Windows.
    virtual TWindowHandle CreateFormWindow(const TWindowParams& params, IWindowEvents& events) = 0;
    virtual void DestroyFormWindow(TWindowHandle window) = 0;
    virtual void ShowFormWindow(TWindowHandle window, TShowMode mode) = 0;
    virtual void SetMouseCapture(TWindowHandle window) = 0;
    virtual void ReleaseMouseCapture() = 0;

    // The pixel surface of one message: writes go straight to the window, relative to the
    // top-left corner of `clip` (client coordinates) and limited to it.
    virtual void BeginPixelSurface(TWindowHandle window, const TRect& clip) = 0;
    virtual void SetPixel(std::int32_t x, std::int32_t y, TColor color) = 0;
    // Writes in order, each exactly as SetPixel would. The toolkit hands a message's writes over
    // in batches like this, so that a backend pays its call and its checks once per batch; by
    // default one SetPixel each.
    virtual void SetPixels(std::span<const TPixelWrite> writes);
    virtual void EndPixelSurface() = 0;

    // Modal: the program's windows take no input while it shows (the toolkit drops what the
    // backend still reports of it). `owner` is the window of the form whose handler failed, the
    // box's place and parent; 0 when no form is to blame (an error before the first form has its
    // window). Where the backend can wait for the user, it returns when the user has dismissed
    // the box; where it cannot, it returns once the box shows and reports the dismissal to
    // ApplicationEvents() later.
    virtual void ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text,
                                TMessageIcon icon) = 0;

    // Runs until Quit is called, or, where the backend cannot wait, returns at once and leaves the
    // events to the window system's own loop.
    virtual void RunMessageLoop() = 0;
    virtual void Quit() = 0;

    // Whether this window system's thread may wait inside a call until the user has acted: a
    // nested loop for a modal box, a message loop that returns only when the program ends. A
    // browser's may not, since nothing of the page moves until a call returns. The toolkit then
    // keeps what the waiting gave it by other means: the application and its backend outlive the
    // start-up block (the events come after it has returned), and a box counts as showing until
    // its dismissal is reported.
    virtual bool CanWaitForUser() const { return true; }

    // The receiver of the application's events; set by the application object for its lifetime.
    void SetApplicationEvents(IApplicationEvents* events) { applicationEvents_ = events; }

protected:
    IApplicationEvents* ApplicationEvents() const { return applicationEvents_; }

private:
    IApplicationEvents* applicationEvents_ = nullptr;
};

// One window system a build can run on: a row of the start-up table.
struct TBackendEntry {
    std::string_view Name;
    // Connects, and is the probe as well: throws EPlatformError saying what it tried when the
    // window system is not there or refuses.
    std::unique_ptr<TBackend> (*Create)(int argc, char** argv);
    // Where a program of this window system has no standard error its user sees (a Windows
    // program), how it shows that it could not start; null where standard error is enough.
    void (*ShowStartupError)(const std::string& message) noexcept = nullptr;
};

// The environment variable that forces a backend by its name.
inline constexpr char kBackendVariable[] = "BOXES_BACKEND";

// The backend to run on, from `entries` in their order of preference. A non-empty `forced` names
// the one to start. Otherwise the first entry that starts wins. Throws EPlatformError: for an
// unknown forced name (listing the names there are), for a forced backend that fails (prefixed
// with its name), and when nothing starts (every entry's reason, each prefixed with its name
// when there are several). Any other error of a Create is a fault, not an absent window system,
// and passes through.
std::unique_ptr<TBackend> SelectBackend(std::span<const TBackendEntry> entries, std::string_view forced, int argc,
                                        char** argv);

}  // namespace forms
