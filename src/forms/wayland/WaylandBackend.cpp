#include "WaylandBackend.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/input-event-codes.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "../Exceptions.h"
#include "../Posix.h"
#include "CursorTheme.h"
#include "Wayland.h"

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

// The window's own buffer pixel under a surface-local position.
std::int32_t BufferCoordinate(wl_fixed_t value, std::int32_t scale) {
    return static_cast<std::int32_t>(std::floor(wl_fixed_to_double(value) * scale));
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

// XCURSOR_SIZE as other clients read it: a positive number of pixels, else the usual 24.
std::int32_t CursorSize(const char* text) {
    if (text == nullptr || *text == '\0') return 24;
    char* end = nullptr;
    errno = 0;
    const long size = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || size <= 0 || size > 1024) return 24;
    return static_cast<std::int32_t>(size);
}

}  // namespace

std::optional<TMouseButton> MouseButtonOf(std::uint32_t button) {
    switch (button) {
        case BTN_LEFT:
            return TMouseButton::mbLeft;
        case BTN_MIDDLE:
            return TMouseButton::mbMiddle;
        case BTN_RIGHT:
            return TMouseButton::mbRight;
        default:
            return std::nullopt;  // side and extra buttons are not mouse clicks here
    }
}

std::unique_ptr<TBackend> Create(int argc, char** argv) {
    return std::make_unique<TWaylandBackend>(argc, argv);
}

// A form's window: its toplevel, its buffers, and the toolkit's events.
class TWaylandBackend::TFormWindow final : public IToplevelOwner {
public:
    TFormWindow(TWaylandBackend& backend, const TWindowParams& params, IWindowEvents& events)
        : backend_(backend),
          events_(events),
          pool_(backend),
          color_(PixelOf(params.Color)),
          width_(params.ClientWidth),
          height_(params.ClientHeight),
          sizeAt_(params.ClientSizeAt),
          toplevel_(backend, *this, params.Caption, nullptr, params.ClientWidth, params.ClientHeight, false) {
        // The compositor tells no client where its windows are: screen readers get the size.
        if (atk::TAccessibility* accessibility = backend.Accessibility())
            accessible_ = accessibility->AddFrame(params.Caption, params.Controls, [this] {
                return std::optional<atk::TWindowGeometry>(atk::TWindowGeometry{width_, height_, {}, {}});
            });
    }

    atk::TAccessibleFrame* Accessible() const { return accessible_.get(); }

    void Activated(bool activated) override {
        if (accessible_) accessible_->SetActive(activated);
    }

    void Entered(std::int32_t scale) override {
        // The scale of the output the window first shows on is the program's: until then it
        // was a guess, and the window takes the size its layout asks for at the real one. A
        // later move is left to the compositor, as the dots per inch are read once elsewhere.
        if (std::exchange(backend_.scaleSettled_, true) || scale == backend_.scale_) return;
        backend_.scale_ = scale;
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
    friend class TWaylandBackend;  // which draws into its buffers and shows its toplevel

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

const wl_registry_listener TWaylandBackend::kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto& self = *static_cast<TWaylandBackend*>(data);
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
        } else if (which == wl_seat_interface.name && self.seat_ == nullptr) {
            self.seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
            self.seatName_ = name;
            wl_seat_add_listener(self.seat_, &kSeatListener, &self);
        } else if (which == wl_output_interface.name && version >= 2) {
            auto* output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
            self.outputs_.push_back({output, 1, name});
            wl_output_add_listener(output, &kOutputListener, &self);
        }
    },
    [](void* data, wl_registry*, std::uint32_t name) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        self.Guard([&] { self.GlobalRemoved(name); });
    },
};

