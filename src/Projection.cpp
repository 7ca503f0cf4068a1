#include "Projection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "forms/SysUtils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool TProjectionTable::Fits(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2) {
    const std::int64_t coords = static_cast<std::int64_t>(c2) - c1 + 1;
    const std::int64_t depths = static_cast<std::int64_t>(z2) - z1 + 1;
    return coords > 0 && depths > 0 && coords <= kCapacity && depths <= kCapacity && coords * depths <= kCapacity;
}

namespace {

constexpr std::int64_t kBlock = 16;

// The codes of num / den[k] for a block, as Project gives them for finite quotients; false when
// a quotient is not finite (the block must then be done point by point). Beyond 2^51 the
// rounding trick is inexact, but such a quotient stays far outside 0..last either way. Clamped to
// -1..last + 1 (a NaN to -1) a pixel converts safely, and anything but 0..last becomes kOutside.
#if defined(__SSE2__)
bool BlockCodes(double num, const double* den, std::int16_t* block, std::int32_t last) {
    static_assert(kBlock % 4 == 0);
    const __m128d numerator = _mm_set1_pd(num);
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d low = _mm_set1_pd(-1.0);
    const __m128d high = _mm_set1_pd(static_cast<double>(last) + 1.0);
    const __m128i lastIndex = _mm_set1_epi32(last);
    __m128d finite = _mm_cmpeq_pd(numerator, numerator);
    for (std::int64_t k = 0; k < kBlock; k += 4) {
        __m128d pixels[2];
        for (int half = 0; half < 2; ++half) {
            const __m128d q = _mm_div_pd(numerator, _mm_loadu_pd(den + k + 2 * half));
            finite = _mm_and_pd(finite, _mm_cmple_pd(_mm_andnot_pd(signBit, q), largest));
            const __m128d rounded = _mm_sub_pd(_mm_add_pd(q, shift), shift);
            pixels[half] = _mm_min_pd(_mm_max_pd(rounded, low), high);  // maxpd gives low for a NaN
        }
        __m128i index = _mm_unpacklo_epi64(_mm_cvttpd_epi32(pixels[0]), _mm_cvttpd_epi32(pixels[1]));
        const __m128i outside =
            _mm_or_si128(_mm_cmplt_epi32(index, _mm_setzero_si128()), _mm_cmpgt_epi32(index, lastIndex));
        index = _mm_or_si128(index, outside);  // all ones: kOutside
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block + k), _mm_packs_epi32(index, index));
    }
    return _mm_movemask_pd(finite) == 3;
}
#else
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
#endif

}  // namespace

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
    // marks its block for a second, exact pass that tells which fault it was. The blocks are
    // always whole (the tail of the last one padded with harmless divisors) so that they map
    // onto vector code.
    double den[kBlock];
    std::int16_t block[kBlock];
    for (std::int64_t first = 0; first < depths_; first += kBlock) {
        const std::int64_t count = std::min(kBlock, depths_ - first);
        for (std::int64_t k = 0; k < kBlock; ++k) den[k] = k < count ? static_cast<double>(z1 + first + k) + d : 1.0;
        for (std::int64_t c = c1; c <= c2; ++c) {
            const double num = static_cast<double>(c) * d;
            std::int16_t* out = &codes_[static_cast<std::size_t>((c - c1) * depths_ + first)];
            if (std::isfinite(num) && BlockCodes(num, den, block, last)) {
                std::copy_n(block, count, out);
            } else {
                for (std::int64_t k = 0; k < count; ++k)
                    out[k] = static_cast<std::int16_t>(
                        Project(static_cast<std::int32_t>(c), static_cast<std::int32_t>(z1 + first + k), d, last));
            }
        }
    }
    // Entry by entry: the same pixel (or off the buffer) as the depth before in the line, and as
    // the coordinate before at this depth; faults never. A line every entry of which repeats the
    // coordinate before repeats that whole line.
    const std::int64_t lineCount = static_cast<std::int64_t>(c2) - c1 + 1;
    constexpr std::int32_t kRepeats = -1;
    sameAsPreviousDepth_.fill(0);
    sameAsPreviousCoordinate_.fill(0);
    for (std::int64_t c = 0, i = 0; c < lineCount; ++c) {
        bool lineRepeats = c > 0;
        for (std::int64_t k = 0; k < depths_; ++k, ++i) {
            const std::int16_t code = codes_[static_cast<std::size_t>(i)];
            const bool fault = code < kOutside;
            const auto bit = std::uint64_t{1} << (i & 63);
            if (!fault && k > 0 && codes_[static_cast<std::size_t>(i - 1)] == code)
                sameAsPreviousDepth_[static_cast<std::size_t>(i >> 6)] |= bit;
            const bool sameAsCoordinateBefore =
                !fault && c > 0 && codes_[static_cast<std::size_t>(i - depths_)] == code;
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

const TProjectionTable& TProjectionCache::Get(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2,
                                              double d) {
    int pick = 0;
    for (int i = 0; i < kTables; ++i) {
        if (tables_[i].Holds(c1, c2, z1, z2, d, kLast)) {
            lastUse_[i] = ++clock_;
            return tables_[i];
        }
        if (lastUse_[i] < lastUse_[pick]) pick = i;
    }
    tables_[pick].Fill(c1, c2, z1, z2, d, kLast);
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

TAxisProjection::TAxisProjection(TProjectionCache& cache, std::int32_t c1, std::int32_t c2, std::int32_t z1,
                                 std::int32_t z2, double d, std::int32_t last)
    : d_(d), last_(last) {
    // A table holds pixels up to TProjectionCache::kLast; an axis longer than that is projected
    // point by point.
    if (last <= TProjectionCache::kLast && TProjectionTable::Fits(c1, c2, z1, z2)) {
        const TProjectionTable& table = cache.Get(c1, c2, z1, z2, d);
        codes_ = table.Codes();
        nextFreshLine_ = table.NextFreshLine();
        sameAsPreviousDepth_ = table.SameAsPreviousDepth();
        sameAsPreviousCoordinate_ = table.SameAsPreviousCoordinate();
        c1_ = table.FirstCoordinate();
        c2_ = c2;
        z1_ = table.FirstDepth();
        depths_ = table.Depths();
    }
}

}  // namespace boxes
