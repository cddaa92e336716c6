/*
 * Runs the assembly of extracted frames into a GIF from end to end and checks the returned result,
 * what the host was asked and the file left on disk. A test lays numbered JPEGs in a scratch work
 * folder with ffmpeg, sets parameters and host switches, then calls Assemble(), which hands both
 * to AssembleGif with the fixture's cancel token. The host shares that token, so its callbacks can
 * cancel the run from inside. Looping tests call SetUp() again between passes; it restores paths,
 * size and token but keeps the folder's files and the host's records.
 */
#include "pipeline/assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/kit.h"
#include "pipeline/frame_list.h"
#include "pipeline/work_folder.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;
namespace fs = std::filesystem;

// Records what the assembly asks of its driver; cancels the run's token once a given number of
// frames is in, as a driver's Cancel does from its own thread.
class CRecordingHost : public IAssemblyHost {
  public:
    void SetProgress(int position) override { positions.push_back(position); }
    void OnFrameEncoded(int written, int /*listed*/) override {
        // Counts of written frames never equal the default of -1, so without a limit set the token
        // is left alone.
        if (written == cancelAfterFrames) token->Cancel();
    }
    bool SelectFrames(int found, const std::vector<int32_t>& order) override {
        selectionOffered = found;
        offeredOrder = order;
        // A Cancel while the frames are offered also ends the offer.
        if (cancelInSelection) token->Cancel();
        // False ends the run. The return value is the same for a refusal and a cancel; only the
        // token's state tells the two apart.
        if (removeFrames.empty()) return !refuseSelection && !cancelInSelection;
        CFrameSelection selection(pattern, listPath, order);
        // removeFrames holds frame numbers while Select takes positions in the list, so each
        // number is looked up first. The list is fetched again on each pass because Remove changes
        // it, and the search does not stop at the first match, since a bounce lists a frame twice.
        for (int frame : removeFrames) {
            const auto& frames = selection.Frames();
            for (size_t i = 0; i < frames.size(); ++i) {
                if (frames[i] == frame) {
                    EXPECT_TRUE(selection.Select(static_cast<int32_t>(i)));
                }
            }
            selection.Remove();
        }
        EXPECT_FALSE(selection.Commit());
        return true;
    }
    bool ColorMatching() override { return colorMatching; }

    std::vector<int> positions;
    int cancelAfterFrames = -1;
    // Stays 0 when the run ends before any frames are offered, which tests use to prove that
    // SelectFrames was not called.
    int selectionOffered = 0;
    std::vector<int32_t> offeredOrder;
    std::vector<int> removeFrames;
    std::string pattern, listPath;
    bool colorMatching = true;
    bool refuseSelection = false;
    bool cancelInSelection = false;
    // Borrowed, not owned. Assemble() sets it before each run, so a test may replace the whole
    // host in between.
    CCancelToken* token = nullptr;
};

class Assembly : public testing::Test {
  protected:
    void SetUp() override {
        // A token cancelled in an earlier pass of a loop would otherwise end the next run at once.
        m_cancel.Reset();
        m_paths = MakeRunPaths(m_dir.file("{work}"));
        fs::create_directory(m_paths.m_strWorkFolder);
        m_params.outputPath = m_dir.file("out.gif");
        m_params.framePattern = m_paths.m_strFramePattern;
        m_params.frameListPath = m_paths.m_strFrameListPath;
        m_params.width = 48;
        m_params.height = 32;
        m_params.timing = TimingAt(7);
        m_host.pattern = m_paths.m_strFramePattern;
        m_host.listPath = m_paths.m_strFrameListPath;
    }
    // Ends the workers of tests that called is5_Initialize, so the next test does not inherit
    // their number.
    void TearDown() override { is5_Shutdown(); }

    // Frames output-1.jpg .. output-n.jpg as the converter writes them.
    void Extract(int frames) {
        // No frames means leaving the folder empty; a rate of 0 would give ffmpeg no valid source.
        if (frames == 0) return;
        // A source one second long at a rate of n holds n frames: 5 gives rate=5 and output-1.jpg
        // to output-5.jpg.
        const std::string source =
            "testsrc2=size=48x32:rate=" + std::to_string(frames) + ":duration=1";
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(0, RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i", source, "-q:v",
                                 "2", m_paths.m_strWorkFolder + "/output-%d.jpg"})
                         .exitCode);
    }

    int GifFrames() const {
        // Counts the images giftext finds in the file itself, as a check independent of the
        // framesWritten the run reports.
        const CommandResult r = RunCommand({GiftextPath(), m_params.outputPath});
        EXPECT_EQ(0, r.exitCode) << r.output;
        int images = 0;
        for (size_t at = r.output.find("Image #"); at != std::string::npos;
             at = r.output.find("Image #", at + 1)) {
            ++images;
        }
        return images;
    }

    RunResult Assemble() {
        m_host.token = &m_cancel;
        return AssembleGif(m_params, m_host, m_cancel);
    }

    ScratchDir m_dir;
    RunPaths m_paths;
    AssemblyParams m_params;
    CRecordingHost m_host;
    CCancelToken m_cancel;
};

