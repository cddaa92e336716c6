#include "pipeline/play_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(PlayTiming, SpeedMultipliesTheRate) {
    EXPECT_EQ(FrameDelays(TimingAt(10, 200), 3), (std::vector<int32_t>{5, 5, 5}));
    EXPECT_EQ(FrameDelays(TimingAt(10, 25), 2), (std::vector<int32_t>{40, 40}));
    // 13 a second at 1.5 times: 19.5 frames a second, 39 frames in 2 seconds.
    const std::vector<int32_t> two = FrameDelays(TimingAt(13, 150), 39);
    EXPECT_EQ(200, std::accumulate(two.begin(), two.end(), 0));
    EXPECT_EQ(FrameDelays(TimingAt(7, 100), 7), FrameDelays(TimingAt(7), 7));
    EXPECT_EQ("19.5", RateText(TimingAt(13, 150)));
    EXPECT_EQ("2.5", RateText(TimingAt(10, 25)));
    EXPECT_EQ("0.25", RateText(TimingAt(1, 25)));
    EXPECT_EQ("0.33", RateText(TimingAt(1, 33)));
    EXPECT_EQ("120", RateText(TimingAt(30, 400)));
    EXPECT_FALSE(FasterThanGif(TimingAt(25, 200)));  // 50 a second: as fast as a GIF plays
    EXPECT_TRUE(FasterThanGif(TimingAt(26, 200)));
}

TEST(PlayTiming, FasterThanAGifPlaysLeavesFramesOutEvenly) {
    struct Case {
        int32_t fps;
        int32_t speed;
        int32_t found;
        std::vector<int32_t> order;
    };
    const Case cases[] = {
        // 120 a second: the frame due at each 50th of a second, every 2.4th.
        {30, 400, 12, {1, 3, 5, 8, 10}},
        {50, 200, 6, {1, 3, 5}},
        {25, 300, 10, {1, 2, 4, 5, 7, 8, 10}},
        // No faster than a GIF plays: every frame.
        {20, 250, 4, {1, 2, 3, 4}},
        {50, 100, 3, {1, 2, 3}},
        {30, 400, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " at " << c.speed);
        EXPECT_EQ(c.order, PlayOrder(c.found, TimingAt(c.fps, c.speed)));
    }
    EXPECT_EQ(FrameDelays(GifTiming(TimingAt(30, 400)), 3), (std::vector<int32_t>{2, 2, 2}));
}

TEST(PlayTiming, ReverseAndBounceTurnTheFramesKept) {
    using D = PlayDirection;
    struct Case {
        int32_t found;
        int32_t speed;
        D direction;
        std::vector<int32_t> order;
    };
    const Case cases[] = {
        {5, 100, D::Forward, {1, 2, 3, 4, 5}},
        {5, 100, D::Reverse, {5, 4, 3, 2, 1}},
        // Forward then back, without the first and the last frame twice.
        {5, 100, D::Bounce, {1, 2, 3, 4, 5, 4, 3, 2}},
        {3, 100, D::Bounce, {1, 2, 3, 2}},
        {2, 100, D::Bounce, {1, 2}},
        {1, 100, D::Bounce, {1}},
        {0, 100, D::Reverse, {}},
        // The frames kept at 120 a second, then turned round.
        {12, 400, D::Reverse, {10, 8, 5, 3, 1}},
        {12, 400, D::Bounce, {1, 3, 5, 8, 10, 8, 5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.found << " at " << c.speed << ", " << static_cast<int>(c.direction));
        const PlayTiming asked = TimingAt(30, c.speed);
        EXPECT_EQ(c.order, PlayOrder(c.found, asked, c.direction));
        EXPECT_EQ(static_cast<int32_t>(c.order.size()),
                  PlayedFrameCount(c.found, asked, c.direction));
    }

    // Whatever the rate, the frames come in order from the first, and the GIF lasts as long as
    // asked, to within the 2 hundredths of one frame.
    for (int32_t fps = 1; fps <= kMaxFps; ++fps) {
        for (const int32_t speed : {25, 33, 100, 150, 275, 400}) {
            const PlayTiming asked = TimingAt(fps, speed);
            for (int32_t found = 1; found <= 60; ++found) {
                SCOPED_TRACE(testing::Message() << fps << " at " << speed << ", " << found);
                const std::vector<int32_t> order = PlayOrder(found, asked);
                ASSERT_EQ(static_cast<int32_t>(order.size()), PlayedFrameCount(found, asked));
                ASSERT_EQ(1, order.front());
                ASSERT_TRUE(std::is_sorted(order.begin(), order.end()));
                ASSERT_LE(order.back(), found);
                const int64_t lasts =
                    FrameEnd(GifTiming(asked), static_cast<int64_t>(order.size()) - 1);
                ASSERT_LE(std::abs(lasts - FrameEnd(asked, found - 1)), 2);
                for (const PlayDirection direction :
                     {PlayDirection::Reverse, PlayDirection::Bounce}) {
                    ASSERT_EQ(static_cast<int32_t>(PlayOrder(found, asked, direction).size()),
                              PlayedFrameCount(found, asked, direction));
                }
            }
        }
    }
}

}  // namespace
