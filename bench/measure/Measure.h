// The benchmarks' own measuring: where the click-latency tools click, how they watch for the
// picture, and how they sum up what they measured. The windows they measure come from the tests'
// drivers and sessions; what counts as a figure is decided here.
#pragma once

#include <cstdint>
#include <vector>

typedef struct _XDisplay Display;  // Xlib's, without its macros here

namespace bench {

// Two click points in the window, far apart, used in turn: two presses at one point within the
// double-click time would make a double click, which draws nothing.
constexpr int kLatencyClickPoints[2][2] = {{510, 350}, {12, 345}};

// One pixel of the root window as 0xRRGGBB: the cheapest read there is, for polling one pixel.
// Throws std::runtime_error when the screen cannot be read.
std::uint32_t RootPixel(Display* display, int rootX, int rootY);

// The middle value (the mean of the two middle ones for an even count); throws
// std::invalid_argument for no values.
double Median(std::vector<double> values);

struct TSummary {
    double Median = 0, Min = 0, Max = 0;
};
// Throws std::invalid_argument for no values.
TSummary Summarize(const std::vector<double>& values);

}  // namespace bench
