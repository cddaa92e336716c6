#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io.h"
#include "imaging/kit.h"
#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/settings.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kFrames = 20;

class CAllFrames : public IFrameEncodeObserver {
  public:
    explicit CAllFrames(bool colorMatching) : m_bColorMatching(colorMatching) {}
    bool ColorMatching() override { return m_bColorMatching; }
    bool OnFrameAppended(int) override {
        ++m_nAppended;
        return true;
    }
    int Appended() const { return m_nAppended; }

  private:
    bool m_bColorMatching;
    int m_nAppended = 0;
};

// What ImageMagick shows of every frame, one after the other, as raw RGB.
std::vector<uint8_t> CoalescedWithImageMagick(const std::string& gif) {
    const std::string raw = gif + ".rgb";
    const CommandResult r =
        RunCommand({"/usr/bin/convert", gif, "-coalesce", "-depth", "8", "rgb:" + raw});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::vector<uint8_t> bytes = ReadBytes(raw);
    std::remove(raw.c_str());
    return bytes;
}

int IdentifiedFrames(const std::string& gif) {
    const CommandResult r = RunCommand({"/usr/bin/identify", gif});
    EXPECT_EQ(0, r.exitCode) << r.output;
    int lines = 0;
    for (const char c : r.output) lines += c == '\n';
    return lines;
}

std::vector<uint8_t> DecodeWithOurReader(const std::string& path) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    int32_t w = 0, h = 0;
    Is5Pixels rgb = is5_ReadImage(source.get(), &w, &h, 0, 0);
    EXPECT_EQ(1, is5_CloseSource(std::move(source)));
    return rgb;
}

double Psnr(const std::vector<std::vector<uint8_t>>& shown,
            const std::vector<std::vector<uint8_t>>& truth) {
    double squares = 0;
    size_t count = 0;
    for (size_t f = 0; f < shown.size() && f < truth.size(); ++f) {
        for (size_t i = 0; i < shown[f].size() && i < truth[f].size(); ++i) {
            const double d = double(shown[f][i]) - truth[f][i];
            squares += d * d;
            ++count;
        }
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
}

// Frames of a test clip (a still background with moving parts), as the converter writes
// them, with one frame repeated so that a frame changes nothing at all.
class Smaller : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pFrames = std::make_unique<ScratchDir>();
        const CommandResult r = RunCommand(
            {FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=10",
             "-frames:v", std::to_string(kFrames), "-q:v", "2", s_pFrames->file("f-%02d.jpg")});
        ASSERT_EQ(0, r.exitCode) << r.output;
        for (int i = 1; i <= kFrames; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f-%02d.jpg", i);
            s_frames.push_back(s_pFrames->file(name));
            if (i == 5) s_frames.push_back(s_pFrames->file(name));
        }
        // Flat cartoon colours (a game of life, scaled up), where many frames use few entries
        // and unchanged pixels share their colour with changed ones around them.
        const CommandResult flat = RunCommand(
            {FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
             "life=size=40x24:rate=10:mold=10:ratio=0.3:seed=7:death_color=#3050c0:"
             "life_color=#f0c020,scale=" +
                 std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":flags=neighbor",
             "-frames:v", std::to_string(kFrames + 1), "-q:v", "2", s_pFrames->file("c-%02d.jpg")});
        ASSERT_EQ(0, flat.exitCode) << flat.output;
        for (int i = 1; i <= kFrames + 1; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "c-%02d.jpg", i);
            s_flatFrames.push_back(s_pFrames->file(name));
        }
    }
    static void TearDownTestSuite() {
        s_frames.clear();
        s_flatFrames.clear();
        s_pFrames.reset();
    }
    void TearDown() override { is5_Shutdown(); }

    std::string Encode(const std::string& name, SmallerLevel level, bool colorMatching,
                       const std::vector<std::string>& frames = s_frames) {
        FrameEncodeSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.delay = 7;
        settings.smaller = level;
        CAllFrames observer(colorMatching);
        const std::string out = m_out.file(name);
        const RunResult r = EncodeFramesToGif(out, frames, settings, observer);
        EXPECT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        EXPECT_EQ(static_cast<int>(frames.size()), r.framesWritten);
        return out;
    }

    static void ExpectAcceptedWithTheSameFramesAndDelays(const std::string& gif,
                                                         size_t frames = s_frames.size()) {
        const GifBlocks blocks = ReadGifBlocks(gif);
        EXPECT_TRUE(blocks.accepted);
        EXPECT_EQ(static_cast<int>(frames), blocks.images);
        EXPECT_EQ(std::vector<int>(frames, 7), blocks.delays);
        EXPECT_EQ(static_cast<int>(frames), IdentifiedFrames(gif));
    }

    static std::unique_ptr<ScratchDir> s_pFrames;
    static std::vector<std::string> s_frames;
    static std::vector<std::string> s_flatFrames;
    ScratchDir m_out;
};

