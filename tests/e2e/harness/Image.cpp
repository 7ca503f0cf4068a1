/*
 * Builds, paints and compares pictures held as one row-major vector of 0xRRGGBB values, and
 * carries them to and from PNG files. Expected pictures start from a plain background or an
 * existing image and take scene writes in order, so a later write to the same pixel wins. Colours
 * are cut to 24 bits where images are filled, painted or loaded, so pixels can be compared as
 * plain integers. The alpha byte is added on saving and dropped on reading.
 */
#include "Image.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Png.h"

namespace e2e {
namespace {

// In an image 10 wide, (3, 2) is at 2 * 10 + 3 = 23. The operands are widened before the
// multiplication, so a large image does not overflow int. A negative coordinate would become a
// huge index, so callers must bound x and y first.
std::size_t IndexOf(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

void CheckSize(const char* what, int width, int height) {
    if (width < 0 || height < 0)
        throw std::invalid_argument(std::string(what) + ": size " + std::to_string(width) + "x" +
                                    std::to_string(height));
}

// Every routine that writes pixels by index checks first that there are as many as the size says.
void CheckPixels(const char* what, const TImage& image) {
    // A negative side counts as zero, so such an image passes only when it holds no pixels.
    if (image.Rgb.size() !=
        static_cast<std::size_t>(std::max(image.Width, 0)) * static_cast<std::size_t>(std::max(image.Height, 0)))
        throw std::invalid_argument(std::string(what) + ": the image's pixels do not match its size");
}

}  // namespace

std::uint32_t TImage::At(int x, int y) const {
    // The coordinate tests come first: once they pass, Width and Height are known to be positive
    // and can be cast to size_t.
    if (x < 0 || y < 0 || x >= Width || y >= Height ||
        Rgb.size() < static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height))
        throw std::out_of_range("pixel (" + std::to_string(x) + "," + std::to_string(y) + ") outside a " +
                                std::to_string(Width) + "x" + std::to_string(Height) + " image");
    return Rgb[IndexOf(x, y, Width)];
}

bool TImage::AllEqual(std::uint32_t rgb) const {
    // all_of is true for an empty range, so without the Empty() test a picture of no size would
    // match every colour.
    return !Empty() && std::all_of(Rgb.begin(), Rgb.end(), [rgb](std::uint32_t p) { return p == rgb; });
}

TImage TImage::Filled(int width, int height, std::uint32_t rgb) {
    CheckSize("TImage::Filled", width, height);
    TImage image;
    image.Width = width;
    image.Height = height;
    image.Rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), rgb & 0xffffffu);
    return image;
}

void TImage::FillRect(int x, int y, int width, int height, std::uint32_t rgb) {
    CheckPixels("FillRect", *this);
    const long left = std::max(x, 0), top = std::max(y, 0);
    // The far edge is taken from the unclipped x: x = -3 with width 5 gives left 0 and right 2, so
    // two columns are painted. A rectangle wholly outside, or one with a negative size, leaves the
    // loops nothing to do.
    const long right = std::min<long>(static_cast<long>(x) + std::max(width, 0), Width);
    const long bottom = std::min<long>(static_cast<long>(y) + std::max(height, 0), Height);
    for (long row = top; row < bottom; ++row)
        for (long column = left; column < right; ++column)
            Rgb[IndexOf(static_cast<int>(column), static_cast<int>(row), Width)] = rgb & 0xffffffu;
}

std::string FormatRgb(std::uint32_t rgb) {
    char text[16];
    // The mask keeps the text to six digits: 0xff00ff0a prints as "00ff0a".
    std::snprintf(text, sizeof text, "%06x", static_cast<unsigned>(rgb & 0xffffffu));
    return text;
}

