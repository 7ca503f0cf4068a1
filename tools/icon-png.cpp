// Turns the program's icon (the .ico the build makes from src/Boxes.icon) into a PNG scaled up by
// a whole factor, each pixel a square of pixels, so that the 16-colour picture stays crisp at
// the larger sizes desktops ask for.
// Usage: icon-png ICON.ico FACTOR OUTPUT.png
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Png.h"
#include "forms/Icon.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: icon-png ICON.ico FACTOR OUTPUT.png\n";
        return 2;
    }
    try {
        const std::string factorText = argv[2];
        std::size_t end = 0;
        int factor = 0;
        try {
            factor = std::stoi(factorText, &end);
        } catch (const std::exception&) {
            end = 0;
        }
        if (end != factorText.size() || factor < 1 || factor > 16)
            throw std::runtime_error("the factor is a whole number from 1 to 16, not '" + factorText + "'");

        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const forms::TIconImage icon = forms::DecodeIcon(ico);

        png::TPicture picture;
        picture.Width = icon.Width * factor;
        picture.Height = icon.Height * factor;
        picture.Argb.resize(static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height));
        for (int y = 0; y < picture.Height; ++y)
            for (int x = 0; x < picture.Width; ++x)
                picture.Argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.Width) +
                             static_cast<std::size_t>(x)] =
                    icon.Argb[static_cast<std::size_t>(y / factor) * static_cast<std::size_t>(icon.Width) +
                              static_cast<std::size_t>(x / factor)];
        png::Write(picture, argv[3]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "icon-png: " << e.what() << "\n";
        return 1;
    }
}
