// The X11 backend's row of the start-up table. Free of Xlib, whose macros stay in this folder.
#pragma once

#include <memory>

#include "../Backend.h"

namespace forms::x11 {

// DISPLAY names a display. Opens no connection.
bool Available();
// Opens the display DISPLAY names; throws EPlatformError saying which when it cannot.
std::unique_ptr<TBackend> Create(int argc, char** argv);

}  // namespace forms::x11
