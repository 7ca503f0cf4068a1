// The X11 backend's row of the start-up table. Free of Xlib, whose macros stay in this folder.
#pragma once

#include <memory>

#include "../Backend.h"

namespace forms::x11 {

// Opens the display DISPLAY names; throws EPlatformError saying which when it cannot, or that
// DISPLAY is not set.
std::unique_ptr<TBackend> Create(int argc, char** argv);

}  // namespace forms::x11
