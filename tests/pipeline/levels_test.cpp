// The smaller-file levels on random sets of frames: a lower level never writes more bytes than
// the level above it on the same frames, and what it writes is what two decoders we did not
// write both show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame_observer.h"
#include "imaging/kit.h"
#include "pipeline/frame_encoder.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;

// A random set of frames: a size from a single pixel up, two to seven frames, and pictures of
// one kind: noise, one flat colour, a moving gradient, a still picture, a few pixels changing,
// or a few colours scattered.
struct RandomFrames {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> pictures;
};

RandomFrames MakeRandomFrames(uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&random](std::initializer_list<int> choices) {
        return *(choices.begin() + random() % choices.size());
    };
    RandomFrames set;
    set.width = pick({1, 2, 3, 7, 16, 33, 64, 120});
    set.height = pick({1, 2, 5, 16, 40, 90});
    const size_t bytes = static_cast<size_t>(set.width) * set.height * 3;
    const int count = 2 + static_cast<int>(random() % 6);
    const int kind = static_cast<int>(random() % 6);
    std::vector<uint8_t> picture(bytes);
    for (uint8_t& v : picture) v = static_cast<uint8_t>(random());
    uint8_t few[4][3];
    for (auto& colour : few) {
        for (uint8_t& v : colour) v = static_cast<uint8_t>(random());
    }
    for (int k = 0; k < count; ++k) {
        switch (kind) {
            case 0:  // noise
                for (uint8_t& v : picture) v = static_cast<uint8_t>(random());
                break;
            case 1: {  // one flat colour
                const uint8_t rgb[3] = {static_cast<uint8_t>(random()),
                                        static_cast<uint8_t>(random()),
                                        static_cast<uint8_t>(random())};
                for (size_t i = 0; i < bytes; ++i) picture[i] = rgb[i % 3];
                break;
            }
            case 2: {  // a gradient that moves
                const int shift = static_cast<int>(random() % 31) * k;
                for (size_t i = 0; i < bytes; ++i) {
                    const int x = static_cast<int>(i / 3 % static_cast<size_t>(set.width));
                    picture[i] = static_cast<uint8_t>(x * 255 / std::max(1, set.width - 1) + shift);
                }
                break;
            }
            case 3:  // still
                break;
            case 4:  // a few pixels change
                for (int n = static_cast<int>(random() % 4); n > 0; --n) {
                    const size_t at = random() % (bytes / 3) * 3;
                    for (size_t c = 0; c < 3; ++c) picture[at + c] = static_cast<uint8_t>(random());
                }
                break;
            default:  // a few colours scattered
                for (size_t i = 0; i < bytes; i += 3) {
                    const uint8_t* colour = few[random() % 4];
                    std::copy(colour, colour + 3, &picture[i]);
                }
                break;
        }
        set.pictures.push_back(picture);
    }
    return set;
}

// On 40 random sets of frames, each with a palette per frame (classic) and dithered onto the
// fixed palette: the lossy file is never larger than the lossless one, and the lossless one never
// larger than the normal one. ffmpeg and ImageMagick show the same frames of each, the lossless
// ones exactly the normal output's, the lossy ones about as near the pictures.
TEST(Levels, ALowerLevelNeverWritesMoreBytesOnRandomFrames) {
    ASSERT_EQ(1, is5_Initialize(2));
    const ScratchDir dir;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const RandomFrames set = MakeRandomFrames(seed);
        std::vector<std::string> paths;
        for (size_t k = 0; k < set.pictures.size(); ++k) {
            paths.push_back(dir.file("frame" + std::to_string(k) + ".ppm"));
            WritePpm(paths.back(), set.width, set.height, set.pictures[k]);
        }
        for (const bool colorMatching : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << ", " << set.width << "x" << set.height << "x"
                         << set.pictures.size() << (colorMatching ? "" : ", fixed palette"));
            std::vector<int64_t> bytes;
            std::vector<DecodedGif> shown;
            for (const SmallerLevel level :
                 {SmallerLevel::Off, SmallerLevel::Lossless, SmallerLevel::Lossy}) {
                FrameEncodeSettings settings;
                settings.width = set.width;
                settings.height = set.height;
                settings.smaller = level;
                settings.classic = true;
                CAllFrames observer(colorMatching);
                CCancelToken cancel;
                const std::string gif = dir.file("level" + std::to_string(bytes.size()) + ".gif");
                const RunResult r = EncodeFramesToGif(gif, paths, settings, observer, cancel);
                ASSERT_EQ(RunStatus::Succeeded, r.status) << r.reason;
                bytes.push_back(r.bytes);
                shown.push_back(DecodeGifWithFfmpeg(gif));
                ASSERT_EQ(set.pictures.size(), shown.back().frames.size());
                std::vector<uint8_t> ffmpeg;
                for (const std::vector<uint8_t>& frame : shown.back().frames) {
                    ffmpeg.insert(ffmpeg.end(), frame.begin(), frame.end());
                }
                if (level != SmallerLevel::Off) {
                    EXPECT_TRUE(CoalescedWithImageMagick(gif) == ffmpeg) << "the decoders disagree";
                }
            }
            EXPECT_LE(bytes[1], bytes[0]) << "lossless over normal";
            EXPECT_LE(bytes[2], bytes[1]) << "lossy over lossless";
            EXPECT_TRUE(shown[1].frames == shown[0].frames) << "lossless is not exact";
            // Lossy keeps colours within a small distance of what is shown.
            EXPECT_GT(Psnr(shown[2].frames, set.pictures),
                      std::min(Psnr(shown[1].frames, set.pictures), 40.0) - 6.0);
        }
    }
    is5_Shutdown();
}

}  // namespace
