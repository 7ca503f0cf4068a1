/*
 * Stands in for a window system by keeping windows in a map and turning injected calls into direct
 * calls on each window's IWindowEvents. Creating a window stores its parameters and event sink
 * under a new handle, and the Inject methods look that record up through Window. Drawing must
 * happen between BeginPixelSurface and EndPixelSurface, which share the clip and the open flag;
 * writes inside the clip are appended to Pixels. Message boxes and the event loop follow
 * WaitsForUser: either queued events run inside RunMessageLoop, or control returns at once and
 * boxes stay counted until dismissed.
 */
#include "NullBackend.h"

#include <algorithm>

#include "../Exceptions.h"

namespace forms::null {

TNullBackend::TWindow& TNullBackend::Window(TWindowHandle window) {
    // Handles start at 1, so 0 can mean the newest window; with no window at all it stays 0 and
    // the lookup throws.
    if (window == 0) window = LastWindow();
    const auto it = windows_.find(window);
    if (it == windows_.end()) throw EPlatformError("No such window: " + std::to_string(window));
    return it->second;
}

void TNullBackend::InjectMouseDown(TMouseButton button, std::int32_t x, std::int32_t y, bool doubleClick,
                                   TWindowHandle window) {
    Window(window).Events->MouseDown(button, x, y, doubleClick);
}

void TNullBackend::InjectMouseDownAt(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs,
                                     TWindowHandle window) {
    Window(window).Events->MouseDownAt(button, x, y, timeMs);
}

void TNullBackend::InjectMouseUp(TMouseButton button, std::int32_t x, std::int32_t y, TWindowHandle window) {
    Window(window).Events->MouseUp(button, x, y);
}

void TNullBackend::InjectClick(std::int32_t x, std::int32_t y, TWindowHandle window) {
    // A window of 0 is resolved anew for each half, so if the press opens a window, the release
    // goes to that one.
    InjectMouseDown(TMouseButton::mbLeft, x, y, false, window);
    InjectMouseUp(TMouseButton::mbLeft, x, y, window);
}

void TNullBackend::InjectResize(std::int32_t width, std::int32_t height, TWindowHandle window) {
    TWindow& w = Window(window);
    // The record changes before the event, so a repaint from the handler is clipped to the new
    // size.
    w.Params.ClientWidth = width;
    w.Params.ClientHeight = height;
    w.Events->Resized(width, height);
}

void TNullBackend::InjectCaptureLost(TWindowHandle window) {
    Captured = 0;
    Window(window).Events->CaptureLost();
}

void TNullBackend::InjectClose(TWindowHandle window) {
    Window(window).Events->CloseRequested();
}

void TNullBackend::InjectDestroyed(TWindowHandle window) {
    // Resolved here because the erase and the capture test below need the real handle, not 0.
    if (window == 0) window = LastWindow();
    // Taken out first, since erasing the window destroys the record that holds the pointer.
    IWindowEvents* events = Window(window).Events;
    windows_.erase(window);
    if (Captured == window) Captured = 0;
    events->Destroyed();
}

std::optional<std::string> TNullBackend::FindLayoutResource(std::string_view name) const {
    if (const auto it = Layouts.find(name); it != Layouts.end()) return it->second;
    return TBackend::FindLayoutResource(name);
}

std::int32_t TNullBackend::TextHeight(const TFont& font, std::string_view text) const {
    if (MeasureText) return MeasureText(font, text);
    return TBackend::TextHeight(font, text);
}

TWindowHandle TNullBackend::CreateFormWindow(const TWindowParams& params, IWindowEvents& events) {
    // Handles only go up and are not reused, which is what lets LastWindow take the highest key as
    // the newest window.
    const TWindowHandle handle = nextHandle_++;
    windows_[handle] = TWindow{params, &events, false, TShowMode::Normal};
    return handle;
}

// An unknown handle is ignored, and the form gets no Destroyed event for a removal it asked for.
void TNullBackend::DestroyFormWindow(TWindowHandle window) {
    if (Captured == window) Captured = 0;
    windows_.erase(window);
}

void TNullBackend::ShowFormWindow(TWindowHandle window, TShowMode mode) {
    TWindow& w = Window(window);
    w.Visible = true;
    w.ShowMode = mode;
}

void TNullBackend::BeginPixelSurface(TWindowHandle window, const TRect& clip) {
    const TWindow& w = Window(window);
    clip_ = SurfaceClip(clip, w.Params.ClientWidth, w.Params.ClientHeight);
    surfaceOpen_ = true;
    ++SurfacesBegun;
}

void TNullBackend::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
    // Checked before the clip, so even a pixel that would be clipped away throws when no surface
    // is open.
    if (!surfaceOpen_) throw EPlatformError("A pixel was written outside a pixel surface");
    if (clip_.Contains(x, y)) Pixels.push_back({x, y, color});
}

void TNullBackend::SetPixels(std::span<const TPixelWrite> writes) {
    if (!surfaceOpen_) throw EPlatformError("A pixel was written outside a pixel surface");
    // A batch wholly inside the clip, as a drawing's usually is, is kept in one copy.
    const bool allInside =
        std::all_of(writes.begin(), writes.end(), [this](const TPixelWrite& w) { return clip_.Contains(w.X, w.Y); });
    if (allInside) {
        Pixels.insert(Pixels.end(), writes.begin(), writes.end());
        return;
    }
    for (const TPixelWrite& w : writes)
        if (clip_.Contains(w.X, w.Y)) Pixels.push_back(w);
}

void TNullBackend::EndPixelSurface() {
    // An end without an open surface is not counted.
    if (!surfaceOpen_) return;
    surfaceOpen_ = false;
    ++SurfacesEnded;
}

void TNullBackend::ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text,
                                  TMessageIcon icon) {
    // Capture and pixel count are recorded before the callback runs, so nothing it does can alter
    // them.
    MessageBoxes.push_back({owner, title, text, icon, Captured != 0, Pixels.size()});
    if (OnMessageBox) OnMessageBox(MessageBoxes.back());
    if (!WaitsForUser) ++boxesUp_;
}

void TNullBackend::DismissMessageBox() {
    if (boxesUp_ == 0) throw EPlatformError("No message box is up to dismiss");
    // Lowered before the event, so the handler already sees this box gone from BoxesUp.
    --boxesUp_;
    if (IApplicationEvents* events = ApplicationEvents()) events->MessageBoxDismissed();
}

void TNullBackend::RunMessageLoop() {
    if (!WaitsForUser) return;  // the events come later, injected one by one
    // Clears a Quit made before the loop started. Events still queued when a Quit stops the loop
    // stay for the next run.
    quit_ = false;
    while (!quit_ && !queue_.empty()) {
        auto event = std::move(queue_.front());
        // Removed before it runs, so the event is free to Post others; the loop ends once the
        // queue is empty instead of waiting.
        queue_.pop_front();
        event();
    }
}

}  // namespace forms::null
