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

// Text rebuilt a character at a time: each(codePoint, bytes, out) for every well-formed character
// (bytes: its encoding as it stands), stray(byte, out) for every byte that starts none.
template <class TEach, class TStray>
std::string MapUtf8(std::string_view text, TEach&& each, TStray&& stray) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        if (length == 0) {
            stray(text.front(), out);
            text.remove_prefix(1);
            continue;
        }
        each(codePoint, text.substr(0, length), out);
        text.remove_prefix(length);
    }
    return out;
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
    return MapUtf8(
        text,
        [](char32_t codePoint, std::string_view, std::string& out) { AppendUtf8(LowerCodePoint(codePoint), out); },
        [](char byte, std::string& out) { out += byte; });
}

std::string ValidUtf8(std::string_view text) {
    return MapUtf8(
        text, [](char32_t, std::string_view bytes, std::string& out) { out += bytes; },
        [](char, std::string& out) { out += "\xEF\xBF\xBD"; });
}

std::string Latin1(std::string_view text) {
    return MapUtf8(
        text,
        [](char32_t codePoint, std::string_view, std::string& out) {
            out += codePoint > 0xFF ? '?' : static_cast<char>(codePoint);
        },
        [](char, std::string& out) { out += '?'; });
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

}  // namespace forms
