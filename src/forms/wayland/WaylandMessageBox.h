// The error box of the Wayland backend. Internal to src/forms/wayland.
#pragma once

#include <string>

#include "../atk/Accessibility.h"
#include "WaylandDisplay.h"
#include "WaylandSeat.h"
#include "WaylandWindow.h"

namespace forms::wayland {

// Shows the modal error box over `owner` (null: none), whose frame on the accessibility bus is
// `ownerFrame` (null: none), and returns when it has been dismissed.
void RunWaylandMessageBox(TDisplay& display, TSeat& seat, const TToplevel* owner, atk::TAccessibleFrame* ownerFrame,
                          const std::string& title, const std::string& text);

}  // namespace forms::wayland
