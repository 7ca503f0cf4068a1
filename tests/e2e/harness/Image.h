// Pictures: what the screen shows, read back as 0xRRGGBB pixels; what a sequence of pixel
// writes leaves; and comparisons readable in a test failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct TImage {  // 0xRRGGBB per pixel, top row first
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Rgb;
    std::uint32_t At(int x, int y) const;    // throws std::out_of_range outside the image
    bool AllEqual(std::uint32_t rgb) const;  // false for an empty image
    bool Empty() const { return Width <= 0 || Height <= 0; }
    bool operator==(const TImage&) const = default;

    // `rgb` everywhere; throws std::invalid_argument for a negative size.
    static TImage Filled(int width, int height, std::uint32_t rgb);
    // Paints the rectangle, clipped to the image.
    void FillRect(int x, int y, int width, int height, std::uint32_t rgb);
};
// "rrggbb", lower-case hex.
std::string FormatRgb(std::uint32_t rgb);
// Writes the picture as a PNG file, for failure reports; returns the path. Throws
// std::runtime_error when it cannot be written.
std::string SavePng(const TImage& image, const std::string& path);
// SavePng for a failure report, which must not hide the failure: "saved PATH", or why not.
std::string SaveForReport(const TImage& image, const std::string& path);
// Decodes a PNG file (grim's captures, say), its alpha dropped. Throws std::runtime_error with
// libpng's reason.
TImage ReadPng(const std::string& path);

// One pixel written, as a program draws the scene.
struct TSceneWrite {
    int X, Y;
    std::uint32_t Rgb;
};
// `background` everywhere, then the writes applied in order (clipped to the size).
TImage ExpectedPicture(const std::vector<TSceneWrite>& writes, int width, int height, std::uint32_t background);
// `before` with the writes applied in order (clipped to it): what drawing leaves on what was there.
TImage ExpectedPicture(TImage before, const std::vector<TSceneWrite>& writes);
// The last write that changes what a `width` x `height` picture in `background` shows, the writes
// applied in order (clipped to the size): once its pixel has its colour, a client that draws in
// order has drawn everything. Throws std::runtime_error when no write changes the picture.
TSceneWrite LastVisibleWrite(const std::vector<TSceneWrite>& writes, int width, int height, std::uint32_t background);
// "" when equal; otherwise the sizes or the first few differing pixels, readable in a test failure.
std::string CompareImages(const TImage& actual, const TImage& expected, int maxReports = 8);

}  // namespace e2e
