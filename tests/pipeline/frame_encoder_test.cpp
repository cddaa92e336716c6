/*
 * Runs the GIF encoder on real JPEG files and checks both the result it reports and what is left
 * on disk. The frames are made once and shared by the suite, while each test gets its own output
 * folder and cancel token. Tests that encode on the kit's workers first call is5_Initialize with a
 * worker count, then pass paths, settings, an observer and the token to EncodeFramesToGif, and the
 * fixture shuts the kit down afterwards. The recurring rule is that the output path holds either
 * the complete new GIF or exactly what was there before. Colour reduction and the reading of frame
 * sizes are also tested on their own.
 */
#include "pipeline/frame_encoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/dither.h"
#include "imaging/kit.h"
#include "imaging/palette.h"
#include "imaging/quantize.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;
namespace fs = std::filesystem;

// Stops the encoding after a given number of frames (never, by default): by answering false,
// or by cancelling `cancel` when given.
class CStopAfter : public IFrameEncodeObserver {
  public:
    // The default of -1 equals no count of written frames, so such an observer lets the encoding
    // run to its end.
    explicit CStopAfter(int frames = -1, CCancelToken* cancel = nullptr)
        : m_nStopAfter(frames), m_pCancel(cancel) {}
    bool ColorMatching() override { return true; }
    bool OnFrameAppended(int framesWritten) override {
        // The test is for equality, so the stop comes from the one call that reports this count.
        if (framesWritten != m_nStopAfter) return true;
        if (!m_pCancel) return false;
        // The answer stays true after cancelling, so that the token alone has to end the encoding.
        m_pCancel->Cancel();
        return true;
    }

  private:
    int m_nStopAfter;
    // Not owned; null means stopping by the answer false.
    CCancelToken* m_pCancel;
};

class FrameEncoder : public testing::Test {
  protected:
    // Runs once before the first test of the suite. It is static, so it can use only the static
    // members, not the output folder or the token.
    static void SetUpTestSuite() {
        s_pFrames = std::make_unique<ScratchDir>();  // shared: making frames is the slow part
        for (int i = 0; i < 6; ++i) {
            WriteJpegWithFfmpeg(FramePath(i), 48, 32, MakeTestPicture(48, 32, i));
        }
        // Sound pictures of the wrong size and files that are no usable picture sit beside the
        // frames, ready to be put in a frame's place.
        WriteJpegWithFfmpeg(s_pFrames->file("other size.jpg"), 32, 32, MakeTestPicture(32, 32));
        WriteBytes(s_pFrames->file("bomb.jpg"), JpegBombBytes(30000, 30000));
        // Opening a FIFO for reading normally waits for a writer, and none comes here: code that
        // opened it like a plain file would hang the test instead of failing it.
        ASSERT_EQ(0, mkfifo(s_pFrames->file("fifo.jpg").c_str(), 0600));
    }
    static void TearDownTestSuite() { s_pFrames.reset(); }
    // Each test ends with the kit shut down, so no worker threads or worker count reach the next
    // one.
    void TearDown() override { is5_Shutdown(); }

    static std::string FramePath(int i) { return s_pFrames->file(std::to_string(i) + ".jpg"); }
    // Up to 6 frames exist; a larger count would name files that were never made.
    static std::vector<std::string> Frames(int count) {
        std::vector<std::string> frames;
        for (int i = 0; i < count; ++i) frames.push_back(FramePath(i));
        return frames;
    }

    // The size must be that of the shared frames, since the encoder refuses a frame that differs
    // from it.
    static FrameEncodeSettings Settings() {
        FrameEncodeSettings settings;
        settings.width = 48;
        settings.height = 32;
        return settings;
    }

    static std::unique_ptr<ScratchDir> s_pFrames;
    ScratchDir m_out;
    CCancelToken m_cancel;
};

std::unique_ptr<ScratchDir> FrameEncoder::s_pFrames;

TEST_F(FrameEncoder, ACompletedGifReplacesTheOldFileWithTheModeOfANewFile) {
    // With this mask a newly created file gets 0666 without 027, which is 0640. A temporary file
    // made private with 0600 and then renamed would show up in the mode check below.
    const mode_t oldMask = umask(027);
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(1, is5_Initialize(workers));
        const std::string out = m_out.file("out.gif");
        WriteText(out, "an older GIF");
        CStopAfter observer;
        const RunResult r = EncodeFramesToGif(out, Frames(6), Settings(), observer, m_cancel);
        EXPECT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        EXPECT_EQ(6, r.framesWritten);
        const GifBlocks blocks = ReadGifBlocks(out);
        EXPECT_TRUE(blocks.accepted);
        EXPECT_EQ(6, blocks.images);
        // No temporary file may remain beside the GIF.
        EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(m_out.path()));
        struct stat status {};
        ASSERT_EQ(0, stat(out.c_str(), &status));
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(0640u, status.st_mode & 07777);
    }
    // The mask belongs to the whole process, so later tests would inherit it.
    umask(oldMask);
}

