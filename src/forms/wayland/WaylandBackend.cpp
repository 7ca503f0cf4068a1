#include "WaylandBackend.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>

#include "../Exceptions.h"
#include "../Posix.h"
#include "Wayland.h"
#include "WaylandMessageBox.h"

namespace forms::wayland {

std::unique_ptr<TBackend> Create(int argc, char** argv) {
    return std::make_unique<TWaylandBackend>(argc, argv);
}

// A form's window: its toplevel, its buffers, and the toolkit's events.
class TWaylandBackend::TFormWindow final : public IToplevelOwner {
public:
    TFormWindow(TWaylandBackend& backend, const TWindowParams& params, IWindowEvents& events)
        : backend_(backend),
          events_(events),
          pool_(backend.display_),
          color_(PixelOf(params.Color)),
          width_(params.ClientWidth),
          height_(params.ClientHeight),
          sizeAt_(params.ClientSizeAt),
          toplevel_(backend.display_, backend.seat_, *this, params.Caption, nullptr, params.ClientWidth,
                    params.ClientHeight, false) {
        // The compositor tells no client where its windows are: screen readers get the size.
        if (atk::TAccessibility* accessibility = backend.display_.Accessibility())
            accessible_ = accessibility->AddFrame(params.Caption, params.Controls, [this] {
                return std::optional<atk::TWindowGeometry>(atk::TWindowGeometry{width_, height_, {}, {}});
            });
    }

    atk::TAccessibleFrame* Accessible() const { return accessible_.get(); }
    TToplevel& Toplevel() { return toplevel_; }
    TBufferPool& Pool() { return pool_; }

    void Activated(bool activated) override {
        if (accessible_) accessible_->SetActive(activated);
    }

    void Entered(std::int32_t scale) override {
        // The scale of the output the window first shows on is the program's: until then it
        // was a guess, and the window takes the size its layout asks for at the real one. A
        // later move is left to the compositor, as the dots per inch are read once elsewhere.
        if (!backend_.display_.SettleScale(scale)) return;
        const TClientSize size = sizeAt_ ? sizeAt_(96 * scale) : TClientSize{width_, height_};
        toplevel_.Rescale(scale, size.Width, size.Height);
    }

    void Configure(std::int32_t width, std::int32_t height) override {
        if (pool_.Shown() == nullptr) {
            // The first: without it, no window.
            Resize(width, height);
            if (accessible_) accessible_->SetShown(true);
            return;
        }
        // A window already shown keeps its last picture when the new size has no buffer (a
        // file-size limit, no memory): the user is told once, however often the compositor
        // asks for that size again (as it does on every change of focus), and the program
        // goes on.
        const bool failedBefore = width == failedWidth_ && height == failedHeight_;
        if ((width == width_ && height == height_) || failedBefore) {
            wl_surface_commit(toplevel_.Surface());
            return;
        }
        try {
            Resize(width, height);
            failedWidth_ = failedHeight_ = 0;
        } catch (...) {
            failedWidth_ = width;
            failedHeight_ = height;
            wl_surface_commit(toplevel_.Surface());
            events_.Failed(std::current_exception());
        }
    }

    void Resize(std::int32_t width, std::int32_t height) {
        // A new size is a new buffer in the window's colour: the picture is gone.
        if (backend_.surfaceForm_ == this) backend_.EndPixelSurface();
        TShmBuffer& buffer = pool_.Acquire(width, height);
        std::fill(buffer.Pixels, buffer.Pixels + buffer.Bytes / 4, color_);
        pool_.Attach(toplevel_.Surface(), buffer);
        wl_surface_damage_buffer(toplevel_.Surface(), 0, 0, width, height);
        wl_surface_commit(toplevel_.Surface());
        // The compositor holds the buffer just shown, so the first draw needs a second one: made
        // now, outside any click. Should that fail, the draw tries again, and says so if it must.
        try {
            pool_.Prepare(width, height, color_);
        } catch (const EPlatformError&) {
        }
        const bool resized = width != width_ || height != height_;
        width_ = width;
        height_ = height;
        if (resized) events_.Resized(width, height);
    }

