// The click scene, through a real click on the paint box of the shipped layout.
#include <cmath>

#include "AppFixture.h"

namespace {

using forms::clBlack;
using forms::RGBColor;
constexpr forms::TColor kGreen = RGBColor(16, 171, 32);
constexpr forms::TColor kYellow = RGBColor(255, 255, 0);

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
        {112, 200, clBlack}, {113, 200, kYellow}, {262, 200, kYellow}, {33, 33, clBlack},   {134, 33, clBlack},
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
    // Every pixel a point of the yellow box projects onto ends up yellow or black.
    std::int64_t checked = 0;
    for (std::int32_t x = 150; x <= 350; ++x)
        for (std::int32_t y = 200; y <= 400; ++y)
            for (std::int32_t z : {100, 300}) {
                const auto col = static_cast<std::int32_t>(std::nearbyint(x * 300.0 / (z + 300.0)));
                const auto row = static_cast<std::int32_t>(std::nearbyint(y * 300.0 / (z + 300.0)));
                const forms::TColor c = At(col, row);
                EXPECT_TRUE(c == kYellow || c == clBlack) << col << "," << row;
                ++checked;
            }
    EXPECT_GT(checked, 0);
}

TEST_F(SceneTest, LeavesTheNearestDepthOfEachPixelAndZFarElsewhere) {
    std::vector<std::int32_t> nearest(801 * 601, ZFar);
    const auto visit = [&](std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1,
                           std::int32_t z2) {
        for (std::int32_t x = x1; x <= x2; ++x)
            for (std::int32_t y = y1; y <= y2; ++y)
                for (std::int32_t z = z1; z <= z2; ++z) {
                    const auto col = static_cast<std::size_t>(std::nearbyint(x * 300.0 / (z + 300.0)));
                    const auto row = static_cast<std::size_t>(std::nearbyint(y * 300.0 / (z + 300.0)));
                    auto& cell = nearest[col * 601 + row];
                    cell = std::min(cell, z);
                }
    };
    for (const auto& [xl, xh, yl, yh, zl, zh] :
         {std::array{100, 400, 100, 400, 300, 600}, std::array{150, 350, 200, 400, 100, 300}}) {
        visit(xl, xh, yl, yh, zl, zl);
        visit(xl, xh, yl, yh, zh, zh);
        visit(xl, xl, yl, yh, zl, zh);
        visit(xh, xh, yl, yh, zl, zh);
        visit(xl, xh, yl, yl, zl, zh);
        visit(xl, xh, yh, yh, zl, zh);
    }
    for (std::size_t x = 0; x <= 800; ++x)
        for (std::size_t y = 0; y <= 600; ++y) ASSERT_EQ(ZBuffer[x][y], nearest[x * 601 + y]) << x << "," << y;
}

// The whole write sequence, against the walk done point by point with the library's rounding.
TEST_F(SceneTest, WritesWhatAPointByPointWalkWrites) {
    std::vector<std::int32_t> depth(801 * 601, ZFar);
    std::vector<forms::TNullBackend::TPixelWrite> expected;
    const auto face = [&](std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1,
                          std::int32_t z2, forms::TColor colour) {
        for (std::int32_t x = x1; x <= x2; ++x)
            for (std::int32_t y = y1; y <= y2; ++y)
                for (std::int32_t z = z1; z <= z2; ++z) {
                    const auto col = static_cast<std::int32_t>(std::nearbyint(x * 300.0 / (z + 300.0)));
                    const auto row = static_cast<std::int32_t>(std::nearbyint(y * 300.0 / (z + 300.0)));
                    auto& cell = depth[static_cast<std::size_t>(col) * 601 + static_cast<std::size_t>(row)];
                    if (z >= cell) continue;
                    cell = z;
                    const int bounds = (x == x1 || x == x2) + (y == y1 || y == y2) + (z == z1 || z == z2);
                    expected.push_back({col, row, bounds >= 2 ? clBlack : colour});
                }
    };
    for (const auto& [a, colour] : {std::pair{std::array{100, 400, 100, 400, 300, 600}, kGreen},
                                    std::pair{std::array{150, 350, 200, 400, 100, 300}, kYellow}}) {
        face(a[0], a[1], a[2], a[3], a[4], a[4], colour);
        face(a[0], a[0], a[2], a[3], a[4], a[5], colour);
        face(a[0], a[1], a[2], a[3], a[5], a[5], colour);
        face(a[1], a[1], a[2], a[3], a[4], a[5], colour);
        face(a[0], a[1], a[2], a[2], a[4], a[5], colour);
        face(a[0], a[1], a[3], a[3], a[4], a[5], colour);
    }
    EXPECT_EQ(backend.Pixels, expected);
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

}  // namespace
