// Turns the program's icon (the .ico the build makes from src/Boxes.icon) into the scalable icon
// desktops prefer: one square per opaque pixel in its exact colour, so that the drawing is the
// icon itself at any size, not a tracing of it. Pixels with partial alpha keep it as fill-opacity.
// Usage: icon-svg ICON.ico OUTPUT.svg
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "IconFile.h"
#include "forms/Icon.h"

namespace {

std::string Svg(const forms::TIconImage& icon) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << icon.Width << "\" height=\"" << icon.Height
        << "\" viewBox=\"0 0 " << icon.Width << " " << icon.Height << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < icon.Height; ++y)
        for (int x = 0; x < icon.Width; ++x) {
            const std::uint32_t argb = icon.Argb.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(icon.Width) +
                                                    static_cast<std::size_t>(x));
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(argb & 0xFFFFFF));
            out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"1\" height=\"1\" fill=\"" << colour << "\"";
            if (alpha != 0xFF) {
                char opacity[16];
                std::snprintf(opacity, sizeof opacity, "%.4f", alpha / 255.0);
                out << " fill-opacity=\"" << opacity << "\"";
            }
            out << "/>\n";
        }
    out << "</svg>\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: icon-svg ICON.ico OUTPUT.svg\n";
        return 2;
    }
    try {
        const std::string svg = Svg(boxes::ReadIconFile(argv[1]));
        {
            std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
            if (out && out.write(svg.data(), static_cast<std::streamsize>(svg.size())) && out.flush()) return 0;
        }
        std::remove(argv[2]);
        throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "icon-svg: " << e.what() << "\n";
        return 1;
    }
}
