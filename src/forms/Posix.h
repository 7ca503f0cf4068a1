// What the backends of POSIX systems share that is not about their window system.
#pragma once

#include <optional>
#include <string>

namespace forms::posix {

// The running program's file: /proc/self/exe where the system has it, else argv[0].
std::string ExecutablePath(int argc, char** argv);

// A program started with a standard descriptor closed (`boxes 2>&-`) would hand that number to
// the next thing it opens, the window system's connection: a message meant for standard error
// would then go into the protocol stream. Each closed one is held by /dev/null instead. To be
// called before any connection is made.
void OpenClosedStandardDescriptors();

// Signals that a failed write raises by default and that would end the program silently: SIGPIPE
// (a window system's socket or standard error gone) and SIGXFSZ (a file-size limit reached by a
// window buffer). Ignored, the write fails with an error the program reports like any other.
void IgnoreWriteSignals();
// The name desktops know the program's windows by, and match the desktop entry that carries the
// icon with: the X11 class instance and the Wayland app id alike. The application title, or the
// program's own name while it has none.
std::string DesktopId(const std::string& applicationTitle);

// Ends the program at once with status 1 when its connection to the window system broke, instead
// of hanging on a socket no one answers or crashing in a later request: one line on standard
// error, "<program>: lost the connection to <server> on display "<display>"<detail>". Allocates
// nothing, so it may be called from a handler the window-system library calls on the way down.
[[noreturn]] void ExitOnLostConnection(const char* server, const char* display, const char* detail = "");

// A D-Bus address that names no bus and that libdbus and GDBus alike refuse at once ("unknown
// transport"), without trying to start one.
inline constexpr const char* kNoSessionBus = "disabled:";

// `address` without its autolaunch: entries, which would start a bus that outlives the program;
// nullopt when nothing else is left. An entry is "method:key=value,…".
std::optional<std::string> WithoutAutolaunch(const std::string& address);

// The session bus as libdbus would find it, without starting one: the address the desktop set
// (DBUS_SESSION_BUS_ADDRESS less its autolaunch: entries), else the user's bus in the runtime
// folder (XDG_RUNTIME_DIR/bus, a socket of this user's); nullopt where there is none.
std::optional<std::string> SessionBusAddress();

// Where no session bus is set, libdbus autolaunches one for the first library that asks for it
// (dbus-launch, when there is an X display), and that bus and whatever it starts outlive the
// program. So DBUS_SESSION_BUS_ADDRESS is set to SessionBusAddress(), or to kNoSessionBus where
// there is none. To be called before any library in the process may look for the bus.
void KeepLibrariesFromStartingABus();

}  // namespace forms::posix
