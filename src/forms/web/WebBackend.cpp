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

#include <emscripten.h>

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

// clang-format off
// The page's side. Windows are canvases kept by handle in Module.boxesWindows; events go back to
// the exported functions below.
EM_JS(int, boxes_web_has_document, (), {
    return typeof document !== "undefined" && typeof document.createElement === "function" ? 1 : 0;
});

EM_JS(char*, boxes_web_program_path, (), {
    var src = Module["boxesScript"] || "";
    var path = src;
    try {
        path = decodeURIComponent(new URL(src).pathname);
    } catch (e) {
    }
    var size = lengthBytesUTF8(path) + 1;
    var text = _malloc(size);
    if (text) stringToUTF8(path, text, size);
    return text;
});

EM_JS(double, boxes_web_device_pixel_ratio, (), {
    return typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
});

EM_JS(void, boxes_web_create_window, (int handle, const char* caption, int width, int height, double ratio, int rgb), {
    var windows = Module["boxesWindows"] || (Module["boxesWindows"] = {});
    var canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    // Device pixels one for one: the CSS size is the device size over the ratio, never resampled.
    canvas.style.width = (width / ratio) + "px";
    canvas.style.height = (height / ratio) + "px";
    canvas.style.display = "none";
    canvas.style.imageRendering = "pixelated";
    canvas.style.touchAction = "none";
    // For a screen reader an image named with the caption, as the title bar names a window.
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", UTF8ToString(caption));
    var context = canvas.getContext("2d", {alpha: false});
    context.fillStyle = "#" + ("00000" + rgb.toString(16)).slice(-6);
    context.fillRect(0, 0, width, height);
    var w = {canvas: canvas, context: context, pointerId: null};
    windows[handle] = w;

    var buttonOf = function(button) { return button === 0 ? 0 : button === 2 ? 1 : button === 1 ? 2 : -1; };
    var maskOf = [1, 2, 4];  // MouseEvent.buttons bits of left, right, middle
    var send = function(e, down) {
        var button = buttonOf(e.button);
        if (button < 0) return;
        var r = canvas.getBoundingClientRect();
        var x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
        var y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
        w.pointerId = e.pointerId;
        _boxes_web_pointer(handle, down ? 1 : 0, button, x, y, Math.floor(e.timeStamp) >>> 0);
    };
    canvas.addEventListener("pointerdown", function(e) { e.preventDefault(); send(e, true); });
    canvas.addEventListener("pointerup", function(e) { send(e, false); });
    // A second button pressed or released while another is down comes as a move.
    canvas.addEventListener("pointermove", function(e) {
        var button = buttonOf(e.button);
        if (button >= 0) send(e, (e.buttons & maskOf[button]) !== 0);
    });
    canvas.addEventListener("lostpointercapture", function() { _boxes_web_capture_lost(handle); });
    canvas.addEventListener("contextmenu", function(e) { e.preventDefault(); });
    canvas.addEventListener("mousedown", function(e) { e.preventDefault(); });  // no middle-button scrolling
    document.body.appendChild(canvas);
    document.title = UTF8ToString(caption);
});

EM_JS(void, boxes_web_set_icon, (const void* data, int size), {
    var bytes = HEAPU8.subarray(data, data + size);
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    // A page that names an icon of its own (a file beside it) keeps it.
    if (document.querySelector("link[rel~=icon]")) return;
    var link = document.createElement("link");
    link.rel = "icon";
    link.type = "image/x-icon";
    link.href = "data:image/x-icon;base64," + btoa(text);
    document.head.appendChild(link);
});

EM_JS(void, boxes_web_destroy_window, (int handle), {
    var w = (Module["boxesWindows"] || {})[handle];
    if (!w) return;
    w.canvas.remove();
    delete Module["boxesWindows"][handle];
});

EM_JS(void, boxes_web_show_window, (int handle), {
    var w = (Module["boxesWindows"] || {})[handle];
    if (w) w.canvas.style.display = "block";
});

