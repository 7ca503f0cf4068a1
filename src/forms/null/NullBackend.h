// The headless backend: no window system at all. It records what the toolkit asks of it (pixel
// writes in order, message boxes, capture, shown windows) and lets tests inject the events a
// window system would report.
//
// Implements: windows as records, the pixel surface clipped like a real one, capture, modal
// message boxes (recorded, dismissed at once), a message loop over injected events.
// Does not implement: anything visible.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../Backend.h"

namespace forms::null {

class TNullBackend : public TBackend {
public:
    using TPixelWrite = forms::TPixelWrite;
    struct TMessageBox {
        TWindowHandle Owner;  // the window the toolkit named as the box's owner; 0 for none
        std::string Title;
        std::string Text;
        TMessageIcon Icon;
        bool OwnerCaptured;        // whether a window still held the mouse when it showed
        std::size_t PixelsBefore;  // pixel writes recorded when it showed
    };
    struct TWindow {
        TWindowParams Params;
        IWindowEvents* Events = nullptr;
        bool Visible = false;
        TShowMode ShowMode = TShowMode::Normal;
    };

    // What a test sets up.
    std::string ProgramPathValue = "/opt/Boxes/Boxes";
    TShowMode StartupShowModeValue = TShowMode::Normal;
    std::int32_t Dpi = 96;
    std::function<std::int32_t(const TFont&, std::string_view)> MeasureText;  // Tahoma metrics when empty
    std::map<std::string, std::string, std::less<>> Layouts;                  // overrides the program's own resources
    std::function<void(const TMessageBox&)> OnMessageBox;                     // runs while a box "shows"
    // False: behave like a window system that cannot wait (a browser): message boxes stay up
    // after ShowMessageBox returns until DismissMessageBox, and RunMessageLoop returns at once.
    bool WaitsForUser = true;

    // What it recorded.
    std::vector<TPixelWrite> Pixels;
    std::vector<TMessageBox> MessageBoxes;
    std::string ApplicationTitle;
    int SurfacesBegun = 0;
    int SurfacesEnded = 0;
    TWindowHandle Captured = 0;
    int Quits = 0;  // calls of Quit
    const std::map<TWindowHandle, TWindow>& Windows() const { return windows_; }
    TWindowHandle LastWindow() const { return windows_.empty() ? 0 : windows_.rbegin()->first; }

    // Events, delivered at once to the window (the last one created by default).
    void InjectMouseDown(TMouseButton button, std::int32_t x, std::int32_t y, bool doubleClick = false,
                         TWindowHandle window = 0);
    // A press of a window system that leaves the double click to the toolkit, at `timeMs`.
    void InjectMouseDownAt(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs,
                           TWindowHandle window = 0);
    void InjectMouseUp(TMouseButton button, std::int32_t x, std::int32_t y, TWindowHandle window = 0);
    void InjectClick(std::int32_t x, std::int32_t y, TWindowHandle window = 0);
    void InjectResize(std::int32_t width, std::int32_t height, TWindowHandle window = 0);
    void InjectCaptureLost(TWindowHandle window = 0);
    void InjectClose(TWindowHandle window = 0);
    // Another client destroyed the window: it is gone from the records before the form hears of it.
    void InjectDestroyed(TWindowHandle window = 0);
    // The user dismisses the oldest box still up (only where WaitsForUser is false).
    void DismissMessageBox();
    std::size_t BoxesUp() const { return boxesUp_; }
    // Events the message loop delivers once it runs.
    void Post(std::function<void()> event) { queue_.push_back(std::move(event)); }

    // TBackend
    std::string ProgramPath() const override { return ProgramPathValue; }
    TShowMode StartupShowMode() const override { return StartupShowModeValue; }
    std::optional<std::string> FindLayoutResource(std::string_view name) const override;
    std::int32_t ScreenDpi() const override { return Dpi; }
    std::int32_t TextHeight(const TFont& font, std::string_view text) const override;
    void SetApplicationTitle(const std::string& title) override { ApplicationTitle = title; }
    TWindowHandle CreateFormWindow(const TWindowParams& params, IWindowEvents& events) override;
    void DestroyFormWindow(TWindowHandle window) override;
    void ShowFormWindow(TWindowHandle window, TShowMode mode) override;
    void SetMouseCapture(TWindowHandle window) override { Captured = window; }
    void ReleaseMouseCapture() override { Captured = 0; }
    void BeginPixelSurface(TWindowHandle window, const TRect& clip) override;
    void SetPixel(std::int32_t x, std::int32_t y, TColor color) override;
    void SetPixels(std::span<const TPixelWrite> writes) override;
    void EndPixelSurface() override;
    void ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text,
                        TMessageIcon icon) override;
    void RunMessageLoop() override;
    void Quit() override {
        ++Quits;
        quit_ = true;
    }
    bool CanWaitForUser() const override { return WaitsForUser; }

private:
    TWindow& Window(TWindowHandle window);

    std::map<TWindowHandle, TWindow> windows_;
    TWindowHandle nextHandle_ = 1;
    bool surfaceOpen_ = false;
    TRect clip_;
    bool quit_ = false;
    std::size_t boxesUp_ = 0;
    std::deque<std::function<void()>> queue_;
};

}  // namespace forms::null