const wl_output_listener TWaylandBackend::kOutputListener = {
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](void*, wl_output*) {},
    [](void* data, wl_output* output, std::int32_t factor) {
        for (TOutput& known : static_cast<TWaylandBackend*>(data)->outputs_)
            if (known.Output == output) known.Scale = std::clamp(factor, 1, kMaxScale);
    },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const xdg_wm_base_listener TWaylandBackend::kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const wl_seat_listener TWaylandBackend::kSeatListener = {
    [](void* data, wl_seat*, std::uint32_t capabilities) {
        static_cast<TWaylandBackend*>(data)->SeatCapabilities(capabilities);
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_pointer_listener TWaylandBackend::kPointerListener = {
    [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        self.pointerFocus_ = self.ToplevelOf(surface);
        self.PointerAt(x, y);
        // A surface that has none shows no pointer at all on some compositors; libdecor sets
        // its own on the frame's surfaces.
        if (self.pointerFocus_ != nullptr) self.ShowArrow(serial);
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        if (TToplevel* left = std::exchange(self.pointerFocus_, nullptr))
            self.Guard([&] { left->Owner().PointerLeave(); });
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        self.PointerAt(x, y);
        if (TToplevel* focus = self.pointerFocus_)
            self.Guard([&] { focus->Owner().PointerMotion(self.pointerX_, self.pointerY_); });
    },
    [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t time, std::uint32_t button, std::uint32_t state) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        if (self.modalBox_ != nullptr && self.pointerFocus_ != nullptr && self.pointerFocus_ != self.modalBox_ &&
            state == WL_POINTER_BUTTON_STATE_PRESSED)
            self.BringBoxForward(self.pointerFocus_->Surface(), serial);
        if (TToplevel* focus = self.pointerFocus_)
            self.Guard([&] {
                focus->Owner().PointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED, time, self.pointerX_,
                                             self.pointerY_);
            });
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener TWaylandBackend::kKeyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        static_cast<TWaylandBackend*>(data)->Keymap(format, fd, size);
    },
    [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface* surface, wl_array*) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        if (self.keyboardFocus_ != nullptr) self.Guard([&] { self.keyboardFocus_->SetKeyboardFocus(false); });
        self.keyboardFocus_ = self.ToplevelOf(surface);
        if (self.keyboardFocus_ != nullptr) self.Guard([&] { self.keyboardFocus_->SetKeyboardFocus(true); });
        if (self.modalBox_ != nullptr && self.keyboardFocus_ != nullptr && self.keyboardFocus_ != self.modalBox_)
            self.BringBoxForward(surface, serial);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        if (TToplevel* left = std::exchange(self.keyboardFocus_, nullptr))
            self.Guard([&] { left->SetKeyboardFocus(false); });
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        // The focus may be on a surface of libdecor's frame (weston gives it to the title bar
        // clicked): while the box shows, every key that comes here is the box's.
        TToplevel* target = self.modalBox_ != nullptr ? self.modalBox_ : self.keyboardFocus_;
        if (state != WL_KEYBOARD_KEY_STATE_PRESSED || self.keyState_ == nullptr || target == nullptr) return;
        // Wayland key codes are evdev codes; xkb counts from 8, as X does.
        const xkb_keysym_t symbol = xkb_state_key_get_one_sym(self.keyState_, key + 8);
        self.Guard([&] { target->Owner().Key(symbol); });
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        if (self.keyState_ != nullptr) xkb_state_update_mask(self.keyState_, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const xdg_activation_token_v1_listener TWaylandBackend::kTokenListener = {
    [](void* data, xdg_activation_token_v1* token, const char* name) {
        auto& self = *static_cast<TWaylandBackend*>(data);
        if (self.modalBox_ != nullptr) xdg_activation_v1_activate(self.activation_, name, self.modalBox_->Surface());
        std::erase(self.tokens_, token);
        xdg_activation_token_v1_destroy(token);
    },
};

libdecor_interface TWaylandBackend::kDecorInterface = {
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

TWaylandBackend::TWaylandBackend(int argc, char** argv)
    : displayName_(DisplayName()),
      argv_(argv, argv + std::max(argc, 0)),
      programPath_(posix::ExecutablePath(argc, argv)) {
    if (!HasRuntimeDir(displayName_))
        throw EPlatformError("cannot connect to Wayland display \"" + displayName_ + "\": XDG_RUNTIME_DIR is not set");
    errno = 0;
    display_ = wl_display_connect(ConnectName(displayName_));
    if (display_ == nullptr)
        throw EPlatformError("cannot connect to Wayland display \"" + displayName_ + "\"" +
                             (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    std::snprintf(gDisplayName, sizeof gDisplayName, "%s", displayName_.c_str());
    try {
        bufferQueue_ = wl_display_create_queue(display_);
        if (bufferQueue_ == nullptr) throw std::bad_alloc();
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        // The first round trip lists the globals, the second brings what the bound ones tell
        // at once: the outputs' scales, the seat's capabilities.
        for (int round = 0; round < 2; ++round) {
            const TRoundtrip outcome = RoundtripWithin(display_, kAnswerDeadlineMs);
            if (outcome == TRoundtrip::Lost)
                throw EPlatformError("lost the connection to Wayland display \"" + displayName_ + "\"");
            if (outcome == TRoundtrip::Silent)
                throw EPlatformError("the Wayland compositor on display \"" + displayName_ +
                                     "\" did not answer within " + std::to_string(kAnswerDeadlineMs / 1000) +
                                     " seconds");
        }
        const auto missing = [this](const char* what) {
            return EPlatformError("the Wayland compositor on display \"" + displayName_ + "\" offers no " + what);
        };
        if (compositor_ == nullptr) throw missing("wl_compositor of version 4");
        if (shm_ == nullptr) throw missing("wl_shm");
        if (wmBase_ == nullptr) throw missing("xdg_wm_base");
        for (const TOutput& output : outputs_) scale_ = std::max(scale_, output.Scale);
        xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (xkbContext_ == nullptr) throw EPlatformError("cannot start xkbcommon");
        // Where the compositor draws no title bars, libdecor draws them, with a cursor theme it
        // loads itself and that must end as the program's own, and asks the desktop's settings
        // portal for it on the session bus, which must not be started for that.
        if (decorationManager_ == nullptr) {
            KeepLibraryCursorsFinite();
            posix::KeepLibrariesFromStartingABus();
            decor_ = libdecor_new(display_, &kDecorInterface);
        }
    } catch (...) {
        Disconnect();
        throw;
    }
    // Last: the bridge answers screen readers from the first wait on, and a backend that failed
    // to start must not have shown itself to them.
    accessibility_ = atk::TAccessibility::Connect();
}

void TWaylandBackend::SetApplicationTitle(const std::string& title) {
    title_ = title;
    if (accessibility_) accessibility_->SetApplicationName(title);
}

TWaylandBackend::~TWaylandBackend() {
    Disconnect();
}

void TWaylandBackend::Disconnect() {
    if (display_ == nullptr) return;
    forms_.clear();
    if (decor_ != nullptr) libdecor_unref(decor_);
    for (xdg_activation_token_v1* token : tokens_) xdg_activation_token_v1_destroy(token);
    tokens_.clear();
    if (activation_ != nullptr) xdg_activation_v1_destroy(activation_);
    if (cursorSurface_ != nullptr) wl_surface_destroy(cursorSurface_);
    if (cursorTheme_ != nullptr) wl_cursor_theme_destroy(cursorTheme_);
    if (keyState_ != nullptr) xkb_state_unref(keyState_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (xkbContext_ != nullptr) xkb_context_unref(xkbContext_);
    if (pointer_ != nullptr) wl_pointer_release(pointer_);
    if (keyboard_ != nullptr) wl_keyboard_release(keyboard_);
    if (seat_ != nullptr) wl_seat_release(seat_);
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

void TWaylandBackend::SeatCapabilities(std::uint32_t capabilities) {
    const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (pointer && pointer_ == nullptr) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &kPointerListener, this);
    } else if (!pointer && pointer_ != nullptr) {
        wl_pointer_release(pointer_);
        pointer_ = nullptr;
        if (TToplevel* left = std::exchange(pointerFocus_, nullptr)) Guard([&] { left->Owner().PointerLeave(); });
    }
    if (keyboard && keyboard_ == nullptr) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
    } else if (!keyboard && keyboard_ != nullptr) {
        wl_keyboard_release(keyboard_);
        keyboard_ = nullptr;
        keyboardFocus_ = nullptr;
    }
}

void TWaylandBackend::GlobalRemoved(std::uint32_t name) {
    // The scale already taken stays the program's, as after a move to another output.
    const auto output =
        std::find_if(outputs_.begin(), outputs_.end(), [name](const TOutput& o) { return o.Name == name; });
    if (output != outputs_.end()) {
        wl_output_destroy(output->Output);
        outputs_.erase(output);
    }
    if (seat_ != nullptr && name == seatName_) {
        SeatCapabilities(0);
        wl_seat_release(seat_);
        seat_ = nullptr;
    }
}

void TWaylandBackend::PointerAt(wl_fixed_t x, wl_fixed_t y) {
    pointerX_ = BufferCoordinate(x, scale_);
    pointerY_ = BufferCoordinate(y, scale_);
}

void TWaylandBackend::ShowArrow(std::uint32_t serial) {
    if (!cursorTried_) {
        cursorTried_ = true;
        // The theme and size every other client of the desktop takes: XCURSOR_THEME (none: the
        // default theme, or libwayland-cursor's own arrow) and XCURSOR_SIZE in logical pixels.
        // A theme whose inheritance never ends is not loaded: the compositor's pointer stays.
        if (const std::optional<std::string> theme = LoadableCursorTheme())
            cursorTheme_ = wl_cursor_theme_load(theme->c_str(), CursorSize(std::getenv("XCURSOR_SIZE")) * scale_, shm_);
        if (cursorTheme_ != nullptr) {
            arrow_ = wl_cursor_theme_get_cursor(cursorTheme_, "default");
            if (arrow_ == nullptr) arrow_ = wl_cursor_theme_get_cursor(cursorTheme_, "left_ptr");
        }
        if (arrow_ != nullptr && arrow_->image_count > 0) cursorSurface_ = wl_compositor_create_surface(compositor_);
    }
    if (cursorSurface_ == nullptr || pointer_ == nullptr) return;  // no theme has an arrow
    wl_cursor_image* image = arrow_->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (buffer == nullptr) return;
    // A theme without the size asked for gives the nearest it has, which need not divide by
    // the scale: that one is shown at its own size.
    const std::int32_t scale = image->width % static_cast<std::uint32_t>(scale_) == 0 &&
                                       image->height % static_cast<std::uint32_t>(scale_) == 0
                                   ? scale_
                                   : 1;
    wl_surface_set_buffer_scale(cursorSurface_, scale);
    wl_surface_attach(cursorSurface_, buffer, 0, 0);
    wl_surface_damage_buffer(cursorSurface_, 0, 0, static_cast<std::int32_t>(image->width),
                             static_cast<std::int32_t>(image->height));
    wl_surface_commit(cursorSurface_);
    wl_pointer_set_cursor(pointer_, serial, cursorSurface_, static_cast<std::int32_t>(image->hotspot_x) / scale,
                          static_cast<std::int32_t>(image->hotspot_y) / scale);
}

void TWaylandBackend::BringBoxForward(wl_surface* from, std::uint32_t serial) {
    // Without xdg-activation there is no asking: the box's parent keeps it above the form where
    // the compositor stacks children over their parents, and its keys reach it anyway.
    if (activation_ == nullptr || seat_ == nullptr) return;
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation_);
    xdg_activation_token_v1_add_listener(token, &kTokenListener, this);
    xdg_activation_token_v1_set_serial(token, serial, seat_);
    xdg_activation_token_v1_set_surface(token, from);
    xdg_activation_token_v1_commit(token);
    tokens_.push_back(token);
}

void TWaylandBackend::Keymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(xkbContext_, static_cast<const char*>(text), size - 1,
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (keymap == nullptr) return;
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return;
    }
    if (keyState_ != nullptr) xkb_state_unref(keyState_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    keyState_ = state;
}

std::optional<std::int32_t> TWaylandBackend::ScaleOf(wl_output* output) const {
    for (const TOutput& known : outputs_)
        if (known.Output == output) return known.Scale;
    return std::nullopt;
}

TToplevel* TWaylandBackend::ToplevelOf(wl_surface* surface) const {
    const auto it = toplevels_.find(surface);
    return it == toplevels_.end() ? nullptr : it->second;
}

void TWaylandBackend::Unregister(const TToplevel& window) {
    toplevels_.erase(window.Surface());
    if (pointerFocus_ == &window) pointerFocus_ = nullptr;
    if (keyboardFocus_ == &window) keyboardFocus_ = nullptr;
    if (modalBox_ == &window) modalBox_ = nullptr;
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
    Flush();
}

void TWaylandBackend::ShowFormWindow(TWindowHandle window, TShowMode mode) {
    TToplevel& toplevel = Form(window).toplevel_;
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
    TShmBuffer* shown = form.pool_.Shown();
    if (shown == nullptr) return;  // not configured yet: nothing on screen to draw on

    // The writes go to a buffer the compositor does not read: the shown one when it has let go
    // of it, else another that first takes over the whole picture, since the commit that ends
    // the surface tells only what changed.
    TShmBuffer& target = form.pool_.Acquire(shown->Width, shown->Height);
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
    wl_surface* surface = form->toplevel_.Surface();
    form->pool_.Attach(surface, *buffer);
    wl_surface_damage_buffer(surface, damage_.Left, damage_.Top, damage_.Width(), damage_.Height());
    wl_surface_commit(surface);
    Flush();
}

void TWaylandBackend::ShowMessageBox(TWindowHandle ownerWindow, const std::string& title, const std::string& text,
                                     TMessageIcon) {
    // What was drawn before the error is on screen before the box.
    EndPixelSurface();
    Flush();
    captured_ = nullptr;
    TFormWindow* owner = FindForm(ownerWindow);
    RunWaylandMessageBox(*this, owner != nullptr ? &owner->toplevel_ : nullptr,
                         owner != nullptr ? owner->Accessible() : nullptr, title, text);
}

void TWaylandBackend::Flush() {
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) Lost();
        // The socket is full: wait until the compositor has read some of it.
        pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&fd, 1, -1) < 0 && errno != EINTR) Lost();
    }
}

bool TWaylandBackend::AwaitEvents() {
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

void TWaylandBackend::Dispatch() {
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

void TWaylandBackend::RunMessageLoop() {
    quit_ = false;
    Flush();
    while (!quit_) Dispatch();
}

std::string TWaylandBackend::AppId() const {
    return posix::DesktopId(title_);
}

void TWaylandBackend::Lost() const {
    // The compositor went away or broke the connection.
    char detail[256] = "";
    if (wl_display_get_error(display_) == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        std::snprintf(detail, sizeof detail, " (protocol error %u on %s@%u)", code,
                      interface != nullptr ? interface->name : "?", id);
    }
    posix::ExitOnLostConnection("the Wayland compositor", displayName_.c_str(), detail);
}

}  // namespace forms::wayland
