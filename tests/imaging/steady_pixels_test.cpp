#include "imaging/steady_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr size_t kPixels = 64 * 48;

// Four frames of a gradient: each frame `drift` levels brighter than the one before, every
// value off by up to `noise` of its own.
std::vector<std::vector<uint8_t>> Frames(int drift, int noise, std::vector<uint8_t>& truth) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    truth.resize(kPixels * 3);
    for (size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<uint8_t>(60 + (i / 3) % 64);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 4; ++f) {
        frames.emplace_back(truth.size());
        for (size_t i = 0; i < truth.size(); ++i) {
            frames.back()[i] = static_cast<uint8_t>(truth[i] + f * drift + jitter(random));
        }
    }
    return frames;
}

double MeanOff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool absolute) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = a[i] - b[i];
        sum += absolute ? std::abs(d) : d;
    }
    return sum / double(a.size());
}

// A smooth picture (a wave of brightness across, as a pan over a soft gradient shows it)
// moved `shift` pixels to the right, under grain of `grain` levels standard deviation.
std::vector<uint8_t> Wave(int32_t width, int32_t height, int32_t shift, double grain,
                          std::mt19937& random) {
    std::normal_distribution<double> noise(0.0, grain);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double level = 128 + 50 * std::sin((x - shift) / 40.0);
            for (int32_t c = 0; c < 3; ++c) {
                const double v = std::round(level + (grain > 0 ? noise(random) : 0.0));
                picture[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return picture;
}

TEST(FrameNoise, ReadsTheGrainNotWhatMoves) {
    struct Case {
        const char* name;
        int32_t shift;  // pixels the second frame moved
        double grain;   // levels of grain in each frame
        double least, most;
        bool moving;
    };
    // The difference of two frames of grain sigma has sigma * sqrt(2). A wave sliding 9
    // pixels changes most pixels by several levels, which the differences alone read as
    // about 13 levels of noise.
    const Case cases[] = {
        {"still, no grain", 0, 0, 0, 0.5, false},
        {"still, grain", 0, 3, 3 * std::sqrt(2.0) * 0.9, 3 * std::sqrt(2.0) * 1.1, false},
        {"sliding, grain", 9, 1, 0.5, 2 * std::sqrt(2.0) * 1.1, true},
        {"sliding, no grain", 9, 0, 0, 1, true},
    };
    constexpr int32_t kWidth = 320, kHeight = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(5);
        const std::vector<uint8_t> a = Wave(kWidth, kHeight, 0, c.grain, random);
        const std::vector<uint8_t> b = Wave(kWidth, kHeight, c.shift, c.grain, random);
        const Is5FrameNoise noise = is5_FrameNoise(a.data(), b.data(), kWidth, kHeight);
        EXPECT_GE(noise.sigma, c.least);
        EXPECT_LE(noise.sigma, c.most);
        EXPECT_EQ(c.moving, noise.moving);
    }
}

TEST(Drift, PixelsMoveUnderGrainOrADriftWholeBlocksInADriftAlone) {
    struct Case {
        const char* name;
        double grain;  // levels of grain in each frame
        int lighter;   // levels the whole second frame is lighter
        bool object;   // a square of 32 x 32 pixels turns 60 levels lighter
        double leastPixels, mostPixels, leastDrifted, mostDrifted, leastBlocks, mostBlocks;
    };
    // An object moves its pixels by far more than two levels, up to its edges.
    const Case cases[] = {
        {"still", 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"still under grain", 1.5, 0, false, 0.15, 1, 0.15, 1, 0, 0.05},
        {"creeping a level", 0, 1, false, 1, 1, 1, 1, 1, 1},
        {"an object passing", 0, 0, true, 0.01, 0.05, 0, 0, 0, 0},
    };
    constexpr int32_t kWidth = 320, kHeight = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        const std::vector<uint8_t> a = Wave(kWidth, kHeight, 0, c.grain, random);
        std::vector<uint8_t> b = Wave(kWidth, kHeight, 0, c.grain, random);
        for (uint8_t& v : b) v = static_cast<uint8_t>(v + c.lighter);
        for (int32_t y = 40; c.object && y < 72; ++y) {
            for (size_t i = (static_cast<size_t>(y) * kWidth + 100) * 3; i % (kWidth * 3) < 132 * 3;
                 ++i) {
                b[i] = static_cast<uint8_t>(b[i] + 60);
            }
        }
        const Is5Drift drift = is5_Drift(a.data(), b.data(), kWidth, kHeight);
        EXPECT_GE(drift.pixels, c.leastPixels);
        EXPECT_LE(drift.pixels, c.mostPixels);
        EXPECT_GE(drift.drifted, c.leastDrifted);
        EXPECT_LE(drift.drifted, c.mostDrifted);
        EXPECT_LE(drift.drifted, drift.pixels);
        EXPECT_GE(drift.blocks, c.leastBlocks);
        EXPECT_LE(drift.blocks, c.mostBlocks);
    }
}

