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
// its UTF-8 locale). Bytes that are not well-formed UTF-8 are kept as they are: a file name may
// be any bytes.
std::string LowerUtf8(std::string_view text);

}  // namespace forms
