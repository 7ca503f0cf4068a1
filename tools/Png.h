// Reading and writing PNG pictures through libpng, for the tools that make the README picture
// and the desktop icons, and for the tests that check them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace png {

struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Argb;  // 0xAARRGGBB, top row first
    bool operator==(const TPicture&) const = default;
};

// Writes 8-bit RGB when every pixel is opaque, else 8-bit RGBA. Throws std::runtime_error when
// the picture is malformed or the file cannot be written (a partly written file is removed).
void Write(const TPicture& picture, const std::string& path);
// Reads any PNG, converted to 8-bit ARGB. Throws std::runtime_error on a missing or broken file.
TPicture Read(const std::string& path);

// "" when equal; otherwise the sizes or the first few differing pixels, for an error message.
std::string Differences(const TPicture& actual, const TPicture& expected, int maxReports = 8);

}  // namespace png
