// A rectangle on a screen or in a window, as every test measures one: its top-left corner and its
// size, in whatever coordinates the test says.
#pragma once

namespace e2e {

struct TRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TRect&) const = default;
};

}  // namespace e2e