EM_JS(void, boxes_web_capture, (int handle, int on), {
    var w = (Module["boxesWindows"] || {})[handle];
    if (!w || w.pointerId === null) return;
    try {
        if (on) w.canvas.setPointerCapture(w.pointerId);
        else if (w.canvas.hasPointerCapture(w.pointerId)) w.canvas.releasePointerCapture(w.pointerId);
    } catch (e) {
        // The pointer is already gone: there is nothing to capture.
    }
});

EM_JS(void, boxes_web_put, (int handle, const void* pixels, int width, int height, int x, int y, int w_, int h_), {
    var w = (Module["boxesWindows"] || {})[handle];
    if (!w) return;
    var data = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    w.context.putImageData(new ImageData(data, width, height), 0, 0, x, y, w_, h_);
});

EM_JS(void, boxes_web_show_box, (const char* title, const char* text), {
    var box = document.createElement("dialog");
    box.className = "boxes-box";
    box.setAttribute("role", "alertdialog");
    box.style.cssText = "padding:0;border:1px solid #888;background:#fff;font:12px Tahoma,DejaVu Sans,sans-serif;" +
                        "min-width:180px;max-width:480px;color:#000";
    var caption = document.createElement("div");
    caption.className = "boxes-box-caption";
    caption.style.cssText = "padding:6px 10px;background:#f0f0f0;border-bottom:1px solid #ddd";
    caption.style.display = "flex";
    caption.style.alignItems = "center";
    var titleText = document.createElement("span");
    titleText.className = "boxes-box-title";
    titleText.id = "boxes-box-title";
    titleText.style.flex = "1";
    titleText.textContent = UTF8ToString(title);
    // The title bar's close button, as the system's message boxes have: it dismisses the box.
    var closer = document.createElement("button");
    closer.className = "boxes-box-close";
    closer.textContent = "\u00d7";
    closer.setAttribute("aria-label", "Close");
    closer.tabIndex = -1;
    closer.style.cssText = "border:0;background:none;font-size:16px;line-height:16px;padding:0 2px;margin-left:8px";
    // Gone from the page and reported at once, so that the very next click is the program's: the
    // dialog's own close event comes only in a later task.
    var dismissed = false;
    var onKey;
    var dismiss = function() {
        if (dismissed) return;
        dismissed = true;
        document.removeEventListener("keydown", onKey, true);
        if (box.open) box.close();
        box.remove();
        _boxes_web_box_dismissed();
    };
    closer.addEventListener("click", dismiss);
    caption.appendChild(titleText);
    caption.appendChild(closer);
    var body = document.createElement("div");
    body.style.cssText = "display:flex;align-items:center;gap:12px;padding:16px 14px";
    // The stop sign: a red disc with a white cross, 32 pixels as the system's message icons.
    var ns = "http://www.w3.org/2000/svg";
    var icon = document.createElementNS(ns, "svg");
    icon.setAttribute("class", "boxes-box-icon");
    icon.setAttribute("width", "32");
    icon.setAttribute("height", "32");
    icon.setAttribute("viewBox", "0 0 32 32");
    icon.setAttribute("role", "img");
    icon.setAttribute("aria-label", "Error");
    var disc = document.createElementNS(ns, "circle");
    disc.setAttribute("cx", "16");
    disc.setAttribute("cy", "16");
    disc.setAttribute("r", "15");
    disc.setAttribute("fill", "#e81123");
    var cross = document.createElementNS(ns, "path");
    cross.setAttribute("d", "M10.5 10.5L21.5 21.5M21.5 10.5L10.5 21.5");
    cross.setAttribute("stroke", "#fff");
    cross.setAttribute("stroke-width", "2.5");
    icon.appendChild(disc);
    icon.appendChild(cross);
    var message = document.createElement("div");
    message.className = "boxes-box-text";
    message.id = "boxes-box-text";
    message.style.whiteSpace = "pre-wrap";
    message.textContent = UTF8ToString(text);
    body.appendChild(icon);
    body.appendChild(message);
    var buttons = document.createElement("div");
    buttons.style.cssText = "padding:0 14px 12px;text-align:right";
    var ok = document.createElement("button");
    ok.textContent = "OK";
    ok.style.minWidth = "75px";
    ok.autofocus = true;
    buttons.appendChild(ok);
    box.setAttribute("aria-labelledby", titleText.id);
    box.setAttribute("aria-describedby", message.id);
    box.appendChild(caption);
    box.appendChild(body);
    box.appendChild(buttons);

    ok.addEventListener("click", dismiss);
    // Which keys dismiss it is the toolkit's rule for every error box (BoxInput.h), asked in X11's
    // numbers. The page's keys are the box's while it shows, wherever the focus is, and the key
    // goes no further. OK is the box's one place for the focus, as in the system's message box:
    // Tab and Shift+Tab leave it there instead of taking it out of the box to the page. The
    // dialog's own cancel (Escape, or a close request of the browser) is the box's close button.
    var keysymOf = function(e) {
        if (e.key === "Enter") return e.code === "NumpadEnter" ? 0xff8d : 0xff0d;
        if (e.key === "Escape") return 0xff1b;
        if (e.key === " ") return 0x20;
        return 0;
    };
    onKey = function(e) {
        if (e.key === "Tab") {
            e.preventDefault();
            e.stopPropagation();
            ok.focus();
        } else if (_boxes_web_box_key(keysymOf(e))) {
            e.preventDefault();
            e.stopPropagation();
            dismiss();
        }
    };
    document.addEventListener("keydown", onKey, true);
    // A press on the box's text or frame does not take the focus from OK either.
    box.addEventListener("mousedown", function(e) {
        if (!(e.target instanceof Element) || !e.target.closest("button")) e.preventDefault();
    });
    box.addEventListener("close", dismiss);
    document.body.appendChild(box);
    box.showModal();
    ok.focus();
});
// clang-format on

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
        const TRect inside = SurfaceClip(clip, w.Width, w.Height);
        surface_ = &w;
        surfaceWindow_ = window;
        originX_ = clip.Left;
        originY_ = clip.Top;
        clip_ = inside;
        dirty_ = {};
    }
    void SetPixel(std::int32_t x, std::int32_t y, TColor color) override {
        if (surface_ == nullptr) throw EPlatformError("A pixel was written outside a pixel surface");
        Write(x, y, color);
    }
    void SetPixels(std::span<const TPixelWrite> writes) override {
        if (surface_ == nullptr) throw EPlatformError("A pixel was written outside a pixel surface");
        for (const TPixelWrite& w : writes) Write(w.X, w.Y, w.Color);
    }
    // One write into our buffer, widening the rectangle the message has written.
    void Write(std::int32_t x, std::int32_t y, TColor color) {
        if (!clip_.Contains(x, y)) return;
        const std::int32_t cx = x + originX_;
        const std::int32_t cy = y + originY_;
        surface_->Pixels[static_cast<std::size_t>(cy) * static_cast<std::size_t>(surface_->Width) +
                         static_cast<std::size_t>(cx)] = Rgba(color);
        if (dirty_.Width() <= 0) {
            dirty_ = {cx, cy, cx + 1, cy + 1};
            return;
        }
        if (cx < dirty_.Left) dirty_.Left = cx;
        if (cx >= dirty_.Right) dirty_.Right = cx + 1;
        if (cy < dirty_.Top) dirty_.Top = cy;
        if (cy >= dirty_.Bottom) dirty_.Bottom = cy + 1;
    }
    void EndPixelSurface() override {
        TWindow* w = surface_;
        if (w == nullptr) return;
        surface_ = nullptr;
        if (dirty_.Width() <= 0) return;
        // Once per message: the browser would show nothing before the handler returns anyway.
        boxes_web_put(static_cast<int>(surfaceWindow_), w->Pixels.data(), w->Width, w->Height, dirty_.Left, dirty_.Top,
                      dirty_.Width(), dirty_.Height());
    }

    // A page has one place for a box, above everything: the owner changes nothing.
    void ShowMessageBox(TWindowHandle, const std::string& title, const std::string& text, TMessageIcon) override {
        boxes_web_show_box(title.c_str(), text.c_str());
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
    TRect dirty_;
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
