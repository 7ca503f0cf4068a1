#include "PlainScene.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Projection.h"
#include "Unit1.h"

namespace {

// The direct way to write the projection: the arithmetic as it stands, a check of its result,
// the library's nearest-even rounding.
std::int32_t PlainProject(std::int32_t c, std::int32_t z, double d, std::int32_t last) {
    const double num = static_cast<double>(c) * d;
    const double den = static_cast<double>(z) + d;
    const double q = num / den;
    if (!std::isfinite(q)) boxes::RaiseProjectionFault(boxes::ProjectionFault(num, den, d));
    const double pixel = std::nearbyint(q);
    return pixel >= 0.0 && pixel <= last ? static_cast<std::int32_t>(pixel) : -1;
}

// The same, with the projection's own rounding and fault checks: what the tables save once
// those are already cheap.
std::int32_t TunedProject(std::int32_t c, std::int32_t z, double d, std::int32_t last) {
    return boxes::Checked(boxes::Project(c, z, d, last));
}

}  // namespace

namespace {

template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void DrawVergePointByPoint(TForm1& form, std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2,
                           std::int32_t z1, std::int32_t z2) {
    if (x2 < x1 || y2 < y1 || z2 < z1) return;
    const double D = ViewDistance;
    const forms::TColor faceColour = static_cast<forms::TColor>(FaceR & 0xFF) |
                                     static_cast<forms::TColor>(FaceG & 0xFF) << 8 |
                                     static_cast<forms::TColor>(FaceB & 0xFF) << 16;
    for (CurX = x1;; ++CurX) {
        for (CurY = y1;; ++CurY) {
            for (CurZ = z1;; ++CurZ) {
                ScrX = Projection(CurX, CurZ, D, 800);
                ScrY = Projection(CurY, CurZ, D, 600);
                if (ScrX >= 0 && ScrY >= 0) {
                    std::int32_t& depth = ZBuffer[ScrX][ScrY];
                    if (CurZ < depth) {
                        depth = CurZ;
                        const int onBounds =
                            (CurX == x1 || CurX == x2) + (CurY == y1 || CurY == y2) + (CurZ == z1 || CurZ == z2);
                        form.pb1->Canvas->SetPixel(ScrX, ScrY, onBounds >= 2 ? forms::clBlack : faceColour);
                    }
                }
                if (CurZ == z2) break;
            }
            if (CurY == y2) break;
        }
        if (CurX == x2) break;
    }
}

template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void CubePointByPoint(TForm1& form, std::span<const std::int32_t> A) {
    const auto [xLo, xHi] = std::minmax(A[0], A[1]);
    const auto [yLo, yHi] = std::minmax(A[2], A[3]);
    const auto [zLo, zHi] = std::minmax(A[4], A[5]);
    DrawVergePointByPoint<Projection>(form, xLo, xHi, yLo, yHi, A[4], A[4]);
    DrawVergePointByPoint<Projection>(form, A[0], A[0], yLo, yHi, zLo, zHi);
    DrawVergePointByPoint<Projection>(form, xLo, xHi, yLo, yHi, A[5], A[5]);
    DrawVergePointByPoint<Projection>(form, A[1], A[1], yLo, yHi, zLo, zHi);
    DrawVergePointByPoint<Projection>(form, xLo, xHi, A[2], A[2], zLo, zHi);
    DrawVergePointByPoint<Projection>(form, xLo, xHi, A[3], A[3], zLo, zHi);
}

template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void ClickPointByPoint(TForm1& form) {
    for (CurX = 0; CurX <= 800; ++CurX)
        for (CurY = 0; CurY <= 600; ++CurY) ZBuffer[CurX][CurY] = ZFar;
    ViewDistance = 300.0;
    FaceR = 16;
    FaceG = 171;
    FaceB = 32;
    CubePointByPoint<Projection>(form, std::array<std::int32_t, 6>{100, 400, 100, 400, 300, 600});
    FaceR = 255;
    FaceG = 255;
    FaceB = 0;
    CubePointByPoint<Projection>(form, std::array<std::int32_t, 6>{150, 350, 200, 400, 100, 300});
}

}  // namespace

void PlainClick(TForm1& form) {
    ClickPointByPoint<PlainProject>(form);
}
void TunedPointByPointClick(TForm1& form) {
    ClickPointByPoint<TunedProject>(form);
}