TEST_F(Assembly, EncodesEveryListedFrameAndFillsTheSecondHalfOfTheBar) {
    Extract(5);
    m_params.selectFrames = true;
    const RunResult r = Assemble();
    EXPECT_EQ(RunStatus::Succeeded, r.status);
    EXPECT_EQ(5, r.totalFrames);
    EXPECT_EQ(5, r.framesWritten);
    EXPECT_EQ(5, m_host.selectionOffered);
    // The bar starts at 50 here and each frame adds its share of the other half: 50 + 50 * 1 / 5 =
    // 60, up to 100 for the fifth.
    EXPECT_EQ((std::vector<int>{60, 70, 80, 90, 100}), m_host.positions);
    EXPECT_EQ(5, GifFrames());
}

TEST_F(Assembly, ABounceOffersAndEncodesTheFramesInTheOrderTheyPlay) {
    Extract(5);
    m_params.selectFrames = true;
    m_params.direction = PlayDirection::Bounce;
    const RunResult r = Assemble();
    EXPECT_EQ(RunStatus::Succeeded, r.status);
    EXPECT_EQ(5, r.totalFrames);
    // Five frames forward, then 4, 3, 2 back; neither end is repeated, so 2 * 5 - 2 = 8 are
    // written while totalFrames still counts the 5 extracted.
    EXPECT_EQ(8, r.framesWritten);
    EXPECT_EQ(5, m_host.selectionOffered);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 4, 3, 2}), m_host.offeredOrder);
    EXPECT_EQ(8, GifFrames());
    EXPECT_EQ(100, m_host.positions.back());
}

TEST_F(Assembly, RemovedFramesAreNotEncodedAndTheBarStopsShort) {
    Extract(5);
    m_params.selectFrames = true;
    m_host.removeFrames = {2, 4};
    const RunResult r = Assemble();
    EXPECT_EQ(RunStatus::Succeeded, r.status);
    EXPECT_EQ(3, r.framesWritten);
    // The shares are still fifths after the removal, so three written frames end at 50 + 50 * 3 /
    // 5 = 80.
    EXPECT_EQ((std::vector<int>{60, 70, 80}), m_host.positions);
    EXPECT_EQ(3, GifFrames());
}

TEST_F(Assembly, FewerThanTwoFramesIsAFailedExtraction) {
    for (int frames : {0, 1}) {
        // The folder is not emptied between passes, so the order 0 then 1 matters: the pass
        // without frames must come first.
        SetUp();
        Extract(frames);
        WriteText(m_params.outputPath, "an older GIF");
        m_params.selectFrames = true;
        const RunResult r = Assemble();
        EXPECT_EQ(RunStatus::ExtractionFailed, r.status) << frames;
        EXPECT_EQ(0, m_host.selectionOffered);
        EXPECT_EQ("an older GIF", ReadText(m_params.outputPath));
    }
}

TEST_F(Assembly, ACancelDuringExtractionTouchesNoOutput) {
    Extract(3);
    WriteText(m_params.outputPath, "an older GIF");
    m_cancel.Cancel();
    EXPECT_EQ(RunStatus::Cancelled, Assemble().status);
    EXPECT_TRUE(m_host.positions.empty());
    EXPECT_EQ("an older GIF", ReadText(m_params.outputPath));
}

TEST_F(Assembly, ASelectionThatEndsTheRunWritesNothing) {
    Extract(3);
    m_params.selectFrames = true;
    m_host.refuseSelection = true;
    // The selection is refused with the token untouched. The second run below returns false from
    // SelectFrames as well, but with the token cancelled.
    EXPECT_EQ(RunStatus::SelectionRefused, Assemble().status);
    EXPECT_FALSE(FileExists(m_params.outputPath));
    // Ended by a cancel, it is a cancelled run, not a refused selection.
    m_host.cancelInSelection = true;
    EXPECT_EQ(RunStatus::Cancelled, Assemble().status);
    EXPECT_FALSE(FileExists(m_params.outputPath));
}

