/*
 * Reads a single screen pixel through Xlib and reduces a list of doubles to its median and
 * extremes.
 */
#include "Measure.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <stdexcept>

namespace bench {

std::uint32_t RootPixel(Display* display, int rootX, int rootY) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), rootX, rootY, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("cannot read the screen");
    // Keeps the low 24 bits, dropping whatever a deeper visual holds above them.
    const std::uint32_t rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return rgb;
}

double Median(std::vector<double> values) {
    if (values.empty()) throw std::invalid_argument("the median of no values");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TSummary Summarize(const std::vector<double>& values) {
    if (values.empty()) throw std::invalid_argument("a summary of no values");
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    // min and max still point at the right elements here, because Median sorts its own copy.
    return {Median(values), *min, *max};
}

}  // namespace bench
