// One-point perspective onto the depth buffer, point by point or for whole ranges at once.
//
// A coordinate c at depth z projects onto round(c * D / (z + D)), computed in double precision
// in exactly that order and rounded to the nearest integer, ties to the even one. Faults of the
// arithmetic are errors, never infinities: they are reported as codes so that a table can hold
// them and the walk raises them only when it reaches the point.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "Walk.h"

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

// The pixel index or kOutside that a code stands for; raises the error of a fault code.
inline std::int32_t PixelOrRaise(std::int32_t code) {
    if (code < kOutside) [[unlikely]]
        RaiseProjectionFault(code);
    return code;
}

// What a projection table covers: coordinates c1..c2 at depths z1..z2.
struct TTableRanges {
    std::int32_t c1, c2, z1, z2;

    constexpr std::int64_t Coordinates() const { return std::int64_t{c2} - c1 + 1; }
    constexpr std::int64_t Depths() const { return std::int64_t{z2} - z1 + 1; }
    constexpr std::int64_t Entries() const { return Coordinates() * Depths(); }
    constexpr bool operator==(const TTableRanges&) const = default;
};

// A block is walked with two tables: its x range and its y range, each against its z range.
constexpr TTableRanges ColumnRanges(const TBlock& b) {
    return {b.x1, b.x2, b.z1, b.z2};
}
constexpr TTableRanges RowRanges(const TBlock& b) {
    return {b.y1, b.y2, b.z1, b.z2};
}

// What the tables of some ranges take from a TProjectionCache's storage, in its own units.
struct TTableSpace {
    std::int64_t Codes = 0;  // one per entry
    std::int64_t Lines = 0;  // one per coordinate
    std::int64_t Words = 0;  // the two sets of marks, 64 entries a word and a spare word each
    std::int64_t Tables = 0;

    static constexpr TTableSpace Of(const TTableRanges& r) {
        return {r.Entries(), r.Coordinates(), 2 * (r.Entries() / 64 + 1), 1};
    }
    constexpr TTableSpace operator+(const TTableSpace& o) const {
        return {Codes + o.Codes, Lines + o.Lines, Words + o.Words, Tables + o.Tables};
    }
    constexpr bool Within(const TTableSpace& room) const {
        return Codes <= room.Codes && Lines <= room.Lines && Words <= room.Words && Tables <= room.Tables;
    }
};

// The projections of every coordinate c1..c2 at every depth z1..z2 onto one screen axis, one
// line of depths per coordinate. A face of a box fixes one of x, y, z, so along the walk the
// same (c, z) pairs recur: every column of a y = const face repeats for each of its y, the rows
// of an x = const face repeat across the two x faces of a box. Computing each pair once keeps
// the divisions out of the walk.
//
// The table also marks the entries that repeat the one before: the same pixel (or off the buffer)
// as the previous depth of their line, or as the previous coordinate at the same depth; a fault
// never counts as a repeat. A line all of whose entries repeat the previous coordinate repeats
// that whole line. FastWalk tells from these marks which points cannot win.
//
// A table owns no memory: TProjectionCache hands it exactly the room its ranges need.
class TProjectionTable {
public:
    bool Holds(const TTableRanges& r, double d, std::int32_t last) const;
    // Computes the table for these ranges into room of TTableSpace::Of(r).
    void Fill(const TTableRanges& r, double d, std::int32_t last, std::int16_t* codes, std::int32_t* lines,
              std::uint64_t* words);
    void Invalidate() { valid_ = false; }

    // The table index of coordinate c's first depth; lines are stored one after the other.
    std::int64_t LineStart(std::int64_t c) const { return (c - ranges_.c1) * ranges_.Depths(); }
    // Pixel index, kOutside or a fault code, at a table index.
    std::int32_t Code(std::int64_t i) const { return codes_[i]; }
    // The coordinates whose line does not repeat the line before it, depth for depth, low to high.
    std::span<const std::int32_t> FreshLines() const { return {freshLines_, freshLineCount_}; }
    // The marks of the 64 entries from table index i on, entry i in bit 0.
    std::uint64_t SameAsPreviousDepth(std::int64_t i) const { return BitsFrom(sameAsPreviousDepth_, i); }
    std::uint64_t SameAsPreviousCoordinate(std::int64_t i) const { return BitsFrom(sameAsPreviousCoordinate_, i); }

private:
    // Reads the spare word past the last entry's word at most.
    static std::uint64_t BitsFrom(const std::uint64_t* bits, std::int64_t first) {
        const std::int64_t word = first >> 6;
        const int shift = static_cast<int>(first & 63);
        return shift == 0 ? bits[word] : bits[word] >> shift | bits[word + 1] << (64 - shift);
    }

    bool valid_ = false;
    TTableRanges ranges_{};
    std::uint64_t dBits_ = 0;
    std::int32_t last_ = 0;
    std::int16_t* codes_ = nullptr;
    std::int32_t* freshLines_ = nullptr;
    std::size_t freshLineCount_ = 0;
    std::uint64_t* sameAsPreviousDepth_ = nullptr;
    std::uint64_t* sameAsPreviousCoordinate_ = nullptr;
};

// The tables computed so far, in room its owner sizes: every click draws the same faces again,
// so with room for all of a scene's tables a click after the first computes none. Tables are
// laid out one after the other; when the two a block needs do not fit beside those kept, every
// table is dropped and the room is used afresh.
class TProjectionCache {
public:
    TProjectionCache(std::span<TProjectionTable> tables, std::span<std::int16_t> codes, std::span<std::int32_t> lines,
                     std::span<std::uint64_t> words)
        : tables_(tables), codes_(codes), lines_(lines), words_(words) {}
    TProjectionCache(const TProjectionCache&) = delete;
    TProjectionCache& operator=(const TProjectionCache&) = delete;

    // Whether a block's two tables fit the room at all (with depths to the buffer's last index
    // fitting a code); a block that does not is walked point by point.
    bool Fits(const TTableRanges& columns, const TTableRanges& rows, std::int32_t last) const;
    struct TPair {
        const TProjectionTable& Columns;
        const TProjectionTable& Rows;
    };
    // The block's two tables, kept from before or computed now. The ranges must Fit.
    TPair Get(const TTableRanges& columns, const TTableRanges& rows, double d, std::int32_t last);
    void Clear();
    // How many tables have been computed so far.
    std::uint64_t Fills() const { return fills_; }

private:
    TProjectionTable* Find(const TTableRanges& r, double d, std::int32_t last);
    TProjectionTable& Add(const TTableRanges& r, double d, std::int32_t last);
    TTableSpace Room() const;

    std::span<TProjectionTable> tables_;
    std::span<std::int16_t> codes_;
    std::span<std::int32_t> lines_;
    std::span<std::uint64_t> words_;
    TTableSpace used_{};
    std::uint64_t fills_ = 0;
};

}  // namespace boxes
