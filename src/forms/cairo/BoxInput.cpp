/*
 * A left press is followed from button down to release by two flags, while a third, once set,
 * stays set and marks the box as dismissed.
 */
#include "BoxInput.h"

namespace forms::boxpaint {

bool TBoxInput::Press(TMouseButton button, std::int32_t x, std::int32_t y) {
    if (button != TMouseButton::mbLeft || !button_.Contains(x, y)) return false;
    pressed_ = pointerIn_ = true;
    return true;
}

bool TBoxInput::Motion(std::int32_t x, std::int32_t y) {
    // Moves that stay on one side of the button's edge change nothing, so only a crossing asks for
    // a repaint.
    if (!pressed_ || button_.Contains(x, y) == pointerIn_) return false;
    pointerIn_ = !pointerIn_;
    return true;
}

bool TBoxInput::Release(TMouseButton button, std::int32_t x, std::int32_t y) {
    if (button != TMouseButton::mbLeft || !pressed_) return false;
    pressed_ = pointerIn_ = false;
    if (!button_.Contains(x, y)) return true;
    done_ = true;
    // False although the button comes up: the dismissal shows in Done(), not in this result.
    return false;
}

bool TBoxInput::CancelPress() {
    if (!pressed_) return false;
    pressed_ = pointerIn_ = false;
    return true;
}

void TBoxInput::Key(std::uint32_t keysym) {
    if (keysym == kKeyReturn || keysym == kKeyKeypadEnter || keysym == kKeyEscape || keysym == kKeySpace) done_ = true;
}

TButtonState TBoxInput::ButtonState() const {
    return pressed_ && pointerIn_ ? TButtonState::Pressed : TButtonState::Focused;
}

}  // namespace forms::boxpaint
