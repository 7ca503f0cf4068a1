// The program's main window as the tools and tests expect it: its client area at 96 dpi, and the
// button face it shows on Linux (the Windows build takes the system's, which Wine's prefix sets).
// Header-only, so that any tool can share it.
#pragma once

#include <cstdint>

namespace boxes {

inline constexpr int kClientWidth = 520;
inline constexpr int kClientHeight = 357;
inline constexpr std::uint32_t kButtonFace = 0xf0f0f0;  // 0xRRGGBB

}  // namespace boxes
