#include "Rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <limits>

#if !defined(_WIN32)
#include <locale.h>
#include <wctype.h>
#endif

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

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (its code point in
// `codePoint`), or 0 when there is none: overlong forms, surrogates and stray bytes included.
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint) {
    if (text.empty()) return 0;
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void AppendUtf8(char32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

char32_t LowerCodePoint(char32_t codePoint) {
#if defined(_WIN32)
    // The Windows backend lowers with the system's own mapping; this is the C run-time's.
    if (codePoint > 0xFFFF) return codePoint;
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(codePoint)));
#else
    // The program's own locale is "C", whose mapping knows only A to Z: the C library's UTF-8
    // locale has the whole of Unicode's.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr))
        return codePoint >= 'A' && codePoint <= 'Z' ? codePoint - 'A' + 'a' : codePoint;
    const wint_t lowered = towlower_l(static_cast<wint_t>(codePoint), utf8);
    const auto result = static_cast<char32_t>(lowered);
    if (result > 0x10FFFF || (result >= 0xD800 && result <= 0xDFFF)) return codePoint;
    // As the Windows build's system mapping does, a letter is lowered only to one whose upper
    // case is that letter again: İ, ẞ, the title-case ǅ and the Kelvin sign stay as they are.
    return static_cast<char32_t>(towupper_l(lowered, utf8)) == codePoint ? result : codePoint;
#endif
}

}  // namespace

std::string LowerUtf8(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        if (length == 0) {
            lowered += text.front();
            text.remove_prefix(1);
            continue;
        }
        AppendUtf8(LowerCodePoint(codePoint), lowered);
        text.remove_prefix(length);
    }
    return lowered;
}

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        valid += text.substr(0, length);
        text.remove_prefix(length);
    }
    return valid;
}

std::string Latin1(std::string_view text) {
    std::string latin1;
    latin1.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        latin1 += length == 0 || codePoint > 0xFF ? '?' : static_cast<char>(codePoint);
        text.remove_prefix(std::max<std::size_t>(1, length));
    }
    return latin1;
}

std::string EscapedForMessage(std::string_view text, std::size_t maxCharacters) {
    std::string escaped;
    for (std::size_t count = 0; !text.empty(); ++count) {
        if (count == maxCharacters) return escaped + "...";
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        const auto byte = static_cast<unsigned char>(text.front());
        if (length == 0 || codePoint < 0x20 || codePoint == 0x7F) {
            escaped += '\\';
            if (length != 0 && byte >= '\a' && byte <= '\r') {
                escaped += "abtnvfr"[byte - '\a'];
            } else {
                escaped += 'x';
                escaped += "0123456789abcdef"[byte >> 4];
                escaped += "0123456789abcdef"[byte & 0xF];
            }
            text.remove_prefix(1);
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') escaped += '\\';
        escaped += text.substr(0, length);
        text.remove_prefix(length);
    }
    return escaped;
}

std::string ApplicationTitleFromPath(std::string_view path, const TCaseMapping& lower) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty()) return std::string();
    // The first character is kept whole, however many bytes it takes.
    char32_t first = 0;
    const std::size_t firstLength = std::max<std::size_t>(1, DecodeUtf8(name, first));
    return std::string(name.substr(0, firstLength)) + lower(name.substr(firstLength));
}

std::string ApplicationTitleFromPath(std::string_view path) {
    return ApplicationTitleFromPath(path, LowerUtf8);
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
    // A zero height asks the font mapper for its default size, which is a 16-pixel cell (what
    // Windows measures, and sizes a form by, when the rescaled height rounds to 0 at 1 to 4 dpi).
    if (fontHeight == 0) return kDefaultFontCellHeight;
    if (fontHeight > 0) return fontHeight;  // a positive height is already the cell height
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
