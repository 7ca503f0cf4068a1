// The one scene Boxes draws: a green box and, in front of it, a yellow one, seen from 300 units
// in front of the picture plane. Everything that draws, measures or checks the scene takes it
// from here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "Projection.h"
#include "Walk.h"

namespace boxes {

struct TSceneBox {
    std::array<std::int32_t, 6> Bounds;  // x1, x2, y1, y2, z1, z2, as Cube takes them
    std::int32_t R, G, B;
};

inline constexpr double kSceneViewDistance = 300.0;
// Drawn in this order, into one depth buffer: the nearer box covers the farther one.
inline constexpr std::array<TSceneBox, 2> kSceneBoxes = {{
    {{100, 400, 100, 400, 300, 600}, 16, 171, 32},  // green, behind
    {{150, 350, 200, 400, 100, 300}, 255, 255, 0},  // yellow, in front
}};

// The six faces of a box in the order Cube draws them: z = A[4], x = A[0], z = A[5], x = A[1],
// y = A[2], y = A[3], each over the whole of the other two ranges. The caller has checked that
// A holds six bounds.
constexpr std::array<TBlock, 6> CubeFaces(std::span<const std::int32_t> A) {
    const std::int32_t xLo = std::min(A[0], A[1]), xHi = std::max(A[0], A[1]);
    const std::int32_t yLo = std::min(A[2], A[3]), yHi = std::max(A[2], A[3]);
    const std::int32_t zLo = std::min(A[4], A[5]), zHi = std::max(A[4], A[5]);
    return {{
        {xLo, xHi, yLo, yHi, A[4], A[4]},
        {A[0], A[0], yLo, yHi, zLo, zHi},
        {xLo, xHi, yLo, yHi, A[5], A[5]},
        {A[1], A[1], yLo, yHi, zLo, zHi},
        {xLo, xHi, A[2], A[2], zLo, zHi},
        {xLo, xHi, A[3], A[3], zLo, zHi},
    }};
}

// Every face of the scene, in drawing order.
constexpr std::array<TBlock, 6 * kSceneBoxes.size()> SceneFaces() {
    std::array<TBlock, 6 * kSceneBoxes.size()> faces{};
    for (std::size_t box = 0; box < kSceneBoxes.size(); ++box) {
        const auto six = CubeFaces(kSceneBoxes[box].Bounds);
        std::copy(six.begin(), six.end(), faces.begin() + static_cast<std::ptrdiff_t>(6 * box));
    }
    return faces;
}

// The lattice points a click visits (those on a box edge once for each of their faces).
constexpr std::int64_t ScenePoints() {
    std::int64_t points = 0;
    for (const TBlock& face : SceneFaces()) points += face.Points();
    return points;
}

// The room the projection tables of a click take: those of the scene's faces, each counted once
// (a box as wide as it is high walks its columns and rows with the same table).
constexpr TTableSpace SceneTableSpace() {
    std::array<TTableRanges, 2 * SceneFaces().size()> seen{};
    std::size_t count = 0;
    TTableSpace space{};
    for (const TBlock& face : SceneFaces())
        for (const TTableRanges& ranges : {ColumnRanges(face), RowRanges(face)})
            if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(count), ranges) ==
                seen.begin() + static_cast<std::ptrdiff_t>(count)) {
                seen[count++] = ranges;
                space = space + TTableSpace::Of(ranges);
            }
    return space;
}

}  // namespace boxes
