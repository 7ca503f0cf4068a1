// The browser backend: the program compiled to WebAssembly, in a web page.
//
// Implements: the form's client area as a <canvas> at the top left of the page, in device pixels
// (a device pixel ratio of N counts as N * 96 dots per inch, and the scene is never scaled); the
// page title from the caption and the program's icon as the page's; the pixel surface as our own
// RGBA buffer, the rectangle a message wrote put to the canvas once when it ends; pointer events
// with capture (setPointerCapture), with the events' own times for the toolkit's double-click
// rule; the error box as a page-modal <dialog> that holds the keyboard while it shows. For a screen reader the
// canvas is an image named with the caption and the box an alert dialog named with its title,
// described by its text, OK focused.
// Does not implement: show modes (a page is neither maximised nor minimised), closing (a page is
// left, not closed), resizing (the canvas keeps its size whatever the browser window does).
//
// A browser runs nothing of the page while a call into it lasts, so this backend cannot wait for
// the user (CanWaitForUser): its message loop is the browser's own, RunMessageLoop returns at once,
// and the error box returns as soon as it shows; its dismissal comes later as an event.
#include "Web.h"

#include <emscripten.h>  // EMSCRIPTEN_KEEPALIVE

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../Exceptions.h"
#include "../Graphics.h"
#include "../Resources.h"
#include "../cairo/BoxInput.h"

// The page's side, in WebBackend.js. Windows are canvases kept there by handle; events come back
// to the exported functions below.
extern "C" {
int boxes_web_has_document();
char* boxes_web_program_path();  // malloc'd UTF-8; null when out of memory
double boxes_web_device_pixel_ratio();
void boxes_web_create_window(int handle, const char* caption, int width, int height, double ratio, int rgb);
void boxes_web_set_icon(const void* data, int size);
void boxes_web_destroy_window(int handle);
void boxes_web_show_window(int handle);
void boxes_web_capture(int handle, int on);
void boxes_web_put(int handle, const void* pixels, int width, int height, int x, int y, int putWidth, int putHeight);
// 0 when the page has no template for the box.
int boxes_web_show_box(const char* title, const char* text);
}

namespace forms::web {
namespace {

class TWebBackend;
// The page has one backend: the events of its canvases go to it.
TWebBackend* thePage = nullptr;

class TWebBackend final : public TBackend {
public:
    TWebBackend() {
        if (thePage != nullptr) throw EPlatformError("the page already has a running program");
        thePage = this;
    }
    ~TWebBackend() override {
        for (const auto& [handle, window] : windows_) boxes_web_destroy_window(static_cast<int>(handle));
        thePage = nullptr;
    }

    std::string ProgramPath() const override { return web::ProgramPath(); }
    TShowMode StartupShowMode() const override { return TShowMode::Normal; }
    std::int32_t ScreenDpi() const override {
        const double dpi = boxes_web_device_pixel_ratio() * 96.0;
        return dpi >= 1.0 && dpi <= 96.0 * 64 ? static_cast<std::int32_t>(dpi + 0.5) : 96;
    }
    // Each box is given its title; the page's own is the form's caption.
    void SetApplicationTitle(const std::string&) override {}

