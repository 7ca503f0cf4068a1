#include "DoubleClick.h"

#include <cstdlib>

namespace forms {

bool TDoubleClickDetector::Press(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs) {
    const bool isDouble = havePrevious_ && button == button_ && timeMs - time_ <= kTimeMs &&
                          std::llabs(std::int64_t{x} - x_) <= kDistance &&
                          std::llabs(std::int64_t{y} - y_) <= kDistance;
    // The second press of a double click does not start another one.
    havePrevious_ = !isDouble;
    button_ = button;
    x_ = x;
    y_ = y;
    time_ = timeMs;
    return isDouble;
}

}  // namespace forms
