#include "Projection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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

bool TProjectionTable::Holds(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d,
                             std::int32_t last) const {
    return valid_ && c1 == c1_ && c2 == c2_ && z1 == z1_ && z2 == z2_ && std::bit_cast<std::uint64_t>(d) == dBits_ &&
           last == last_;
}

void TProjectionTable::Fill(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d,
                            std::int32_t last) {
    const std::uint64_t dBits = std::bit_cast<std::uint64_t>(d);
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
    // The inner loops always run a whole block (the tail of the last one padded with harmless
    // divisors) so that the compiler can turn them into vector code.
    constexpr std::int64_t kBlock = 16;
    double den[kBlock];
    double quotient[kBlock];
    std::int16_t block[kBlock];
    const double lastPixel = last;
    for (std::int64_t first = 0; first < depths_; first += kBlock) {
        const std::int64_t count = std::min(kBlock, depths_ - first);
        for (std::int64_t k = 0; k < kBlock; ++k) den[k] = k < count ? static_cast<double>(z1 + first + k) + d : 1.0;
        for (std::int64_t c = c1; c <= c2; ++c) {
            const double num = static_cast<double>(c) * d;
            for (std::int64_t k = 0; k < kBlock; ++k) quotient[k] = num / den[k];
            bool finite = std::isfinite(num);
            for (std::int64_t k = 0; k < kBlock; ++k) {
                finite &= std::fabs(quotient[k]) <= std::numeric_limits<double>::max();
                // Beyond 2^51 the rounding trick is inexact, but such a quotient stays far
                // outside 0..last either way. Clamped to -1..last + 1 (a NaN to -1) the pixel
                // converts safely, and anything but 0..last becomes kOutside.
                double pixel = RoundHalfEven(quotient[k]);
                pixel = pixel >= -1.0 ? pixel : -1.0;
                pixel = pixel <= lastPixel + 1.0 ? pixel : lastPixel + 1.0;
                const auto index = static_cast<std::int32_t>(pixel);
                block[k] = static_cast<std::int16_t>(static_cast<std::uint32_t>(index) <= static_cast<std::uint32_t>(last)
                                                         ? index
                                                         : std::int32_t{kOutside});
            }
            std::int16_t* out = &codes_[static_cast<std::size_t>((c - c1) * depths_ + first)];
            if (finite) {
                std::copy_n(block, count, out);
            } else {
                for (std::int64_t k = 0; k < count; ++k)
                    out[k] = static_cast<std::int16_t>(
                        Project(static_cast<std::int32_t>(c), static_cast<std::int32_t>(z1 + first + k), d, last));
            }
        }
    }
    // A line repeats the one before when their codes are the same and no fault is among them.
    lineRepeats_[0] = 0;
    for (std::int64_t c = 1; c <= static_cast<std::int64_t>(c2) - c1; ++c) {
        const std::int16_t* line = &codes_[static_cast<std::size_t>(c * depths_)];
        const auto bytes = static_cast<std::size_t>(depths_) * sizeof(std::int16_t);
        lineRepeats_[static_cast<std::size_t>(c)] =
            std::memcmp(line, line - depths_, bytes) == 0 &&
            std::all_of(line, line + depths_, [](std::int16_t code) { return code >= kOutside; });
    }
    valid_ = true;
}

const TProjectionTable& TProjectionCache::Get(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2,
                                              double d, std::int32_t last) {
    int pick = 0;
    for (int i = 0; i < kTables; ++i) {
        if (tables_[i].Holds(c1, c2, z1, z2, d, last)) {
            lastUse_[i] = ++clock_;
            return tables_[i];
        }
        if (lastUse_[i] < lastUse_[pick]) pick = i;
    }
    tables_[pick].Fill(c1, c2, z1, z2, d, last);
    lastUse_[pick] = ++clock_;
    return tables_[pick];
}

TProjectionCache& ColumnCache() {
    static TProjectionCache cache;
    return cache;
}

TProjectionCache& RowCache() {
    static TProjectionCache cache;
    return cache;
}

void TProjectionCache::Clear() {
    for (TProjectionTable& table : tables_) table.Invalidate();
}

TAxisProjection::TAxisProjection(TProjectionCache& cache, std::int32_t c1, std::int32_t c2, std::int32_t z1,
                                 std::int32_t z2, double d, std::int32_t last)
    : d_(d), last_(last) {
    if (TProjectionTable::Fits(c1, c2, z1, z2)) {
        const TProjectionTable& table = cache.Get(c1, c2, z1, z2, d, last);
        codes_ = table.Codes();
        lineRepeats_ = table.LineRepeats();
        c1_ = table.FirstCoordinate();
        z1_ = table.FirstDepth();
        depths_ = table.Depths();
    }
}

}  // namespace boxes
