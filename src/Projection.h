// One-point perspective onto the paint box, point by point or for whole ranges at once.
//
// A coordinate c at depth z projects onto round(c * D / (z + D)), computed in double precision
// in exactly that order and rounded to the nearest integer, ties to the even one. Faults of the
// arithmetic are errors, never infinities: they are reported as codes so that a table can hold
// them and the walk raises them only when it reaches the point.
#pragma once

#include <array>
#include <cstdint>

namespace boxes {

enum TProjectionCode : std::int16_t {
    kOutside = -1,  // lands off the depth buffer: the point is skipped
    kZeroDivide = -2,
    kInvalidOp = -3,
    kOverflow = -4,
};

// Pixel index 0..last, or a negative TProjectionCode.
std::int32_t Project(std::int32_t c, std::int32_t z, double d, std::int32_t last);

// Throws the error a negative code stands for; returns kOutside unchanged.
std::int32_t Checked(std::int32_t code);

// The projections of every coordinate c1..c2 at every depth z1..z2 onto one screen axis.
// A face of a box fixes one of x, y, z, so along the walk the same (c, z) pairs recur: every
// column of a y = const face repeats for each of its y, the rows of an x = const face repeat
// across the two x faces of a box. Computing each pair once keeps the divisions out of the walk.
class TProjectionTable {
public:
    static constexpr std::int64_t kCapacity = std::int64_t{1} << 18;

    // Whether ranges of this size fit; larger ones are projected point by point.
    static bool Fits(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2);

    // Makes the table hold these ranges, recomputing only when they differ from the last ones.
    void Prepare(std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2, double d, std::int32_t last);

    std::int32_t At(std::int32_t c, std::int32_t z) const {
        return codes_[static_cast<std::size_t>((static_cast<std::int64_t>(c) - c1_) * depths_ +
                                               (static_cast<std::int64_t>(z) - z1_))];
    }

private:
    bool valid_ = false;
    std::int32_t c1_ = 0, c2_ = 0, z1_ = 0, z2_ = 0, last_ = 0;
    std::uint64_t dBits_ = 0;
    std::int64_t depths_ = 0;
    std::array<std::int16_t, kCapacity> codes_{};
};

// One screen axis of a DrawVerge call: through a table when the ranges fit, directly otherwise.
class TAxisProjection {
public:
    TAxisProjection(TProjectionTable& table, std::int32_t c1, std::int32_t c2, std::int32_t z1, std::int32_t z2,
                    double d, std::int32_t last);

    // Pixel index, or kOutside; raises the projection's error.
    std::int32_t operator()(std::int32_t c, std::int32_t z) const {
        const std::int32_t code = table_ != nullptr ? table_->At(c, z) : Project(c, z, d_, last_);
        return code >= 0 ? code : Checked(code);
    }

private:
    const TProjectionTable* table_;
    double d_;
    std::int32_t last_;
};

}  // namespace boxes
