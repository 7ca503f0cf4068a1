// The program's icon file, as the tools that make the desktop icons read it.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "forms/Icon.h"

namespace boxes {

// The icon in the .ico file at `path`; throws std::runtime_error when the file cannot be read,
// and the decoder's error when it is no icon.
inline forms::TIconImage ReadIconFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(std::string("cannot read ") + path);
    return forms::DecodeIcon(ico);
}

}  // namespace boxes
