// One-point perspective onto the paint box, point by point or for whole ranges at once.
//
// A coordinate c at depth z projects onto round(c * D / (z + D)), computed in double precision
// in exactly that order and rounded to the nearest integer, ties to the even one. Faults of the
// arithmetic are errors, never infinities: they are reported as codes so that a table can hold
// them and the walk raises them only when it reaches the point.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace boxes {

enum TProjectionCode : std::int16_t {
    kOutside = -1,  // lands off the depth buffer: the point is skipped
    kZeroDivide = -2,
    kInvalidOp = -3,
    kOverflow = -4,
};

// Why num / den gave no finite quotient, in the order the operations ran. Touches no state, so
// the walk can keep its cursor in registers across a call.
[[gnu::const]] std::int32_t ProjectionFault(double num, double den, double d);

// Adding and taking away 1.5 * 2^52 leaves no bits below the units, so the sum is rounded to an
// integer by the hardware's own rule: nearest, ties to even. Exact for |q| < 2^51, far more
// than the depth buffer needs; std::round would take ties away from zero.
inline double RoundHalfEven(double q) {
    constexpr double kShift = 0x1.8p52;
    return (q + kShift) - kShift;
}

// Pixel index 0..last, or a negative TProjectionCode.
inline std::int32_t Project(std::int32_t c, std::int32_t z, double d, std::int32_t last) {
    const double num = static_cast<double>(c) * d;
    const double den = static_cast<double>(z) + d;
    const double q = num / den;
    if (!std::isfinite(q)) return ProjectionFault(num, den, d);
    if (!(std::fabs(q) < 0x1p31)) return kOutside;  // not even a 32-bit pixel index
    const double pixel = RoundHalfEven(q);
    if (pixel < 0.0 || pixel > last) return kOutside;  // off the depth buffer
    return static_cast<std::int32_t>(pixel);
}

// Throws the error a fault code stands for.
[[noreturn]] void RaiseProjectionFault(std::int32_t code);

// Pixel index or kOutside; raises the error a fault code stands for.
inline std::int32_t Checked(std::int32_t code) {
    if (code < kOutside) [[unlikely]]
        RaiseProjectionFault(code);
    return code;
}

// The projections of every coordinate c1..c2 at every depth z1..z2 onto one screen axis.
// A face of a box fixes one of x, y, z, so along the walk the same (c, z) pairs recur: every
// column of a y = const face repeats for each of its y, the rows of an x = const face repeat
// across the two x faces of a box. Computing each pair once keeps the divisions out of the walk.
//
// The table also knows which entries repeat the one before: the same pixel as the previous depth
// of their line, or as the previous coordinate at the same depth. In a walk over these ranges a
// point lands on the pixel of the point one step back in x, y or z exactly when its column and
// its row repeat that way, and that point came first and left a depth no farther than this one's
// (z - 1 is nearer, the others are level with it, and the first of equals keeps the pixel): such
// a point cannot win and needs no depth test. Whole lines that repeat the previous coordinate,
// depth for depth, need not be walked at all; on a face of constant depth, whose columns and
// rows each come in runs, that is most of the face. Faults never count as repeats, so every
// point that raises one is still reached.
class TProjectionTable {
public:
    static constexpr std::int64_t kCapacity = std::int64_t{1} << 17;

    // Whether ranges of this size fit; larger ones are projected point by point.
    static bool Fits(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2);

    bool Holds(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d, std::int32_t last) const;
    // Computes the table for these ranges.
    void Fill(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d, std::int32_t last);
    void Invalidate() { valid_ = false; }

    const std::int16_t* Codes() const { return codes_.data(); }
    // Per line (coordinate index): the index of the first line from it on that does not repeat
    // the one before it; the number of lines when none is left.
    const std::int32_t* NextFreshLine() const { return nextFreshLine_.data(); }
    // One bit per entry, in the order of the codes.
    const std::uint64_t* SameAsPreviousDepth() const { return sameAsPreviousDepth_.data(); }
    const std::uint64_t* SameAsPreviousCoordinate() const { return sameAsPreviousCoordinate_.data(); }
    std::int32_t FirstCoordinate() const { return c1_; }
    std::int32_t FirstDepth() const { return z1_; }
    std::int64_t Depths() const { return depths_; }

private:
    bool valid_ = false;
    std::int32_t c1_ = 0, c2_ = 0, z1_ = 0, z2_ = 0, last_ = 0;
    std::uint64_t dBits_ = 0;
    std::int64_t depths_ = 0;
    std::array<std::int16_t, kCapacity> codes_{};
    std::array<std::int32_t, kCapacity + 1> nextFreshLine_{};
    // A spare word at the end, so that 64 bits can be read from any entry of the table.
    std::array<std::uint64_t, kCapacity / 64 + 1> sameAsPreviousDepth_{};
    std::array<std::uint64_t, kCapacity / 64 + 1> sameAsPreviousCoordinate_{};
};

