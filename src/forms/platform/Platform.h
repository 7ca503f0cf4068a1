// The program's start on a real window system: the table of the backends this build has, and the
// choice among them. Headless tools and tests link the toolkit without it.
#pragma once

#include <memory>
#include <span>

#include "../Backend.h"

namespace forms {

// The backends compiled in, in the order they are tried.
std::span<const TBackendEntry> PlatformBackends();

// The backend this run uses: the one BOXES_BACKEND names, otherwise the first of the table that
// starts (SelectBackend). Throws EPlatformError when there is none to use.
std::unique_ptr<TBackend> CreatePlatformBackend(int argc, char** argv);

// The run-time start-up and shutdown around a program's start-up block: creates the backend and
// the application object, runs `block`, and destroys them again. When no window system can be
// reached, says why on the standard error; returns the process exit status.
int RunProgram(int argc, char** argv, void (*block)());

}  // namespace forms
