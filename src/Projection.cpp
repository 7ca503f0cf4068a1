#include "Projection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "forms/SysUtils.h"

namespace boxes {
std::int32_t ProjectionFault(double num, double den, double d) {
    if (std::isnan(d) || std::isnan(num) || std::isnan(den)) return kInvalidOp;
    if (std::isfinite(d) && (std::isinf(num) || std::isinf(den))) return kOverflow;  // c*D or z+D overflowed
    if (den == 0.0) return num == 0.0 ? kInvalidOp : kZeroDivide;
    if (std::isinf(num) && std::isinf(den)) return kInvalidOp;
    return kOverflow;
}

void RaiseProjectionFault(std::int32_t code) {
    switch (code) {
        case kZeroDivide: throw forms::EZeroDivide();
        case kInvalidOp: throw forms::EInvalidOp();
        case kOverflow: throw forms::EOverflow();
        default: throw std::logic_error("not a projection fault: " + std::to_string(code));
    }
}

bool TProjectionTable::Fits(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2) {
    const std::int64_t coords = static_cast<std::int64_t>(c2) - c1 + 1;
    const std::int64_t depths = static_cast<std::int64_t>(z2) - z1 + 1;
    return coords > 0 && depths > 0 && coords <= kCapacity && depths <= kCapacity && coords * depths <= kCapacity;
}

void TProjectionTable::Prepare(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d,
                               std::int32_t last) {
    const std::uint64_t dBits = std::bit_cast<std::uint64_t>(d);
    if (valid_ && c1 == c1_ && c2 == c2_ && z1 == z1_ && z2 == z2_ && dBits == dBits_ && last == last_) return;
    valid_ = false;
    c1_ = c1;
    c2_ = c2;
    z1_ = z1;
    z2_ = z2;
    dBits_ = dBits;
    last_ = last;
    depths_ = static_cast<std::int64_t>(z2) - z1 + 1;

    // Depth by depth the divisor is the same for every coordinate: work through the depths in
    // blocks so that the divisions of a block run back to back. A quotient that is not finite
    // marks its block for a second, exact pass that tells which fault it was.
    constexpr std::int64_t kBlock = 256;
    double den[kBlock];
    for (std::int64_t first = 0; first < depths_; first += kBlock) {
        const std::int64_t count = std::min(kBlock, depths_ - first);
        for (std::int64_t k = 0; k < count; ++k) den[k] = static_cast<double>(z1 + first + k) + d;
        for (std::int64_t c = c1; c <= c2; ++c) {
            const double num = static_cast<double>(c) * d;
            std::int16_t* out = &codes_[static_cast<std::size_t>((c - c1) * depths_ + first)];
            bool faulty = !std::isfinite(num);
            for (std::int64_t k = 0; k < count; ++k) {
                const double q = num / den[k];
                faulty |= !(std::fabs(q) <= std::numeric_limits<double>::max());
                // Beyond 2^51 the rounding trick is inexact, but such a quotient stays far
                // outside 0..last either way.
                const double pixel = RoundHalfEven(q);
                out[k] = (pixel >= 0.0 && pixel <= last) ? static_cast<std::int16_t>(pixel) : std::int16_t{kOutside};
            }
            if (faulty)
                for (std::int64_t k = 0; k < count; ++k)
                    out[k] = static_cast<std::int16_t>(
                        Project(static_cast<std::int32_t>(c), static_cast<std::int32_t>(z1 + first + k), d, last));
        }
    }
    valid_ = true;
}

TAxisProjection::TAxisProjection(TProjectionTable& table, std::int32_t c1, std::int32_t c2, std::int32_t z1,
                                 std::int32_t z2, double d, std::int32_t last)
    : d_(d), last_(last) {
    if (TProjectionTable::Fits(c1, c2, z1, z2)) {
        table.Prepare(c1, c2, z1, z2, d, last);
        codes_ = table.Codes();
        c1_ = table.FirstCoordinate();
        z1_ = table.FirstDepth();
        depths_ = table.Depths();
    }
}

}  // namespace boxes
