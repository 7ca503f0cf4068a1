// The Win32 backend's row of the start-up table. Free of <windows.h>, whose macros stay in this
// folder.
#pragma once

#include <memory>
#include <string>

#include "../Backend.h"

namespace forms::win32 {

// Registers the window classes and creates the application window; throws EPlatformError when
// the system refuses.
std::unique_ptr<TBackend> Create(int argc, char** argv);
// Shows why the program cannot start in a message box of its own (no window system of ours is
// up), titled with the application title; returns when it is dismissed.
void ShowStartupError(const std::string& message) noexcept;

}  // namespace forms::win32