    TWindowHandle CreateFormWindow(const TWindowParams& params, IWindowEvents& events) override {
        if (params.ClientWidth <= 0 || params.ClientHeight <= 0 || params.ClientWidth > kMaxSide ||
            params.ClientHeight > kMaxSide)
            throw EPlatformError("Cannot create a canvas of " + std::to_string(params.ClientWidth) + " x " +
                                 std::to_string(params.ClientHeight) + " pixels");
        const TColor background = PlainColor(params.Color);
        const TWindowHandle handle = nextHandle_++;
        TWindow& window = windows_[handle];
        window.Events = &events;
        window.Width = params.ClientWidth;
        window.Height = params.ClientHeight;
        window.Pixels.assign(static_cast<std::size_t>(window.Width) * static_cast<std::size_t>(window.Height),
                             Rgba(background));
        const auto rgb = static_cast<int>(RedOf(background) << 16 | GreenOf(background) << 8 | BlueOf(background));
        boxes_web_create_window(static_cast<int>(handle), params.Caption.c_str(), window.Width, window.Height,
                                boxes_web_device_pixel_ratio(), rgb);
        // The form has no icon of its own: the tab shows the program's, as a title bar would.
        if (const std::optional<std::string_view> icon = FindEmbeddedResource("MAINICON"))
            boxes_web_set_icon(icon->data(), static_cast<int>(icon->size()));
        return handle;
    }
    void DestroyFormWindow(TWindowHandle window) override {
        if (surface_ != nullptr && surfaceWindow_ == window) surface_ = nullptr;
        if (captured_ == window) captured_ = 0;
        if (windows_.erase(window) != 0) boxes_web_destroy_window(static_cast<int>(window));
    }
    void ShowFormWindow(TWindowHandle window, TShowMode) override {
        Window(window);
        boxes_web_show_window(static_cast<int>(window));
    }
    void SetMouseCapture(TWindowHandle window) override {
        Window(window);
        captured_ = window;
        boxes_web_capture(static_cast<int>(window), 1);
    }
    void ReleaseMouseCapture() override {
        const TWindowHandle window = captured_;
        if (window == 0) return;
        captured_ = 0;  // first: the browser reports our own release as a lost capture
        boxes_web_capture(static_cast<int>(window), 0);
    }

    void BeginPixelSurface(TWindowHandle window, const TRect& clip) override {
        EndPixelSurface();
        TWindow& w = Window(window);
        surface_ = &w;
        surfaceWindow_ = window;
        originX_ = clip.Left;
        originY_ = clip.Top;
        clip_ = SurfaceClip(clip, w.Width, w.Height);
        written_ = kNothingWritten;
    }
    void SetPixel(std::int32_t x, std::int32_t y, TColor color) override {
        const TPixelWrite write{x, y, color};
        SetPixels(std::span<const TPixelWrite>(&write, 1));
    }
    void SetPixels(std::span<const TPixelWrite> writes) override {
        if (surface_ == nullptr) throw EPlatformError("A pixel was written outside a pixel surface");
        // The surface's state in locals for the loop: a store into the buffer could otherwise be
        // taken for one into the members, which would then be read again at every write.
        const TRect clip = clip_;
        // Pixel (x, y) of the surface is at origin + y * width + x of the buffer, counted in
        // unsigned (wrapping) arithmetic: within the clip the index lies in the buffer.
        const auto width = static_cast<std::size_t>(surface_->Width);
        const std::size_t origin = static_cast<std::size_t>(originY_) * width + static_cast<std::size_t>(originX_);
        std::uint32_t* const pixels = surface_->Pixels.data();
        TRect written = written_;  // in the surface's coordinates
        for (const TPixelWrite& w : writes) {
            if (!clip.Contains(w.X, w.Y)) continue;
            pixels[origin + static_cast<std::size_t>(w.Y) * width + static_cast<std::size_t>(w.X)] = Rgba(w.Color);
            // Rarely true once a few writes are in: branches the processor predicts.
            if (w.X < written.Left) written.Left = w.X;
            if (w.X >= written.Right) written.Right = w.X + 1;
            if (w.Y < written.Top) written.Top = w.Y;
            if (w.Y >= written.Bottom) written.Bottom = w.Y + 1;
        }
        written_ = written;
    }
    void EndPixelSurface() override {
        TWindow* w = surface_;
        if (w == nullptr) return;
        surface_ = nullptr;
        if (written_.Left >= written_.Right) return;
        const TRect dirty{written_.Left + originX_, written_.Top + originY_, written_.Right + originX_,
                          written_.Bottom + originY_};
        // Once per message: the browser would show nothing before the handler returns anyway. The
        // image handed over ends with the last row written, so that the browser takes in no more
        // of the buffer than the put needs.
        boxes_web_put(static_cast<int>(surfaceWindow_), w->Pixels.data(), w->Width, dirty.Bottom, dirty.Left, dirty.Top,
                      dirty.Width(), dirty.Height());
    }

    // A page has one place for a box, above everything: the owner changes nothing.
    void ShowMessageBox(TWindowHandle, const std::string& title, const std::string& text, TMessageIcon) override {
        if (boxes_web_show_box(title.c_str(), text.c_str()) == 0)
            throw EPlatformError("The page has no <template id=\"boxes-box\"> for the error box");
    }

