// The double-click rule, for window systems that leave it to the client.
#pragma once

#include <cstdint>

#include "Backend.h"

namespace forms {

// Decides whether a press continues the previous one as a double click, for window systems that
// leave this to the client.
class TDoubleClickDetector {
public:
    static constexpr std::uint32_t kTimeMs = 500;
    static constexpr std::int32_t kDistance = 4;

    // Returns true when this press is the second press of a double click. A double click is not
    // the first press of another one.
    bool Press(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs);

private:
    bool havePrevious_ = false;
    TMouseButton button_ = TMouseButton::mbLeft;
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    std::uint32_t time_ = 0;
};

}  // namespace forms