TEST_F(FrameEncoder, AnEncodingThatDoesNotCompleteLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::string third;  // the third frame
        int stopAfter;
        RunStatus status;
        std::string reason;
        bool byToken = false;  // stopped by cancelling the token rather than by the observer
    };
    // The first four cases have good frames and are stopped, by the observer or by the token.
    // Stopping after frame 6 matters because the frames are all written by then, yet the file must
    // still not be put in place. The other cases replace the third frame by something that cannot
    // be used.
    const Case cases[] = {
        {"stopped", FramePath(2), 2, RunStatus::Cancelled, ""},
        {"stopped after the last frame", FramePath(2), 6, RunStatus::Cancelled, ""},
        {"cancelled", FramePath(2), 2, RunStatus::Cancelled, "", true},
        {"cancelled after the last frame", FramePath(2), 6, RunStatus::Cancelled, "", true},
        {"another size", s_pFrames->file("other size.jpg"), -1, RunStatus::FrameFailed,
         "is 32x32, not 48x32"},
        {"a bomb", s_pFrames->file("bomb.jpg"), -1, RunStatus::FrameFailed,
         "is 30000x30000, not 48x32"},
        {"missing", s_pFrames->file("missing.jpg"), -1, RunStatus::FrameFailed, "cannot be opened"},
        {"a FIFO", s_pFrames->file("fifo.jpg"), -1, RunStatus::FrameFailed,
         "is not a regular file"},
        {"a folder", s_pFrames->path(), -1, RunStatus::FrameFailed, "is not a regular file"},
        {"not a picture", s_pFrames->file("notes.txt"), -1, RunStatus::FrameFailed,
         "is not a JPEG or binary PPM picture"},
    };
    // The table holds just the path, so the file can be made after it, as long as it exists before
    // the loop.
    WriteText(s_pFrames->file("notes.txt"), "no picture here\n");
    // "Smaller file" frames are compressed on the workers after the calling thread works out
    // their change: a failure or a stop still ends the file after the same frames.
    for (const auto level : {SmallerLevel::Off, SmallerLevel::Lossless, SmallerLevel::Lossy}) {
        for (const int workers : {1, 3}) {
            ASSERT_EQ(1, is5_Initialize(workers));
            for (const Case& c : cases) {
                for (const bool existing : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers) +
                                 ", smaller file " + std::to_string(static_cast<int>(level)) +
                                 (existing ? ", over an old file" : ""));
                    const std::string out = m_out.file("out.gif");
                    if (existing) WriteText(out, "an older GIF");
                    std::vector<std::string> frames = Frames(6);
                    frames[2] = c.third;
                    // The token is shared by the rounds and stays cancelled after a case that used
                    // it, which would stop the next encoding too.
                    m_cancel.Reset();
                    CStopAfter observer(c.stopAfter, c.byToken ? &m_cancel : nullptr);
                    FrameEncodeSettings settings = Settings();
                    settings.smaller = level;
                    const RunResult r =
                        EncodeFramesToGif(out, frames, settings, observer, m_cancel);
                    EXPECT_EQ(c.status, r.status);
                    EXPECT_EQ(c.reason, r.reason);
                    if (c.status == RunStatus::FrameFailed) {
                        EXPECT_EQ(c.third, r.failedFrame);
                        // The bad frame has index 2, so the two before it are counted, whatever
                        // the number of workers.
                        EXPECT_EQ(2, r.framesWritten);
                    } else {
                        EXPECT_EQ(c.stopAfter, r.framesWritten);
                    }
                    EXPECT_EQ(
                        existing ? std::vector<std::string>{"out.gif"} : std::vector<std::string>{},
                        FolderNames(m_out.path()));
                    if (existing) {
                        EXPECT_EQ("an older GIF", ReadText(out));
                    }
                    // Clears the path for the next round; removing a file that is not there is no
                    // error here.
                    fs::remove(out);
                }
            }
        }
    }
}

TEST_F(FrameEncoder, ABombAmongTheFramesIsRefusedBeforeItIsDecoded) {
    if (BuiltWithAddressSanitizer()) {
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit below";
    }
    // 512 MB more address space: decoding 30000x30000 (2.7 GB) cannot fit in it.
    const int status = InChild(
        [&] {
            FrameEncodeSettings settings = Settings();
            settings.useKitWorkers = false;  // a forked child has none of the kit's threads
            CStopAfter observer;
            const RunResult r = EncodeFramesToGif(m_out.file("out.gif"),
                                                  {FramePath(0), s_pFrames->file("bomb.jpg")},
                                                  settings, observer, m_cancel);
            return r.status == RunStatus::FrameFailed && r.reason == "is 30000x30000, not 48x32"
                       ? 0
                       : 1;
        },
        512ull << 20);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(FolderNames(m_out.path()).empty());
}

