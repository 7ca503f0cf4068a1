// Turns the scene dump (tools/scene-dump's "x y rrggbb" lines) into a PNG of the client area as
// a click leaves it: the button face wherever the scene writes nothing. The README's picture is
// made with it.
// Usage: scene-png DUMP|- OUTPUT.png [WIDTHxHEIGHT [rrggbb]]
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Png.h"
#include "ProgramWindow.h"

namespace {

using boxes::kButtonFace;
constexpr int kWidth = boxes::kClientWidth;
constexpr int kHeight = boxes::kClientHeight;

// The end position tells whether stoul used the whole text: "12345g" stops at 5 and is refused.
// Resetting it to 0 in the catch gives stoul's own failures the same message.
std::uint32_t ParseRgb(const std::string& text) {
    std::size_t end = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &end, 16);
    } catch (const std::exception&) {
        end = 0;
    }
    if (text.size() != 6 || end != 6)
        throw std::runtime_error("a colour is six hexadecimal digits, not '" + text + "'");
    return static_cast<std::uint32_t>(value);
}

void ParseSize(const std::string& text, int& width, int& height) {
    char x = 0;
    std::istringstream in(text);
    // Reading the height up to the end of the text sets eof, so "520x357" passes while "520x357px"
    // leaves characters unread and is refused.
    if (!(in >> width >> x >> height) || x != 'x' || !in.eof() || width <= 0 || height <= 0 || width > 65536 ||
        height > 65536)
        throw std::runtime_error("a size is WIDTHxHEIGHT, not '" + text + "'");
}

// Lines are applied in order, so a pixel written twice keeps its last colour, and an empty dump
// gives plain background.
png::TPicture Render(std::istream& dump, const std::string& name, int width, int height, std::uint32_t background) {
    png::TPicture picture;
    picture.Width = width;
    picture.Height = height;
    picture.Argb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u | background);
    std::string line;
    for (long number = 1; std::getline(dump, line); ++number) {
        std::istringstream fields(line);
        long long x = 0, y = 0;
        std::string rgb, rest;
        // A blank line or a fourth field is an error too, reported with its line number counted
        // from 1.
        if (!(fields >> x >> y >> rgb) || (fields >> rest))
            throw std::runtime_error(name + ":" + std::to_string(number) + ": expected 'x y rrggbb'");
        // Parsed before the clipping test, so a malformed colour stops the run even when its pixel
        // lies outside the picture.
        const std::uint32_t colour = ParseRgb(rgb);
        // The window clips what falls outside its client area; so does the picture.
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        // Rows are stored top first: at width 520, the pixel (500, 340) has index 340 * 520 + 500
        // = 177300.
        picture.Argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
            0xFF000000u | colour;
    }
    // getline ends the loop alike at the end of the input and on a read error; without this test a
    // dump cut short by an error would pass for a whole one.
    if (dump.bad()) throw std::runtime_error("cannot read " + name);
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::cerr << "usage: scene-png DUMP|- OUTPUT.png [WIDTHxHEIGHT [rrggbb]]\n";
        return 2;
    }
    try {
        int width = kWidth, height = kHeight;
        std::uint32_t background = kButtonFace;
        if (argc > 3) ParseSize(argv[3], width, height);
        if (argc > 4) background = ParseRgb(argv[4]);
        const std::string input = argv[1];
        png::TPicture picture;
        if (input == "-") {
            picture = Render(std::cin, "standard input", width, height, background);
        } else {
            std::ifstream file(input);
            if (!file) throw std::runtime_error("cannot read " + input);
            picture = Render(file, input, width, height, background);
        }
        // Reached only once the whole dump has parsed, so a bad line leaves an existing output
        // file untouched.
        png::Write(picture, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "scene-png: " << e.what() << "\n";
        return 1;
    }
}
