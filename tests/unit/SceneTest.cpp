// The click scene, through a real click on the paint box of the shipped layout.
#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "AppFixture.h"
#include "FastWalk.h"
#include "ReferenceWalk.h"

namespace {

using forms::clBlack;
using forms::RGBColor;
constexpr forms::TColor kGreen = RGBColor(16, 171, 32);
constexpr forms::TColor kYellow = RGBColor(255, 255, 0);
const struct {
    std::array<std::int32_t, 6> bounds;
    forms::TColor colour;
} kBoxes[] = {{{100, 400, 100, 400, 300, 600}, kGreen}, {{150, 350, 200, 400, 100, 300}, kYellow}};

class SceneTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        backend.InjectClick(500, 340);
        picture = FinalPicture(backend.Pixels);
    }
    bool Drawn(std::int32_t x, std::int32_t y) const { return picture.contains({x, y}); }
    forms::TColor At(std::int32_t x, std::int32_t y) const { return picture.at({x, y}); }

    TPicture picture;
};

TEST_F(SceneTest, ShowsTheListedPixels) {
    const struct {
        std::int32_t x, y;
        forms::TColor colour;
    } cases[] = {
        {50, 50, clBlack},   {75, 75, kGreen},    {33, 33, clBlack},   {200, 200, kYellow}, {150, 200, kYellow},
        {112, 200, clBlack}, {113, 200, kYellow}, {262, 200, kYellow}, {134, 33, clBlack},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Drawn(c.x, c.y)) << c.x << "," << c.y;
        EXPECT_EQ(At(c.x, c.y), c.colour) << c.x << "," << c.y;
    }
    EXPECT_FALSE(Drawn(263, 200));
    for (std::int32_t x = 112; x <= 262; ++x) {
        EXPECT_EQ(At(x, 150), clBlack) << x;
        EXPECT_EQ(At(x, 300), clBlack) << x;
    }
    for (std::int32_t y = 150; y <= 300; ++y) EXPECT_EQ(At(112, y), clBlack) << y;
    // Row 33 runs from column 33 to 134 and is black only at its two ends.
    for (std::int32_t x = 0; x < 520; ++x) {
        EXPECT_EQ(Drawn(x, 33), x >= 33 && x <= 134) << x;
        if (x > 33 && x < 134) {
            EXPECT_EQ(At(x, 33), kGreen) << x;
        }
    }
}

TEST_F(SceneTest, StaysInItsRectangleAndShowsNoGreenInsideTheYellowBox) {
    for (const auto& w : backend.Pixels) {
        EXPECT_GE(w.X, 33);
        EXPECT_LE(w.X, 262);
        EXPECT_GE(w.Y, 33);
        EXPECT_LE(w.Y, 300);
    }
    // Every pixel a point of the yellow box projects onto ends up yellow or black; the box reaches
    // from its front face (columns 112..262, rows 150..300) back to column 75 and row 100.
    std::set<std::pair<std::int32_t, std::int32_t>> reached;
    for (const boxes::TBlock& face : TReference::Faces(kBoxes[1].bounds))
        boxes::PlainWalk(face, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            std::int32_t col = -1, row = -1;
            ASSERT_EQ(TReference::Project(x, z, 300.0, 800, col), TReference::kNone);
            ASSERT_EQ(TReference::Project(y, z, 300.0, 600, row), TReference::kNone);
            reached.insert({col, row});
        });
    for (const auto& [col, row] : reached) {
        const forms::TColor c = At(col, row);
        EXPECT_TRUE(c == kYellow || c == clBlack) << col << "," << row;
    }
    const auto [left, right] = std::minmax_element(reached.begin(), reached.end());
    EXPECT_EQ(left->first, 75);
    EXPECT_EQ(right->first, 262);
    const auto [top, bottom] = std::minmax_element(reached.begin(), reached.end(),
                                                   [](const auto& p, const auto& q) { return p.second < q.second; });
    EXPECT_EQ(top->second, 100);
    EXPECT_EQ(bottom->second, 300);
}

// The two boxes drawn point by point by the reference, in the scene's order and colours.
TReference ReferenceScene() {
    TReference reference;
    for (const auto& box : kBoxes) EXPECT_EQ(reference.Cube(box.bounds, 300.0, box.colour), TReference::kNone);
    return reference;
}

TEST_F(SceneTest, LeavesTheNearestDepthOfEachPixelAndZFarElsewhere) {
    const TReference reference = ReferenceScene();
    for (std::size_t x = 0; x <= 800; ++x)
        for (std::size_t y = 0; y <= 600; ++y) ASSERT_EQ(ZBuffer[x][y], reference.depth[x * 601 + y]) << x << "," << y;
    EXPECT_EQ(ZBuffer[0][0], ZFar);
    EXPECT_EQ(ZBuffer[50][50], 300);    // the green front face
    EXPECT_EQ(ZBuffer[200][200], 100);  // the yellow front face
}

// The whole write sequence, against the walk done point by point with the library's rounding.
TEST_F(SceneTest, WritesWhatAPointByPointWalkWrites) {
    EXPECT_EQ(backend.Pixels, ReferenceScene().writes);
}

TEST_F(SceneTest, EveryClickResetsTheBufferAndWritesTheSameSequence) {
    const auto first = backend.Pixels;
    for (auto& column : ZBuffer)
        for (auto& cell : column) cell = -5;  // nothing of this may survive the reset
    ViewDistance = 1.0;
    FaceR = 0;
    backend.Pixels.clear();
    backend.InjectClick(10, 10);
    EXPECT_EQ(backend.Pixels, first);
    EXPECT_EQ(ZBuffer[0][0], ZFar);
    EXPECT_EQ(ZBuffer[800][600], ZFar);
    EXPECT_EQ(ViewDistance, 300.0);
}

// The click's reset writes the number itself into every cell: after the scene each cell holds
// either 1234567890 or the depth of a point of the boxes (100 to 600).
TEST_F(SceneTest, TheResetLeaves1234567890WhereverTheBoxesDoNotReach) {
    for (auto& column : ZBuffer)
        for (auto& cell : column) cell = -5;
    backend.InjectClick(10, 10);
    std::size_t far = 0, drawn = 0;
    for (const auto& column : ZBuffer)
        for (const std::int32_t cell : column) {
            far += cell == 1234567890;
            drawn += cell >= 100 && cell <= 600;
        }
    EXPECT_EQ(far + drawn, 801u * 601u);
    EXPECT_GT(far, 801u * 601u / 2) << "most of the buffer lies beyond the boxes";
    EXPECT_EQ(ZBuffer[0][0], 1234567890);
    EXPECT_EQ(ZBuffer[800][600], 1234567890);
}

// A click after the first finds every projection table it needs kept from before.
TEST_F(SceneTest, ASecondClickComputesNoProjectionTable) {
    const std::uint64_t fills = ProjectionCache().Fills();
    backend.Pixels.clear();
    backend.InjectClick(10, 10);
    EXPECT_FALSE(backend.Pixels.empty());
    EXPECT_EQ(ProjectionCache().Fills(), fills);
}

}  // namespace