TEST_F(Assembly, ACancelStopsBeforeTheNextFrameAndLeavesTheOlderFile) {
    // On the calling thread alone and with frames prepared ahead on workers: what was prepared
    // ahead is dropped.
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        SetUp();
        Extract(6);
        ASSERT_EQ(1, is5_Initialize(workers));
        WriteText(m_params.outputPath, "an older GIF");
        // SetUp() leaves the host alone, so positions from the first pass would add to those of
        // the second. The paths this clears are needed only for removing frames, which this test
        // does not do.
        m_host = CRecordingHost();
        m_host.cancelAfterFrames = 2;
        const RunResult r = Assemble();
        EXPECT_EQ(RunStatus::Cancelled, r.status);
        EXPECT_EQ(2, r.framesWritten);
        // Shares of six frames, rounded down: 50 + 50 / 6 gives 58 and 50 + 100 / 6 gives 66.
        EXPECT_EQ((std::vector<int>{58, 66}), m_host.positions);
        EXPECT_EQ("an older GIF", ReadText(m_params.outputPath));
        // Nothing but the older GIF and the work folder remains, so a cancelled run leaves no
        // partial file beside the output.
        EXPECT_EQ((std::vector<std::string>{"out.gif", "{work}"}), FolderNames(m_dir.path()));
    }
}

TEST_F(Assembly, AFrameThatCannotBeUsedStopsTheRunAsAFailure) {
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(1, is5_Initialize(workers));
        // The first frame has another size: no GIF is written.
        SetUp();
        // The second pass finds the older GIF written at the end of the first, which would make
        // the check for no file fail.
        std::remove(m_params.outputPath.c_str());
        Extract(4);
        m_params.width = 50;  // the frames are 48 wide
        RunResult r = Assemble();
        EXPECT_EQ(RunStatus::FrameFailed, r.status);
        EXPECT_EQ(0, r.framesWritten);
        EXPECT_EQ(m_paths.m_strWorkFolder + "/output-1.jpg", r.failedFrame);
        EXPECT_NE(std::string::npos, r.reason.find("48x32")) << r.reason;
        EXPECT_FALSE(FileExists(m_params.outputPath));

        // The fourth of six frames is broken: the older file stays as it was.
        SetUp();
        Extract(6);
        WriteText(m_params.outputPath, "an older GIF");
        const std::string fourth = m_paths.m_strWorkFolder + "/output-4.jpg";
        std::vector<uint8_t> bytes = ReadBytes(fourth);
        // Cutting the file in half keeps the start of the JPEG but loses the rest of its picture
        // data.
        bytes.resize(bytes.size() / 2);
        WriteBytes(fourth, bytes);
        r = Assemble();
        EXPECT_EQ(RunStatus::FrameFailed, r.status);
        // The three frames before the broken one still count as written, with workers preparing
        // ahead too: failures surface in playing order.
        EXPECT_EQ(3, r.framesWritten);
        EXPECT_EQ(fourth, r.failedFrame);
        EXPECT_EQ("an older GIF", ReadText(m_params.outputPath));
    }
}

TEST_F(Assembly, AnOutputThatCannotBeCreatedIsAFailure) {
    Extract(3);
    m_params.outputPath = m_dir.file("no such folder/out.gif");
    const RunResult r = Assemble();
    EXPECT_EQ(RunStatus::OutputFailed, r.status);
}

TEST_F(Assembly, WorkersWriteTheSameFileAsTheCallingThreadAlone) {
    Extract(9);
    const std::string work = m_paths.m_strWorkFolder;
    const std::string keep = m_dir.file("frames");
    // Each run below starts from a fresh copy of these frames, so differing files can only come
    // from the settings, not from what an earlier run did to the folder.
    fs::copy(work, keep);
    for (bool colour : {true, false}) {
        std::vector<std::vector<uint8_t>> files;
        for (int workers : {1, 3}) {
            fs::remove_all(work);
            fs::copy(keep, work);
            ASSERT_EQ(1, is5_Initialize(workers));
            m_host.colorMatching = colour;
            // The host is kept across the four runs, so without this the count of 9 would hold
            // only for the first.
            m_host.positions.clear();
            ASSERT_EQ(RunStatus::Succeeded, Assemble().status);
            EXPECT_EQ(9u, m_host.positions.size());
            // Read at once, since the next run writes to the same path. files[0] is from one
            // worker, files[1] from three, and they must match byte for byte.
            files.push_back(ReadBytes(m_params.outputPath));
        }
        EXPECT_EQ(files[0], files[1]) << (colour ? "own palettes" : "fixed palette");
    }
}

}  // namespace
