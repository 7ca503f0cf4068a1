// How a form is sized on a display whose dots per inch differ from the 96 its layout is
// stored at, and the arithmetic and font metrics that takes.
#pragma once

#include <cstdint>
#include <functional>

#include "Graphics.h"

namespace forms {

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0 or the
// result does not fit (the platform's MulDiv contract).
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// Form scaling when the display's dots per inch differ from the 96 a layout is stored at.
struct TScaledForm {
    std::int32_t FontHeight;
    std::int32_t ClientWidth;
    std::int32_t ClientHeight;
    bool Scaled;  // true when the measured text height differed from the stored one
};
using TTextMeasure = std::function<std::int32_t(const TFont& font)>;  // height of "0"
TScaledForm ScaleFormForDpi(std::int32_t clientWidth, std::int32_t clientHeight, const TFont& font,
                            std::int32_t storedTextHeight, std::int32_t dpi, const TTextMeasure& measure);

// Text height from Tahoma's own metrics (ascent 2049, descent 423 per 2048 units of em), for
// window systems that have no Tahoma to measure. A height of 0 is the font mapper's default
// size: a cell of kDefaultFontCellHeight pixels.
inline constexpr std::int32_t kDefaultFontCellHeight = 16;
std::int32_t TahomaTextHeight(std::int32_t fontHeight);

}  // namespace forms
