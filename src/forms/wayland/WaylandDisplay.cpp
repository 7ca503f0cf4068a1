#include "WaylandDisplay.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "../Exceptions.h"
#include "../Posix.h"
#include "CursorTheme.h"

namespace forms::wayland {
namespace {

// For the libdecor error callback, which has no user data.
char gDisplayName[256] = "";

// The display as the user named it: what WAYLAND_DISPLAY says, or the default libwayland uses.
std::string DisplayName() {
    if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket != nullptr && *socket != '\0')
        return std::string("WAYLAND_SOCKET=") + socket;
    if (const char* name = std::getenv("WAYLAND_DISPLAY"); name != nullptr && *name != '\0') return name;
    return "wayland-0";
}

// What wl_display_connect is given: the name itself, so that an empty WAYLAND_DISPLAY means the
// default as it does in the messages (libwayland would take it as a socket named ""), or none
// when a parent handed down its socket.
const char* ConnectName(const std::string& displayName) {
    return displayName.starts_with("WAYLAND_SOCKET=") ? nullptr : displayName.c_str();
}

// A display name that is not a path names a socket in XDG_RUNTIME_DIR; without that folder
// there is nothing to try (and libwayland would say so on stderr).
bool HasRuntimeDir(const std::string& displayName) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return displayName.front() == '/' || displayName.starts_with("WAYLAND_SOCKET=") ||
           (runtime != nullptr && *runtime != '\0');
}

// How long a compositor may take to answer at start. A socket that accepts and never answers,
// or a stopped compositor, would otherwise hold the program there for ever, with no window, no
// message and no other window system tried.
constexpr int kAnswerDeadlineMs = 5000;

enum class TRoundtrip { Answered, Lost, Silent };

// wl_display_roundtrip, but giving up at the deadline.
TRoundtrip RoundtripWithin(wl_display* display, int deadlineMs) {
    bool answered = false;
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(display);
    if (callback == nullptr) return TRoundtrip::Lost;
    wl_callback_add_listener(callback, &listener, &answered);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    TRoundtrip outcome = TRoundtrip::Answered;
    while (!answered) {
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) outcome = TRoundtrip::Lost;
            if (outcome != TRoundtrip::Answered) break;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const bool flushed = wl_display_flush(display) >= 0 || errno == EAGAIN;
        const int ready = flushed && left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            outcome = !flushed || ready < 0 ? TRoundtrip::Lost : TRoundtrip::Silent;
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            outcome = TRoundtrip::Lost;
            break;
        }
    }
    wl_callback_destroy(callback);
    return outcome;
}

}  // namespace

const wl_registry_listener TDisplay::kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto& self = *static_cast<TDisplay*>(data);
        const auto bind = [&](const wl_interface* type, std::uint32_t wanted) {
            return wl_registry_bind(registry, name, type, std::min(version, wanted));
        };
        const std::string_view which = interface;
        if (which == wl_compositor_interface.name && version >= 4 && self.compositor_ == nullptr) {
            self.compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
        } else if (which == wl_shm_interface.name && self.shm_ == nullptr) {
            self.shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
        } else if (which == xdg_wm_base_interface.name && self.wmBase_ == nullptr) {
            self.wmBase_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
            xdg_wm_base_add_listener(self.wmBase_, &kWmBaseListener, &self);
        } else if (which == zxdg_decoration_manager_v1_interface.name && self.decorationManager_ == nullptr) {
            self.decorationManager_ =
                static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
        } else if (which == xdg_activation_v1_interface.name && self.activation_ == nullptr) {
            self.activation_ = static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1));
        } else if (which == wl_seat_interface.name && self.seatName_ == 0) {
            auto* seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
            self.seatName_ = name;
            if (self.seatGlobal_ != nullptr)
                self.seatGlobal_->SeatAdded(seat);
            else
                self.unclaimedSeat_ = seat;
        } else if (which == wl_output_interface.name && version >= 2) {
            auto* output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
            self.outputs_.push_back({output, 1, name});
            wl_output_add_listener(output, &kOutputListener, &self);
        }
    },
    [](void* data, wl_registry*, std::uint32_t name) {
        auto& self = *static_cast<TDisplay*>(data);
        self.Guard([&] { self.GlobalRemoved(name); });
    },
};

const wl_output_listener TDisplay::kOutputListener = {
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](void*, wl_output*) {},
    [](void* data, wl_output* output, std::int32_t factor) {
        for (TOutput& known : static_cast<TDisplay*>(data)->outputs_)
            if (known.Output == output) known.Scale = std::clamp(factor, 1, kMaxScale);
    },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const xdg_wm_base_listener TDisplay::kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

