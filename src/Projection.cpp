#include "Projection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "forms/Exceptions.h"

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
        case kZeroDivide:
            throw forms::EZeroDivide();
        case kInvalidOp:
            throw forms::EInvalidOp();
        case kOverflow:
            throw forms::EOverflow();
        default:
            throw std::logic_error("not a projection fault: " + std::to_string(code));
    }
}

bool TProjectionTable::Fits(const TTableRanges& r, std::int32_t last) {
    const std::int64_t coords = r.Coordinates();
    const std::int64_t depths = r.Depths();
    return coords > 0 && depths > 0 && coords <= kCapacity && depths <= kCapacity && coords * depths <= kCapacity &&
           last >= 0 && last <= std::numeric_limits<std::int16_t>::max();
}

namespace {

constexpr std::int64_t kBlock = 16;

// The bits of a double, to tell distances apart exactly (std::bit_cast is not in every library
// the program is built with).
std::uint64_t DoubleBits(double d) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The codes of num / den[k] for a block, as Project gives them for finite quotients; false when
// a quotient is not finite (the block must then be done point by point). Beyond 2^51 the
// rounding trick is inexact, but such a quotient stays far outside 0..last either way. Clamped to
// -1..last + 1 (a NaN to -1) a pixel converts safely, and anything but 0..last becomes kOutside.
// Written without branches, so that the compiler can turn the divisions of a block into vector
// code on its own.
bool BlockCodes(double num, const double* den, std::int16_t* block, std::int32_t last) {
    bool finite = true;
    for (std::int64_t k = 0; k < kBlock; ++k) {
        const double q = num / den[k];
        finite &= std::fabs(q) <= std::numeric_limits<double>::max();
        double pixel = RoundHalfEven(q);
        pixel = pixel >= -1.0 ? pixel : -1.0;
        pixel = pixel <= static_cast<double>(last) + 1.0 ? pixel : static_cast<double>(last) + 1.0;
        const auto index = static_cast<std::int32_t>(pixel);
        block[k] = static_cast<std::int16_t>(
            static_cast<std::uint32_t>(index) <= static_cast<std::uint32_t>(last) ? index : std::int32_t{kOutside});
    }
    return finite;
}

}  // namespace

bool TProjectionTable::Holds(const TTableRanges& r, double d, std::int32_t last) const {
    return valid_ && r == ranges_ && DoubleBits(d) == dBits_ && last == last_;
}

void TProjectionTable::Fill(const TTableRanges& r, double d, std::int32_t last) {
    valid_ = false;
    ranges_ = r;
    dBits_ = DoubleBits(d);
    last_ = last;
    const std::int64_t depths = r.Depths();
    const std::int64_t lineCount = r.Coordinates();

    // Depth by depth the divisor is the same for every coordinate: work through the depths in
    // blocks so that the divisions of a block run back to back. A quotient that is not finite
    // marks its block for a second, exact pass that tells which fault it was. The blocks are
    // always whole (the tail of the last one padded with harmless divisors).
    double den[kBlock];
    std::int16_t block[kBlock];
    for (std::int64_t first = 0; first < depths; first += kBlock) {
        const std::int64_t count = std::min(kBlock, depths - first);
        for (std::int64_t k = 0; k < kBlock; ++k) den[k] = k < count ? static_cast<double>(r.z1 + first + k) + d : 1.0;
        for (std::int64_t c = r.c1; c <= r.c2; ++c) {
            const double num = static_cast<double>(c) * d;
            std::int16_t* out = &codes_[static_cast<std::size_t>((c - r.c1) * depths + first)];
            if (std::isfinite(num) && BlockCodes(num, den, block, last)) {
                std::copy_n(block, count, out);
            } else {
                for (std::int64_t k = 0; k < count; ++k)
                    out[k] = static_cast<std::int16_t>(
                        Project(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r.z1 + first + k), d, last));
            }
        }
    }
    // Entry by entry: the same pixel (or off the buffer) as the depth before in the line, and as
    // the coordinate before at this depth; faults never. A line every entry of which repeats the
    // coordinate before repeats that whole line.
    constexpr std::int32_t kRepeats = -1;
    sameAsPreviousDepth_.fill(0);
    sameAsPreviousCoordinate_.fill(0);
    for (std::int64_t c = 0, i = 0; c < lineCount; ++c) {
        bool lineRepeats = c > 0;
        for (std::int64_t k = 0; k < depths; ++k, ++i) {
            const std::int16_t code = codes_[static_cast<std::size_t>(i)];
            const bool fault = code < kOutside;
            const auto bit = std::uint64_t{1} << (i & 63);
            if (!fault && k > 0 && codes_[static_cast<std::size_t>(i - 1)] == code)
                sameAsPreviousDepth_[static_cast<std::size_t>(i >> 6)] |= bit;
            const bool sameAsCoordinateBefore = !fault && c > 0 && codes_[static_cast<std::size_t>(i - depths)] == code;
            if (sameAsCoordinateBefore) sameAsPreviousCoordinate_[static_cast<std::size_t>(i >> 6)] |= bit;
            lineRepeats &= sameAsCoordinateBefore;
        }
        nextFreshLine_[static_cast<std::size_t>(c)] = lineRepeats ? kRepeats : static_cast<std::int32_t>(c);
    }
    nextFreshLine_[static_cast<std::size_t>(lineCount)] = static_cast<std::int32_t>(lineCount);
    for (std::int64_t c = lineCount - 1; c >= 0; --c) {
        std::int32_t& next = nextFreshLine_[static_cast<std::size_t>(c)];
        if (next == kRepeats) next = nextFreshLine_[static_cast<std::size_t>(c + 1)];
    }
    valid_ = true;
}

const TProjectionTable& TProjectionCache::Get(const TTableRanges& r, double d, std::int32_t last) {
    int pick = 0;
    for (int i = 0; i < kTables; ++i) {
        if (tables_[i].Holds(r, d, last)) {
            lastUse_[i] = ++clock_;
            return tables_[i];
        }
        if (lastUse_[i] < lastUse_[pick]) pick = i;
    }
    tables_[pick].Fill(r, d, last);
    ++fills_;
    lastUse_[pick] = ++clock_;
    return tables_[pick];
}

void TProjectionCache::Clear() {
    for (TProjectionTable& table : tables_) table.Invalidate();
}

TProjectionCache& ProjectionCache() {
    static TProjectionCache cache;
    return cache;
}

}  // namespace boxes
