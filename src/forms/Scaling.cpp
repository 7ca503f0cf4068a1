#include "Scaling.h"

#include <cstdlib>
#include <limits>

namespace forms {

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = std::llabs(product);
    const std::int64_t divisor = std::llabs(static_cast<std::int64_t>(c));
    const std::int64_t rounded = (magnitude + divisor / 2) / divisor;
    const std::int64_t result = negative ? -rounded : rounded;
    if (result > std::numeric_limits<std::int32_t>::max() || result < std::numeric_limits<std::int32_t>::min())
        return -1;
    return static_cast<std::int32_t>(result);
}

TScaledForm ScaleFormForDpi(std::int32_t clientWidth, std::int32_t clientHeight, const TFont& font,
                            std::int32_t storedTextHeight, std::int32_t dpi, const TTextMeasure& measure) {
    TScaledForm result{font.Height, clientWidth, clientHeight, false};
    if (dpi == 96 || dpi <= 0) return result;
    result.FontHeight = MulDiv(font.Height, dpi, 96);
    TFont scaled = font;
    scaled.Height = result.FontHeight;
    const std::int32_t textHeight = measure(scaled);
    if (textHeight > 0 && storedTextHeight > 0 && textHeight != storedTextHeight) {
        result.ClientWidth = MulDiv(clientWidth, textHeight, storedTextHeight);
        result.ClientHeight = MulDiv(clientHeight, textHeight, storedTextHeight);
        result.Scaled = true;
    }
    return result;
}

std::int32_t TahomaTextHeight(std::int32_t fontHeight) {
    // A zero height asks the font mapper for its default size, which is a 16-pixel cell (what
    // Windows measures, and sizes a form by, when the rescaled height rounds to 0 at 1 to 4 dpi).
    if (fontHeight == 0) return kDefaultFontCellHeight;
    if (fontHeight > 0) return fontHeight;  // a positive height is already the cell height
    const std::int64_t em = -static_cast<std::int64_t>(fontHeight);
    const auto scale = [em](std::int64_t units) { return (units * em + 1024) / 2048; };
    return static_cast<std::int32_t>(scale(2049) + scale(423));
}

}  // namespace forms
