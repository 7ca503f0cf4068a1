// The Wayland backend, over libwayland-client. Internal to src/forms/wayland.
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

#include <libdecor.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Backend.h"
#include "../atk/Accessibility.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace forms::wayland {

class TWaylandBackend;

// The largest output scale taken as it is: what the error box's painter draws, and far beyond
// any screen. A compositor telling more is taken at this.
inline constexpr std::int32_t kMaxScale = 16;

// One shared-memory buffer of XRGB pixels, row after row without padding.
struct TShmBuffer {
    wl_buffer* Buffer = nullptr;
    std::uint32_t* Pixels = nullptr;
    std::size_t Bytes = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool Busy = false;     // attached and not released yet: the compositor may still read it
    bool Retired = false;  // of a size no longer wanted; goes once the compositor lets go of it
};

// The buffers of one surface. The compositor reads a buffer whenever it likes between the commit
// that attaches it and its release, so one it holds is never handed out for writing. Their
// releases come on a queue of their own, so that looking for them handles no other event.
class TBufferPool {
public:
    explicit TBufferPool(TWaylandBackend& backend) : backend_(backend) {}
    ~TBufferPool();
    TBufferPool(const TBufferPool&) = delete;
    TBufferPool& operator=(const TBufferPool&) = delete;

    // A buffer of this size that the compositor does not hold; a new one when there is none.
    // Its pixels are whatever it held last. Never waits for the compositor.
    TShmBuffer& Acquire(std::int32_t width, std::int32_t height);
    // Makes sure a buffer of this size besides the shown one is free, its pages touched (filled
    // with `pixel`), so that the next Acquire costs no new buffer; does nothing rather than wait.
    void Prepare(std::int32_t width, std::int32_t height, std::uint32_t pixel);
    // Attaches `buffer` as the surface's next content (the caller damages and commits).
    void Attach(wl_surface* surface, TShmBuffer& buffer);
    // The buffer last attached: what the compositor shows, or will show after the commit.
    TShmBuffer* Shown() const { return shown_; }

private:
    // Two to show one and write the next, and one more for a compositor slow to let go; past
    // that, the oldest held one is given up.
    static constexpr std::size_t kMaxBuffers = 3;
    static void Released(void* data, wl_buffer* buffer);
    TShmBuffer& Create(std::int32_t width, std::int32_t height);
    void Destroy(TShmBuffer& buffer);
    void DropRetired();

    TWaylandBackend& backend_;
    std::vector<std::unique_ptr<TShmBuffer>> buffers_;
    TShmBuffer* shown_ = nullptr;
};

// What a top-level window reports to whoever owns it. Coordinates and sizes in buffer pixels.
class IToplevelOwner {
public:
    // The window is to have this size now: the owner attaches a buffer of it and commits.
    virtual void Configure(std::int32_t width, std::int32_t height) = 0;
    virtual void Close() = 0;
    virtual void PointerMotion(std::int32_t x, std::int32_t y) = 0;
    virtual void PointerButton(std::uint32_t button, bool pressed, std::uint32_t timeMs, std::int32_t x,
                               std::int32_t y) = 0;
    virtual void PointerLeave() = 0;
    virtual void Key(xkb_keysym_t key) = 0;
    // The surface is shown on an output of this scale, for the first time or again.
    virtual void Entered(std::int32_t) {}
    // The window became the active one, or another one did.
    virtual void Activated(bool) {}

protected:
    ~IToplevelOwner() = default;
};

// A surface with its xdg_toplevel, or with its libdecor frame where the compositor does not
// decorate windows itself.
class TToplevel {
public:
    // `width` and `height` are the size the window asks for, in buffer pixels.
    TToplevel(TWaylandBackend& backend, IToplevelOwner& owner, const std::string& title, const TToplevel* parent,
              std::int32_t width, std::int32_t height, bool fixedSize);
    ~TToplevel();
    TToplevel(const TToplevel&) = delete;
    TToplevel& operator=(const TToplevel&) = delete;

    // The first commit: the compositor answers it with the first configure.
    void Map(bool maximized);
    void SetMaximized(bool maximized);
    void SetMinimized();
    bool Mapped() const { return mapped_; }
    // The keyboard's focus came to the window or left it. With the compositor's activated state
    // it makes the window the active one: weston gives the keyboard back to a window after a
    // dialog of its goes without telling it activated again.
    void SetKeyboardFocus(bool focused);
    // The backend's scale changed to `scale`: the buffers are of it from now on, and the window
    // asks for `width` × `height` buffer pixels.
    void Rescale(std::int32_t scale, std::int32_t width, std::int32_t height);

