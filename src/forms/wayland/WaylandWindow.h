// Top-level windows and their shared-memory buffers. Internal to src/forms/wayland.
#pragma once

#include <libdecor.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../Graphics.h"
#include "WaylandDisplay.h"
#include "WaylandSeat.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace forms::wayland {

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
    explicit TBufferPool(TDisplay& display) : display_(display) {}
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

    TDisplay& display_;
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
// decorate windows itself; the seat's input on it goes to its owner.
class TToplevel final : private IInputTarget {
public:
    // `width` and `height` are the size the window asks for, in buffer pixels.
    TToplevel(TDisplay& display, TSeat& seat, IToplevelOwner& owner, const std::string& title, const TToplevel* parent,
              std::int32_t width, std::int32_t height, bool fixedSize);
    ~TToplevel();
    TToplevel(const TToplevel&) = delete;
    TToplevel& operator=(const TToplevel&) = delete;

    // The first commit: the compositor answers it with the first configure.
    void Map(bool maximized);
    void SetMaximized(bool maximized);
    void SetMinimized();
    bool Mapped() const { return mapped_; }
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
    // IInputTarget: the seat's input, passed to the owner. The keyboard's focus, with the
    // compositor's activated state, makes the window the active one: weston gives the keyboard
    // back to a window after a dialog of its goes without telling it activated again.
    void PointerMotion(std::int32_t x, std::int32_t y) override { owner_.PointerMotion(x, y); }
    void PointerButton(std::uint32_t button, bool pressed, std::uint32_t timeMs, std::int32_t x,
                       std::int32_t y) override {
        owner_.PointerButton(button, pressed, timeMs, x, y);
    }
    void PointerLeave() override { owner_.PointerLeave(); }
    void Key(xkb_keysym_t key) override { owner_.Key(key); }
    void KeyboardFocus(bool focused) override;

    void Configured(std::int32_t logicalWidth, std::int32_t logicalHeight);
    void SetActivated(bool activated);
    void TellActive();

    TDisplay& display_;
    TSeat& seat_;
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

// What a colour of the toolkit is as an XRGB pixel; throws EArgumentError for an unknown
// system colour. Inline: every pixel a click writes goes through it, and a plain colour (what
// the scene writes) needs no look-up.
inline std::uint32_t PixelOf(TColor color) {
    if ((color & 0xFF000000u) != 0) color = PlainColor(color);
    return 0xFF000000u | (std::uint32_t{RedOf(color)} << 16) | (std::uint32_t{GreenOf(color)} << 8) | BlueOf(color);
}

}  // namespace forms::wayland