    void Close() override { events_.CloseRequested(); }

    void PointerMotion(std::int32_t, std::int32_t) override {}

    void PointerButton(std::uint32_t code, bool pressed, std::uint32_t timeMs, std::int32_t x,
                       std::int32_t y) override {
        const std::optional<TMouseButton> button = MouseButtonOf(code);
        if (!button) return;
        if (pressed)
            events_.MouseDownAt(*button, x, y, timeMs);
        else
            events_.MouseUp(*button, x, y);
    }

    void PointerLeave() override {
        // The compositor ends the implicit grab of a press only to give the pointer to someone
        // else: the capture is lost.
        if (backend_.captured_ == this) {
            backend_.captured_ = nullptr;
            events_.CaptureLost();
        }
    }

    void Key(xkb_keysym_t) override {}

private:
    TWaylandBackend& backend_;
    IWindowEvents& events_;
    TBufferPool pool_;
    std::uint32_t color_;
    std::int32_t width_;  // buffer pixels
    std::int32_t height_;
    std::int32_t failedWidth_ = 0;  // the last size a buffer could not be made for
    std::int32_t failedHeight_ = 0;
    std::function<TClientSize(std::int32_t)> sizeAt_;
    std::unique_ptr<atk::TAccessibleFrame> accessible_;  // where screen readers are served
    TToplevel toplevel_;                                 // last: its events may come as soon as it exists
};

TWaylandBackend::TWaylandBackend(int argc, char** argv)
    : programPath_(posix::ExecutablePath(argc, argv)), seat_(display_) {
    display_.Finish();
}

TWaylandBackend::~TWaylandBackend() {
    forms_.clear();
}

void TWaylandBackend::SetApplicationTitle(const std::string& title) {
    display_.SetAppId(posix::DesktopId(title));
    if (atk::TAccessibility* accessibility = display_.Accessibility()) accessibility->SetApplicationName(title);
}

TWindowHandle TWaylandBackend::CreateFormWindow(const TWindowParams& params, IWindowEvents& events) {
    forms_.push_back(std::make_unique<TFormWindow>(*this, params, events));
    return reinterpret_cast<TWindowHandle>(forms_.back().get());
}

TWaylandBackend::TFormWindow* TWaylandBackend::FindForm(TWindowHandle window) const {
    for (const auto& form : forms_)
        if (reinterpret_cast<TWindowHandle>(form.get()) == window) return form.get();
    return nullptr;
}

TWaylandBackend::TFormWindow& TWaylandBackend::Form(TWindowHandle window) const {
    if (TFormWindow* form = FindForm(window)) return *form;
    throw EPlatformError("No such window: " + std::to_string(window));
}

void TWaylandBackend::DestroyFormWindow(TWindowHandle window) {
    const auto it = std::find_if(forms_.begin(), forms_.end(), [window](const std::unique_ptr<TFormWindow>& form) {
        return reinterpret_cast<TWindowHandle>(form.get()) == window;
    });
    if (it == forms_.end()) return;
    if (surfaceForm_ == it->get()) EndPixelSurface();
    if (captured_ == it->get()) captured_ = nullptr;
    forms_.erase(it);
    display_.Flush();
}

void TWaylandBackend::ShowFormWindow(TWindowHandle window, TShowMode mode) {
    TToplevel& toplevel = Form(window).Toplevel();
    if (!toplevel.Mapped()) {
        toplevel.Map(mode == TShowMode::Maximized);
        if (mode == TShowMode::Minimized) toplevel.SetMinimized();
        return;
    }
    if (mode == TShowMode::Minimized)
        toplevel.SetMinimized();
    else
        toplevel.SetMaximized(mode == TShowMode::Maximized);
}

void TWaylandBackend::SetMouseCapture(TWindowHandle window) {
    // The press that asks for it started the compositor's implicit grab, which keeps the
    // pointer's events coming here until the release: what is left is to notice a lost grab.
    captured_ = &Form(window);
}

void TWaylandBackend::BeginPixelSurface(TWindowHandle window, const TRect& clip) {
    TFormWindow& form = Form(window);
    if (surfaceForm_ != nullptr) EndPixelSurface();
    surfaceForm_ = &form;
    surfaceBuffer_ = nullptr;
    originX_ = clip.Left;
    originY_ = clip.Top;
    surfaceClip_ = TRect{};
    damage_ = TRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    TShmBuffer* shown = form.Pool().Shown();
    if (shown == nullptr) return;  // not configured yet: nothing on screen to draw on

    // The writes go to a buffer the compositor does not read: the shown one when it has let go
    // of it, else another that first takes over the whole picture, since the commit that ends
    // the surface tells only what changed.
    TShmBuffer& target = form.Pool().Acquire(shown->Width, shown->Height);
    if (&target != shown) std::memcpy(target.Pixels, shown->Pixels, target.Bytes);
    surfaceBuffer_ = &target;
    surfaceClip_ = SurfaceClip(clip, target.Width, target.Height);
}

inline void TWaylandBackend::DrawPoint(std::int32_t x, std::int32_t y, TColor color) {
    // A closed surface has an empty clip, so the common case costs one test.
    if (!surfaceClip_.Contains(x, y)) {
        if (surfaceForm_ == nullptr) throw EPlatformError("A pixel was written outside a pixel surface");
        return;
    }
    const std::int32_t column = originX_ + x;
    const std::int32_t row = originY_ + y;
    surfaceBuffer_->Pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(surfaceBuffer_->Width) +
                           static_cast<std::size_t>(column)] = PixelOf(color);
    damage_.Left = std::min(damage_.Left, column);
    damage_.Top = std::min(damage_.Top, row);
    damage_.Right = std::max(damage_.Right, column + 1);
    damage_.Bottom = std::max(damage_.Bottom, row + 1);
}

