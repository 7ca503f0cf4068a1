// The connection to the X server, with the server's own word when it refuses one.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace forms::x11 {

// XOpenDisplay of the display DISPLAY names. A server that refuses the connection (all its client
// slots taken, no authorisation) says why, and libxcb writes that straight to standard error, on
// a line of its own before anything the program could say: it is caught there instead and handed
// back in `refusal` (one line, printable characters, at most 200 of them) for the program's own
// message. Whatever else is written meanwhile goes on to standard error. Empty when the server
// said nothing. To be called while the program has one thread.
Display* OpenDisplay(std::string& refusal);

}  // namespace forms::x11
