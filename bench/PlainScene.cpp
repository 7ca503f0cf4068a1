#include "PlainScene.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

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

forms::TColor FaceColour() {
    return static_cast<forms::TColor>(FaceR & 0xFF) | static_cast<forms::TColor>(FaceG & 0xFF) << 8 |
           static_cast<forms::TColor>(FaceB & 0xFF) << 16;
}

// The steps of one point of a face as TForm1 draws it, once the point's projections are known.
auto PointDrawer(TForm1& form, const boxes::TBlock& block) {
    const forms::TColor faceColour = FaceColour();
    forms::TCanvas* const canvas = form.pb1->Canvas.get();
    return [=](std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t column, std::int32_t row) {
        CurX = x;
        CurY = y;
        CurZ = z;
        ScrX = column;
        ScrY = row;
        if (ScrX < 0 || ScrY < 0) return;
        std::int32_t& depth = ZBuffer[ScrX][ScrY];
        if (z >= depth) return;
        depth = z;
        canvas->SetPixel(ScrX, ScrY, block.OnBounds(x, y, z) >= 2 ? forms::clBlack : faceColour);
    };
}

// A face as TForm1 draws it, over every point of the plain walk.
template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void DrawVergePointByPoint(TForm1& form, const boxes::TBlock& block) {
    const double D = ViewDistance;
    const auto draw = PointDrawer(form, block);
    boxes::PlainWalk(block, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        draw(x, y, z, Projection(x, z, D, LastColumn), Projection(y, z, D, LastRow));
    });
}

void ResetDepthBuffer() {
    for (CurX = 0; CurX <= LastColumn; ++CurX)
        for (CurY = 0; CurY <= LastRow; ++CurY) ZBuffer[CurX][CurY] = ZFar;
    ViewDistance = boxes::kSceneViewDistance;
}

template <class TDrawFace>
void Click(TDrawFace&& drawFace) {
    ResetDepthBuffer();
    std::size_t index = 0;
    for (const boxes::TSceneBox& box : boxes::kSceneBoxes) {
        FaceR = box.R;
        FaceG = box.G;
        FaceB = box.B;
        for (const boxes::TBlock& face : boxes::CubeFaces(box.Bounds)) drawFace(face, index++);
    }
}

template <std::int32_t (*Projection)(std::int32_t, std::int32_t, double, std::int32_t)>
void ClickPointByPoint(TForm1& form) {
    Click([&](const boxes::TBlock& face, std::size_t) { DrawVergePointByPoint<Projection>(form, face); });
}

struct TWinner {
    std::int32_t X, Y, Z, Column, Row;
};

}  // namespace

void PlainClick(TForm1& form) {
    ClickPointByPoint<PlainProject>(form);
}
void TunedPointByPointClick(TForm1& form) {
    ClickPointByPoint<TunedProject>(form);
}

void WinnersOnlyClick(TForm1& form) {
    static std::array<std::vector<TWinner>, boxes::SceneFaces().size()> winners;
    static bool found = false;
    if (!found) {
        // The first click finds them, drawing point by point.
        Click([&](const boxes::TBlock& face, std::size_t index) {
            const auto draw = PointDrawer(form, face);
            boxes::PlainWalk(face, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
                const std::int32_t column = TunedProject(x, z, ViewDistance, LastColumn);
                const std::int32_t row = TunedProject(y, z, ViewDistance, LastRow);
                if (column >= 0 && row >= 0 && z < ZBuffer[column][row])
                    winners[index].push_back({x, y, z, column, row});
                draw(x, y, z, column, row);
            });
        });
        found = true;
        return;
    }
    Click([&](const boxes::TBlock& face, std::size_t index) {
        const auto draw = PointDrawer(form, face);
        for (const TWinner& w : winners[index]) draw(w.X, w.Y, w.Z, w.Column, w.Row);
    });
}
