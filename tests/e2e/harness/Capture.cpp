// What a user sees of the session's windows: pixels read back from the root window.
#include "XSession.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace e2e {

// Reads the root's pixels where Geometry places the window, so a window stacked above shows in the
// picture and parts beyond the screen are missing. A window that is gone or not viewable gives an
// empty image, which WaitForImage takes as "not yet".
TImage TXSession::Capture(Window w) {
    auto g = Geometry(w);
    if (!g || !g->Viewable) return {};
    return CaptureRect(g->X, g->Y, g->Width, g->Height);
}

TImage TXSession::CaptureRect(int x, int y, int width, int height) {
    Display* d = LiveDisplay();
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    // The rectangle is cut to the screen, because XGetImage on the root fails for an area that
    // leaves it. With x = -10 and width = 50, left is 0 and right is 40: the image is 40 wide and
    // its column 0 is the window's column 10.
    const long left = std::max(x, 0), top = std::max(y, 0);
    const long right = std::min<long>(static_cast<long>(x) + std::max(width, 0), screenWidth);
    const long bottom = std::min<long>(static_cast<long>(y) + std::max(height, 0), screenHeight);
    if (right <= left || bottom <= top) return {};
    TImage image;
    image.Width = static_cast<int>(right - left);
    image.Height = static_cast<int>(bottom - top);
    XImage* xi = XGetImage(d, DefaultRootWindow(d), static_cast<int>(left), static_cast<int>(top),
                           static_cast<unsigned>(image.Width), static_cast<unsigned>(image.Height), AllPlanes, ZPixmap);
    if (!xi) throw std::runtime_error("XGetImage of the root window failed");
    image.Rgb.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
    const bool littleEndianHost = [] {
        const std::uint16_t probe = 1;
        return *reinterpret_cast<const unsigned char*>(&probe) == 1;
    }();
    // True when each 32-bit pixel in the reply already is 0xRRGGBB in this machine's byte order,
    // so that rows can be copied without XGetPixel.
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                        xi->blue_mask == 0xff && (xi->byte_order == LSBFirst) == littleEndianHost;
    // Counts the zero bits below a channel mask: 0xff00 gives 8. The test of `mask` itself ends
    // the loop for an empty mask.
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(xi->red_mask), gs = shiftOf(xi->green_mask), bs = shiftOf(xi->blue_mask);
    // Stretches a channel of any depth to 0..255. For mask 0xf800 and shift 11, max is 31, so a
    // channel value of 16 becomes 16 * 255 / 31 = 131. An empty mask gives 0 instead of a division
    // by zero.
    auto scale = [](unsigned long value, unsigned long mask, int shift) -> std::uint32_t {
        const unsigned long max = mask >> shift;
        return max ? static_cast<std::uint32_t>(((value & mask) >> shift) * 255 / max) : 0;
    };
    for (int row = 0; row < image.Height; ++row) {
        std::uint32_t* out = image.Rgb.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.Width);
        if (direct) {
            // Rows may be padded, so the row start comes from bytes_per_line and not from the
            // width.
            const char* line = xi->data + static_cast<std::ptrdiff_t>(row) * xi->bytes_per_line;
            for (int col = 0; col < image.Width; ++col) {
                std::uint32_t p;
                std::memcpy(&p, line + static_cast<std::ptrdiff_t>(col) * 4, 4);
                out[col] = p & 0xffffffu;
            }
        } else {
            for (int col = 0; col < image.Width; ++col) {
                const unsigned long p = XGetPixel(xi, col, row);
                out[col] =
                    scale(p, xi->red_mask, rs) << 16 | scale(p, xi->green_mask, gs) << 8 | scale(p, xi->blue_mask, bs);
            }
        }
    }
    XDestroyImage(xi);
    return image;
}

// Translates the window's own pixel values through the first installed colormap, whichever
// colormap the window itself names. The result is empty when the window is gone, not viewable or
// cannot be read, but a missing installed colormap throws.
TImage TXSession::CaptureThroughColormap(Window w) {
    Display* d = LiveDisplay();
    TImage image;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return image;
    int installedCount = 0;
    Colormap* installed = XListInstalledColormaps(d, w, &installedCount);
    if (installed == nullptr || installedCount == 0) {
        if (installed != nullptr) XFree(installed);
        throw std::runtime_error("no colormap is installed");
    }
    const Colormap colormap = installed[0];
    XFree(installed);
    XImage* pixels = XGetImage(d, w, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (pixels == nullptr) return image;
    image.Width = attributes.width;
    image.Height = attributes.height;
    image.Rgb.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
    // The raw values are kept so that the colormap can be asked once for all of them, after the
    // XImage is freed.
    std::vector<unsigned long> values(image.Rgb.size());
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            values[static_cast<std::size_t>(y) * image.Width + x] = XGetPixel(pixels, x, y);
    XDestroyImage(pixels);
    // Each distinct pixel value once through the colormap.
    std::map<unsigned long, std::uint32_t> colours;
    for (unsigned long value : values) colours.emplace(value, 0);
    std::vector<XColor> queries;
    for (const auto& [value, rgb] : colours) {
        XColor query{};
        query.pixel = value;
        queries.push_back(query);
    }
    XQueryColors(d, colormap, queries.data(), static_cast<int>(queries.size()));
    // XQueryColors leaves `pixel` as it was, so it serves as the key. Its channels have 16 bits
    // and the high byte is kept: 0x80ff becomes 0x80.
    for (const XColor& c : queries)
        colours[c.pixel] = static_cast<std::uint32_t>((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
    for (std::size_t i = 0; i < values.size(); ++i) image.Rgb[i] = colours[values[i]];
    return image;
}

// The predicate is not called for an empty image, so it may rely on there being pixels.
bool TXSession::WaitForImage(Window w, const std::function<bool(const TImage&)>& pred,
                             std::chrono::milliseconds timeout, TImage* last) {
    auto waited = WaitFor([&] { return Capture(w); },
                          [&](const TImage& image) { return !image.Empty() && pred(image); }, timeout);
    if (last) *last = std::move(waited.Last);
    return waited.Held;
}

// Returns "" once the window matches the expected picture exactly. On a timeout it returns the
// difference, followed by what SaveForReport gives for both pictures.
std::string TXSession::WaitForPicture(Window w, const TImage& expected, std::chrono::milliseconds timeout,
                                      const std::string& reportPath) {
    TImage last;
    if (WaitForImage(
            w, [&](const TImage& image) { return CompareImages(image, expected).empty(); }, timeout, &last))
        return "";
    // The predicate above drops its text, so the last image is compared once more for the message.
    return CompareImages(last, expected) + " (" + SaveForReport(last, reportPath + "-actual.png") + "; " +
           SaveForReport(expected, reportPath + "-expected.png") + ")";
}

}  // namespace e2e