std::unique_ptr<ScratchDir> Smaller::s_pFrames;
std::vector<std::string> Smaller::s_frames;
std::vector<std::string> Smaller::s_flatFrames;

TEST_F(Smaller, LosslessLooksFrameForFrameLikeTheNormalOutputToOtherDecoders) {
    for (const auto* frames : {&s_frames, &s_flatFrames}) {
        for (const bool colorMatching : {true, false}) {
            for (const int workers : {1, 3}) {
                SCOPED_TRACE(testing::Message()
                             << (frames == &s_frames ? "moving parts" : "flat colours")
                             << ", colour matching " << colorMatching << ", workers " << workers);
                ASSERT_EQ(1, is5_Initialize(workers));
                const std::string normal =
                    Encode("normal.gif", SmallerLevel::Off, colorMatching, *frames);
                const std::string smaller =
                    Encode("smaller.gif", SmallerLevel::Lossless, colorMatching, *frames);
                ExpectAcceptedWithTheSameFramesAndDelays(smaller, frames->size());
                EXPECT_LT(ReadBytes(smaller).size(), ReadBytes(normal).size());

                const DecodedGif a = DecodeGifWithFfmpeg(normal);
                const DecodedGif b = DecodeGifWithFfmpeg(smaller);
                ASSERT_EQ(frames->size(), b.frames.size());
                for (size_t f = 0; f < a.frames.size(); ++f) {
                    EXPECT_TRUE(a.frames[f] == b.frames[f])
                        << "ffmpeg sees frame " << f << " differ";
                }
                const std::vector<uint8_t> coalesced = CoalescedWithImageMagick(smaller);
                EXPECT_EQ(frames->size() * kWidth * kHeight * 3, coalesced.size());
                EXPECT_TRUE(CoalescedWithImageMagick(normal) == coalesced);
            }
        }
    }
}

TEST_F(Smaller, LossyIsMuchSmallerAtASmallLoss) {
    // The flat colours carry JPEG noise that changes around the cells as they change: keeping
    // what is shown there costs the most.
    ASSERT_EQ(1, is5_Initialize(2));
    for (const auto* frames : {&s_frames, &s_flatFrames}) {
        SCOPED_TRACE(frames == &s_frames ? "moving parts" : "flat colours");
        const std::string normal = Encode("normal.gif", SmallerLevel::Off, true, *frames);
        const std::string lossy = Encode("lossy.gif", SmallerLevel::Lossy, true, *frames);
        ExpectAcceptedWithTheSameFramesAndDelays(lossy, frames->size());
        EXPECT_LT(ReadBytes(lossy).size(), ReadBytes(normal).size() * 8 / 10);

        std::vector<std::vector<uint8_t>> truth;
        for (const std::string& frame : *frames) truth.push_back(DecodeWithOurReader(frame));
        const double normalPsnr = Psnr(DecodeGifWithFfmpeg(normal).frames, truth);
        const double lossyPsnr = Psnr(DecodeGifWithFfmpeg(lossy).frames, truth);
        EXPECT_GT(lossyPsnr, normalPsnr - 1.5) << normalPsnr;
    }
}

