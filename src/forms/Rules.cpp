#include "Rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "SysUtils.h"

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

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

std::string ApplicationTitleFromPath(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i)
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    return title;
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

std::int32_t TahomaTextHeight(std::int32_t fontHeight) {
    if (fontHeight >= 0) return fontHeight;  // a positive height is already the cell height
    const std::int64_t em = -static_cast<std::int64_t>(fontHeight);
    const auto scale = [em](std::int64_t units) { return (units * em + 1024) / 2048; };
    return static_cast<std::int32_t>(scale(2049) + scale(423));
}

bool TDoubleClickDetector::Press(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs) {
    const bool isDouble = havePrevious_ && button == button_ && timeMs - time_ <= kTimeMs &&
                          std::llabs(std::int64_t{x} - x_) <= kDistance &&
                          std::llabs(std::int64_t{y} - y_) <= kDistance;
    // The second press of a double click does not start another one.
    havePrevious_ = !isDouble;
    button_ = button;
    x_ = x;
    y_ = y;
    time_ = timeMs;
    return isDouble;
}

}  // namespace forms
