// The lattice points of an axis-aligned block, in the order the face drawing visits them.
#pragma once

#include <cstdint>

namespace boxes {

// x1..x2 × y1..y2 × z1..z2, every bound included; a range whose upper bound is below its lower
// bound is empty, and so is the block.
struct TBlock {
    std::int32_t x1, x2, y1, y2, z1, z2;

    constexpr bool Empty() const { return x2 < x1 || y2 < y1 || z2 < z1; }
    constexpr std::int64_t Points() const {
        if (Empty()) return 0;
        return (std::int64_t{x2} - x1 + 1) * (std::int64_t{y2} - y1 + 1) * (std::int64_t{z2} - z1 + 1);
    }
    // How many of the point's coordinates sit on a bound of their range: 2 or 3 on an edge.
    constexpr int OnBounds(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return (x == x1 || x == x2) + (y == y1 || y == y2) + (z == z1 || z == z2);
    }
    constexpr bool operator==(const TBlock&) const = default;
};

// Calls visit(x, y, z) for every lattice point of the block: x outermost, then y, then z
// innermost, each from its lower bound up to its upper bound. Each counter stops on its upper
// bound instead of stepping past it, so that a bound at the end of the 32-bit range cannot
// overflow it.
template <class TVisit>
void PlainWalk(const TBlock& block, TVisit&& visit) {
    if (block.Empty()) return;
    for (std::int32_t x = block.x1;; ++x) {
        for (std::int32_t y = block.y1;; ++y) {
            for (std::int32_t z = block.z1;; ++z) {
                visit(x, y, z);
                if (z == block.z2) break;
            }
            if (y == block.y2) break;
        }
        if (x == block.x2) break;
    }
}

}  // namespace boxes