TEST_F(Smaller, ASizeBudgetIsNeverExceededAndAnUnreachableOneIsRefused) {
    ASSERT_EQ(1, is5_Initialize(2));
    const int64_t full =
        static_cast<int64_t>(ReadBytes(Encode("full.gif", SmallerLevel::Lossless, true)).size());
    const std::vector<uint8_t> normal = ReadBytes(Encode("normal.gif", SmallerLevel::Off, true));
    struct Case {
        const char* what;
        int64_t budget;
        bool shrinks;
        bool sizeChosen;  // the frames' size was chosen before, and does not fit
    };
    const Case cases[] = {
        {"room to spare: the normal file, as without a budget", full * 2, false, false},
        {"half the full file", full / 2, true, false},
        {"two fifths", full * 2 / 5, true, false},
        {"a chosen size over it: stopped once past it, then smaller", full * 6 / 10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameEncodeSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.delay = 7;
        settings.maxBytes = c.budget;
        CAllFrames observer(true);
        const std::string out = m_out.file("budget.gif");
        const RunResult r =
            EncodeFramesWithinBudget(out, s_frames, settings, observer, c.sizeChosen);
        ASSERT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        const int frames = static_cast<int>(s_frames.size());
        if (c.sizeChosen) {
            EXPECT_GT(observer.Appended(), frames);
            EXPECT_LT(observer.Appended(), 2 * frames) << "the first try ran on past the budget";
        } else {
            EXPECT_EQ(frames, observer.Appended());
        }
        const int64_t bytes = static_cast<int64_t>(ReadBytes(out).size());
        EXPECT_EQ(bytes, r.bytes);
        EXPECT_LE(bytes, c.budget);
        ExpectAcceptedWithTheSameFramesAndDelays(out);
        const DecodedGif gif = DecodeGifWithFfmpeg(out);
        EXPECT_EQ(r.width, gif.width);
        EXPECT_EQ(r.height, gif.height);
        EXPECT_EQ(0, r.width % 2);
        EXPECT_EQ(0, r.height % 2);
        EXPECT_NEAR(double(kWidth) / kHeight, double(r.width) / r.height, 0.1);
        if (c.shrinks) {
            EXPECT_LT(r.width, kWidth);
            EXPECT_GE(bytes, c.budget * 6 / 10) << "the size chosen wastes the budget";
        } else {
            EXPECT_EQ(kWidth, r.width);
            EXPECT_TRUE(ReadBytes(out) == normal);
        }
    }

    const std::string kept = m_out.file("kept.gif");
    WriteText(kept, "an older GIF");
    FrameEncodeSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.maxBytes = 2000;
    CAllFrames observer(true);
    const RunResult refused = EncodeFramesWithinBudget(kept, s_frames, settings, observer);
    EXPECT_EQ(RunStatus::BudgetUnreachable, refused.status);
    EXPECT_NE(std::string::npos, refused.reason.find("even at 64x36")) << refused.reason;
    EXPECT_EQ("an older GIF", ReadText(kept));
    const std::vector<std::string> left = {"budget.gif", "full.gif", "kept.gif", "normal.gif"};
    EXPECT_EQ(left, FolderNames(m_out.path())) << "a temporary file is left behind";
}

TEST(ByteSize, DecimalNumbersWithKOrMAndNothingElse) {
    const std::pair<const char*, int64_t> cases[] = {
        {"1500000", 1500000},
        {"800K", 800000},
        {"5M", 5000000},
        {"5MB", 5000000},
        {"1.5M", 1500000},
        {"2.25MB", 2250000},
        {"0.5K", 500},
        {"0", 0},
        {"", 0},
        {"5m", 0},
        {"5MiB", 0},
        {"-5M", 0},
        {".5M", 500000},
        {"1,5M", 1500000},
        {"1.5", 0},
        {"1.5.1M", 0},
        {"1.0005M", 0},
        {"9999999999999M", 0},
        {"1000000000000", 1000000000000},
        {"10000000000000", 0},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(bytes, ParseByteSize(text)) << text;
}

}  // namespace
