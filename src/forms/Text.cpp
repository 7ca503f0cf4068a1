#include "Text.h"

#include <algorithm>
#include <cwctype>

#if !defined(_WIN32)
#include <locale.h>
#include <wctype.h>
#endif

namespace forms {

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
    return result <= 0x10FFFF && !(result >= 0xD800 && result <= 0xDFFF) ? result : codePoint;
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

}  // namespace forms
