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

namespace {

constexpr std::int64_t kBatch = 16;

// The bits of a double, to tell distances apart exactly (std::bit_cast is not in every library
// the program is built with).
std::uint64_t DoubleBits(double d) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The codes of num / den[k] for a batch of depths, as Project gives them for finite quotients;
// false when a quotient is not finite (the batch must then be done point by point). Beyond 2^51
// the rounding trick is inexact, but such a quotient stays far outside 0..last either way.
// Clamped to -1..last + 1 (a NaN to -1) a pixel converts safely, and anything but 0..last becomes
// kOutside. Each step is a loop of its own without branches, so that the compiler turns the
// divisions and the conversions into vector code (a vector division rounds exactly as a scalar
// one does, so the codes are the same on every target).
bool BatchCodes(double num, const double* __restrict den, std::int16_t* __restrict batch, std::int32_t last) {
    double q[kBatch];
    for (std::int64_t k = 0; k < kBatch; ++k) q[k] = num / den[k];
    std::int64_t finite = 0;
    for (std::int64_t k = 0; k < kBatch; ++k) finite += std::fabs(q[k]) <= std::numeric_limits<double>::max() ? 1 : 0;
    const double high = static_cast<double>(last) + 1.0;
    for (std::int64_t k = 0; k < kBatch; ++k) {
        double pixel = RoundHalfEven(q[k]);
        pixel = pixel >= -1.0 ? pixel : -1.0;
        pixel = pixel <= high ? pixel : high;
        const auto index = static_cast<std::int32_t>(pixel);
        batch[k] = static_cast<std::int16_t>(
            static_cast<std::uint32_t>(index) <= static_cast<std::uint32_t>(last) ? index : std::int32_t{kOutside});
    }
    return finite == kBatch;
}

}  // namespace

bool TProjectionTable::Holds(const TTableRanges& r, double d, std::int32_t last) const {
    return valid_ && r == ranges_ && DoubleBits(d) == dBits_ && last == last_;
}

void TProjectionTable::Fill(const TTableRanges& r, double d, std::int32_t last, std::int16_t* codes,
                            std::int32_t* lines, std::uint64_t* words) {
    valid_ = false;
    ranges_ = r;
    dBits_ = DoubleBits(d);
    last_ = last;
    const std::int64_t depths = r.Depths();
    const std::int64_t lineCount = r.Coordinates();
    const std::int64_t wordsPerMark = TTableSpace::Of(r).Words / 2;
    codes_ = codes;
    freshLines_ = lines;
    freshLineCount_ = 0;
    sameAsPreviousDepth_ = words;
    sameAsPreviousCoordinate_ = words + wordsPerMark;

    // Depth by depth the divisor is the same for every coordinate: work through the depths in
    // batches so that the divisions of a batch run back to back. A quotient that is not finite
    // marks its batch for a second, exact pass that tells which fault it was. The batches are
    // always whole (the tail of the last one padded with harmless divisors).
    double den[kBatch];
    std::int16_t batch[kBatch];
    for (std::int64_t first = 0; first < depths; first += kBatch) {
        const std::int64_t count = std::min(kBatch, depths - first);
        for (std::int64_t k = 0; k < kBatch; ++k) den[k] = k < count ? static_cast<double>(r.z1 + first + k) + d : 1.0;
        for (std::int64_t c = r.c1; c <= r.c2; ++c) {
            const double num = static_cast<double>(c) * d;
            std::int16_t* out = codes_ + (c - r.c1) * depths + first;
            if (std::isfinite(num) && BatchCodes(num, den, batch, last)) {
                std::copy_n(batch, count, out);
            } else {
                for (std::int64_t k = 0; k < count; ++k)
                    out[k] = static_cast<std::int16_t>(
                        Project(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r.z1 + first + k), d, last));
            }
        }
    }
    // Entry by entry: the same pixel (or off the buffer) as the depth before in the line, and as
    // the coordinate before at this depth; faults never. A line every entry of which repeats the
    // coordinate before repeats that whole line; the others are the fresh lines.
    std::fill_n(words, 2 * wordsPerMark, std::uint64_t{0});
    for (std::int64_t c = 0, i = 0; c < lineCount; ++c) {
        bool lineRepeats = c > 0;
        for (std::int64_t k = 0; k < depths; ++k, ++i) {
            const std::int16_t code = codes_[i];
            const bool fault = code < kOutside;
            const auto bit = std::uint64_t{1} << (i & 63);
            if (!fault && k > 0 && codes_[i - 1] == code) sameAsPreviousDepth_[i >> 6] |= bit;
            const bool sameAsCoordinateBefore = !fault && c > 0 && codes_[i - depths] == code;
            if (sameAsCoordinateBefore) sameAsPreviousCoordinate_[i >> 6] |= bit;
            lineRepeats &= sameAsCoordinateBefore;
        }
        if (!lineRepeats) freshLines_[freshLineCount_++] = static_cast<std::int32_t>(r.c1 + c);
    }
    valid_ = true;
}

TTableSpace TProjectionCache::Room() const {
    return {static_cast<std::int64_t>(codes_.size()), static_cast<std::int64_t>(lines_.size()),
            static_cast<std::int64_t>(words_.size()), static_cast<std::int64_t>(tables_.size())};
}

bool TProjectionCache::Fits(const TTableRanges& columns, const TTableRanges& rows, std::int32_t last) const {
    for (const TTableRanges& r : {columns, rows})
        if (r.Coordinates() <= 0 || r.Depths() <= 0 || r.Coordinates() > Room().Codes || r.Depths() > Room().Codes)
            return false;  // (and so the product below cannot overflow)
    const TTableSpace both =
        columns == rows ? TTableSpace::Of(columns) : TTableSpace::Of(columns) + TTableSpace::Of(rows);
    return both.Within(Room()) && last >= 0 && last <= std::numeric_limits<std::int16_t>::max();
}

TProjectionTable* TProjectionCache::Find(const TTableRanges& r, double d, std::int32_t last) {
    for (std::int64_t i = 0; i < used_.Tables; ++i)
        if (tables_[static_cast<std::size_t>(i)].Holds(r, d, last)) return &tables_[static_cast<std::size_t>(i)];
    return nullptr;
}

TProjectionTable& TProjectionCache::Add(const TTableRanges& r, double d, std::int32_t last) {
    const TTableSpace need = TTableSpace::Of(r);
    TProjectionTable& table = tables_[static_cast<std::size_t>(used_.Tables)];
    table.Fill(r, d, last, codes_.data() + used_.Codes, lines_.data() + used_.Lines, words_.data() + used_.Words);
    used_ = used_ + need;
    ++fills_;
    return table;
}

TProjectionCache::TPair TProjectionCache::Get(const TTableRanges& columns, const TTableRanges& rows, double d,
                                              std::int32_t last) {
    TProjectionTable* c = Find(columns, d, last);
    TProjectionTable* r = columns == rows ? c : Find(rows, d, last);
    TTableSpace missing{};
    if (c == nullptr) missing = missing + TTableSpace::Of(columns);
    if (r == nullptr && !(columns == rows)) missing = missing + TTableSpace::Of(rows);
    if (!(used_ + missing).Within(Room())) {
        // Fits() has made sure both fit an empty room.
        Clear();
        c = r = nullptr;
    }
    if (c == nullptr) c = &Add(columns, d, last);
    if (r == nullptr) r = columns == rows ? c : &Add(rows, d, last);
    return {*c, *r};
}

void TProjectionCache::Clear() {
    for (TProjectionTable& table : tables_) table.Invalidate();
    used_ = {};
}

}  // namespace boxes
