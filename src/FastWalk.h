// The walk the face drawing runs on: the points of PlainWalk, in its order, less those that
// cannot win their pixel, each with its projection.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "Projection.h"
#include "Walk.h"

namespace boxes {

// A point of the walk and the codes of its projections (pixel index, kOutside or a fault).
struct TWalkPoint {
    std::int32_t X, Y, Z;
    std::int32_t ColumnCode, RowCode;

    // The pixel column or row, kOutside off the depth buffer; raises the projection's error.
    std::int32_t Column() const { return PixelOrRaise(ColumnCode); }
    std::int32_t Row() const { return PixelOrRaise(RowCode); }
    constexpr bool operator==(const TWalkPoint&) const = default;
};

// Room for a TProjectionCache, sized by its owner. Left zero until used, so that pages never
// touched cost no memory.
template <TTableSpace Room>
struct TProjectionStorage {
    std::array<TProjectionTable, static_cast<std::size_t>(Room.Tables)> tables;
    std::array<std::int16_t, static_cast<std::size_t>(Room.Codes)> codes;
    std::array<std::int32_t, static_cast<std::size_t>(Room.Lines)> lines;
    std::array<std::uint64_t, static_cast<std::size_t>(Room.Words)> words;
    TProjectionCache Cache{tables, codes, lines, words};
};

// Calls visit(TWalkPoint) for the points of PlainWalk(block), in the same order, with their
// projections at distance d onto columns 0..lastColumn and rows 0..lastRow, leaving out points
// that provably lose the depth test: those whose pixel is the pixel of the point one step back
// in x, in y or in z.
//
// Why they lose: each of those three neighbours, q, comes before the point p in the walk (x is
// outermost, z innermost) and is no farther (q.z is p.z or p.z - 1). Once q's turn is over, its
// pixel holds a depth no farther than q.z: q either won and wrote q.z there, or lost to a depth
// not farther than its own. Depths only ever go down, so when p's turn comes, the pixel holds a
// depth <= q.z <= p.z, and p, which needs to be strictly nearer, loses. A point that loses does
// nothing, so leaving it out changes no depth and no pixel: point by point along the walk, the
// points that remain meet the very depths they meet in the plain walk. (Where q lands off the
// depth buffer, so does p, and it does nothing either.)
//
// How they are found: the projection tables mark an entry that repeats the previous coordinate
// at the same depth, or the previous depth of the same line. One step back in x changes only the
// column, so p shares q's pixel when its column entry repeats the previous coordinate; likewise in
// y with its row entry; one step back in z changes both, so both entries must repeat the previous
// depth. A whole column line (or row line) that repeats the one before, depth for depth, is
// stepped over at once: on a face of constant depth most lines do.
//
// Faults: a fault never counts as a repeat, so a point left out by its column has the column of
// its neighbour q, which is not a fault, and the very row of q; if p would raise an error, q, an
// earlier point, raises it first (and likewise by its row); a point left out by its depth has
// two entries that are not faults and raises nothing. The first point that faults is
// therefore never left out: it is reached in its turn and raises, exactly as in the plain walk.
//
// Ranges too large for the cache's tables are walked plainly, every point with its projection
// computed.
template <class TVisit>
void FastWalk(const TBlock& block, double d, std::int32_t lastColumn, std::int32_t lastRow, TProjectionCache& cache,
              TVisit&& visit) {
    if (block.Empty()) return;
    // One table serves both axes (up to the larger last index; a column beyond lastColumn or a
    // row beyond lastRow counts as off the buffer), so a box as wide as it is high walks its
    // columns and rows with one table.
    const std::int32_t last = std::max(lastColumn, lastRow);
    const auto column = [lastColumn](std::int32_t code) { return code <= lastColumn ? code : std::int32_t{kOutside}; };
    const auto row = [lastRow](std::int32_t code) { return code <= lastRow ? code : std::int32_t{kOutside}; };
    if (!cache.Fits(ColumnRanges(block), RowRanges(block), last)) {
        PlainWalk(block, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            visit(TWalkPoint{x, y, z, Project(x, z, d, lastColumn), Project(y, z, d, lastRow)});
        });
        return;
    }
    // Copies of the two tables (views of the cache's room): the visit cannot change them, so the
    // compiler need not read them from memory again after each point.
    const TProjectionCache::TPair tables = cache.Get(ColumnRanges(block), RowRanges(block), d, last);
    const TProjectionTable columns = tables.Columns;
    const TProjectionTable rows = tables.Rows;

    const std::int64_t depths = std::int64_t{block.z2} - block.z1 + 1;
    if (depths == 1) {
        // A single depth has no depth before it, and a point whose entry repeats the previous
        // coordinate has had its whole line stepped over: every point of the fresh lines is a
        // contender.
        for (const std::int32_t x : columns.FreshLines()) {
            const std::int32_t columnCode = column(columns.Code(columns.LineStart(x)));
            for (const std::int32_t y : rows.FreshLines())
                visit(TWalkPoint{x, y, block.z1, columnCode, row(rows.Code(rows.LineStart(y)))});
        }
        return;
    }
    for (const std::int32_t x : columns.FreshLines()) {
        const std::int64_t xLine = columns.LineStart(x);  // the table index of (x, z1)
        for (const std::int32_t y : rows.FreshLines()) {
            const std::int64_t yLine = rows.LineStart(y);
            // The depths in runs of 64, one bit each: the points that lose to a neighbour drop out.
            for (std::int64_t k = 0; k < depths; k += 64) {
                const std::uint64_t losers =
                    columns.SameAsPreviousCoordinate(xLine + k) | rows.SameAsPreviousCoordinate(yLine + k) |
                    (columns.SameAsPreviousDepth(xLine + k) & rows.SameAsPreviousDepth(yLine + k));
                const std::int64_t n = std::min<std::int64_t>(64, depths - k);
                std::uint64_t contenders = ~losers & (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
                for (; contenders != 0; contenders &= contenders - 1) {
                    const std::int64_t i = k + std::countr_zero(contenders);
                    visit(TWalkPoint{x, y, static_cast<std::int32_t>(block.z1 + i), column(columns.Code(xLine + i)),
                                     row(rows.Code(yLine + i))});
                }
            }
        }
    }
}

}  // namespace boxes
