// Face and box drawing against the depth buffer, on the null backend.
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "AppFixture.h"
#include "FastWalk.h"
#include "ReferenceWalk.h"

namespace {

using forms::clBlack;
using forms::TColor;
using TWrite = forms::null::TNullBackend::TPixelWrite;
constexpr TColor kFace = 0x030201;  // FaceR 1, FaceG 2, FaceB 3

class RenderTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        PrepareScene();
    }
    // What the drawing so far wrote, handed over in full as at the end of a message.
    const std::vector<TWrite>& Drawn() {
        Form1->EndPixelSurface();
        return backend.Pixels;
    }
};

TEST_F(RenderTest, SinglePointsProjectWithTiesToEven) {
    const struct {
        std::array<std::int32_t, 6> args;
        std::int32_t x, y;
    } cases[] = {
        {{101, 101, 101, 101, 300, 300}, 50, 50},    // 50.5 -> 50
        {{103, 103, 103, 103, 300, 300}, 52, 52},    // 51.5 -> 52
        {{150, 150, 200, 200, 100, 100}, 112, 150},  // 112.5 -> 112
        {{151, 151, 200, 200, 100, 100}, 113, 150},
    };
    for (const auto& c : cases) {
        PrepareScene();
        backend.Pixels.clear();
        Form1->DrawVerge(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
        EXPECT_EQ(Drawn(), (std::vector<TWrite>{{c.x, c.y, clBlack}})) << c.args[0];
        EXPECT_EQ(ZBuffer[c.x][c.y], c.args[4]);
    }
}

TEST_F(RenderTest, FaceIsOutlinedWhereItsBorderWinsItsPixels) {
    Form1->DrawVerge(100, 400, 100, 400, 300, 300);
    const auto picture = FinalPicture(Drawn());
    // Every pixel of the square (50,50)-(200,200) is written exactly once.
    EXPECT_EQ(Drawn().size(), 151u * 151u);
    EXPECT_EQ(picture.size(), 151u * 151u);
    for (std::int32_t i = 50; i <= 200; ++i) {
        EXPECT_EQ(picture.at({i, 50}), clBlack) << "top border at " << i;
        EXPECT_EQ(picture.at({50, i}), clBlack) << "left border at " << i;
        // x = 399 reaches column 200 before x = 400 does, so the right and bottom lines show
        // the face colour, apart from their ends on the top and left lines.
        if (i > 50) {
            EXPECT_EQ(picture.at({200, i}), kFace) << "right border at " << i;
            EXPECT_EQ(picture.at({i, 200}), kFace) << "bottom border at " << i;
        }
    }
    EXPECT_EQ(picture.at({50, 51}), clBlack);
    EXPECT_EQ(picture.at({51, 51}), kFace);
    EXPECT_EQ(picture.at({75, 75}), kFace);
    EXPECT_EQ(picture.at({200, 200}), kFace);
    EXPECT_EQ(picture.at({200, 100}), kFace);

    // Drawn again, every point meets an equal depth and loses.
    backend.Pixels.clear();
    Form1->DrawVerge(100, 400, 100, 400, 300, 300);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(RenderTest, EmptyRangesDrawNothingAndLeaveTheBuffer) {
    ZBuffer[120][120] = 5;
    for (const auto& a : {std::array<std::int32_t, 6>{400, 100, 100, 400, 300, 300},
                          std::array<std::int32_t, 6>{100, 400, 400, 100, 300, 300},
                          std::array<std::int32_t, 6>{100, 400, 100, 400, 301, 300}}) {
        Form1->DrawVerge(a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    EXPECT_TRUE(Drawn().empty());
    std::int64_t changed = 0;
    for (std::int32_t x = 0; x <= 800; ++x)
        for (std::int32_t y = 0; y <= 600; ++y) changed += ZBuffer[x][y] != (x == 120 && y == 120 ? 5 : ZFar);
    EXPECT_EQ(changed, 0);
}

// An empty pixel holds 1234567890: a point just nearer wins it, a point at that very depth does
// not (on equal depth the pixel keeps what it has).
TEST_F(RenderTest, AnEmptyPixelHoldsTheDepth1234567890) {
    const struct {
        std::int32_t Depth;
        bool Drawn;
    } cases[] = {{1234567889, true}, {1234567890, false}, {2147483000, false}};
    for (const auto& c : cases) {
        PrepareScene();
        backend.Pixels.clear();
        Form1->DrawVerge(0, 0, 0, 0, c.Depth, c.Depth);
        EXPECT_EQ(Drawn().size(), c.Drawn ? 1u : 0u) << "a point at depth " << c.Depth;
        EXPECT_EQ(ZBuffer[0][0], c.Drawn ? c.Depth : 1234567890) << "a point at depth " << c.Depth;
    }
}

TEST_F(RenderTest, ColourTakesTheLowEightBitsOfEachComponent) {
    const auto insideColour = [this](std::int32_t r, std::int32_t g, std::int32_t b) {
        PrepareScene(r, g, b);
        backend.Pixels.clear();
        Form1->DrawVerge(100, 110, 100, 110, 0, 0);
        return FinalPicture(Drawn()).at({105, 105});
    };
    EXPECT_EQ(insideColour(271, 427, 256), insideColour(15, 171, 0));
    EXPECT_EQ(insideColour(15, 171, 0), forms::RGBColor(15, 171, 0));
    EXPECT_EQ(insideColour(-1, -256, 511), forms::RGBColor(255, 0, 255));
}

TEST_F(RenderTest, CubeDrawsSixFacesInOrderWhicheverWayItsPairsRun) {
    const auto facesInOrder = [this](std::int32_t x1, std::int32_t x2) {
        PrepareScene();
        backend.Pixels.clear();
        Form1->DrawVerge(100, 400, 100, 200, 300, 300);
        Form1->DrawVerge(x1, x1, 100, 200, 300, 350);
        Form1->DrawVerge(100, 400, 100, 200, 350, 350);
        Form1->DrawVerge(x2, x2, 100, 200, 300, 350);
        Form1->DrawVerge(100, 400, 100, 100, 300, 350);
        Form1->DrawVerge(100, 400, 200, 200, 300, 350);
        return Drawn();
    };
    const auto cube = [this](std::array<std::int32_t, 6> a) {
        PrepareScene();
        backend.Pixels.clear();
        Form1->Cube(a);
        return Drawn();
    };
    const auto forward = cube({100, 400, 100, 200, 300, 350});
    const auto reversed = cube({400, 100, 200, 100, 300, 350});
    EXPECT_EQ(forward, facesInOrder(100, 400));
    EXPECT_EQ(reversed, facesInOrder(400, 100));  // x = 400 second, x = 100 fourth
    EXPECT_NE(forward, reversed);
    EXPECT_EQ(FinalPicture(forward), FinalPicture(reversed));

    // Elements after the sixth are ignored.
    const std::array<std::int32_t, 8> longer = {100, 400, 100, 200, 300, 350, -1, -1};
    PrepareScene();
    backend.Pixels.clear();
    Form1->Cube(longer);
    EXPECT_EQ(Drawn(), forward);
}

TEST_F(RenderTest, CubeWithFewerThanSixElementsIsAnErrorThatDrawsNothing) {
    const std::array<std::int32_t, 5> bounds = {100, 400, 100, 400, 300};
    for (std::size_t n = 0; n <= 5; ++n) {
        try {
            Form1->Cube(std::span<const std::int32_t>(bounds.data(), n));
            ADD_FAILURE() << "no error for " << n << " elements";
        } catch (const forms::EArgumentError& e) {
            EXPECT_EQ(e.Message(), "Cube needs six bounds (x1, x2, y1, y2, z1, z2) but was given " + std::to_string(n));
        }
    }
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(RenderTest, ProjectionFaultsAreRaisedBeforeTheDepthTestAndKeepWhatWasDrawn) {
    const struct {
        std::array<std::int32_t, 6> args;
        double d;
        const char* message;
    } cases[] = {
        {{10, 10, 10, 10, -300, -300}, 300.0, "Floating point division by zero"},
        {{0, 0, 10, 10, -300, -300}, 300.0, "Invalid floating point operation"},
        {{0, 0, 0, 0, 0, 0}, 0.0, "Invalid floating point operation"},
        {{2000000000, 2000000000, 1, 1, 0, 0}, 1e300, "Floating point overflow"},
    };
    for (const auto& c : cases) {
        PrepareScene();
        Form1->DrawVerge(100, 200, 100, 150, 0, 0);
        const auto before = Drawn();
        const std::int32_t depthBefore = ZBuffer[10][10];
        ViewDistance = c.d;
        try {
            Form1->DrawVerge(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const forms::EMathError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(Drawn(), before);
        EXPECT_EQ(ZBuffer[10][10], depthBefore);
        EXPECT_EQ(ZBuffer[150][125], 0);

        // The next call draws normally.
        ViewDistance = 300.0;
        backend.Pixels.clear();
        Form1->DrawVerge(101, 101, 101, 101, 300, 300);
        EXPECT_EQ(Drawn(), (std::vector<TWrite>{{50, 50, clBlack}}));
    }
}

TEST_F(RenderTest, FaultStopsTheWalkAtThePointThatRaisesIt) {
    // z = -301 projects onto (300, 300) and is drawn; z = -300 then divides by zero.
    EXPECT_THROW(Form1->DrawVerge(-1, -1, -1, -1, -301, -299), forms::EZeroDivide);
    EXPECT_EQ(Drawn(), (std::vector<TWrite>{{300, 300, clBlack}}));
    EXPECT_EQ(ZBuffer[300][300], -301);
    EXPECT_EQ(CurZ, -300);
}

TEST_F(RenderTest, PointsOffTheDepthBufferAreSkipped) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    Form1->DrawVerge(-100, 2000, 5, 5, 0, 0);  // at depth 0 a point keeps its coordinates
    Form1->DrawVerge(10, 10, 601, 700, 0, 0);
    Form1->DrawVerge(kMax - 1, kMax, kMin, kMin + 1, kMax - 1, kMax);
    Form1->DrawVerge(kMin, kMin + 1, kMax - 1, kMax, kMin, kMin + 1);
    // Columns 0..800 go into the depth buffer; the canvas clips to the paint box, 520 wide.
    for (std::int32_t x = 0; x <= 800; ++x) EXPECT_EQ(ZBuffer[x][5], 0) << x;
    EXPECT_EQ(ZBuffer[10][600], ZFar);
    ASSERT_EQ(Drawn().size(), 520u);
    for (std::int32_t x = 0; x < 520; ++x) EXPECT_EQ(Drawn()[static_cast<std::size_t>(x)].X, x);
}

TEST_F(RenderTest, RandomFacesAndBoxesAnywhereMatchThePlainReference) {
    std::mt19937 random(20261222);
    const double distances[] = {0.0,   1e-310,  1e-5,   0.5,   1.0,
                                7.0,   300.0,   1000.0, 1e6,   1e15,
                                1e300, 1.7e308, -300.0, -0.75, std::numeric_limits<double>::infinity()};
    const auto anywhere = [&random]() -> std::int32_t {
        switch (random() % 4) {
            case 0:
                return static_cast<std::int32_t>(random() % 1200) - 200;  // around the buffer
            case 1:
                return static_cast<std::int32_t>(random() % 40) - 320;  // around -D
            case 2:
                return static_cast<std::int32_t>(random());  // anywhere at all
            default:
                return (random() % 2 ? std::numeric_limits<std::int32_t>::max() - 3
                                     : std::numeric_limits<std::int32_t>::min());  // the ends
        }
    };
    TReference reference;
    std::array<int, 4> outcomes{};  // how often each fault (or none) came up
    PrepareScene();
    for (int i = 0; i < 3000; ++i) {
        if (i % 500 == 0) {
            PrepareScene();
            reference.Reset();
        }
        ViewDistance = distances[random() % std::size(distances)];
        FaceR = static_cast<std::int32_t>(random());
        std::array<std::int32_t, 6> a{};
        for (std::size_t k = 0; k < 6; k += 2) {
            a[k] = anywhere();
            const std::int64_t other = std::int64_t{a[k]} + static_cast<std::int64_t>(random() % 7) - 2;
            a[k + 1] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                other, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        }
        backend.Pixels.clear();
        reference.writes.clear();
        const double d = ViewDistance;
        const TColor colour = static_cast<TColor>(FaceR & 0xFF) | 2 << 8 | 3 << 16;
        const bool cube = random() % 3 == 0;
        std::exception_ptr error;
        try {
            if (cube) {
                Form1->Cube(a);
            } else {
                Form1->DrawVerge(a[0], a[1], a[2], a[3], a[4], a[5]);
            }
        } catch (...) {
            error = std::current_exception();
        }

        const TReference::TFault expected =
            cube ? reference.Cube(a, d, colour) : reference.DrawVerge({a[0], a[1], a[2], a[3], a[4], a[5]}, d, colour);
        ASSERT_EQ(TReference::FaultOf(error), expected) << "call " << i << " with D = " << d;
        ++outcomes[expected];
        ASSERT_EQ(Drawn(), reference.writes) << "call " << i << " with D = " << d;
        if (i % 100 == 99) {
            for (std::size_t x = 0; x <= 800; ++x)
                for (std::size_t y = 0; y <= 600; ++y) ASSERT_EQ(ZBuffer[x][y], reference.depth[x * 601 + y]);
        }
    }
    for (int outcome : outcomes) EXPECT_GT(outcome, 0);
}

// Faces wide enough that their depth runs span several 64-depth words, at random places and
// distances: the skipped points are exactly the ones that lose.
TEST_F(RenderTest, RandomLargeFacesMatchThePlainReference) {
    std::mt19937 random(7);
    TReference reference;
    for (int i = 0; i < 60; ++i) {
        if (i % 10 == 0) {
            PrepareScene();
            reference.Reset();
        }
        ViewDistance = std::array{300.0, 120.0, 1000.0, 37.5}[random() % 4];
        std::array<std::int32_t, 6> a{};
        const std::size_t fixed = 2 * (random() % 3);
        for (std::size_t k = 0; k < 6; k += 2) {
            a[k] = static_cast<std::int32_t>(random() % 700) - 100;
            a[k + 1] = k == fixed ? a[k] : a[k] + static_cast<std::int32_t>(random() % 200);
        }
        backend.Pixels.clear();
        reference.writes.clear();
        Form1->DrawVerge(a[0], a[1], a[2], a[3], a[4], a[5]);
        ASSERT_EQ(reference.DrawVerge({a[0], a[1], a[2], a[3], a[4], a[5]}, ViewDistance, kFace), TReference::kNone);
        ASSERT_EQ(Drawn(), reference.writes) << "face " << i;
    }
}

// The fast walk against the plain one, point by point: the same points in the same order with
// the same projections, less some that lose the depth test; never one that wins, never the first
// that faults. Some walks have fewer columns than rows, so that the table the two axes share
// reaches past the last column.
TEST(FastWalk, YieldsThePlainWalkLessOnlyPointsThatLose) {
    // Room for a few blocks' tables, so that they are also dropped and made again.
    static boxes::TProjectionStorage<boxes::TTableSpace{20000, 600, 700, 6}> storage;
    std::mt19937 random(5);
    std::vector<std::int32_t> depth(801 * 601);
    for (int i = 0; i < 400; ++i) {
        const double d = std::array{300.0, 37.5, 1000.0}[random() % 3];
        std::array<std::int32_t, 6> a{};
        const std::size_t fixed = 2 * (random() % 4);  // a face, or (6) a solid block
        for (std::size_t k = 0; k < 6; k += 2) {
            a[k] = static_cast<std::int32_t>(random() % 900) - 350;
            a[k + 1] = k == fixed ? a[k] : a[k] + static_cast<std::int32_t>(random() % 70);
        }
        if (random() % 8 == 0) {  // through the plane of the eye
            a[4] = -310;
            a[5] = -290;
        }
        const boxes::TBlock block{a[0], a[1], a[2], a[3], a[4], a[5]};
        const std::int32_t lastColumn = i % 3 == 0 ? 150 : 800, lastRow = 600;
        std::vector<boxes::TWalkPoint> fast;
        boxes::FastWalk(block, d, lastColumn, lastRow, storage.Cache,
                        [&](const boxes::TWalkPoint& p) { fast.push_back(p); });
        // Walked again, from the tables kept (or made again), the block yields the same.
        std::vector<boxes::TWalkPoint> again;
        boxes::FastWalk(block, d, lastColumn, lastRow, storage.Cache,
                        [&](const boxes::TWalkPoint& p) { again.push_back(p); });
        EXPECT_EQ(again, fast) << "block " << i << " walked a second time";

        std::fill(depth.begin(), depth.end(), ZFar);
        std::size_t next = 0;
        bool faulted = false;
        boxes::PlainWalk(block, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            if (faulted) return;
            const std::int32_t col = boxes::Project(x, z, d, lastColumn);
            const std::int32_t row = boxes::Project(y, z, d, lastRow);
            const bool listed = next < fast.size() && fast[next].X == x && fast[next].Y == y && fast[next].Z == z;
            if (listed) {
                EXPECT_EQ(fast[next].ColumnCode, col) << x << "," << y << "," << z;
                EXPECT_EQ(fast[next].RowCode, row) << x << "," << y << "," << z;
                ++next;
            }
            if (col < boxes::kOutside || row < boxes::kOutside) {
                EXPECT_TRUE(listed) << "the fault at " << x << "," << y << "," << z << " is left out";
                faulted = true;
                return;
            }
            if (col < 0 || row < 0) return;
            std::int32_t& cell = depth[static_cast<std::size_t>(col) * 601 + static_cast<std::size_t>(row)];
            if (z >= cell) return;
            EXPECT_TRUE(listed) << "the winner " << x << "," << y << "," << z << " is left out";
            cell = z;
        });
        if (!faulted) {
            EXPECT_EQ(next, fast.size()) << "block " << i << ": points out of the plain walk's order";
        }
    }
}

// Faces drawn again from the tables kept for them: a pool of faces, some of which fault or reach
// off the buffer, drawn over and over in random order onto depth buffers in every state.
TEST_F(RenderTest, FacesDrawnAgainMatchThePlainReference) {
    const std::array<std::int32_t, 6> pool[] = {
        {100, 400, 100, 400, 300, 300}, {100, 100, 100, 400, 300, 600}, {-50, 900, 40, 40, 0, 60},
        {10, 10, -5, 700, -2, 30},      {0, 30, 0, 30, -310, -290},     {5, 5, 0, 0, -300, -300},
        {0, 0, 3, 9, -301, -299},
    };
    std::mt19937 random(11);
    TReference reference;
    std::array<int, 4> outcomes{};
    for (int i = 0; i < 400; ++i) {
        if (i % 50 == 0) {
            PrepareScene();
            reference.Reset();
        }
        ViewDistance = random() % 2 ? 300.0 : 37.5;
        const auto& a = pool[random() % std::size(pool)];
        backend.Pixels.clear();
        reference.writes.clear();
        std::exception_ptr error;
        try {
            Form1->DrawVerge(a[0], a[1], a[2], a[3], a[4], a[5]);
        } catch (...) {
            error = std::current_exception();
        }
        const TReference::TFault expected =
            reference.DrawVerge({a[0], a[1], a[2], a[3], a[4], a[5]}, ViewDistance, kFace);
        ASSERT_EQ(TReference::FaultOf(error), expected) << "call " << i;
        ++outcomes[expected];
        ASSERT_EQ(Drawn(), reference.writes) << "call " << i;
    }
    for (std::size_t x = 0; x <= 800; ++x)
        for (std::size_t y = 0; y <= 600; ++y) ASSERT_EQ(ZBuffer[x][y], reference.depth[x * 601 + y]);
    EXPECT_GT(outcomes[TReference::kNone], 0);
    EXPECT_GT(outcomes[TReference::kZeroDivide], 0);
    EXPECT_GT(outcomes[TReference::kInvalidOp], 0);
}

// Ranges too large for a projection table are projected point by point, with the same result.
TEST_F(RenderTest, LargeRangesMatchThePlainReference) {
    TReference reference;
    Form1->DrawVerge(0, 800, 7, 7, 0, 400);
    ASSERT_EQ(reference.DrawVerge({0, 800, 7, 7, 0, 400}, 300.0, kFace), TReference::kNone);
    EXPECT_EQ(Drawn(), reference.writes);
}

}  // namespace