std::string SavePng(const TImage& image, const std::string& path) {
    CheckPixels("SavePng", image);
    png::TPicture picture{image.Width, image.Height, {}};
    picture.Argb.reserve(image.Rgb.size());
    for (std::uint32_t rgb : image.Rgb) picture.Argb.push_back(0xff000000u | (rgb & 0xffffffu));
    png::Write(picture, path);
    return path;
}

std::string SaveForReport(const TImage& image, const std::string& path) {
    try {
        // A failed size check in SavePng also throws a std::exception, so it ends as text just
        // like a failed write.
        return "saved " + SavePng(image, path);
    } catch (const std::exception& e) {
        return std::string("not saved: ") + e.what();
    }
}

TImage ReadPng(const std::string& path) {
    const png::TPicture picture = png::Read(path);
    TImage image;
    image.Width = picture.Width;
    image.Height = picture.Height;
    image.Rgb.reserve(picture.Argb.size());
    for (std::uint32_t argb : picture.Argb) image.Rgb.push_back(argb & 0xffffffu);
    return image;
}

TImage ExpectedPicture(const std::vector<TSceneWrite>& writes, int width, int height, std::uint32_t background) {
    CheckSize("ExpectedPicture", width, height);
    return ExpectedPicture(TImage::Filled(width, height, background), writes);
}

TImage ExpectedPicture(TImage before, const std::vector<TSceneWrite>& writes) {
    CheckPixels("ExpectedPicture", before);
    // Writes outside the picture are skipped, since their index would hit another row or leave the
    // vector.
    for (const auto& w : writes)
        if (w.X >= 0 && w.Y >= 0 && w.X < before.Width && w.Y < before.Height)
            before.Rgb[IndexOf(w.X, w.Y, before.Width)] = w.Rgb & 0xffffffu;
    return before;
}

TSceneWrite LastVisibleWrite(const std::vector<TSceneWrite>& writes, int width, int height, std::uint32_t background) {
    TImage image = TImage::Filled(width, height, background);
    std::optional<TSceneWrite> last;
    for (const TSceneWrite& w : writes) {
        if (w.X < 0 || w.Y < 0 || w.X >= width || w.Y >= height) continue;
        std::uint32_t& pixel = image.Rgb[IndexOf(w.X, w.Y, width)];
        // Each write is compared with what its pixel holds at that moment. With red at (1,1), blue
        // at (2,2) and red at (1,1) again on black, the answer is the blue write, because the
        // repeated red changes nothing.
        if (pixel != w.Rgb) last = w;
        pixel = w.Rgb;
    }
    if (!last) throw std::runtime_error("the scene draws nothing on the window");
    return *last;
}

std::string CompareImages(const TImage& actual, const TImage& expected, int maxReports) {
    if (actual.Width != expected.Width || actual.Height != expected.Height)
        return "size " + std::to_string(actual.Width) + "x" + std::to_string(actual.Height) + ", expected " +
               std::to_string(expected.Width) + "x" + std::to_string(expected.Height);
    std::ostringstream report;
    std::size_t differing = 0;
    for (int y = 0; y < actual.Height; ++y)
        for (int x = 0; x < actual.Width; ++x) {
            // The sizes are known to be equal here, so actual's bounds serve both images.
            const std::uint32_t a = actual.At(x, y), e = expected.At(x, y);
            if (a == e) continue;
            if (differing < static_cast<std::size_t>(std::max(maxReports, 0)))
                report << (differing ? "; " : "") << "(" << x << "," << y << ") is " << FormatRgb(a) << ", expected "
                       << FormatRgb(e);
            // Counting goes on after the report is full, so the total stays right: 12 differing
            // pixels with maxReports 8 list eight and end in "; ...".
            ++differing;
        }
    if (differing == 0) return "";
    std::ostringstream text;
    text << differing << " of " << actual.Width * actual.Height << " pixels differ";
    if (maxReports > 0) text << ": " << report.str();
    if (differing > static_cast<std::size_t>(std::max(maxReports, 0))) text << "; ...";
    return text.str();
}

}  // namespace e2e
