// The summaries every benchmark reports.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Measure.h"

namespace {

using namespace bench;

TEST(Measure, SummariesOfOddAndEvenCounts) {
    // The inputs are unsorted, and every result is exact in binary, so EXPECT_EQ needs no
    // tolerance.
    EXPECT_EQ(Median({5, 1, 3}), 3);
    EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
    const TSummary summary = Summarize({2.5, 7, 1, 4});
    // Sorted: 1, 2.5, 4, 7, hence (2.5 + 4) / 2.
    EXPECT_EQ(summary.Median, 3.25);
    EXPECT_EQ(summary.Min, 1);
    EXPECT_EQ(summary.Max, 7);
    EXPECT_THROW(Median({}), std::invalid_argument);
    EXPECT_THROW(Summarize({}), std::invalid_argument);
}

}  // namespace
