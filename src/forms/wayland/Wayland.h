// The Wayland backend's row of the start-up table. Free of libwayland and the generated protocol
// headers, which stay in this folder.
#pragma once

#include <memory>

#include "../Backend.h"

namespace forms::wayland {

// Connects to the compositor on WAYLAND_DISPLAY (or the socket WAYLAND_SOCKET hands down, or
// the default wayland-0 of XDG_RUNTIME_DIR); throws EPlatformError naming the display when it
// cannot, or when the compositor lacks what the backend needs.
std::unique_ptr<TBackend> Create(int argc, char** argv);

}  // namespace forms::wayland
