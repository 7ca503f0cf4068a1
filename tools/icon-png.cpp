// Turns the program's icon (the .ico the build makes from src/Boxes.icon) into a PNG of the size a
// desktop asks for. Each output pixel is the area-weighted average of the icon pixels it covers
// (alpha-weighted, so transparent pixels lend no colour): at a whole multiple of the icon's size
// every icon pixel is an exact square, and below or between multiples the picture stays faithful.
// Usage: icon-png ICON.ico SIZE OUTPUT.png
#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "IconFile.h"
#include "Png.h"
#include "forms/Icon.h"

namespace {

// How much of source pixel `s` (of `from`) lies within output pixel `o` (of `to`), in units of
// 1 / (from * to) of the picture's side.
std::uint64_t Overlap(int s, int o, int from, int to) {
    const std::int64_t begin = std::max<std::int64_t>(std::int64_t{s} * to, std::int64_t{o} * from);
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{s + 1} * to, std::int64_t{o + 1} * from);
    return end > begin ? static_cast<std::uint64_t>(end - begin) : 0;
}

std::uint64_t RoundedDivide(std::uint64_t n, std::uint64_t d) {
    return (n + d / 2) / d;
}

png::TPicture Scaled(const forms::TIconImage& icon, int size) {
    png::TPicture picture;
    picture.Width = size;
    picture.Height = size;
    picture.Argb.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    const auto at = [&](int x, int y) {
        return icon.Argb.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(icon.Width) +
                            static_cast<std::size_t>(x));
    };
    const std::uint64_t area = static_cast<std::uint64_t>(icon.Width) * static_cast<std::uint64_t>(icon.Height);
    for (int oy = 0; oy < size; ++oy)
        for (int ox = 0; ox < size; ++ox) {
            std::uint64_t alpha = 0, red = 0, green = 0, blue = 0;
            // Only the source pixels under this output pixel can overlap it.
            const int y0 = oy * icon.Height / size, y1 = std::min(icon.Height - 1, ((oy + 1) * icon.Height) / size);
            const int x0 = ox * icon.Width / size, x1 = std::min(icon.Width - 1, ((ox + 1) * icon.Width) / size);
            for (int sy = y0; sy <= y1; ++sy)
                for (int sx = x0; sx <= x1; ++sx) {
                    const std::uint64_t w = Overlap(sx, ox, icon.Width, size) * Overlap(sy, oy, icon.Height, size);
                    const std::uint32_t argb = at(sx, sy);
                    const std::uint64_t a = w * (argb >> 24);
                    alpha += a;
                    red += a * ((argb >> 16) & 0xFF);
                    green += a * ((argb >> 8) & 0xFF);
                    blue += a * (argb & 0xFF);
                }
            if (alpha == 0) {
                picture.Argb.push_back(0);
                continue;
            }
            const auto a = static_cast<std::uint32_t>(RoundedDivide(alpha, area));
            const auto r = static_cast<std::uint32_t>(RoundedDivide(red, alpha));
            const auto g = static_cast<std::uint32_t>(RoundedDivide(green, alpha));
            const auto b = static_cast<std::uint32_t>(RoundedDivide(blue, alpha));
            picture.Argb.push_back(a == 0 ? 0 : a << 24 | r << 16 | g << 8 | b);
        }
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: icon-png ICON.ico SIZE OUTPUT.png\n";
        return 2;
    }
    try {
        const std::string sizeText = argv[2];
        std::size_t end = 0;
        int size = 0;
        try {
            size = std::stoi(sizeText, &end);
        } catch (const std::exception&) {
            end = 0;
        }
        if (end != sizeText.size() || size < 1 || size > 1024)
            throw std::runtime_error("the size is a whole number of pixels from 1 to 1024, not '" + sizeText + "'");

        png::Write(Scaled(boxes::ReadIconFile(argv[1]), size), argv[3]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "icon-png: " << e.what() << "\n";
        return 1;
    }
}