TEST_F(FrameEncoder, AFullDiskLeavesNoFileAndTheOldOneUntouched) {
    const std::string disk = m_out.file("disk");
    fs::create_directory(disk);
    // The output goes to a disk of 64 KiB, so that writing really runs out of space.
    CSmallDisk small(disk, 64);
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const std::string out = disk + "/out.gif";
    WriteText(out, "an older GIF");
    // Taken after the old GIF is written, so its blocks are already counted as used and the number
    // can be compared after each encoding.
    const uint64_t freeBefore = small.FreeBlocks();
    // Frames of 640x480 with palettes of their own come to far more than 64 KiB.
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        // The large frames lie outside the small disk and use none of its space.
        frames.push_back(m_out.file("big" + std::to_string(i) + ".jpg"));
        WriteJpegWithFfmpeg(frames.back(), 640, 480, MakeTestPicture(640, 480, i));
    }
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(1, is5_Initialize(workers));
        FrameEncodeSettings settings;
        settings.width = 640;
        settings.height = 480;
        CStopAfter observer;
        const RunResult r = EncodeFramesToGif(out, frames, settings, observer, m_cancel);
        EXPECT_EQ(RunStatus::OutputFailed, r.status);
        EXPECT_EQ("cannot be written (No space left on device)", r.reason);
        EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(disk));
        EXPECT_EQ("an older GIF", ReadText(out));
        EXPECT_EQ(freeBefore, small.FreeBlocks());  // the unnamed file's space is back
    }
}

// Needs neither the shared frames nor a call of is5_Initialize, so it does not use the fixture.
TEST(ReduceFrameColours, ReducesAsTheImagingOperationsDoAndReportsTheirFailure) {
    const int w = 40, h = 24;
    const std::vector<uint8_t> rgb = MakeTestPicture(w, h, 7);
    for (const bool colorMatching : {true, false}) {
        SCOPED_TRACE(colorMatching);
        std::vector<uint8_t> indices(w * h), expected(w * h);
        std::array<uint8_t, kPaletteBytes> palette{}, expectedPalette{};
        std::string reason;
        ASSERT_TRUE(ReduceFrameColours(rgb.data(), w, h, colorMatching, indices.data(),
                                       palette.data(), reason));
        // The same picture goes straight through the imaging operation that belongs to the mode. A
        // row takes w * 3 = 120 bytes in the source and w = 40 in the result, with no padding.
        ASSERT_EQ(1, colorMatching ? is5_QuantizeRGBTo8Bit(rgb.data(), w, h, w * 3, expected.data(),
                                                           w, 256, expectedPalette.data(), 1, 20, 0)
                                   : is5_RGBTo8BitDithered(rgb.data(), w, h, w * 3, expected.data(),
                                                           w, 256, kFixedPalette.data(), 1, 20, 0));
        EXPECT_EQ(expected, indices);
        // The dithering operation is given the fixed palette as input, so expectedPalette is
        // filled only when matching colours.
        if (colorMatching) {
            EXPECT_EQ(expectedPalette, palette);
        }

        // The operations give 0 for a picture they cannot take: that is a failed frame.
        EXPECT_FALSE(ReduceFrameColours(nullptr, w, h, colorMatching, indices.data(),
                                        palette.data(), reason));
        EXPECT_EQ("cannot be reduced to 256 colours", reason);
        // Without this the text of the first failure could satisfy the second check.
        reason.clear();
        EXPECT_FALSE(ReduceFrameColours(rgb.data(), -w, h, colorMatching, indices.data(),
                                        palette.data(), reason));
        EXPECT_EQ("cannot be reduced to 256 colours", reason);
    }
}

TEST_F(FrameEncoder, ReadFrameSizeReadsTheHeaderAndSaysWhatIsWrong) {
    WritePpm(m_out.file("a.ppm"), 5, 3, MakeTestPicture(5, 3));
    struct Case {
        std::string path;
        int width, height;
        std::string reason;
    };
    // The 30000x30000 picture is no error here: the function just reports what the header says,
    // and comparing that with the wanted size happens during encoding. Things that are not regular
    // files are refused, among them /dev/zero, which would never come to an end.
    const Case cases[] = {
        {FramePath(0), 48, 32, ""},
        {m_out.file("a.ppm"), 5, 3, ""},
        {s_pFrames->file("bomb.jpg"), 30000, 30000, ""},
        {s_pFrames->file("missing.jpg"), 0, 0, "cannot be opened"},
        {s_pFrames->file("fifo.jpg"), 0, 0, "is not a regular file"},
        {"/dev/zero", 0, 0, "is not a regular file"},
        {s_pFrames->path(), 0, 0, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int w = 0, h = 0;
        std::string reason;
        // An empty reason also stands for the expected success, and a failed read must leave the
        // size at 0x0.
        EXPECT_EQ(c.reason.empty(), ReadFrameSize(c.path, w, h, reason));
        EXPECT_EQ(c.reason, reason);
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
    }
}

}  // namespace
