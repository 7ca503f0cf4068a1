/*
 * Turns the bytes of an icon file into one top-down array of 32-bit ARGB pixels. DecodeIcon reads
 * the header, takes the first directory entry's image, checks its format and size, then works out
 * where palette, colour rows and mask rows lie before converting pixel by pixel. Reads go through
 * TReader, which throws EArgumentError instead of passing the end of the data.
 */
#include "Icon.h"

#include <string>

#include "Exceptions.h"

namespace forms {
namespace {

// Little-endian reads at absolute offsets over a view, so the caller's bytes must outlive the
// reader.
class TReader {
public:
    explicit TReader(std::string_view data) : data_(data) {}
    std::uint32_t U8(std::size_t at) const { return static_cast<unsigned char>(Byte(at)); }
    std::uint32_t U16(std::size_t at) const { return U8(at) | U8(at + 1) << 8; }
    std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
    void Need(std::size_t at, std::size_t size) const {
        // Testing `at` first keeps the subtraction from wrapping, and no sum is formed that could
        // overflow.
        if (at > data_.size() || size > data_.size() - at) throw EArgumentError("The icon file is truncated");
    }

private:
    char Byte(std::size_t at) const {
        Need(at, 1);
        return data_[at];
    }
    std::string_view data_;
};

}  // namespace

TIconImage DecodeIcon(std::string_view ico) {
    const TReader r(ico);
    if (r.U16(0) != 0 || r.U16(2) != 1 || r.U16(4) == 0) throw EArgumentError("Not an icon file");
    const std::size_t offset = r.U32(6 + 12);
    if (r.U32(offset) != 40) throw EArgumentError("The icon's image is not a plain bitmap");
    const auto width = static_cast<std::int32_t>(r.U32(offset + 4));
    // The stored height counts colour and mask rows together: 64 means a 32-pixel icon.
    const auto height = static_cast<std::int32_t>(r.U32(offset + 8)) / 2;
    const std::uint32_t bits = r.U16(offset + 14);
    if (r.U32(offset + 16) != 0) throw EArgumentError("The icon's image is compressed");
    if (width <= 0 || height <= 0 || width > 256 || height > 256)
        throw EArgumentError("The icon's size is out of range");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        throw EArgumentError("The icon has " + std::to_string(bits) + " bits per pixel");

    std::uint32_t colours = r.U32(offset + 32);
    // A count of zero means a full palette, 16 entries at 4 bits.
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    if (bits > 8) colours = 0;
    if (colours > 256) throw EArgumentError("The icon's palette is too large");
    const std::size_t palette = offset + 40;
    // Rows are padded to 4 bytes: 17 pixels at 4 bits are 68 bits, hence 12 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t pixels = palette + colours * 4;
    const std::size_t mask = pixels + stride * static_cast<std::size_t>(height);
    // The mask comes last, so this one check covers palette and pixels too, before the image is
    // allocated.
    r.Need(mask, maskStride * static_cast<std::size_t>(height));

    TIconImage image;
    image.Width = width;
    image.Height = height;
    image.Argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so y = 0 reads the last one.
        const std::size_t row = pixels + stride * static_cast<std::size_t>(height - 1 - y);
        const std::size_t maskRow = mask + maskStride * static_cast<std::size_t>(height - 1 - y);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            std::uint32_t rgb;  // entries and pixels are stored blue, green, red: 0xRRGGBB read back
            if (bits <= 8) {
                const std::uint32_t byte = r.U8(row + ux * bits / 8);
                // The leftmost pixel sits in the high bits: at 4 bits, x = 3 gives byte 1, shift
                // 0.
                const std::uint32_t shift = 8 - bits - (ux * bits % 8);
                const std::uint32_t index = (byte >> shift) & ((1u << bits) - 1);
                if (index >= colours) throw EArgumentError("The icon uses a colour its palette lacks");
                rgb = r.U32(palette + index * 4) & 0xFFFFFF;
            } else {
                // At 24 bits this reads one byte beyond the pixel, which the mask behind the last
                // row keeps within the data.
                rgb = r.U32(row + ux * (bits / 8)) & 0xFFFFFF;
            }
            const bool transparent = (r.U8(maskRow + ux / 8) >> (7 - ux % 8)) & 1;
            image.Argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + ux] =
                transparent ? 0 : 0xFF000000u | rgb;
        }
    }
    return image;
}

}  // namespace forms
