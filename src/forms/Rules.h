// The platform-independent rules of the toolkit, as pure functions so that every backend shares
// them and tests can check them without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Backend.h"
#include "Graphics.h"

namespace forms {

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0 or the
// result does not fit (the platform's MulDiv contract).
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// The text of the error box: the message, with a full stop added unless the message is empty
// or already ends in a character whose code is that of '.' or less.
std::string ErrorBoxText(std::string_view message);

// The application title: the program file's name (UTF-8) without directory and without
// everything from its first '.', every character after the first lowered by `lower` (the window
// system's case mapping; LowerUtf8 when none is given).
using TCaseMapping = std::function<std::string(std::string_view utf8)>;
std::string ApplicationTitleFromPath(std::string_view path, const TCaseMapping& lower);
std::string ApplicationTitleFromPath(std::string_view path);

// UTF-8 text lowered character by character by the C library's Unicode case mapping (that of
// its UTF-8 locale). Bytes that are not well-formed UTF-8 are kept as they are: a file name may
// be any bytes.
std::string LowerUtf8(std::string_view text);

// `text` as well-formed UTF-8, for window systems whose titles and names must be: every byte
// that does not start a well-formed sequence becomes U+FFFD, the replacement character.
std::string ValidUtf8(std::string_view text);

// UTF-8 `text` as Latin-1, for X properties of type STRING: a character beyond Latin-1, or a byte
// that is not UTF-8, becomes '?'.
std::string Latin1(std::string_view text);

// Text from outside (an environment variable's value) as a message may show it: control
// characters, quotes, backslashes and bytes that are not UTF-8 escaped C-style (\n, \", \\,
// \x1b), and cut after `maxCharacters` characters with "..." when longer.
std::string EscapedForMessage(std::string_view text, std::size_t maxCharacters);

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

// The part of a control that a pixel surface on it may write: the control's rectangle `bounds`
// (client coordinates) within the client area of its window, in the control's own coordinates,
// as the window system's clip would leave it. Empty (all zero) when the two do not meet.
TRect SurfaceClip(const TRect& bounds, std::int32_t clientWidth, std::int32_t clientHeight);

// A colour as plain red-green-blue (high byte 0): a system colour becomes its classic default,
// for window systems that have no system colours to ask. Throws EArgumentError for a system
// colour index there is none of.
TColor PlainColor(TColor color);

// Text height from Tahoma's own metrics (ascent 2049, descent 423 per 2048 units of em), for
// window systems that have no Tahoma to measure. A height of 0 is the font mapper's default
// size: a cell of kDefaultFontCellHeight pixels.
inline constexpr std::int32_t kDefaultFontCellHeight = 16;
std::int32_t TahomaTextHeight(std::int32_t fontHeight);

// Decides whether a press continues the previous one as a double click, for window systems that
// leave this to the client.
class TDoubleClickDetector {
public:
    static constexpr std::uint32_t kTimeMs = 500;
    static constexpr std::int32_t kDistance = 4;

    // Returns true when this press is the second press of a double click. A double click is not
    // the first press of another one.
    bool Press(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs);

private:
    bool havePrevious_ = false;
    TMouseButton button_ = TMouseButton::mbLeft;
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    std::uint32_t time_ = 0;
};

}  // namespace forms
