/*
 * Checks the projection of a coordinate c at depth z and distance d to the pixel c * d / (z + d),
 * and the step that turns its fault codes into exceptions. Project answers with a pixel from 0 to
 * the given last one, kOutside, or a fault code; PixelOrRaise passes the first two on and throws
 * for the faults. The tests go from values worked by hand, through a sweep against std::nearbyint,
 * to the faults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Projection.h"
#include "forms/Exceptions.h"

namespace {

using boxes::Project;

struct TProjectionCase {
    std::int32_t c;
    std::int32_t z;
    double d;
    std::int32_t expected;
};

TEST(Projection, RoundsToNearestWithTiesToEven) {
    // For example, 350 * 300 / (100 + 300) = 262.5 goes down to the even 262, where 261.75 goes up
    // to it.
    const TProjectionCase cases[] = {
        {101, 300, 300.0, 50},                         // 50.5
        {103, 300, 300.0, 52},                         // 51.5
        {399, 300, 300.0, 200},                        // 199.5
        {350, 100, 300.0, 262},                        // 262.5
        {150, 100, 300.0, 112},                        // 112.5
        {151, 100, 300.0, 113},                        // 113.25
        {349, 100, 300.0, 262},                        // 261.75
        {100, 600, 300.0, 33},                         // 33.33
        {0, 5, 300.0, 0},        {-1, 300, 300.0, 0},  // -0.5 rounds to 0
        {1601, 300, 300.0, 800},                       // 800.5 rounds to 800
    };
    for (const auto& c : cases) EXPECT_EQ(Project(c.c, c.z, c.d, 800), c.expected) << c.c << " at " << c.z;
}

TEST(Projection, MatchesNearbyintOnManyQuotients) {
    // z starts at -299, which keeps the divisor at 1 or more, so no quotient here faults. The
    // ranges still run past both ends of 0..800.
    for (std::int32_t c = -50; c <= 1700; c += 7)
        for (std::int32_t z = -299; z <= 900; z += 13) {
            const double q = static_cast<double>(c) * 300.0 / (static_cast<double>(z) + 300.0);
            // nearbyint follows the current rounding mode, by default to nearest with ties to
            // even.
            const double r = std::nearbyint(q);
            const std::int32_t expected = (r >= 0 && r <= 800) ? static_cast<std::int32_t>(r) : boxes::kOutside;
            ASSERT_EQ(Project(c, z, 300.0, 800), expected) << c << " at " << z;
        }
}

TEST(Projection, ReportsFaultsAsCodes) {
    const double inf = std::numeric_limits<double>::infinity();
    // At z = -300 the divisor is 0: 3000 / 0 is a division by zero, but 0 / 0 on the next line is
    // an invalid operation.
    EXPECT_EQ(Project(10, -300, 300.0, 800), boxes::kZeroDivide);
    EXPECT_EQ(Project(0, -300, 300.0, 800), boxes::kInvalidOp);
    EXPECT_EQ(Project(0, 0, 0.0, 800), boxes::kInvalidOp);
    EXPECT_EQ(Project(2000000000, 0, 1e300, 800), boxes::kOverflow);  // the product overflows
    EXPECT_EQ(Project(5, -1, 1e-320, 800), 0);                        // a denormal quotient: underflow is no fault
    EXPECT_EQ(Project(1, 0, inf, 800), boxes::kInvalidOp);            // inf / inf
    EXPECT_EQ(Project(-2000000000, 0, 300.0, 800), boxes::kOutside);  // far outside the buffer
}

TEST(Projection, PixelOrRaiseRaisesTheErrorWithItsText) {
    // A point outside the buffer is no error, so its code comes back unchanged.
    EXPECT_EQ(boxes::PixelOrRaise(boxes::kOutside), boxes::kOutside);
    EXPECT_EQ(boxes::PixelOrRaise(17), 17);
    struct {
        std::int32_t code;
        const char* text;
    } cases[] = {{boxes::kZeroDivide, "Floating point division by zero"},
                 {boxes::kInvalidOp, "Invalid floating point operation"},
                 {boxes::kOverflow, "Floating point overflow"}};
    for (const auto& c : cases) {
        try {
            boxes::PixelOrRaise(c.code);
            ADD_FAILURE() << "no error for " << c.code;
        } catch (const forms::EMathError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
}

}  // namespace