TEST(TemporalMean, AveragesNoiseOutButNotASlowDriftWithinTheNoise) {
    struct Case {
        const char* name;
        int drift;
        int noise;
        int meanTolerance;
        bool averaged;  // whether the later frames are taken in
    };
    // Each drift step stays within the per-channel tolerance of 7, so only the runs' mean
    // tells it from noise.
    const Case cases[] = {
        {"still, no noise", 0, 0, 4, true},
        {"noise only", 0, 3, 4, true},
        {"drift under noise", 5, 1, 4, false},
        {"drift, runs not tested", 5, 1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> truth;
        const std::vector<std::vector<uint8_t>> frames = Frames(c.drift, c.noise, truth);
        std::vector<const uint8_t*> pointers;
        for (const std::vector<uint8_t>& f : frames) pointers.push_back(f.data());
        std::vector<uint8_t> out(truth.size());
        is5_TemporalMean(pointers, kPixels, 7, c.meanTolerance, 8, out.data());
        if (c.noise == 0 && c.drift == 0) {
            EXPECT_EQ(truth, out);
        } else if (c.drift == 0) {
            // Averaged: nearer the noiseless picture than the frame itself.
            EXPECT_LT(MeanOff(out, truth, true), 0.7 * MeanOff(frames[0], truth, true));
        } else if (c.averaged) {
            // Smeared towards the later frames.
            EXPECT_GT(MeanOff(out, frames[0], false), 1.5);
        } else {
            EXPECT_LT(std::abs(MeanOff(out, frames[0], false)), 0.1);
        }
    }
}

TEST(TemporalMean, ThePixelsBesideAPassingEdgeAreAveragedTheEdgeIsNot) {
    // In every run, three pixels an edge passes over (40, then 200) beside five of a flat sky
    // that the codec first blurred a level off (101, then 100). The edge's values are its own
    // pixels' change: counted in the run's mean, they keep the sky at its blur.
    struct Case {
        int ownChange;
        uint8_t sky;  // what the sky's pixels come out as
    };
    for (const Case c : {Case{10, 100}, Case{255, 101}}) {
        SCOPED_TRACE(c.ownChange);
        std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(kPixels * 3));
        for (size_t f = 0; f < frames.size(); ++f) {
            for (size_t p = 0; p < kPixels; ++p) {
                const bool edge = p % kMeanRun < 3;
                const int value = edge ? (f == 0 ? 40 : 200) : (f == 0 ? 101 : 100);
                std::fill_n(&frames[f][p * 3], 3, static_cast<uint8_t>(value));
            }
        }
        std::vector<const uint8_t*> pointers;
        for (const std::vector<uint8_t>& f : frames) pointers.push_back(f.data());
        std::vector<uint8_t> out(kPixels * 3);
        is5_TemporalMean(pointers, kPixels, 2, 4, c.ownChange, out.data());
        for (size_t p = 0; p < kPixels; ++p) {
            ASSERT_EQ(p % kMeanRun < 3 ? 40 : c.sky, out[p * 3]) << p;
        }
    }
}

}  // namespace

TEST(ChangedPixels, ASmallChangeCountsOverItsNeighboursButABigOneOnlyForItsOwnPixel) {
    // A flat grey field, and in the frame after it a stripe of text-like pixels changed by
    // 60 (a glyph scrolled in) beside a patch brightened by 2, a slow drift within the pixel
    // tolerance of 2 that the 3 x 3 mean (tolerance 1) finds; changes beyond 5 are their own
    // pixels' only.
    constexpr int32_t kWidth = 24, kHeight = 12;
    const std::vector<uint8_t> anchor(static_cast<size_t>(kWidth) * kHeight * 3, 100);
    std::vector<uint8_t> frame = anchor;
    auto set = [&](int32_t x, int32_t y, int32_t by) {
        for (int32_t c = 0; c < 3; ++c) {
            uint8_t& v = frame[(static_cast<size_t>(y) * kWidth + x) * 3 + c];
            v = static_cast<uint8_t>(v + by);
        }
    };
    for (int32_t y = 2; y < 10; ++y) set(4, y, 60);
    for (int32_t y = 2; y < 10; ++y) {
        for (int32_t x = 14; x < 20; ++x) set(x, y, 2);
    }
    std::vector<uint8_t> changed(static_cast<size_t>(kWidth) * kHeight);
    const int64_t count =
        is5_ChangedPixels(frame.data(), anchor.data(), kWidth, kHeight, 1.0, 2, 5, changed.data());
    auto marked = [&](int32_t x, int32_t y) { return changed[y * kWidth + x] == 1; };
    for (int32_t y = 2; y < 10; ++y) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(marked(4, y));
        // Beside the stripe, unchanged: the stripe's own change does not mark them.
        EXPECT_FALSE(marked(3, y));
        EXPECT_FALSE(marked(5, y));
        // Inside the drifting patch, away from its border.
        if (y >= 3 && y < 9) {
            EXPECT_TRUE(marked(16, y));
        }
    }
    EXPECT_FALSE(marked(10, 6));
    EXPECT_GE(count, 8 + 4 * 6);

    // A lower quality's pixel tolerance of 9 is above those 5: a patch brightened by 7, which
    // no pixel's own test finds, is still the mean's (tolerance 3) to find.
    frame = anchor;
    for (int32_t y = 2; y < 10; ++y) {
        for (int32_t x = 14; x < 20; ++x) set(x, y, 7);
    }
    std::fill(changed.begin(), changed.end(), uint8_t{0});
    EXPECT_GE(
        is5_ChangedPixels(frame.data(), anchor.data(), kWidth, kHeight, 3.0, 9, 5, changed.data()),
        4 * 6);
    EXPECT_TRUE(marked(16, 5));
}
