// What the error box does with the mouse and the keys, for every backend that draws the box:
// the backend translates its native events into these calls and paints again when one says so.
// Free of Cairo, so that a backend that draws its box some other way can follow the same rules.
#pragma once

#include <cstdint>

#include "../Backend.h"
#include "../Graphics.h"

namespace forms::boxpaint {

// How OK is drawn: plain, with the keyboard focus (as it always has in the box), or held down.
enum class TButtonState { Normal, Focused, Pressed };

// The keys, as numbered by X11 keysyms (and xkbcommon, which uses the same numbers).
inline constexpr std::uint32_t kKeyReturn = 0xff0d;
inline constexpr std::uint32_t kKeyKeypadEnter = 0xff8d;
inline constexpr std::uint32_t kKeyEscape = 0xff1b;
inline constexpr std::uint32_t kKeySpace = 0x0020;

// OK works like a push button: it goes down under a left press, comes up while the pointer is
// dragged off it and down again when it comes back, and a release over it dismisses the box. A
// release elsewhere dismisses nothing. Return, keypad Enter, Escape and Space dismiss at once,
// as does the window's close button.
class TBoxInput {
public:
    explicit TBoxInput(const TRect& button) : button_(button) {}

    // Each returns true when the button looks different now: the box is to be painted again.
    // Coordinates are those of the box's client area.
    bool Press(TMouseButton button, std::int32_t x, std::int32_t y);
    bool Motion(std::int32_t x, std::int32_t y);
    bool Release(TMouseButton button, std::int32_t x, std::int32_t y);
    // The pointer was taken away while the button was down: that press dismisses nothing.
    bool CancelPress();
    void Key(std::uint32_t keysym);
    void Close() { done_ = true; }
    // OK pressed by other means than the pointer: a screen reader's action on it.
    void Activate() { done_ = true; }

    bool Done() const { return done_; }
    // How OK is to be drawn: pressed while held down with the pointer over it.
    TButtonState ButtonState() const;

private:
    TRect button_;
    bool pressed_ = false;    // the left button went down on OK and is still down
    bool pointerIn_ = false;  // ... and the pointer is over OK
    bool done_ = false;
};

inline bool TBoxInput::Press(TMouseButton button, std::int32_t x, std::int32_t y) {
    if (button != TMouseButton::mbLeft || !button_.Contains(x, y)) return false;
    pressed_ = pointerIn_ = true;
    return true;
}

inline bool TBoxInput::Motion(std::int32_t x, std::int32_t y) {
    if (!pressed_ || button_.Contains(x, y) == pointerIn_) return false;
    pointerIn_ = !pointerIn_;
    return true;
}

inline bool TBoxInput::Release(TMouseButton button, std::int32_t x, std::int32_t y) {
    if (button != TMouseButton::mbLeft || !pressed_) return false;
    pressed_ = pointerIn_ = false;
    if (!button_.Contains(x, y)) return true;
    done_ = true;
    return false;
}

inline bool TBoxInput::CancelPress() {
    if (!pressed_) return false;
    pressed_ = pointerIn_ = false;
    return true;
}

inline void TBoxInput::Key(std::uint32_t keysym) {
    if (keysym == kKeyReturn || keysym == kKeyKeypadEnter || keysym == kKeyEscape || keysym == kKeySpace) done_ = true;
}

inline TButtonState TBoxInput::ButtonState() const {
    return pressed_ && pointerIn_ ? TButtonState::Pressed : TButtonState::Focused;
}

}  // namespace forms::boxpaint
