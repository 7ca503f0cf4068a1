#include "PlainScene.h"

#include <cmath>

#include "Projection.h"
#include "Scene.h"
#include "Unit1.h"
#include "Walk.h"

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
    return boxes::PixelOrRaise(boxes::Project(c, z, d, last));
}

// A face as TForm1 draws it, over every point of the plain walk.
template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void DrawVergePointByPoint(TForm1& form, const boxes::TBlock& block) {
    const double D = ViewDistance;
    const forms::TColor faceColour = static_cast<forms::TColor>(FaceR & 0xFF) |
                                     static_cast<forms::TColor>(FaceG & 0xFF) << 8 |
                                     static_cast<forms::TColor>(FaceB & 0xFF) << 16;
    boxes::PlainWalk(block, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        CurX = x;
        CurY = y;
        CurZ = z;
        ScrX = Projection(x, z, D, LastColumn);
        ScrY = Projection(y, z, D, LastRow);
        if (ScrX < 0 || ScrY < 0) return;
        std::int32_t& depth = ZBuffer[ScrX][ScrY];
        if (z >= depth) return;
        depth = z;
        form.pb1->Canvas->SetPixel(ScrX, ScrY, block.OnBounds(x, y, z) >= 2 ? forms::clBlack : faceColour);
    });
}

template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void ClickPointByPoint(TForm1& form) {
    for (CurX = 0; CurX <= LastColumn; ++CurX)
        for (CurY = 0; CurY <= LastRow; ++CurY) ZBuffer[CurX][CurY] = ZFar;
    ViewDistance = boxes::kSceneViewDistance;
    for (const boxes::TSceneBox& box : boxes::kSceneBoxes) {
        FaceR = box.R;
        FaceG = box.G;
        FaceB = box.B;
        for (const boxes::TBlock& face : boxes::CubeFaces(box.Bounds)) DrawVergePointByPoint<Projection>(form, face);
    }
}

}  // namespace

void PlainClick(TForm1& form) {
    ClickPointByPoint<PlainProject>(form);
}
void TunedPointByPointClick(TForm1& form) {
    ClickPointByPoint<TunedProject>(form);
}