    void RunMessageLoop() override {}
    void Quit() override {}
    bool CanWaitForUser() const override { return false; }

    // From the page.
    void Pointer(TWindowHandle handle, bool down, int button, std::int32_t x, std::int32_t y, std::uint32_t timeMs) {
        const auto found = windows_.find(handle);
        if (found == windows_.end() || button < 0 || button > 2) return;
        const auto mouseButton = static_cast<TMouseButton>(button);
        IWindowEvents& events = *found->second.Events;
        if (down)
            events.MouseDownAt(mouseButton, x, y, timeMs);
        else
            events.MouseUp(mouseButton, x, y);
    }
    void CaptureLost(TWindowHandle handle) {
        if (captured_ != handle) return;
        captured_ = 0;
        if (const auto found = windows_.find(handle); found != windows_.end()) found->second.Events->CaptureLost();
    }
    void BoxDismissed() {
        if (IApplicationEvents* events = ApplicationEvents()) events->MessageBoxDismissed();
    }

private:
    static constexpr std::int32_t kMaxSide = 16384;  // what browsers allow a canvas

    struct TWindow {
        IWindowEvents* Events = nullptr;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::vector<std::uint32_t> Pixels;  // R, G, B, A bytes in memory order, as ImageData has them
    };

    // 0x00BBGGRR is R, G, B in memory order already; only the alpha is added.
    static std::uint32_t Rgba(TColor color) { return (color & 0xFFFFFFu) | 0xFF000000u; }

    TWindow& Window(TWindowHandle window) {
        const auto found = windows_.find(window);
        if (found == windows_.end()) throw EPlatformError("No such canvas: " + std::to_string(window));
        return found->second;
    }

    std::map<TWindowHandle, TWindow> windows_;
    TWindowHandle nextHandle_ = 1;
    TWindowHandle captured_ = 0;
    TWindow* surface_ = nullptr;
    TWindowHandle surfaceWindow_ = 0;
    std::int32_t originX_ = 0;
    std::int32_t originY_ = 0;
    TRect clip_;
    // The rectangle the surface has written, in its own coordinates.
    TRect written_;
    static constexpr TRect kNothingWritten{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
};

}  // namespace

std::string ProgramPath() {
    char* path = boxes_web_program_path();
    if (path == nullptr) return "";
    std::string result(path);
    std::free(path);
    return result;
}

std::unique_ptr<TBackend> Create(int, char**) {
    if (boxes_web_has_document() == 0) throw EPlatformError("not in a web page: there is no document to draw in");
    return std::make_unique<TWebBackend>();
}

}  // namespace forms::web

// The page's events. Nothing may be thrown back into the browser: the toolkit handles what the
// program raises, and a failure of the backend's own leaves the event unhandled, said on the
// console.
namespace {

void ReportLostEvent(const char* event) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Boxes: the page's %s event was lost: %s\n", event, e.what());
    } catch (...) {
        std::fprintf(stderr, "Boxes: the page's %s event was lost\n", event);
    }
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void boxes_web_pointer(int handle, int down, int button, int x, int y, unsigned timeMs) {
    if (forms::web::thePage == nullptr) return;
    try {
        forms::web::thePage->Pointer(static_cast<forms::TWindowHandle>(handle), down != 0, button, x, y, timeMs);
    } catch (...) {
        ReportLostEvent("pointer");
    }
}

EMSCRIPTEN_KEEPALIVE void boxes_web_capture_lost(int handle) {
    if (forms::web::thePage == nullptr) return;
    try {
        forms::web::thePage->CaptureLost(static_cast<forms::TWindowHandle>(handle));
    } catch (...) {
        ReportLostEvent("lost capture");
    }
}

// Whether the key (an X11 keysym, 0 for any other) dismisses the error box.
EMSCRIPTEN_KEEPALIVE int boxes_web_box_key(unsigned keysym) {
    forms::boxpaint::TBoxInput input(forms::TRect{});
    input.Key(keysym);
    return input.Done() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void boxes_web_box_dismissed() {
    if (forms::web::thePage == nullptr) return;
    try {
        forms::web::thePage->BoxDismissed();
    } catch (...) {
        ReportLostEvent("box dismissed");
    }
}
}
