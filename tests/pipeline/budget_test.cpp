// The size budget's tries when its estimates miss: frames whose sampled pairs are still while
// every other frame changes all over, so that the file comes out several times the estimate.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/kit.h"
#include "pipeline/frame_encoder.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;

// 130x97: the smallest size is 64 pixels wide only when rounding does not take it to 62.
constexpr int kWidth = 130;
constexpr int kHeight = 97;
constexpr int kFrames = 11;

// Records how many frames each try appended: a try starts again at frame 1.
class CTries : public IFrameEncodeObserver {
  public:
    bool ColorMatching() override { return true; }
    bool OnFrameAppended(int framesWritten) override {
        if (framesWritten == 1) m_tries.push_back(0);
        m_tries.back() = framesWritten;
        return true;
    }
    const std::vector<int>& Tries() const { return m_tries; }

  private:
    std::vector<int> m_tries;
};

class BudgetTries : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(1, is5_Initialize(2)); }
    static void TearDownTestSuite() { is5_Shutdown(); }
    void SetUp() override {
        // The budget samples frames 1-2, 3-4, ... 9-10: each pair is one picture, and each pair
        // (and frame 0) is new noise.
        std::mt19937 random(7);
        std::vector<uint8_t> rgb;
        for (int k = 0; k < kFrames; ++k) {
            if (k % 2 == 1 || k == 0) {
                rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
                for (uint8_t& v : rgb) v = static_cast<uint8_t>(random());
            }
            m_frames.push_back(m_dir.file("frame" + std::to_string(k) + ".ppm"));
            WritePpm(m_frames.back(), kWidth, kHeight, rgb);
        }
    }

    // The bytes of the lossless GIF of the frames at width x height.
    int64_t LosslessBytes(int width, int height) {
        FrameEncodeSettings s;
        s.width = width;
        s.height = height;
        s.frameWidth = kWidth;
        s.frameHeight = kHeight;
        s.smaller = SmallerLevel::Lossless;
        CTries observer;
        const RunResult r =
            EncodeFramesToGif(m_out.file("measure.gif"), m_frames, s, observer, m_cancel);
        EXPECT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        return r.bytes;
    }

    ScratchDir m_dir;
    ScratchDir m_out;
    std::vector<std::string> m_frames;
    CCancelToken m_cancel;
};

// However far the estimates miss, no try that does not fit runs to its end (each stops once
// past the budget), none is made below the smallest size (64 pixels wide), and the tries end in
// a file within the budget whenever the smallest size has one; otherwise the budget is refused,
// naming the smallest size and more bytes than the budget.
TEST_F(BudgetTries, NoFailedTryRunsToItsEndAndNoneIsBelowTheSmallestSize) {
    const int64_t smallest = LosslessBytes(64, 46);
    struct Case {
        const char* what;
        SmallerLevel level;
        int64_t budget;
        bool fits;
    };
    const Case cases[] = {
        {"the smallest size fits", SmallerLevel::Lossless, smallest * 11 / 10, true},
        {"the smallest size fits, no level asked", SmallerLevel::Off, smallest * 11 / 10, true},
        {"a larger size fits", SmallerLevel::Lossless, smallest * 2, true},
        {"nothing fits", SmallerLevel::Lossless, smallest * 6 / 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameEncodeSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.smaller = c.level;
        settings.maxBytes = c.budget;
        CTries observer;
        const std::string gif = m_out.file(std::string(c.what) + ".gif");
        const RunResult r = EncodeFramesWithinBudget(gif, m_frames, settings, observer, m_cancel);
        const std::vector<int>& tries = observer.Tries();
        ASSERT_FALSE(tries.empty()) << r.reason << " " << r.bytes;
        ASSERT_LE(tries.size(), 4u);
        for (size_t t = 0; t + 1 < tries.size(); ++t) {
            EXPECT_LT(tries[t], kFrames) << "try " << t + 1 << " ran on past the budget";
        }
        EXPECT_GE(r.width, 64);
        if (c.fits) {
            ASSERT_EQ(RunStatus::Succeeded, r.status) << r.reason;
            EXPECT_EQ(kFrames, tries.back());
            EXPECT_LE(static_cast<int64_t>(ReadBytes(gif).size()), c.budget);
            EXPECT_EQ(r.width, DecodeGifWithFfmpeg(gif).width);
        } else {
            ASSERT_EQ(RunStatus::BudgetUnreachable, r.status);
            EXPECT_LT(tries.back(), kFrames);
            EXPECT_NE(std::string::npos, r.reason.find("even at 64x46 the GIF")) << r.reason;
            EXPECT_GT(r.bytes, c.budget);
            EXPECT_FALSE(FileExists(gif));
        }
    }
}

}  // namespace
