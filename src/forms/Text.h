// The texts the toolkit makes out of others: the error box's text and the application title,
// with the UTF-8 case mapping the title needs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace forms {

// The text of the error box: the message, with a full stop added unless the message is empty
// or already ends in a character whose code is that of '.' or less.
std::string ErrorBoxText(std::string_view message);

// The application title: the program file's name (UTF-8) without directory and without
// everything from its first '.', every character after the first lowered by `lower` (the window
// system's case mapping, such as LowerUtf8).
using TCaseMapping = std::function<std::string(std::string_view utf8)>;
std::string ApplicationTitleFromPath(std::string_view path, const TCaseMapping& lower);

// UTF-8 text lowered character by character by the C library's Unicode case mapping (that of
// its UTF-8 locale), where the lowered letter's upper case is the letter again. Bytes that are not well-formed UTF-8
// are kept as they are: a file name may be any bytes.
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

}  // namespace forms
