// What the backends of POSIX systems share that is not about their window system.
#pragma once

#include <string>

namespace forms::posix {

// The running program's file: /proc/self/exe where the system has it, else argv[0].
std::string ExecutablePath(int argc, char** argv);

// A program started with a standard descriptor closed (`boxes 2>&-`) would hand that number to
// the next thing it opens, the window system's connection: a message meant for standard error
// would then go into the protocol stream. Each closed one is held by /dev/null instead. To be
// called before any connection is made.
void OpenClosedStandardDescriptors();

// The name desktops know the program's windows by, and match the desktop entry that carries the
// icon with: the X11 class instance and the Wayland app id alike. The application title, or the
// program's own name while it has none.
std::string DesktopId(const std::string& applicationTitle);

// Ends the program at once with status 1 when its connection to the window system broke, instead
// of hanging on a socket no one answers or crashing in a later request: one line on standard
// error, "<program>: lost the connection to <server> on display "<display>"<detail>". Allocates
// nothing, so it may be called from a handler the window-system library calls on the way down.
[[noreturn]] void ExitOnLostConnection(const char* server, const char* display, const char* detail = "");

}  // namespace forms::posix
