/*
 * Turns the compositor's seat events into calls on the input targets that windows register for
 * their surfaces. The display hands over the seat, its capabilities event creates or drops the
 * pointer and keyboard, and their listeners look up the focused surface among the registered
 * targets and call what they find. The listeners run target code inside TDisplay::Guard, since no
 * exception may cross libwayland's C dispatch. While a modal box is set, key presses go to it
 * wherever the focus is, and a click or keyboard focus on another registered surface asks the
 * compositor, through an activation token, to bring the box forward. A surface must be
 * unregistered before it or its target dies, because focus is kept as plain pointers.
 */
#include "WaylandSeat.h"

#include <sys/mman.h>
#include <unistd.h>

#include <linux/input-event-codes.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "../Exceptions.h"
#include "CursorTheme.h"

namespace forms::wayland {
namespace {

// The window's own buffer pixel under a surface-local position.
std::int32_t BufferCoordinate(wl_fixed_t value, std::int32_t scale) {
    // Rounds down rather than toward zero, so a position just left of or above the surface stays
    // outside: at scale 2, 10.75 gives pixel 21 and -0.25 gives -1, where a plain cast would give
    // 0. Such negative positions do come while a button is held and dragged out of the window.
    return static_cast<std::int32_t>(std::floor(wl_fixed_to_double(value) * scale));
}

// XCURSOR_SIZE as other clients read it: a positive number of pixels, else the usual 24.
std::int32_t CursorSize(const char* text) {
    // Unset and empty both mean the default.
    if (text == nullptr || *text == '\0') return 24;
    char* end = nullptr;
    // strtol sets errno only on failure and never clears it, so an old value would look like an
    // overflow here.
    errno = 0;
    const long size = std::strtol(text, &end, 10);
    // The whole string must be a number from 1 to 1024: "48" gives 48, while "48px", "0", "-5" and
    // "5000" all give 24.
    if (errno != 0 || *end != '\0' || size <= 0 || size > 1024) return 24;
    return static_cast<std::int32_t>(size);
}

}  // namespace

// Maps evdev button codes, which wl_pointer passes on unchanged. Callers must expect nullopt and
// drop the event, as the error box does.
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

// The slots follow the order of the protocol's events. The seat's name is of no use here, but its
// slot still needs a function for libwayland to call.
const wl_seat_listener TSeat::kSeatListener = {
    [](void* data, wl_seat*, std::uint32_t capabilities) {
        auto& self = *static_cast<TSeat*>(data);
        self.display_.Guard([&] { self.Capabilities(capabilities); });
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_pointer_listener TSeat::kPointerListener = {
    [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto& self = *static_cast<TSeat*>(data);
        // Only registered surfaces become the focus. Entering any other one, such as part of
        // libdecor's frame, leaves it null, so the motion and button events that follow find no
        // target.
        self.pointerFocus_ = self.TargetOf(surface) != nullptr ? surface : nullptr;
        self.PointerAt(x, y);
        // A surface that has none shows no pointer at all on some compositors; libdecor sets
        // its own on the frame's surfaces.
        if (self.pointerFocus_ != nullptr) self.ShowArrow(serial);
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        auto& self = *static_cast<TSeat*>(data);
        // The focus is cleared before the target hears of it, so code run from PointerLeave
        // already sees the pointer as gone.
        if (IInputTarget* left = self.TargetOf(std::exchange(self.pointerFocus_, nullptr)))
            self.display_.Guard([&] { left->PointerLeave(); });
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto& self = *static_cast<TSeat*>(data);
        self.PointerAt(x, y);
        if (IInputTarget* focus = self.TargetOf(self.pointerFocus_))
            self.display_.Guard([&] { focus->PointerMotion(self.pointerX_, self.pointerY_); });
    },
    [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t time, std::uint32_t button, std::uint32_t state) {
        auto& self = *static_cast<TSeat*>(data);
        // Only a press asks for the box, and its serial goes along as proof of user input. The
        // button event itself still goes on to the focused surface's target below.
        if (self.modalBox_ != nullptr && self.pointerFocus_ != nullptr && self.pointerFocus_ != self.modalBox_ &&
            state == WL_POINTER_BUTTON_STATE_PRESSED)
            self.BringBoxForward(self.pointerFocus_, serial);
        if (IInputTarget* focus = self.TargetOf(self.pointerFocus_))
            self.display_.Guard([&] {
                focus->PointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED, time, self.pointerX_,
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

const wl_keyboard_listener TSeat::kKeyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        static_cast<TSeat*>(data)->Keymap(format, fd, size);
    },
    [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface* surface, wl_array*) {
        auto& self = *static_cast<TSeat*>(data);
        // The old target is told of its loss before the new one hears of its gain, so two windows
        // never both believe they have the keyboard, even if no leave event came in between.
        if (IInputTarget* left = self.TargetOf(self.keyboardFocus_))
            self.display_.Guard([&] { left->KeyboardFocus(false); });
        IInputTarget* target = self.TargetOf(surface);
        self.keyboardFocus_ = target != nullptr ? surface : nullptr;
        if (target != nullptr) self.display_.Guard([&] { target->KeyboardFocus(true); });
        // Covers focus that moves without a click, for instance by a window switcher: the form got
        // the keyboard while the box shows.
        if (self.modalBox_ != nullptr && self.keyboardFocus_ != nullptr && self.keyboardFocus_ != self.modalBox_)
            self.BringBoxForward(surface, serial);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
        auto& self = *static_cast<TSeat*>(data);
        if (IInputTarget* left = self.TargetOf(std::exchange(self.keyboardFocus_, nullptr)))
            self.display_.Guard([&] { left->KeyboardFocus(false); });
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        auto& self = *static_cast<TSeat*>(data);
        // The focus may be on a surface of libdecor's frame (weston gives it to the title bar
        // clicked): while the box shows, every key that comes here is the box's.
        IInputTarget* target = self.TargetOf(self.modalBox_ != nullptr ? self.modalBox_ : self.keyboardFocus_);
        // Targets hear of presses only. Until a keymap has been accepted there is no state to
        // translate with, and keys are dropped.
        if (state != WL_KEYBOARD_KEY_STATE_PRESSED || self.keyState_ == nullptr || target == nullptr) return;
        // Wayland key codes are evdev codes; xkb counts from 8, as X does.
        const xkb_keysym_t symbol = xkb_state_key_get_one_sym(self.keyState_, key + 8);
        self.display_.Guard([&] { target->Key(symbol); });
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) {
        auto& self = *static_cast<TSeat*>(data);
        // The compositor sends a single effective layout, which goes in as the locked one; the
        // depressed and latched layouts stay 0. Without this update Shift or a layout switch would
        // not change the symbols that keys give.
        if (self.keyState_ != nullptr) xkb_state_update_mask(self.keyState_, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const xdg_activation_token_v1_listener TSeat::kTokenListener = {
    [](void* data, xdg_activation_token_v1* token, const char* name) {
        auto& self = *static_cast<TSeat*>(data);
        // The token arrives some time after it was asked for. If the box has closed by then,
        // modalBox_ is null and the token is dropped unused.
        if (self.modalBox_ != nullptr) xdg_activation_v1_activate(self.display_.Activation(), name, self.modalBox_);
        // Taken off the list before it is destroyed, or the destructor would destroy it a second
        // time.
        std::erase(self.tokens_, token);
        xdg_activation_token_v1_destroy(token);
    },
};

// Registering with the display comes last, because a seat already bound is handed over at once
// through SeatAdded. If xkbcommon fails, the constructor throws before the display has learned of
// this object.
TSeat::TSeat(TDisplay& display) : display_(display) {
    xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (xkbContext_ == nullptr) throw EPlatformError("cannot start xkbcommon");
    display_.SetSeatGlobal(this);
}

TSeat::~TSeat() {
    // First, so that the display no longer holds a pointer to an object being torn down. The
    // pointer and keyboard go before the seat they came from.
    display_.SetSeatGlobal(nullptr);
    for (xdg_activation_token_v1* token : tokens_) xdg_activation_token_v1_destroy(token);
    if (cursorSurface_ != nullptr) wl_surface_destroy(cursorSurface_);
    if (cursorTheme_ != nullptr) wl_cursor_theme_destroy(cursorTheme_);
    if (keyState_ != nullptr) xkb_state_unref(keyState_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (xkbContext_ != nullptr) xkb_context_unref(xkbContext_);
    if (pointer_ != nullptr) wl_pointer_release(pointer_);
    if (keyboard_ != nullptr) wl_keyboard_release(keyboard_);
    if (seat_ != nullptr) wl_seat_release(seat_);
}

// Takes ownership of the seat. The pointer and keyboard are not made here but in Capabilities,
// once the compositor has said what the seat has.
void TSeat::SeatAdded(wl_seat* seat) {
    if (seat_ != nullptr) wl_seat_release(seat_);
    seat_ = seat;
    wl_seat_add_listener(seat_, &kSeatListener, this);
}

void TSeat::SeatRemoved() {
    // Acts as if the seat had lost every device: both are released and the focused targets are
    // told, while the seat still exists.
    Capabilities(0);
    if (seat_ != nullptr) wl_seat_release(std::exchange(seat_, nullptr));
}

// Keeps only the address of the target, which must stay valid until Unregister.
void TSeat::Register(wl_surface* surface, IInputTarget& target) {
    targets_[surface] = &target;
}

void TSeat::Unregister(wl_surface* surface) {
    targets_.erase(surface);
    // Clears the modal box too, so a token still on its way finds nothing to activate. The target
    // gets no leave call, as it is the one going away.
    for (wl_surface** focus : {&pointerFocus_, &keyboardFocus_, &modalBox_})
        if (*focus == surface) *focus = nullptr;
}

IInputTarget* TSeat::TargetOf(wl_surface* surface) const {
    if (surface == nullptr) return nullptr;
    const auto it = targets_.find(surface);
    return it == targets_.end() ? nullptr : it->second;
}

// Takes the full set of capabilities, not a change, and compares it with the devices held, so a
// repeated event does nothing. A device that vanishes may send no leave event, so its focus is
// ended here.
void TSeat::Capabilities(std::uint32_t capabilities) {
    const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (pointer && pointer_ == nullptr) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &kPointerListener, this);
    } else if (!pointer && pointer_ != nullptr) {
        wl_pointer_release(pointer_);
        pointer_ = nullptr;
        if (IInputTarget* left = TargetOf(std::exchange(pointerFocus_, nullptr))) left->PointerLeave();
    }
    if (keyboard && keyboard_ == nullptr) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
    } else if (!keyboard && keyboard_ != nullptr) {
        wl_keyboard_release(keyboard_);
        keyboard_ = nullptr;
        if (IInputTarget* left = TargetOf(std::exchange(keyboardFocus_, nullptr))) left->KeyboardFocus(false);
    }
}

void TSeat::PointerAt(wl_fixed_t x, wl_fixed_t y) {
    pointerX_ = BufferCoordinate(x, display_.Scale());
    pointerY_ = BufferCoordinate(y, display_.Scale());
}

void TSeat::ShowArrow(std::uint32_t serial) {
    if (!cursorTried_) {
        // Set before loading, so a failure counts as well: the theme is looked for once, not at
        // every entry.
        cursorTried_ = true;
        // The theme and size every other client of the desktop takes: XCURSOR_THEME (none: the
        // default theme, or libwayland-cursor's own arrow) and XCURSOR_SIZE in logical pixels.
        // A theme whose inheritance never ends is not loaded: the compositor's pointer stays.
        if (const std::optional<std::string> theme = LoadableCursorTheme())
            cursorTheme_ = wl_cursor_theme_load(
                theme->c_str(), CursorSize(std::getenv("XCURSOR_SIZE")) * display_.Scale(), display_.Shm());
        if (cursorTheme_ != nullptr) {
            arrow_ = wl_cursor_theme_get_cursor(cursorTheme_, "default");
            if (arrow_ == nullptr) arrow_ = wl_cursor_theme_get_cursor(cursorTheme_, "left_ptr");
        }
        if (arrow_ != nullptr && arrow_->image_count > 0)
            cursorSurface_ = wl_compositor_create_surface(display_.Compositor());
    }
    if (cursorSurface_ == nullptr || pointer_ == nullptr) return;  // no theme has an arrow
    // Only the first image is used, so an animated cursor stands still.
    wl_cursor_image* image = arrow_->images[0];
    // The buffer belongs to the theme and must not be destroyed here.
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (buffer == nullptr) return;
    // A theme without the size asked for gives the nearest it has, which need not divide by
    // the scale: that one is shown at its own size.
    const std::int32_t displayScale = display_.Scale();
    // A buffer whose size is not a multiple of its scale is a protocol error, which would end the
    // connection. At scale 2 a 48 by 48 image is shown as 24 logical pixels, while a 25 by 25 one
    // falls back to scale 1.
    const std::int32_t scale = image->width % static_cast<std::uint32_t>(displayScale) == 0 &&
                                       image->height % static_cast<std::uint32_t>(displayScale) == 0
                                   ? displayScale
                                   : 1;
    wl_surface_set_buffer_scale(cursorSurface_, scale);
    wl_surface_attach(cursorSurface_, buffer, 0, 0);
    wl_surface_damage_buffer(cursorSurface_, 0, 0, static_cast<std::int32_t>(image->width),
                             static_cast<std::int32_t>(image->height));
    wl_surface_commit(cursorSurface_);
    // The hotspot is in logical pixels, hence the division: 8 in the image is 4 at scale 2. The
    // serial must be that of the latest enter event, or the compositor ignores the request.
    wl_pointer_set_cursor(pointer_, serial, cursorSurface_, static_cast<std::int32_t>(image->hotspot_x) / scale,
                          static_cast<std::int32_t>(image->hotspot_y) / scale);
}

// Only starts the request: the activation itself happens in kTokenListener when the token arrives.
// The serial and the surface that had the input let the compositor judge whether a user's action
// stands behind it, and it may decline.
void TSeat::BringBoxForward(wl_surface* from, std::uint32_t serial) {
    // Without xdg-activation there is no asking: the box's parent keeps it above the form where
    // the compositor stacks children over their parents, and its keys reach it anyway.
    xdg_activation_v1* activation = display_.Activation();
    if (activation == nullptr || seat_ == nullptr) return;
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(token, &kTokenListener, this);
    xdg_activation_token_v1_set_serial(token, serial, seat_);
    xdg_activation_token_v1_set_surface(token, from);
    xdg_activation_token_v1_commit(token);
    // Kept so that the destructor can destroy tokens still unanswered, whose listener data points
    // to this object.
    tokens_.push_back(token);
}

void TSeat::Keymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        // The descriptor is ours from the moment the event arrives, so every path closes it;
        // otherwise each keymap event would leak one.
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (text == MAP_FAILED) return;
    // The size counts the terminating null, which is not part of the keymap's text.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(xkbContext_, static_cast<const char*>(text), size - 1,
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (keymap == nullptr) return;
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return;
    }
    // The old pair is let go only once the new keymap and state both exist, so a keymap that fails
    // to compile leaves the keyboard working as before.
    if (keyState_ != nullptr) xkb_state_unref(keyState_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    keyState_ = state;
}

}  // namespace forms::wayland