// Up to 64 bits of a bit array, from bit `first` on; bit 0 of the result is bit `first`.
inline std::uint64_t BitsFrom(const std::uint64_t* bits, std::int64_t first) {
    const auto word = static_cast<std::size_t>(first >> 6);
    const int shift = static_cast<int>(first & 63);
    return shift == 0 ? bits[word] : bits[word] >> shift | bits[word + 1] << (64 - shift);
}

// The last tables computed. The same table serves both screen axes (it holds pixels up to the
// larger of the two, 800, and a row beyond 600 counts as off the buffer when it is read), so a
// box as wide as it is high shares its tables between columns and rows. The scene's two boxes
// need fifteen tables in all, and every click draws them again: kept, they are computed once for
// the whole run. Untouched pages of a table cost no memory.
class TProjectionCache {
public:
    static constexpr int kTables = 16;
    static constexpr std::int32_t kLast = 800;
    // A table holding these ranges: one kept from before, or the least recently used one refilled.
    const TProjectionTable& Get(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d);
    void Clear();

private:
    std::array<TProjectionTable, kTables> tables_;
    std::array<std::uint64_t, kTables> lastUse_{};
    std::uint64_t clock_ = 0;
};

// The tables of the run.
TProjectionCache& ProjectionCache();

// One screen axis of a DrawVerge call: through a table when the ranges fit, directly otherwise.
class TAxisProjection {
public:
    TAxisProjection(TProjectionCache& cache, std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2,
                    double d, std::int32_t last);

    // The projections of one coordinate at every depth of the range.
    class TLine {
    public:
        // Pixel index, or kOutside; raises the projection's error.
        std::int32_t operator()(std::int32_t z) const {
            const std::int32_t code =
                Checked(codes_ != nullptr ? codes_[static_cast<std::int64_t>(z) - z1_] : Project(c_, z, d_, last_));
            return code <= last_ ? code : std::int32_t{kOutside};
        }
        // For the 64 depths from depth index k on (k = 0 is z1), bit i set where depth k + i lands
        // where depth k + i - 1 does, and where it lands where the previous coordinate does.
        std::uint64_t SameAsPreviousDepth(std::int64_t k) const {
            return codes_ != nullptr ? BitsFrom(sameAsPreviousDepth_, first_ + k) : 0;
        }
        std::uint64_t SameAsPreviousCoordinate(std::int64_t k) const {
            return codes_ != nullptr ? BitsFrom(sameAsPreviousCoordinate_, first_ + k) : 0;
        }

    private:
        friend class TAxisProjection;
        const std::int16_t* codes_;
        const std::uint64_t* sameAsPreviousDepth_;
        const std::uint64_t* sameAsPreviousCoordinate_;
        std::int64_t first_;  // the table index of the line's first depth
        std::int64_t z1_;
        std::int32_t c_;
        double d_;
        std::int32_t last_;
    };

    // The first coordinate from c on whose line does not repeat, depth for depth, the line of the
    // coordinate before it (c itself without a table); past the range when there is none.
    std::int64_t NextFreshLine(std::int64_t c) const {
        if (codes_ == nullptr || c > c2_) return c;
        return c1_ + nextFreshLine_[c - c1_];
    }

    TLine Line(std::int32_t c) const {
        TLine line;
        const std::int64_t index = static_cast<std::int64_t>(c) - c1_;
        line.codes_ = codes_ != nullptr ? codes_ + index * depths_ : nullptr;
        line.sameAsPreviousDepth_ = sameAsPreviousDepth_;
        line.sameAsPreviousCoordinate_ = sameAsPreviousCoordinate_;
        line.first_ = index * depths_;
        line.z1_ = z1_;
        line.c_ = c;
        line.d_ = d_;
        line.last_ = last_;
        return line;
    }

private:
    const std::int16_t* codes_ = nullptr;
    const std::int32_t* nextFreshLine_ = nullptr;
    const std::uint64_t* sameAsPreviousDepth_ = nullptr;
    const std::uint64_t* sameAsPreviousCoordinate_ = nullptr;
    std::int64_t c1_ = 0;
    std::int64_t c2_ = 0;
    std::int64_t z1_ = 0;
    std::int64_t depths_ = 0;
    double d_;
    std::int32_t last_;
};

}  // namespace boxes
