#include "pipeline/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Progress, ExtractionFillsTheFirstHalf) {
    struct Case {
        int seconds, outputSeconds, position;
    };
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
        int seconds, outputSeconds, grabRate, frame, total;
    };
    const Case cases[] = {
        {0, 10, 10, 0, 100},    {3, 10, 10, 30, 100}, {10, 10, 10, 100, 100},
        {12, 10, 10, 100, 100},  // the converter's report runs past the stretch
        {-1, 10, 10, 0, 100},   {5, 60, 1, 5, 60},    {1, 0, 10, 0, 0},
        {1, 10, 0, 0, 0},  // no rate the lists offer: nothing to count
    };
    for (const Case& c : cases) {
        const ExtractionStep step = ExtractionFrames(c.seconds, c.outputSeconds, c.grabRate);
        EXPECT_EQ(step.m_nFrame, c.frame) << c.seconds << " s of " << c.outputSeconds;
        EXPECT_EQ(step.m_nTotal, c.total) << c.seconds << " s of " << c.outputSeconds;
    }
}

}  // namespace
