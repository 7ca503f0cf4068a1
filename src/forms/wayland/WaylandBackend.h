// The Wayland backend, over libwayland-client: the toolkit's face, on the display
// (WaylandDisplay.h), the seat (WaylandSeat.h) and the windows (WaylandWindow.h). Internal to
// src/forms/wayland.
//
// Implements: top-level form windows as xdg_toplevel (title, app id, maximise and minimise),
// decorated by the compositor through xdg-decoration or, where it offers none, by libdecor; the
// pixel surface as writes into a wl_shm buffer made visible by one damaged commit when the
// message is done; the click's pointer events with their times for the toolkit's double-click
// rule; the desktop's arrow (libwayland-cursor) over every window of ours; the output scale as
// the screen's dots per inch; a modal error box of its own (WaylandMessageBox.cpp, drawn by the
// shared Cairo painter) with wl_keyboard and xkbcommon, brought back in front through
// xdg-activation when the window it blocks is clicked or activated; the windows and the box on
// the accessibility bus where there is one (atk/), the frames active as xdg_toplevel says; a
// clean exit when the compositor goes away.
// Does not implement: painting of any kind. A new window size brings a new buffer in the
// window's colour, and nothing draws the picture again until the next click. No window icon:
// the app id names the desktop entry that carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../Backend.h"
#include "WaylandDisplay.h"
#include "WaylandSeat.h"
#include "WaylandWindow.h"

namespace forms::wayland {

class TWaylandBackend : public TBackend {
public:
    // Connects to the compositor named by WAYLAND_DISPLAY; throws EPlatformError when it cannot.
    TWaylandBackend(int argc, char** argv);
    ~TWaylandBackend() override;
    TWaylandBackend(const TWaylandBackend&) = delete;
    TWaylandBackend& operator=(const TWaylandBackend&) = delete;

    // TBackend
    std::string ProgramPath() const override { return programPath_; }
    TShowMode StartupShowMode() const override { return TShowMode::Normal; }
    std::int32_t ScreenDpi() const override { return 96 * display_.Scale(); }
    void SetApplicationTitle(const std::string& title) override;
    TWindowHandle CreateFormWindow(const TWindowParams& params, IWindowEvents& events) override;
    void DestroyFormWindow(TWindowHandle window) override;
    void ShowFormWindow(TWindowHandle window, TShowMode mode) override;
    void SetMouseCapture(TWindowHandle window) override;
    void ReleaseMouseCapture() override { captured_ = nullptr; }
    void BeginPixelSurface(TWindowHandle window, const TRect& clip) override;
    void SetPixel(std::int32_t x, std::int32_t y, TColor color) override;
    void SetPixels(std::span<const TPixelWrite> writes) override;
    void EndPixelSurface() override;
    void ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text,
                        TMessageIcon icon) override;
    void RunMessageLoop() override;
    void Quit() override { quit_ = true; }

private:
    class TFormWindow;

    void DrawPoint(std::int32_t x, std::int32_t y, TColor color);
    TFormWindow& Form(TWindowHandle window) const;
    TFormWindow* FindForm(TWindowHandle window) const;

    std::string programPath_;
    bool quit_ = false;

    // In this order: the windows go before the seat their input comes from, and both before
    // the connection.
    TDisplay display_;
    TSeat seat_;
    std::vector<std::unique_ptr<TFormWindow>> forms_;
    TFormWindow* captured_ = nullptr;

    // The open pixel surface.
    TFormWindow* surfaceForm_ = nullptr;
    TShmBuffer* surfaceBuffer_ = nullptr;
    std::int32_t originX_ = 0;
    std::int32_t originY_ = 0;
    TRect surfaceClip_;  // relative to the origin, already limited to the buffer
    TRect damage_;       // buffer pixels written since the surface opened
};

}  // namespace forms::wayland