    wl_surface* Surface() const { return surface_; }
    IToplevelOwner& Owner() const { return owner_; }

private:
    static const wl_surface_listener kWlSurfaceListener;
    static const xdg_surface_listener kSurfaceListener;
    static const xdg_toplevel_listener kToplevelListener;
    static libdecor_frame_interface kFrameInterface;
    void Configured(std::int32_t logicalWidth, std::int32_t logicalHeight);
    void SetActivated(bool activated);
    void TellActive();

    TWaylandBackend& backend_;
    IToplevelOwner& owner_;
    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    zxdg_toplevel_decoration_v1* decoration_ = nullptr;
    libdecor_frame* frame_ = nullptr;
    std::int32_t wantedWidth_ = 0;  // logical pixels
    std::int32_t wantedHeight_ = 0;
    // What the window asked for at the scale before the last rescale: a configure that still
    // suggests it was sent before the compositor saw the new size.
    std::int32_t staleWidth_ = 0;
    std::int32_t staleHeight_ = 0;
    std::int32_t pendingWidth_ = 0;
    std::int32_t pendingHeight_ = 0;
    bool pendingActivated_ = false;
    bool activated_ = false;  // as the compositor's configures say
    bool keyboard_ = false;
    bool active_ = false;  // as the owner was told
    bool fixedSize_ = false;
    bool mapped_ = false;
};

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
    std::int32_t ScreenDpi() const override { return 96 * scale_; }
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

    // For the windows and the message box.
    wl_compositor* Compositor() const { return compositor_; }
    wl_shm* Shm() const { return shm_; }
    wl_display* Display() const { return display_; }
    // Where the buffers' releases come.
    wl_event_queue* BufferQueue() const { return bufferQueue_; }
    xdg_wm_base* WmBase() const { return wmBase_; }
    zxdg_decoration_manager_v1* DecorationManager() const { return decorationManager_; }
    libdecor* Decor() const { return decor_; }
    // Buffer pixels per logical pixel, the same for every window.
    std::int32_t Scale() const { return scale_; }
    // The scale of an output as this program bound it; nullopt for a binding of someone else's,
    // such as libdecor's, which binds the outputs through a registry of its own: the compositor
    // tells a surface's entry once per binding, and only ours say a scale here.
    std::optional<std::int32_t> ScaleOf(wl_output* output) const;
    // The id a desktop entry is matched by: the window class of the X11 build.
    std::string AppId() const;
    void Register(TToplevel& window) { toplevels_[window.Surface()] = &window; }
    void Unregister(const TToplevel& window);
    // Sends what is queued; ends the program when the compositor has gone away.
    void Flush();
    // Waits for and handles the next events; ends the program when the compositor has gone away.
    void Dispatch();
    // The box that takes the keys while it shows, whichever of our windows has the focus: the
    // compositor may give it to the form behind, which takes no input then. A click on that form,
    // or its activation, asks for the box to come back in front.
    void SetModalBox(TToplevel* box) { modalBox_ = box; }
    // The bridge to the accessibility bus; null where there is none.
    atk::TAccessibility* Accessibility() const { return accessibility_.get(); }
    // True where the compositor decorates no windows itself and libdecor draws their frames.
    bool LibdecorFrames() const { return decorationManager_ == nullptr && decor_ != nullptr; }
    [[noreturn]] void Lost() const;
    // Runs `handler` for an event inside libwayland's dispatch, which an exception must not
    // cross: an error is kept and raised once the dispatch has returned.
    template <class Handler>
    void Guard(Handler&& handler) noexcept {
        try {
            handler();
        } catch (...) {
            if (!pendingError_) pendingError_ = std::current_exception();
        }
    }

