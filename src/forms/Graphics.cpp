#include "Graphics.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

#include "Exceptions.h"

namespace forms {

TRect SurfaceClip(const TRect& bounds, std::int32_t clientWidth, std::int32_t clientHeight) {
    // In 64 bits, so that a control far outside its window cannot wrap around into it. The
    // control's own coordinates are 32-bit: the clip ends at the largest of them.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int64_t left = std::min(kMax, std::max<std::int64_t>(0, -std::int64_t{bounds.Left}));
    const std::int64_t top = std::min(kMax, std::max<std::int64_t>(0, -std::int64_t{bounds.Top}));
    const std::int64_t right =
        std::min({kMax, std::int64_t{bounds.Right} - bounds.Left, std::int64_t{clientWidth} - bounds.Left});
    const std::int64_t bottom =
        std::min({kMax, std::int64_t{bounds.Bottom} - bounds.Top, std::int64_t{clientHeight} - bounds.Top});
    if (right <= left || bottom <= top) return TRect{};
    return TRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
                 static_cast<std::int32_t>(bottom)};
}

namespace {

// The classic defaults of the system colours, by index: what a system colour means where there
// is no system to ask.
constexpr TColor kSystemColors[] = {
    RGBColor(200, 200, 200),  // scroll bar
    RGBColor(0, 0, 0),        // desktop
    RGBColor(153, 180, 209),  // active caption
    RGBColor(191, 205, 219),  // inactive caption
    RGBColor(240, 240, 240),  // menu
    RGBColor(255, 255, 255),  // window
    RGBColor(100, 100, 100),  // window frame
    RGBColor(0, 0, 0),        // menu text
    RGBColor(0, 0, 0),        // window text
    RGBColor(0, 0, 0),        // caption text
    RGBColor(180, 180, 180),  // active border
    RGBColor(244, 247, 252),  // inactive border
    RGBColor(171, 171, 171),  // application workspace
    RGBColor(0, 120, 215),    // highlight
    RGBColor(255, 255, 255),  // highlight text
    RGBColor(240, 240, 240),  // button face
    RGBColor(160, 160, 160),  // button shadow
    RGBColor(109, 109, 109),  // grey text
    RGBColor(0, 0, 0),        // button text
    RGBColor(0, 0, 0),        // inactive caption text
    RGBColor(255, 255, 255),  // button highlight
    RGBColor(105, 105, 105),  // 3-D dark shadow
    RGBColor(227, 227, 227),  // 3-D light
    RGBColor(0, 0, 0),        // tooltip text
    RGBColor(255, 255, 225),  // tooltip background
};

}  // namespace

TColor PlainColor(TColor color) {
    if ((color & 0xFF000000u) != clSystemColor) return color & 0x00FFFFFFu;
    const std::uint32_t index = color & 0x00FFFFFFu;
    if (index >= std::size(kSystemColors)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(color));
        throw EArgumentError(std::string("Unknown system colour 0x") + hex);
    }
    return kSystemColors[index];
}

}  // namespace forms
