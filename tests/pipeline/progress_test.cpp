/*
 * Checks the arithmetic that turns the converter's time and the count of encoded frames into one
 * position, with extraction taking 0 to 50 and encoding 50 to 100.
 */
#include "pipeline/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Progress, ExtractionFillsTheFirstHalf) {
    struct Case {
        int seconds, outputSeconds, position;
    };
    // Seconds times 50 over the length, cut down: 7 of 121 is 350 / 121, so 2. Nothing caps the
    // result, as 100000 of 1 shows.
    const Case cases[] = {{0, 30, 0},  {1, 30, 1},   {15, 30, 25},        {30, 30, 50},
                          {7, 121, 2}, {59, 60, 49}, {100000, 1, 5000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.position, ExtractionPosition(c.seconds, c.outputSeconds))
            << c.seconds << " of " << c.outputSeconds;
    }
}

TEST(Progress, EncodingFillsTheSecondHalf) {
    struct Case {
        int total;
        std::vector<int> positions;
    };
    // 50 plus 50 times the frame number over the total, cut down: frame 1 of 3 gives 66, and the
    // last frame gives exactly 100.
    const Case cases[] = {{2, {75, 100}},
                          {3, {66, 83, 100}},
                          {5, {60, 70, 80, 90, 100}},
                          {10, {55, 60, 65, 70, 75, 80, 85, 90, 95, 100}}};
    for (const Case& c : cases) {
        std::vector<int> positions;
        for (int k = 1; k <= c.total; ++k) positions.push_back(EncodingPosition(k, c.total));
        EXPECT_EQ(c.positions, positions) << c.total << " frames";
    }
}

TEST(Progress, ExtractionFramesFromTheConvertersTime) {
    struct Case {
        int tenths, outputTenths, grabRate, frame, total;
    };
    // Tenths times rate over 10: 50 tenths at rate 1 is frame 5 of 60. The frame is kept between 0
    // and the total.
    const Case cases[] = {
        {0, 100, 10, 0, 100},     {30, 100, 10, 30, 100}, {100, 100, 10, 100, 100},
        {120, 100, 10, 100, 100},  // the converter's report runs past the stretch
        {-10, 100, 10, 0, 100},   {50, 600, 1, 5, 60},    {10, 0, 10, 0, 0},
        {10, 100, 0, 0, 0},    // no rate the lists offer: nothing to count
        {10, 12, 10, 10, 12},  // a stretch of 1.2 s
    };
    for (const Case& c : cases) {
        const ExtractionStep step = ExtractionFrames(c.tenths, c.outputTenths, c.grabRate);
        EXPECT_EQ(step.m_nFrame, c.frame) << c.tenths << " of " << c.outputTenths;
        EXPECT_EQ(step.m_nTotal, c.total) << c.tenths << " of " << c.outputTenths;
    }
}

}  // namespace