private:
    class TFormWindow;
    friend class TFormWindow;

    static const wl_registry_listener kRegistryListener;
    static const wl_output_listener kOutputListener;
    static const wl_seat_listener kSeatListener;
    static const wl_pointer_listener kPointerListener;
    static const wl_keyboard_listener kKeyboardListener;
    static const xdg_wm_base_listener kWmBaseListener;
    static libdecor_interface kDecorInterface;

    void Disconnect();
    void DrawPoint(std::int32_t x, std::int32_t y, TColor color);
    TFormWindow& Form(TWindowHandle window) const;
    TFormWindow* FindForm(TWindowHandle window) const;
    TToplevel* ToplevelOf(wl_surface* surface) const;
    void SeatCapabilities(std::uint32_t capabilities);
    // The compositor took a global away: an output unplugged, the seat gone.
    void GlobalRemoved(std::uint32_t name);
    void PointerAt(wl_fixed_t x, wl_fixed_t y);
    void Keymap(std::uint32_t format, int fd, std::uint32_t size);
    // Waits until the compositor has sent something, serving screen readers meanwhile; false
    // when it returned after serving them once, so that the caller can see what they did.
    bool AwaitEvents();
    // Sets the theme's arrow as the pointer's image over one of our surfaces.
    void ShowArrow(std::uint32_t serial);
    // Asks the compositor to bring the error box in front and give it the keyboard, in answer
    // to the input event `serial` on the blocked window `from`.
    void BringBoxForward(wl_surface* from, std::uint32_t serial);
    static const xdg_activation_token_v1_listener kTokenListener;

    std::string displayName_;
    std::vector<std::string> argv_;
    std::string programPath_;
    std::string title_;
    bool quit_ = false;
    std::exception_ptr pendingError_;
    TToplevel* modalBox_ = nullptr;

    wl_display* display_ = nullptr;
    wl_event_queue* bufferQueue_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    zxdg_decoration_manager_v1* decorationManager_ = nullptr;
    xdg_activation_v1* activation_ = nullptr;
    std::vector<xdg_activation_token_v1*> tokens_;  // asked for, not answered yet
    libdecor* decor_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::uint32_t seatName_ = 0;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    struct TOutput {
        wl_output* Output = nullptr;
        std::int32_t Scale = 1;
        std::uint32_t Name = 0;  // the compositor's global
    };
    std::vector<TOutput> outputs_;
    std::int32_t scale_ = 1;
    // Set once the main window has first shown on an output, whose scale is then the program's.
    bool scaleSettled_ = false;

    // Loaded at the first pointer entry; the arrow's buffer belongs to the theme.
    wl_cursor_theme* cursorTheme_ = nullptr;
    wl_cursor* arrow_ = nullptr;
    wl_surface* cursorSurface_ = nullptr;
    bool cursorTried_ = false;

    xkb_context* xkbContext_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* keyState_ = nullptr;

    // Before the windows, whose frames go first.
    std::unique_ptr<atk::TAccessibility> accessibility_;
    std::map<wl_surface*, TToplevel*> toplevels_;
    std::vector<std::unique_ptr<TFormWindow>> forms_;
    TToplevel* pointerFocus_ = nullptr;
    TToplevel* keyboardFocus_ = nullptr;
    std::int32_t pointerX_ = 0;  // buffer pixels, on pointerFocus_
    std::int32_t pointerY_ = 0;
    TFormWindow* captured_ = nullptr;

    // The open pixel surface.
    TFormWindow* surfaceForm_ = nullptr;
    TShmBuffer* surfaceBuffer_ = nullptr;
    std::int32_t originX_ = 0;
    std::int32_t originY_ = 0;
    TRect surfaceClip_;  // relative to the origin, already limited to the buffer
    TRect damage_;       // buffer pixels written since the surface opened
};

// The toolkit's button for an evdev button code; none for side and extra buttons.
std::optional<TMouseButton> MouseButtonOf(std::uint32_t button);

// Shows the modal error box over `owner` (null: none), whose frame on the accessibility bus is
// `ownerFrame` (null: none), and returns when it has been dismissed.
void RunWaylandMessageBox(TWaylandBackend& backend, const TToplevel* owner, atk::TAccessibleFrame* ownerFrame,
                          const std::string& title, const std::string& text);

// What a colour of the toolkit is as an XRGB pixel; throws EArgumentError for an unknown
// system colour. Inline: every pixel a click writes goes through it, and a plain colour (what
// the scene writes) needs no look-up.
inline std::uint32_t PixelOf(TColor color) {
    if ((color & 0xFF000000u) != 0) color = PlainColor(color);
    return 0xFF000000u | (std::uint32_t{RedOf(color)} << 16) | (std::uint32_t{GreenOf(color)} << 8) | BlueOf(color);
}

}  // namespace forms::wayland
