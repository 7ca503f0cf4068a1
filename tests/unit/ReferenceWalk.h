// An independent reference for the face drawing: the plain walk, projected through the
// hardware's own exception flags and std::nearbyint, against its own depth buffer, writing what
// a 520 x 357 paint box shows. It stops at the first fault, as the drawing must.
#pragma once

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "Unit1.h"
#include "Walk.h"
#include "forms/null/NullBackend.h"

struct TReference {
    enum TFault { kNone, kZeroDivide, kInvalidOp, kOverflow };
    using TWrite = forms::null::TNullBackend::TPixelWrite;

    std::vector<std::int32_t> depth = std::vector<std::int32_t>(801 * 601, ZFar);
    std::vector<TWrite> writes;

    std::int32_t& Depth(std::int32_t column, std::int32_t row) {
        return depth[static_cast<std::size_t>(column) * 601 + static_cast<std::size_t>(row)];
    }
    void Reset() { std::fill(depth.begin(), depth.end(), ZFar); }

    // The pixel index 0..last, -1 outside; or the fault the quotient raised.
    static TFault Project(std::int32_t c, std::int32_t z, double d, std::int32_t last, std::int32_t& pixel) {
        std::feclearexcept(FE_ALL_EXCEPT);
        volatile double num = static_cast<double>(c) * d;
        volatile double den = static_cast<double>(z) + d;
        volatile double q = num / den;
        const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        if (flags & FE_INVALID) return kInvalidOp;
        if (flags & FE_DIVBYZERO) return kZeroDivide;
        if (flags & FE_OVERFLOW) return kOverflow;
        const double r = std::nearbyint(q);
        pixel = (r >= 0.0 && r <= last) ? static_cast<std::int32_t>(r) : -1;
        return kNone;
    }

    TFault DrawVerge(const boxes::TBlock& b, double d, forms::TColor colour) {
        try {
            boxes::PlainWalk(b, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
                std::int32_t col = -1, row = -1;
                if (const TFault f = Project(x, z, d, 800, col)) throw f;  // the column first
                if (const TFault f = Project(y, z, d, 600, row)) throw f;
                if (col < 0 || row < 0) return;
                std::int32_t& cell = Depth(col, row);
                if (z >= cell) return;
                cell = z;
                if (col < 520 && row < 357)
                    writes.push_back({col, row, b.OnBounds(x, y, z) >= 2 ? forms::clBlack : colour});
            });
        } catch (TFault f) {
            return f;
        }
        return kNone;
    }

    // The six faces of a box, in the order Cube draws them; a is (x1, x2, y1, y2, z1, z2).
    static std::array<boxes::TBlock, 6> Faces(const std::array<std::int32_t, 6>& a) {
        const auto [xl, xh] = std::minmax(a[0], a[1]);
        const auto [yl, yh] = std::minmax(a[2], a[3]);
        const auto [zl, zh] = std::minmax(a[4], a[5]);
        return {{{xl, xh, yl, yh, a[4], a[4]},
                 {a[0], a[0], yl, yh, zl, zh},
                 {xl, xh, yl, yh, a[5], a[5]},
                 {a[1], a[1], yl, yh, zl, zh},
                 {xl, xh, a[2], a[2], zl, zh},
                 {xl, xh, a[3], a[3], zl, zh}}};
    }

    TFault Cube(const std::array<std::int32_t, 6>& a, double d, forms::TColor colour) {
        for (const boxes::TBlock& face : Faces(a))
            if (const TFault f = DrawVerge(face, d, colour)) return f;
        return kNone;
    }

    // Which fault an error raised by the drawing stands for.
    static TFault FaultOf(const std::exception_ptr& e) {
        if (!e) return kNone;
        try {
            std::rethrow_exception(e);
        } catch (const forms::EZeroDivide&) {
            return kZeroDivide;
        } catch (const forms::EInvalidOp&) {
            return kInvalidOp;
        } catch (const forms::EOverflow&) {
            return kOverflow;
        }
    }
};
