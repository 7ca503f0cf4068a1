// The connection to the compositor: the display, its registry and the globals the program binds,
// the outputs and their scales, libdecor where the compositor decorates nothing, and the
// dispatch and flush of events (serving screen readers while it waits, where there are any).
// Internal to src/forms/wayland.
#pragma once

#include <libdecor.h>
#include <wayland-client.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../atk/Accessibility.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace forms::wayland {

// The largest output scale taken as it is: what the error box's painter draws, and far beyond
// any screen. A compositor telling more is taken at this.
inline constexpr std::int32_t kMaxScale = 16;

// Whoever takes the compositor's seat: told when one is there (at the start or later) and when
// the compositor takes it away.
class ISeatGlobal {
public:
    virtual void SeatAdded(wl_seat* seat) = 0;  // bound at version 5, no listener yet
    virtual void SeatRemoved() = 0;

protected:
    ~ISeatGlobal() = default;
};

class TDisplay {
public:
    // Connects to the compositor named by WAYLAND_DISPLAY and lists its globals; throws
    // EPlatformError when it cannot.
    TDisplay();
    ~TDisplay();
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;

    // From now on the seat goes to `seat` (the one already bound at once).
    void SetSeatGlobal(ISeatGlobal* seat);
    // Waits for what the bound globals tell at once (the outputs' scales, the seat's
    // capabilities), checks that the compositor offers what the program needs, starts libdecor
    // where it draws no title bars, and the bridge to the accessibility bus; throws
    // EPlatformError saying what is missing.
    void Finish();

    const std::string& Name() const { return name_; }
    wl_display* Display() const { return display_; }
    // Where the buffers' releases come.
    wl_event_queue* BufferQueue() const { return bufferQueue_; }
    wl_compositor* Compositor() const { return compositor_; }
    wl_shm* Shm() const { return shm_; }
    xdg_wm_base* WmBase() const { return wmBase_; }
    zxdg_decoration_manager_v1* DecorationManager() const { return decorationManager_; }
    xdg_activation_v1* Activation() const { return activation_; }
    libdecor* Decor() const { return decor_; }
    // True where the compositor decorates no windows itself and libdecor draws their frames.
    bool LibdecorFrames() const { return decorationManager_ == nullptr && decor_ != nullptr; }

    // Buffer pixels per logical pixel, the same for every window.
    std::int32_t Scale() const { return scale_; }
    // The scale of an output as this program bound it; nullopt for a binding of someone else's,
    // such as libdecor's, which binds the outputs through a registry of its own: the compositor
    // tells a surface's entry once per binding, and only ours say a scale here.
    std::optional<std::int32_t> ScaleOf(wl_output* output) const;
    // The scale of the output the main window first shows on becomes the program's: true when
    // that is the first such and another than the guess so far.
    bool SettleScale(std::int32_t scale);

    // The id a desktop entry is matched by, which every window carries.
    const std::string& AppId() const { return appId_; }
    void SetAppId(const std::string& appId) { appId_ = appId; }

    // The bridge to the accessibility bus; null where there is none.
    atk::TAccessibility* Accessibility() const { return accessibility_.get(); }

    // Sends what is queued; ends the program when the compositor has gone away.
    void Flush();
    // Waits for and handles the next events; ends the program when the compositor has gone away.
    void Dispatch();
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
    static const wl_registry_listener kRegistryListener;
    static const wl_output_listener kOutputListener;
    static const xdg_wm_base_listener kWmBaseListener;
    static libdecor_interface kDecorInterface;

    void Roundtrip();
    void Disconnect();
    // The compositor took a global away: an output unplugged, the seat gone.
    void GlobalRemoved(std::uint32_t name);
    // Waits until the compositor has sent something, serving screen readers meanwhile; false
    // when it returned after serving them once, so that the caller can see what they did.
    bool AwaitEvents();

    std::string name_;
    std::string appId_;
    std::exception_ptr pendingError_;

    wl_display* display_ = nullptr;
    wl_event_queue* bufferQueue_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    zxdg_decoration_manager_v1* decorationManager_ = nullptr;
    xdg_activation_v1* activation_ = nullptr;
    libdecor* decor_ = nullptr;

    ISeatGlobal* seatGlobal_ = nullptr;
    wl_seat* unclaimedSeat_ = nullptr;  // bound before anyone took it
    std::uint32_t seatName_ = 0;

    struct TOutput {
        wl_output* Output = nullptr;
        std::int32_t Scale = 1;
        std::uint32_t Name = 0;  // the compositor's global
    };
    std::vector<TOutput> outputs_;
    std::int32_t scale_ = 1;
    // Set once the main window has first shown on an output, whose scale is then the program's.
    bool scaleSettled_ = false;

    std::unique_ptr<atk::TAccessibility> accessibility_;
};

}  // namespace forms::wayland
