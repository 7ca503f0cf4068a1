// The Win32 backend's row of the start-up table. Free of <windows.h>, whose macros stay in this
// folder.
#pragma once

#include <memory>

#include "../Backend.h"

namespace forms::win32 {

// Registers the window classes and creates the application window; throws EPlatformError when
// the system refuses.
std::unique_ptr<TBackend> Create(int argc, char** argv);

}  // namespace forms::win32
