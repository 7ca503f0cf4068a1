// The native Wayland backend of the forms toolkit: what the rest of the program sees of it.
#pragma once

#include <memory>

#include "../Backend.h"

namespace forms::wayland {

// True when a Wayland compositor answers on WAYLAND_DISPLAY, or on the default socket
// wayland-0 of XDG_RUNTIME_DIR when that is not set.
bool Available();

// Connects to the compositor; throws EPlatformError naming the display when it cannot, or when
// the compositor lacks what the backend needs.
std::unique_ptr<TBackend> Create(int argc, char** argv);

}  // namespace forms::wayland
