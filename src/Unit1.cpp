#include "Unit1.h"

#include <string>

#include "FastWalk.h"
#include "Scene.h"

using namespace forms;

std::int32_t ZBuffer[801][601];
std::int32_t CurX;
std::int32_t CurY;
std::int32_t CurZ;
std::int32_t ScrX;
std::int32_t ScrY;
std::int32_t FaceR;
std::int32_t FaceG;
std::int32_t FaceB;
double ViewDistance;

TForm1* Form1 = nullptr;

boxes::TProjectionCache& ProjectionCache() {
    static boxes::TProjectionStorage<boxes::SceneTableSpace()> storage;
    return storage.Cache;
}

namespace {

TColor FaceColour() {
    return static_cast<TColor>(FaceR & 0xFF) | static_cast<TColor>(FaceG & 0xFF) << 8 |
           static_cast<TColor>(FaceB & 0xFF) << 16;
}

constexpr TPublishedField kFields[] = {
    {"pb1", "TPaintBox",
     [](TForm& form, TComponent* c) { static_cast<TForm1&>(form).pb1 = static_cast<TPaintBox*>(c); }},
};
constexpr TPublishedMethod kMethods[] = {
    {"Cube", nullptr},
    {"DrawVerge", nullptr},
    {"pb1Click", [](TForm& form, TObject* sender) { static_cast<TForm1&>(form).pb1Click(sender); }},
};

}  // namespace

const TFormClass TForm1Class = {"TForm1", "TFORM1", kFields, kMethods};

TForm1::TForm1() : TForm(TForm1Class) {}

void TForm1::DrawVerge(std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1,
                       std::int32_t z2) {
    const boxes::TBlock block{x1, x2, y1, y2, z1, z2};
    const TColor faceColour = FaceColour();
    TCanvas* const canvas = pb1->Canvas.get();
    // (The visit takes its own copies of these: a pixel write cannot change them, so the compiler
    // need not read them again after each one.)
    // 1. Every lattice point of the block: x outermost, z innermost, low to high, bounds included
    //    (less the points that provably lose the depth test below: see FastWalk).
    boxes::FastWalk(block, ViewDistance, LastColumn, LastRow, ProjectionCache(), [=](const boxes::TWalkPoint& p) {
        CurX = p.X;
        CurY = p.Y;
        CurZ = p.Z;
        // 2. Project: round(c * D / (z + D)), the column first. A fault (z = -D) is raised here,
        //    before the depth test; what was written before it stays.
        ScrX = p.Column();
        ScrY = p.Row();
        if (ScrX < 0 || ScrY < 0) return;  // off the depth buffer: nothing to test, nothing to draw
        // 3. Depth test: strictly nearer wins; on equal depth the first point keeps the pixel.
        std::int32_t& depth = ZBuffer[ScrX][ScrY];
        if (CurZ >= depth) return;
        depth = CurZ;
        // 4. Colour: black where at least two of the three coordinates sit on a bound.
        const TColor colour = block.OnBounds(CurX, CurY, CurZ) >= 2 ? clBlack : faceColour;
        // 5. Write the pixel at once.
        canvas->SetPixel(ScrX, ScrY, colour);
    });
}

void TForm1::Cube(std::span<const std::int32_t> A) {
    if (A.size() < 6)
        throw EArgumentError("Cube needs six bounds (x1, x2, y1, y2, z1, z2) but was given " +
                             std::to_string(A.size()));
    // The faces are worked out from the bounds before the first is drawn.
    for (const boxes::TBlock& f : boxes::CubeFaces(A)) DrawVerge(f.x1, f.x2, f.y1, f.y2, f.z1, f.z2);
}

void TForm1::pb1Click(TObject* /*Sender*/) {
    for (CurX = 0; CurX <= LastColumn; ++CurX)
        for (CurY = 0; CurY <= LastRow; ++CurY) ZBuffer[CurX][CurY] = ZFar;
    ViewDistance = boxes::kSceneViewDistance;
    for (const boxes::TSceneBox& box : boxes::kSceneBoxes) {
        FaceR = box.R;
        FaceG = box.G;
        FaceB = box.B;
        Cube(box.Bounds);
    }
}
