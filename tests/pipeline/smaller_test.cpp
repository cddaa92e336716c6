/*
 * Checks GIFs encoded from short JPEG clips for their size, their look in other decoders, their
 * fit to a byte budget and how they stop on cancel, and ends with a plain table test of size
 * texts. The clips are made once with ffmpeg and shared through static lists, which the tests only
 * read. Each fixture test calls is5_Initialize before it encodes, writes into a scratch folder of
 * its own, and is followed by is5_Shutdown in TearDown. Results are read back through ffmpeg and
 * ImageMagick as well as the project's own block reader, so one reader's mistake cannot hide an
 * encoder's.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_observer.h"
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

// Cancels a token from a thread of its own once `reads` files of a folder have been read
// (opened and closed unwritten, as the kernel reports it), and counts the reads noticed after.
// The reads already reported when the token is set (the thread may have been kept waiting on
// a busy machine while the work went on) were started before it, and do not count as after.
class CCancelAfterReads {
  public:
    // The watch is added before the thread starts and before the constructor returns, so reads
    // begun afterwards are all reported. IN_NONBLOCK is what lets Drain's read loop end once the
    // queue is empty. The token is held by reference and must outlive this object.
    CCancelAfterReads(const std::string& folder, int reads, CCancelToken& token)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_nCancelAt(reads), m_token(token) {
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_NOWRITE), 0);
        // The 10 ms wait bounds how long the thread takes to see m_bDone when nothing is being
        // read.
        m_thread = std::thread([this] {
            while (!m_bDone) Drain(10);
        });
    }
    // Covers a test left early by a failed ASSERT: destroying a joinable std::thread would end the
    // whole process. After Finish() the thread is no longer joinable, so the descriptor is not
    // closed twice.
    ~CCancelAfterReads() {
        if (m_thread.joinable()) Finish();
    }
    CCancelAfterReads(const CCancelAfterReads&) = delete;
    CCancelAfterReads& operator=(const CCancelAfterReads&) = delete;

    // Stops watching once the work has returned; every read is counted then.
    void Finish() {
        // The order matters: the thread is told to stop and joined before this thread drains, so
        // the plain int counters never have two users at once. The last Drain(0) picks up events
        // queued after the thread's final poll.
        m_bDone = true;
        m_thread.join();
        Drain(0);
        close(m_fd);
    }
    // Read this only after Finish(), as the counter is not atomic and the thread changes it until
    // then.
    int Reads() const { return m_nReads; }
    // With a cancel at read 2, a drain that finds 5 reads queued sets the mark to 5; if 9 are
    // counted in the end, 4 came after. A mark still at -1 means the token was never set, which
    // gives 0.
    int ReadsAfterCancel() const { return m_nSeenAtCancel >= 0 ? m_nReads - m_nSeenAtCancel : 0; }

  private:
    // Waits up to timeoutMs for events, then empties the queue. It runs on the watcher thread, and
    // once more on the caller's after the join.
    void Drain(int timeoutMs) {
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) return;
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buffer[4096];
        bool cancelled = false;
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: the fixed header is followed by len bytes of file name,
                // so the step must add both to land on the next header.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // Equality makes the cancel happen once, on the exact read asked for, even when
                // that read is in the middle of a batch.
                if (++m_nReads == m_nCancelAt) {
                    m_token.Cancel();
                    cancelled = true;
                }
            }
        }
        // Taken after the loops, not at the cancel itself, so that reads already queued behind the
        // deciding one count as before it.
        if (cancelled) m_nSeenAtCancel = m_nReads;
    }

    int m_fd;
    int m_nCancelAt;
    CCancelToken& m_token;
    // Atomic because the test's thread sets it while the watcher's loop reads it.
    std::atomic<bool> m_bDone{false};
    int m_nReads = 0;          // the thread's until Finish()
    int m_nSeenAtCancel = -1;  // the reads reported by the time the token was set
    std::thread m_thread;
};

// identify prints one line for each image in the file, so the newlines give the frame count. Any
// extra line of output would raise it.
int IdentifiedFrames(const std::string& gif) {
    const CommandResult r = RunCommand({"/usr/bin/identify", gif});
    EXPECT_EQ(0, r.exitCode) << r.output;
    int lines = 0;
    for (const char c : r.output) lines += c == '\n';
    return lines;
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
        // ffmpeg numbers its output files from 1, hence the loop from 1 to kFrames inclusive.
        for (int i = 1; i <= kFrames; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f-%02d.jpg", i);
            s_frames.push_back(s_pFrames->file(name));
            // Frame 5 is listed twice in a row, so this list holds 21 entries for 20 files. The
            // flat clip is made with kFrames + 1 files to have 21 as well.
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
    // Runs after a failed ASSERT too, so the next test starts from a shut down state.
    void TearDown() override { is5_Shutdown(); }

    // Encodes with a delay of 7, which ExpectAcceptedWithTheSameFramesAndDelays looks for. The
    // default list is evaluated at each call, after SetUpTestSuite has filled it. A name used
    // again goes to the same path, so read one result before encoding the next under that name.
    std::string Encode(const std::string& name, SmallerLevel level, bool colorMatching,
                       const std::vector<std::string>& frames = s_frames) {
        FrameEncodeSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.delay = 7;
        settings.smaller = level;
        settings.classic = true;
        CAllFrames observer(colorMatching);
        const std::string out = m_out.file(name);
        const RunResult r = EncodeFramesToGif(out, frames, settings, observer, m_cancel);
        EXPECT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        EXPECT_EQ(static_cast<int>(frames.size()), r.framesWritten);
        return out;
    }

    // Each input must stay an image of its own: 21 inputs need 21 images with a delay of 7 each,
    // so the repeated frame may not be folded into its neighbour's delay. The block reader and
    // identify must agree on the count.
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
    // gtest builds a new fixture object for each test, so the folder listings below hold only what
    // that test wrote.
    ScratchDir m_out;
    CCancelToken m_cancel;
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
                // Called again for every combination without a shutdown in between, and expected
                // to return 1 each time as the worker count goes between 1 and 3.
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
                // For 21 frames this is 21 * 160 * 90 * 3 = 907200 bytes. Checking the length
                // first keeps two empty decodes from passing as equal below.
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
        // At least a fifth must be saved: a normal file of 100000 bytes needs a lossy one under
        // 80000.
        EXPECT_LT(ReadBytes(lossy).size(), ReadBytes(normal).size() * 8 / 10);

        // Both GIFs are measured against the source JPEGs, not against each other, so the loss
        // every GIF has from its palette is in both figures. A normal 30 dB would need more than
        // 28.5 from the lossy file.
        std::vector<std::vector<uint8_t>> truth;
        for (const std::string& frame : *frames) truth.push_back(DecodeWithOurReader(frame));
        const double normalPsnr = Psnr(DecodeGifWithFfmpeg(normal).frames, truth);
        const double lossyPsnr = Psnr(DecodeGifWithFfmpeg(lossy).frames, truth);
        EXPECT_GT(lossyPsnr, normalPsnr - 1.5) << normalPsnr;
    }
}

TEST_F(Smaller, ASizeBudgetIsNeverExceededAndAnUnreachableOneIsRefused) {
    ASSERT_EQ(1, is5_Initialize(2));
    // The budgets are fractions of this measured size, so the cases hold their meaning when the
    // encoder's output size changes.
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
        settings.classic = true;
        CAllFrames observer(true);
        const std::string out = m_out.file("budget.gif");
        const RunResult r =
            EncodeFramesWithinBudget(out, s_frames, settings, observer, m_cancel, c.sizeChosen);
        ASSERT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        const int frames = static_cast<int>(s_frames.size());
        if (c.sizeChosen) {
            // The abandoned first try and the full second one both report to the observer. With 21
            // frames the total must be 22 to 41: stopping after 13, for example, gives 13 + 21 =
            // 34, while 42 would mean the first try ran to its end.
            EXPECT_GT(observer.Appended(), frames);
            EXPECT_LT(observer.Appended(), 2 * frames) << "the first try ran on past the budget";
        } else {
            // Choosing a size must not append to the observer, so only the one real encoding is
            // counted.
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
        // The source ratio is about 1.778, and rounding to even sides may move it a little: 100x56
        // gives 1.786 and passes, 100x60 gives 1.667 and fails.
        EXPECT_NEAR(double(kWidth) / kHeight, double(r.width) / r.height, 0.1);
        if (c.shrinks) {
            EXPECT_LT(r.width, kWidth);
            // The lower bound catches a choice that is too cautious: for a budget of 100000 the
            // file must have at least 60000 bytes.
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
    // About 95 bytes a frame for 21 frames, which no size on offer can meet.
    settings.maxBytes = 2000;
    CAllFrames observer(true);
    const RunResult refused =
        EncodeFramesWithinBudget(kept, s_frames, settings, observer, m_cancel);
    EXPECT_EQ(RunStatus::BudgetUnreachable, refused.status);
    EXPECT_NE(std::string::npos, refused.reason.find("even at 64x36")) << refused.reason;
    EXPECT_EQ("an older GIF", ReadText(kept));
    // The list is compared exactly, order included. The loop wrote budget.gif anew for each case,
    // so it appears once.
    const std::vector<std::string> left = {"budget.gif", "full.gif", "kept.gif", "normal.gif"};
    EXPECT_EQ(left, FolderNames(m_out.path())) << "a temporary file is left behind";
}

// A token cancelled from another thread once the first frames are read ends the budget's work
// as Cancelled, in its choice (on the run's own frames or on samples made at each size) and in
// its encoding alike, soon after: of the frames the whole would still read, most are not read,
// and no file is left behind.
TEST_F(Smaller, ATokenCancelledFromAnotherThreadStopsTheBudgetAndLeavesNoFile) {
    ASSERT_EQ(1, is5_Initialize(2));
    const int64_t full =
        static_cast<int64_t>(ReadBytes(Encode("full.gif", SmallerLevel::Lossless, true)).size());
    // Five pairs of frames at every size the budget chooses from, as the converter makes them.
    const ScratchDir samplesFolder;
    std::vector<SizedSamples> samples;
    for (const FrameSize size : BudgetSampleSizes(kWidth, kHeight)) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        const CommandResult r = RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                                            "testsrc2=size=" + name + ":rate=10", "-frames:v", "10",
                                            "-q:v", "2", samplesFolder.file(name + "-%02d.jpg")});
        ASSERT_EQ(0, r.exitCode) << r.output;
        SizedSamples sized{size, {}};
        // Pairs are neighbouring frames: 1 and 2, 3 and 4, up to 9 and 10.
        for (int i = 1; i < 10; i += 2) {
            char first[32], second[32];
            std::snprintf(first, sizeof first, "%s-%02d.jpg", name.c_str(), i);
            std::snprintf(second, sizeof second, "%s-%02d.jpg", name.c_str(), i + 1);
            sized.pairs.push_back({samplesFolder.file(first), samplesFolder.file(second), {}});
        }
        samples.push_back(sized);
    }
    const std::string kept = m_out.file("kept.gif");
    WriteText(kept, "an older GIF");

    struct Case {
        const char* what;
        bool fromSamples;  // ChooseBudgetSize; EncodeFramesWithinBudget otherwise
        SmallerLevel level;
        int cancelAfterReads;  // of the run's own frames, the choice reads 10 first
    };
    const Case cases[] = {
        {"the encoding's choice", false, SmallerLevel::Lossless, 2},
        {"the encoding's choice", false, SmallerLevel::Lossy, 2},
        {"the encoding", false, SmallerLevel::Lossless, 14},
        {"the encoding", false, SmallerLevel::Lossy, 14},
        {"the choice from samples", true, SmallerLevel::Lossless, 2},
        {"the choice from samples", true, SmallerLevel::Lossy, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) +
                     (c.level == SmallerLevel::Lossy ? ", lossy" : ", lossless"));
        FrameEncodeSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.delay = 7;
        settings.smaller = c.level;
        settings.maxBytes = full / 2;
        // An inotify watch covers one folder and not those below it, so it must be set on the
        // folder the chosen call reads from.
        const std::string& folder = c.fromSamples ? samplesFolder.path() : s_pFrames->path();
        // One callable for both runs, so the measured and the cancelled run differ only in
        // observer and token. ChooseBudgetSize takes no observer, so in its cases the appended
        // count stays 0.
        auto run = [&](IFrameEncodeObserver& observer, const CCancelToken& cancel) {
            return c.fromSamples
                       ? ChooseBudgetSize(samples, kFrames, settings, true, cancel)
                       : EncodeFramesWithinBudget(kept, s_frames, settings, observer, cancel);
        };
        CAllFrames all(true);
        CCancelToken never;
        // INT_MAX is never reached, so this watcher only counts what a full run reads, as the
        // yardstick for the cancelled one.
        CCancelAfterReads whole(folder, INT_MAX, never);
        ASSERT_EQ(RunStatus::Succeeded, run(all, never).status);
        whole.Finish();
        // Makes sure enough work is left for the bound below to mean something: a cancel at 14
        // needs a full run of at least 25 reads.
        ASSERT_GT(whole.Reads(), c.cancelAfterReads + 10);
        // The full encoding has just replaced this file, so the old text is put back for the
        // cancelled run to preserve.
        WriteText(kept, "an older GIF");

        CAllFrames observer(true);
        CCancelToken cancel;
        CCancelAfterReads watch(folder, c.cancelAfterReads, cancel);
        const RunResult r = run(observer, cancel);
        watch.Finish();
        EXPECT_EQ(RunStatus::Cancelled, r.status) << r.reason;
        // Work already under way may finish, but most of what was left is never started.
        EXPECT_LE(watch.ReadsAfterCancel(), (whole.Reads() - c.cancelAfterReads) / 2)
            << whole.Reads() << " reads in all";
        EXPECT_LT(observer.Appended(), kFrames);
        EXPECT_EQ("an older GIF", ReadText(kept));
        EXPECT_EQ((std::vector<std::string>{"full.gif", "kept.gif"}), FolderNames(m_out.path()));
    }
}

// K and M are powers of 1000, upper case only, with an optional B. A fraction needs a unit, and a
// comma works as the point. Three more decimals than 2.25MB has are not needed to fail: 1.0005M is
// refused though it is a whole number of bytes. A refused text gives 0, the same as a plain "0",
// so the result alone cannot tell them apart.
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
