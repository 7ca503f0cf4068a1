#include "Unit1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "Projection.h"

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

namespace {

constexpr std::int32_t kLastColumn = 800;
constexpr std::int32_t kLastRow = 600;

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

constexpr std::array<std::int32_t, 6> kGreenBox = {100, 400, 100, 400, 300, 600};
constexpr std::array<std::int32_t, 6> kYellowBox = {150, 350, 200, 400, 100, 300};

}  // namespace

const TFormClass TForm1Class = {"TForm1", "TFORM1", kFields, kMethods};

TForm1::TForm1() : TForm(TForm1Class) {}

void TForm1::DrawVerge(std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1,
                       std::int32_t z2) {
    if (x2 < x1 || y2 < y1 || z2 < z1) return;
    const double D = ViewDistance;
    const boxes::TAxisProjection column(boxes::ProjectionCache(), x1, x2, z1, z2, D, kLastColumn);
    const boxes::TAxisProjection row(boxes::ProjectionCache(), y1, y2, z1, z2, D, kLastRow);
    const TColor faceColour = FaceColour();

    // 1. Walk every lattice point: x outermost, z innermost, both bounds included (counted in 64
    //    bits, so that a bound at the end of the 32-bit range cannot overflow the counter). A
    //    column that lands where the previous x did, depth for depth, loses every point to the
    //    point one step back in x, and likewise a row to the one step back in y: such lines are
    //    stepped over. Within a line the depths go in runs of 64, and a point whose pixel is that
    //    of the point one step back in x or y, or in z, loses to it as well (TProjectionTable):
    //    only the others, the contenders, go on, in their order.
    const std::int64_t depths = std::int64_t{z2} - z1 + 1;
    for (std::int64_t x = column.NextFreshLine(x1); x <= x2; x = column.NextFreshLine(x + 1)) {
        CurX = static_cast<std::int32_t>(x);
        const auto columnOf = column.Line(CurX);
        for (std::int64_t y = row.NextFreshLine(y1); y <= y2; y = row.NextFreshLine(y + 1)) {
            CurY = static_cast<std::int32_t>(y);
            const auto rowOf = row.Line(CurY);
            for (std::int64_t k = 0; k < depths; k += 64) {
                // (A single depth has no depth before it, and its lines were checked above.)
                const std::uint64_t losers =
                    depths == 1 ? 0
                                : columnOf.SameAsPreviousCoordinate(k) | rowOf.SameAsPreviousCoordinate(k) |
                                      (columnOf.SameAsPreviousDepth(k) & rowOf.SameAsPreviousDepth(k));
                const std::int64_t n = std::min<std::int64_t>(64, depths - k);
                std::uint64_t contenders = ~losers & (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
                for (; contenders != 0; contenders &= contenders - 1) {
                    CurZ = static_cast<std::int32_t>(z1 + k + std::countr_zero(contenders));
                    // 2. Project: round(c * D / (z + D)), columns first. A fault (z = -D) is
                    //    raised here, before anything is written for the point.
                    ScrX = columnOf(CurZ);
                    ScrY = rowOf(CurZ);
                    // Off the depth buffer: nothing to test against, nothing to draw.
                    if (ScrX < 0 || ScrY < 0) continue;
                    // 3. Depth test: strictly nearer wins; on equal depth the first point keeps
                    //    the pixel.
                    std::int32_t& depth = ZBuffer[ScrX][ScrY];
                    if (CurZ >= depth) continue;
                    depth = CurZ;
                    // 4. Colour: black where at least two of the three coordinates sit on a bound.
                    const int onBounds =
                        (CurX == x1 || CurX == x2) + (CurY == y1 || CurY == y2) + (CurZ == z1 || CurZ == z2);
                    // 5. Write the pixel at once.
                    pb1->Canvas->SetPixel(ScrX, ScrY, onBounds >= 2 ? clBlack : faceColour);
                }
            }
        }
    }
}

void TForm1::Cube(std::span<const std::int32_t> A) {
    if (A.size() < 6)
        throw EArgumentError("Cube needs six bounds (x1, x2, y1, y2, z1, z2) but was given " +
                             std::to_string(A.size()));
    std::array<std::int32_t, 6> a;
    std::copy_n(A.begin(), 6, a.begin());
    const std::int32_t xLo = std::min(a[0], a[1]), xHi = std::max(a[0], a[1]);
    const std::int32_t yLo = std::min(a[2], a[3]), yHi = std::max(a[2], a[3]);
    const std::int32_t zLo = std::min(a[4], a[5]), zHi = std::max(a[4], a[5]);
    DrawVerge(xLo, xHi, yLo, yHi, a[4], a[4]);
    DrawVerge(a[0], a[0], yLo, yHi, zLo, zHi);
    DrawVerge(xLo, xHi, yLo, yHi, a[5], a[5]);
    DrawVerge(a[1], a[1], yLo, yHi, zLo, zHi);
    DrawVerge(xLo, xHi, a[2], a[2], zLo, zHi);
    DrawVerge(xLo, xHi, a[3], a[3], zLo, zHi);
}

void TForm1::pb1Click(TObject* /*Sender*/) {
    for (CurX = 0; CurX <= 800; ++CurX)
        for (CurY = 0; CurY <= 600; ++CurY) ZBuffer[CurX][CurY] = ZFar;
    ViewDistance = 300.0;
    FaceR = 16;
    FaceG = 171;
    FaceB = 32;
    Cube(kGreenBox);
    FaceR = 255;
    FaceG = 255;
    FaceB = 0;
    Cube(kYellowBox);
}
