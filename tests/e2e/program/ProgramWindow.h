// The program's main window as every test and tool expects it: its client area at 96 dpi, and
// the button face it shows on Linux (the Windows build takes the system's, which Wine's prefix
// sets). Header-only, so that a tool without the test harness can share it.
#pragma once

#include <cstdint>

namespace e2e {

inline constexpr int kClientWidth = 520;
inline constexpr int kClientHeight = 357;
inline constexpr std::uint32_t kButtonFace = 0xf0f0f0;

}  // namespace e2e
