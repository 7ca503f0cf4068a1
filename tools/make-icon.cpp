// Turns the text picture of the program's icon into a Windows .ico file: one 32 x 32 image,
// 16 colours (4 bits per pixel, the standard palette) with a transparency mask.
// Usage: make-icon SOURCE.icon OUTPUT.ico
// Self-contained on purpose: the Windows build compiles it with the host's compiler.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;
constexpr std::array<std::uint32_t, 16> kPalette = {  // 0xRRGGBB
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make-icon SOURCE.icon OUTPUT.ico\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make-icon: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::string> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.size() != kSize) {
            std::cerr << "make-icon: " << argv[1] << ":" << number << ": a row must be " << kSize << " characters\n";
            return 1;
        }
        rows.push_back(line);
    }
    if (rows.size() != kSize) {
        std::cerr << "make-icon: " << argv[1] << ": expected " << kSize << " rows, found " << rows.size() << "\n";
        return 1;
    }

    std::string pixels;  // 4 bits per pixel, bottom row first, rows of 16 bytes
    std::string mask;    // 1 bit per pixel, set where transparent, rows padded to 4 bytes
    for (int y = kSize - 1; y >= 0; --y) {
        std::uint8_t nibbles[kSize];
        std::uint32_t maskBits = 0;
        for (int x = 0; x < kSize; ++x) {
            const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            int index = 0;
            if (c == '.') {
                maskBits |= 0x80000000u >> x;
            } else if (c >= '0' && c <= '9') {
                index = c - '0';
            } else if (c >= 'A' && c <= 'F') {
                index = c - 'A' + 10;
            } else {
                std::cerr << "make-icon: " << argv[1] << ": unknown colour '" << c << "'\n";
                return 1;
            }
            nibbles[x] = static_cast<std::uint8_t>(index);
        }
        for (int x = 0; x < kSize; x += 2) pixels += static_cast<char>(nibbles[x] << 4 | nibbles[x + 1]);
        for (int shift = 24; shift >= 0; shift -= 8) mask += static_cast<char>((maskBits >> shift) & 0xFF);
    }

    std::string image;
    Put32(image, 40);         // BITMAPINFOHEADER size
    Put32(image, kSize);      // width
    Put32(image, kSize * 2);  // height: colour bitmap and mask
    Put16(image, 1);          // planes
    Put16(image, 4);          // bits per pixel
    Put32(image, 0);          // no compression
    Put32(image, static_cast<std::uint32_t>(pixels.size() + mask.size()));
    Put32(image, 0);
    Put32(image, 0);
    Put32(image, 16);  // colours used
    Put32(image, 0);
    for (std::uint32_t rgb : kPalette) Put32(image, rgb);  // stored blue, green, red, 0
    image += pixels;
    image += mask;

    std::string file;
    Put16(file, 0);  // reserved
    Put16(file, 1);  // icon
    Put16(file, 1);  // one image
    file += static_cast<char>(kSize);
    file += static_cast<char>(kSize);
    file += static_cast<char>(16);  // colours
    file += '\0';
    Put16(file, 1);  // planes
    Put16(file, 4);  // bits per pixel
    Put32(file, static_cast<std::uint32_t>(image.size()));
    Put32(file, 6 + 16);  // offset of the image
    file += image;

    std::ofstream out(argv[2], std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::cerr << "make-icon: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
