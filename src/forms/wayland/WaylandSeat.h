// The seat: the pointer with the desktop's arrow over our surfaces, the keyboard with its keymap,
// and the error box brought back in front through xdg-activation when the window it blocks is
// clicked or given the keyboard. Input goes to the surface it is for, in buffer pixels.
// Internal to src/forms/wayland.
#pragma once

#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "../Backend.h"
#include "WaylandDisplay.h"

namespace forms::wayland {

// What one of our surfaces is told of the seat's input. Coordinates in buffer pixels.
class IInputTarget {
public:
    virtual void PointerMotion(std::int32_t x, std::int32_t y) = 0;
    virtual void PointerButton(std::uint32_t button, bool pressed, std::uint32_t timeMs, std::int32_t x,
                               std::int32_t y) = 0;
    virtual void PointerLeave() = 0;
    virtual void Key(xkb_keysym_t key) = 0;
    // The keyboard's focus came to the surface or left it.
    virtual void KeyboardFocus(bool focused) = 0;

protected:
    ~IInputTarget() = default;
};

// The toolkit's button for an evdev button code; none for side and extra buttons.
std::optional<TMouseButton> MouseButtonOf(std::uint32_t button);

class TSeat final : public ISeatGlobal {
public:
    // Takes the display's seat, now and whenever the compositor offers one again; throws
    // EPlatformError when xkbcommon does not start.
    explicit TSeat(TDisplay& display);
    ~TSeat();
    TSeat(const TSeat&) = delete;
    TSeat& operator=(const TSeat&) = delete;

    // Input on `surface` goes to `target` until it is unregistered.
    void Register(wl_surface* surface, IInputTarget& target);
    void Unregister(wl_surface* surface);
    // The box that takes the keys while it shows, whichever of our windows has the focus: the
    // compositor may give it to the form behind, which takes no input then. A click on that form,
    // or its activation, asks for the box to come back in front. Null: no box.
    void SetModalBox(wl_surface* box) { modalBox_ = box; }

    // ISeatGlobal
    void SeatAdded(wl_seat* seat) override;
    void SeatRemoved() override;

private:
    static const wl_seat_listener kSeatListener;
    static const wl_pointer_listener kPointerListener;
    static const wl_keyboard_listener kKeyboardListener;
    static const xdg_activation_token_v1_listener kTokenListener;

    IInputTarget* TargetOf(wl_surface* surface) const;
    void Capabilities(std::uint32_t capabilities);
    void PointerAt(wl_fixed_t x, wl_fixed_t y);
    void Keymap(std::uint32_t format, int fd, std::uint32_t size);
    // Sets the theme's arrow as the pointer's image over one of our surfaces.
    void ShowArrow(std::uint32_t serial);
    // Asks the compositor to bring the error box in front and give it the keyboard, in answer
    // to the input event `serial` on the blocked window `from`.
    void BringBoxForward(wl_surface* from, std::uint32_t serial);

    TDisplay& display_;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::vector<xdg_activation_token_v1*> tokens_;  // asked for, not answered yet

    // Loaded at the first pointer entry; the arrow's buffer belongs to the theme.
    wl_cursor_theme* cursorTheme_ = nullptr;
    wl_cursor* arrow_ = nullptr;
    wl_surface* cursorSurface_ = nullptr;
    bool cursorTried_ = false;

    xkb_context* xkbContext_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* keyState_ = nullptr;

    std::map<wl_surface*, IInputTarget*> targets_;
    wl_surface* modalBox_ = nullptr;
    wl_surface* pointerFocus_ = nullptr;
    wl_surface* keyboardFocus_ = nullptr;
    std::int32_t pointerX_ = 0;  // buffer pixels, on pointerFocus_
    std::int32_t pointerY_ = 0;
};

}  // namespace forms::wayland
