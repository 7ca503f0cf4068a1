#include "Projection.h"

#include <bit>
#include <cmath>

#include "forms/SysUtils.h"

namespace boxes {
namespace {

// Adding and taking away 1.5 * 2^52 leaves no bits below the units, so the sum is rounded to an
// integer by the hardware's own rule: nearest, ties to even. Exact for |q| < 2^51, far more
// than the depth buffer needs; std::round would take ties away from zero.
double RoundHalfEven(double q) {
    constexpr double kShift = 0x1.8p52;
    return (q + kShift) - kShift;
}

// Why num / den did not give a finite quotient, in the order the operations ran.
std::int32_t Fault(double num, double den, double d) {
    if (std::isnan(d) || std::isnan(num) || std::isnan(den)) return kInvalidOp;
    if (std::isfinite(d) && (std::isinf(num) || std::isinf(den))) return kOverflow;  // c*D or z+D overflowed
    if (den == 0.0) return num == 0.0 ? kInvalidOp : kZeroDivide;
    if (std::isinf(num) && std::isinf(den)) return kInvalidOp;
    return kOverflow;
}

}  // namespace

std::int32_t Project(std::int32_t c, std::int32_t z, double d, std::int32_t last) {
    const double num = static_cast<double>(c) * d;
    const double den = static_cast<double>(z) + d;
    const double q = num / den;
    if (!std::isfinite(q)) return Fault(num, den, d);
    if (!(std::fabs(q) < 0x1p31)) return kOutside;  // not even a 32-bit pixel index
    const double pixel = RoundHalfEven(q);
    if (pixel < 0.0 || pixel > last) return kOutside;  // off the depth buffer
    return static_cast<std::int32_t>(pixel);
}

std::int32_t Checked(std::int32_t code) {
    switch (code) {
        case kZeroDivide: throw forms::EZeroDivide();
        case kInvalidOp: throw forms::EInvalidOp();
        case kOverflow: throw forms::EOverflow();
        default: return code;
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
    std::size_t i = 0;
    for (std::int64_t c = c1; c <= c2; ++c)
        for (std::int64_t z = z1; z <= z2; ++z)
            codes_[i++] = static_cast<std::int16_t>(
                Project(static_cast<std::int32_t>(c), static_cast<std::int32_t>(z), d, last));
    valid_ = true;
}

TAxisProjection::TAxisProjection(TProjectionTable& table, std::int32_t c1, std::int32_t c2, std::int32_t z1,
                                 std::int32_t z2, double d, std::int32_t last)
    : table_(nullptr), d_(d), last_(last) {
    if (TProjectionTable::Fits(c1, c2, z1, z2)) {
        table.Prepare(c1, c2, z1, z2, d, last);
        table_ = &table;
    }
}

}  // namespace boxes