void TWaylandBackend::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
    DrawPoint(x, y, color);
}

void TWaylandBackend::SetPixels(std::span<const TPixelWrite> writes) {
    for (const TPixelWrite& w : writes) DrawPoint(w.X, w.Y, w.Color);
}

void TWaylandBackend::EndPixelSurface() {
    TFormWindow* form = std::exchange(surfaceForm_, nullptr);
    TShmBuffer* buffer = std::exchange(surfaceBuffer_, nullptr);
    surfaceClip_ = TRect{};
    if (form == nullptr || buffer == nullptr || damage_.Left >= damage_.Right) return;
    // One commit shows everything the message wrote, and tells the compositor where it is.
    wl_surface* surface = form->Toplevel().Surface();
    form->Pool().Attach(surface, *buffer);
    wl_surface_damage_buffer(surface, damage_.Left, damage_.Top, damage_.Width(), damage_.Height());
    wl_surface_commit(surface);
    display_.Flush();
}

void TWaylandBackend::ShowMessageBox(TWindowHandle ownerWindow, const std::string& title, const std::string& text,
                                     TMessageIcon) {
    // What was drawn before the error is on screen before the box.
    EndPixelSurface();
    display_.Flush();
    captured_ = nullptr;
    TFormWindow* owner = FindForm(ownerWindow);
    RunWaylandMessageBox(display_, seat_, owner != nullptr ? &owner->Toplevel() : nullptr,
                         owner != nullptr ? owner->Accessible() : nullptr, title, text);
}

void TWaylandBackend::RunMessageLoop() {
    quit_ = false;
    display_.Flush();
    while (!quit_) display_.Dispatch();
}

}  // namespace forms::wayland
