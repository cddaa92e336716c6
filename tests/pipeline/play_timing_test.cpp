#include "pipeline/play_timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

TEST(PlayTiming, EveryRatePlaysASecondInAHundredHundredths) {
    for (int32_t rate = 1; rate <= 20; ++rate) {
        SCOPED_TRACE(rate);
        const std::vector<int32_t> second = FrameDelays(TimingAt(rate), static_cast<size_t>(rate));
        EXPECT_EQ(100, std::accumulate(second.begin(), second.end(), 0));
        // Each frame within a hundredth of the true 100 / rate, never further off in sum.
        for (size_t k = 0; k < second.size(); ++k) {
            EXPECT_TRUE(second[k] == 100 / rate || second[k] == (100 + rate - 1) / rate) << k;
            const int64_t trueEnd = static_cast<int64_t>(k + 1) * 100;  // in 1/rate hundredths
            EXPECT_LE(std::abs(FrameEnd(TimingAt(rate), static_cast<int64_t>(k)) * rate - trueEnd),
                      rate / 2)
                << k;
        }
        // The next second repeats the first.
        const std::vector<int32_t> two = FrameDelays(TimingAt(rate), static_cast<size_t>(2 * rate));
        EXPECT_EQ(second, std::vector<int32_t>(two.begin() + rate, two.end()));
        if (100 % rate == 0) {
            EXPECT_EQ(second, std::vector<int32_t>(second.size(), 100 / rate));
        }
    }
}

TEST(PlayTiming, FramesEndOnTheRunningTimeHalvesUp) {
    // 100 / 13 = 7.69...: ends at 8, 15, 23, 31, 38, 46, 54, 62, 69, 77, 85, 92, 100.
    EXPECT_EQ(FrameDelays(TimingAt(13), 13),
              (std::vector<int32_t>{8, 7, 8, 8, 7, 8, 8, 8, 7, 8, 8, 7, 8}));
    // 12.5 rounds up, 37.5 too.
    EXPECT_EQ(FrameDelays(TimingAt(8), 4), (std::vector<int32_t>{13, 12, 13, 12}));
    EXPECT_EQ(FrameEnd(TimingAt(13), 1299), 10000);
    EXPECT_EQ(FrameEnd(TimingAt(13), -1), 0);
}

}  // namespace
