// What libwayland's own trace of a client (WAYLAND_DEBUG=client, written to the client's stderr)
// tells the Wayland rows: how many pictures the program has attached to its main window.
#pragma once

#include <string>
#include <utility>

namespace e2e::suite {

// The environment entry that turns the trace on.
inline const std::pair<std::string, std::string> kWaylandTrace{"WAYLAND_DEBUG", "client"};

// The buffers attached to the first surface the client made an xdg_surface of (its main window),
// as `trace` tells; 0 before it has one.
int MainSurfaceAttaches(const std::string& trace);

// `log` without the trace's lines, for a person to read.
std::string WithoutTrace(const std::string& log);

}  // namespace e2e::suite