libdecor_interface TDisplay::kDecorInterface = {
    [](libdecor*, libdecor_error, const char* message) {
        std::fprintf(stderr, "%s: the Wayland compositor on display \"%s\" cannot show the window: %s\n",
                     program_invocation_short_name, gDisplayName, message);
        std::_Exit(1);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

TDisplay::TDisplay() : name_(DisplayName()) {
    if (!HasRuntimeDir(name_))
        throw EPlatformError("cannot connect to Wayland display \"" + name_ + "\": XDG_RUNTIME_DIR is not set");
    errno = 0;
    display_ = wl_display_connect(ConnectName(name_));
    if (display_ == nullptr)
        throw EPlatformError("cannot connect to Wayland display \"" + name_ + "\"" +
                             (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    std::snprintf(gDisplayName, sizeof gDisplayName, "%s", name_.c_str());
    try {
        bufferQueue_ = wl_display_create_queue(display_);
        if (bufferQueue_ == nullptr) throw std::bad_alloc();
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        Roundtrip();  // lists the globals
    } catch (...) {
        Disconnect();
        throw;
    }
}

TDisplay::~TDisplay() {
    Disconnect();
}

void TDisplay::Roundtrip() {
    const TRoundtrip outcome = RoundtripWithin(display_, kAnswerDeadlineMs);
    if (outcome == TRoundtrip::Lost) throw EPlatformError("lost the connection to Wayland display \"" + name_ + "\"");
    if (outcome == TRoundtrip::Silent)
        throw EPlatformError("the Wayland compositor on display \"" + name_ + "\" did not answer within " +
                             std::to_string(kAnswerDeadlineMs / 1000) + " seconds");
}

void TDisplay::SetSeatGlobal(ISeatGlobal* seat) {
    seatGlobal_ = seat;
    if (seat != nullptr && unclaimedSeat_ != nullptr) seat->SeatAdded(std::exchange(unclaimedSeat_, nullptr));
}

void TDisplay::Finish() {
    Roundtrip();  // what the bound globals tell at once: the outputs' scales, the seat's capabilities
    const auto missing = [this](const char* what) {
        return EPlatformError("the Wayland compositor on display \"" + name_ + "\" offers no " + what);
    };
    if (compositor_ == nullptr) throw missing("wl_compositor of version 4");
    if (shm_ == nullptr) throw missing("wl_shm");
    if (wmBase_ == nullptr) throw missing("xdg_wm_base");
    for (const TOutput& output : outputs_) scale_ = std::max(scale_, output.Scale);
    // Where the compositor draws no title bars, libdecor draws them, with a cursor theme it
    // loads itself and that must end as the program's own, and asks the desktop's settings
    // portal for it on the session bus, which must not be started for that.
    if (decorationManager_ == nullptr) {
        KeepLibraryCursorsFinite();
        posix::KeepLibrariesFromStartingABus();
        decor_ = libdecor_new(display_, &kDecorInterface);
    }
    // Last: the bridge answers screen readers from the first wait on, and a backend that failed
    // to start must not have shown itself to them.
    accessibility_ = atk::TAccessibility::Connect();
}

void TDisplay::Disconnect() {
    if (display_ == nullptr) return;
    accessibility_.reset();
    if (decor_ != nullptr) libdecor_unref(decor_);
    if (activation_ != nullptr) xdg_activation_v1_destroy(activation_);
    if (unclaimedSeat_ != nullptr) wl_seat_release(unclaimedSeat_);
    for (const TOutput& output : outputs_) wl_output_destroy(output.Output);
    if (decorationManager_ != nullptr) zxdg_decoration_manager_v1_destroy(decorationManager_);
    if (wmBase_ != nullptr) xdg_wm_base_destroy(wmBase_);
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (bufferQueue_ != nullptr) wl_event_queue_destroy(bufferQueue_);
    wl_display_flush(display_);
    wl_display_disconnect(display_);
    display_ = nullptr;
}

void TDisplay::GlobalRemoved(std::uint32_t name) {
    // The scale already taken stays the program's, as after a move to another output.
    const auto output =
        std::find_if(outputs_.begin(), outputs_.end(), [name](const TOutput& o) { return o.Name == name; });
    if (output != outputs_.end()) {
        wl_output_destroy(output->Output);
        outputs_.erase(output);
    }
    if (seatName_ != 0 && name == seatName_) {
        seatName_ = 0;
        if (unclaimedSeat_ != nullptr) wl_seat_release(std::exchange(unclaimedSeat_, nullptr));
        if (seatGlobal_ != nullptr) seatGlobal_->SeatRemoved();
    }
}

std::optional<std::int32_t> TDisplay::ScaleOf(wl_output* output) const {
    for (const TOutput& known : outputs_)
        if (known.Output == output) return known.Scale;
    return std::nullopt;
}

bool TDisplay::SettleScale(std::int32_t scale) {
    if (std::exchange(scaleSettled_, true) || scale == scale_) return false;
    scale_ = scale;
    return true;
}

void TDisplay::Flush() {
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) Lost();
        // The socket is full: wait until the compositor has read some of it.
        pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&fd, 1, -1) < 0 && errno != EINTR) Lost();
    }
}

bool TDisplay::AwaitEvents() {
    // Screen readers' requests come on a socket of their own: the wait is GLib's, on both. What
    // is queued already is handled before the wait (prepare_read refuses while there is any).
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) Lost();
    Flush();
    if (!accessibility_->Wait(wl_display_get_fd(display_), POLLIN)) {
        wl_display_cancel_read(display_);
        return false;
    }
    if (wl_display_read_events(display_) < 0) Lost();
    return true;
}

void TDisplay::Dispatch() {
    // libdecor handles what is already queued and then waits for more, so a queued close would
    // wait for the next event: what is queued is handled here first, and the caller looks.
    int result = 0;
    if (accessibility_) {
        if ((result = wl_display_dispatch_pending(display_)) == 0) {
            // libdecor's own dispatch is this same read and dispatch of the display's queue.
            AwaitEvents();
            result = wl_display_dispatch_pending(display_);
        }
    } else if (decor_ == nullptr)
        result = wl_display_dispatch(display_);
    else if ((result = wl_display_dispatch_pending(display_)) == 0)
        result = libdecor_dispatch(decor_, -1);
    if (result < 0 || wl_display_get_error(display_) != 0) Lost();
    if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
}

void TDisplay::Lost() const {
    // The compositor went away or broke the connection.
    char detail[256] = "";
    if (wl_display_get_error(display_) == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        std::snprintf(detail, sizeof detail, " (protocol error %u on %s@%u)", code,
                      interface != nullptr ? interface->name : "?", id);
    }
    posix::ExitOnLostConnection("the Wayland compositor", name_.c_str(), detail);
}

}  // namespace forms::wayland
