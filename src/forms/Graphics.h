// Colours, rectangles and fonts as the toolkit and the program see them.
#pragma once

#include <cstdint>
#include <string>

namespace forms {

// 0x00BBGGRR: red in the low byte. Values with the high byte set name a system colour.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor cl3DDkShadow = clSystemColor | 21;

constexpr TColor RGBColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<TColor>(red) | (static_cast<TColor>(green) << 8) | (static_cast<TColor>(blue) << 16);
}
constexpr std::uint8_t RedOf(TColor c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t GreenOf(TColor c) {
    return static_cast<std::uint8_t>(c >> 8);
}
constexpr std::uint8_t BlueOf(TColor c) {
    return static_cast<std::uint8_t>(c >> 16);
}

// Half-open: Left and Top inside, Right and Bottom outside.
struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    constexpr std::int32_t Width() const { return Right - Left; }
    constexpr std::int32_t Height() const { return Bottom - Top; }
    constexpr bool Contains(std::int32_t x, std::int32_t y) const {
        return x >= Left && x < Right && y >= Top && y < Bottom;
    }
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// The part of a control that a pixel surface on it may write: the control's rectangle `bounds`
// (client coordinates) within the client area of its window, in the control's own coordinates,
// as the window system's clip would leave it. Empty (all zero) when the two do not meet.
TRect SurfaceClip(const TRect& bounds, std::int32_t clientWidth, std::int32_t clientHeight);

// A colour as plain red-green-blue (high byte 0): a system colour becomes its classic default,
// for window systems that have no system colours to ask. Throws EArgumentError for a system
// colour index there is none of.
TColor PlainColor(TColor color);

struct TFont {
    std::string Name = "Tahoma";
    std::int32_t Height = -11;  // negative: character height in pixels, as the platform counts
};

}  // namespace forms
