// Reading the program's icon (a .ico file) into pixels, for window systems that take an icon as
// an image rather than as a resource.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace forms {

struct TIconImage {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint32_t> Argb;  // 0xAARRGGBB, top row first
};

// Decodes the first image of a .ico file holding uncompressed 1, 4, 8, 24 or 32-bit bitmaps.
// Throws EArgumentError on anything else or on a truncated file.
TIconImage DecodeIcon(std::string_view ico);

}  // namespace forms
