#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"

namespace {

using namespace kelvara::test;
namespace fs = std::filesystem;

// Every run gets a private cache folder, so that what a run leaves behind can be seen.
class ConvertCommand : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pClips = std::make_unique<ScratchDir>();  // shared: making clips is the slow part
        MakeClip(s_pClips->file("clip.mp4"), 3, 160, 120, 25);
    }
    static void TearDownTestSuite() { s_pClips.reset(); }
    void SetUp() override {
        const char* old = std::getenv("XDG_CACHE_HOME");
        m_bHadCache = old != nullptr;
        if (old) m_strOldCache = old;
        setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_bHadCache) {
            setenv("XDG_CACHE_HOME", m_strOldCache.c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
    }

    std::string Clip() const { return s_pClips->file("clip.mp4"); }

    // What the runs left in the private temporary folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        const fs::path folder = fs::path(m_cache.path()) / "kelvara";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static std::unique_ptr<ScratchDir> s_pClips;
    ScratchDir m_cache;
    ScratchDir m_out;
    std::string m_strOldCache;
    bool m_bHadCache = false;
};

std::unique_ptr<ScratchDir> ConvertCommand::s_pClips;

TEST_F(ConvertCommand, ProbePrintsTheSourceFactsOrRefusesIt) {
    const CommandResult good = RunCli({"probe", Clip()});
    EXPECT_EQ(0, good.exitCode) << good.output;
    EXPECT_EQ("Duration: 00:00:03\nImage Size: 160x120\n", good.output);

    const std::string text = m_out.file("notes.mp4");
    WriteText(text, "not a video at all\n");
    const std::string audio = m_out.file("tone.mp4");
    ASSERT_EQ(0, RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=2", "-c:a", "aac", audio})
                     .exitCode);
    for (const std::string& bad : {text, audio, m_out.file("missing.mp4")}) {
        const CommandResult r = RunCli({"probe", bad});
        EXPECT_EQ(1, r.exitCode) << bad;
        EXPECT_NE(std::string::npos, r.output.find("Failed to load!")) << r.output;
    }
    EXPECT_TRUE(Leftovers().empty());

    // Without the converter beside the program.
    const std::string lonely = m_out.file("kelvara-cli");
    fs::copy_file(BinaryDir() + "/kelvara-cli", lonely);
    const CommandResult missing = RunCommand({lonely, "probe", Clip()});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.output.find("Failed to check file!")) << missing.output;
}

TEST_F(ConvertCommand, ConvertsAStretchWithTheRatesSizeAndFramesAsked) {
    // Awkward names reach the converter untouched: blanks, quotes, %, letters beyond ASCII and
    // a leading dash.
    const std::string folder = m_out.file("d 'q' %d 100% Grüße");
    fs::create_directories(folder);
    const std::string source = folder + "/-clip \"one\".mp4";
    fs::copy_file(Clip(), source);
    const std::string gif = folder + "/-out %s.gif";

    const CommandResult r =
        RunCli({"convert", "--start", "00:00:01", "--grab-fps", "5", "--play-fps", "7", "--size",
                "80x60", "--frames", "2-4,6,40", "--no-loop", "--quiet", "-o", gif, source});
    ASSERT_EQ(0, r.exitCode) << r.output;
    const GifBlocks blocks = ReadGifBlocks(gif);
    EXPECT_TRUE(blocks.accepted);
    EXPECT_EQ(4, blocks.images);  // frames 2, 3, 4 and 6 of the ten taken from two seconds
    EXPECT_EQ(std::vector<int>(4, 14), blocks.delays);
    EXPECT_FALSE(blocks.looping);
    EXPECT_EQ(4, blocks.localColourMaps);
    const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
    EXPECT_EQ(80, decoded.width);
    EXPECT_EQ(60, decoded.height);
    EXPECT_EQ(4u, decoded.frames.size());
    EXPECT_TRUE(Leftovers().empty());

    // The defaults: the whole clip at its own size, 10 frames a second played at that rate.
    const std::string plain = m_out.file("plain.gif");
    ASSERT_EQ(0, RunCli({"convert", "--fixed-palette", "-o", plain, Clip()}).exitCode);
    const GifBlocks all = ReadGifBlocks(plain);
    EXPECT_EQ(30, all.images);
    EXPECT_EQ(std::vector<int>(30, 10), all.delays);
    EXPECT_TRUE(all.looping);
    EXPECT_EQ(0, all.localColourMaps);
    EXPECT_EQ(160, DecodeGifWithFfmpeg(plain).width);
}

TEST_F(ConvertCommand, RunsTheChecksInOrderWithTheirTexts) {
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--size", "0x121"}, 2, "Width and Height should not be 0!"},
        {{"--size", "81x60"}, 2, "Width and Height should be multiple of 2!"},
        {{"--size", "1002x60"}, 1, "The output image size is 1002x60."},
        {{"--start", "00:00:02", "--end", "00:00:02"},
         2,
         "Start Time must be earlier than End Time!"},
        {{"--end", "00:00:09"}, 2, "the video ends at 00:00:03"},
        {{"--grab-fps", "21"}, 2, "--grab-fps takes a whole number from 1 to 20"},
        {{"--frames", "3-1"}, 2, "--frames takes frame numbers"},
        {{"--start", "0:00:01"}, 2, "--start takes a time HH:MM:SS"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", m_out.file("x.gif"), Clip()});
        const CommandResult r = RunCli(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << testing::PrintToString(c.options) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
        EXPECT_FALSE(FileExists(m_out.file("x.gif")));
    }
    // --yes answers the size question.
    const CommandResult yes = RunCli({"convert", "--yes", "--size", "1002x60", "--end", "00:00:01",
                                      "--grab-fps", "2", "-o", m_out.file("x.gif"), Clip()});
    EXPECT_EQ(0, yes.exitCode) << yes.output;
    EXPECT_EQ(2, ReadGifBlocks(m_out.file("x.gif")).images);
    EXPECT_TRUE(Leftovers().empty());
}

// Whether any process still runs with `needle` in its command line.
bool ProcessMentions(const std::string& needle) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            cmdline = ReadText(entry.path().string() + "/cmdline");
        } catch (const std::exception&) {
            continue;
        }
        if (cmdline.find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST_F(ConvertCommand, ProbesRunningSideBySideKeepToTheirOwnSource) {
    const std::string small = Clip(), large = m_out.file("large.mp4");
    MakeClip(large, 2, 320, 240, 25);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<pid_t, std::string>> runs;
        for (int k = 0; k < 4; ++k) {
            const std::string log = m_out.file("probe" + std::to_string(k) + ".txt");
            runs.emplace_back(StartCli({"probe", k % 2 ? large : small}, log), log);
        }
        for (size_t k = 0; k < runs.size(); ++k) {
            int status = 0;
            ASSERT_EQ(runs[k].first, waitpid(runs[k].first, &status, 0));
            const std::string output = ReadText(runs[k].second);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
            EXPECT_NE(std::string::npos,
                      output.find(k % 2 ? "Image Size: 320x240" : "Image Size: 160x120"))
                << output;
        }
    }
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
}

TEST_F(ConvertCommand, CtrlCStopsTheConverterAndLeavesNothingBehind) {
    // A long clip, so that the extraction is still running when the signal comes.
    const std::string longClip = m_out.file("long-clip.mp4");
    MakeClip(longClip, 60, 320, 240, 25);
    const std::string log = m_out.file("log.txt");
    const pid_t pid = StartCli(
        {"convert", "--grab-fps", "20", "--quiet", "-o", m_out.file("cancelled.gif"), longClip},
        log);
    ASSERT_GT(pid, 0);
    // Wait until the work folder exists: the extraction has started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool extracting = false;
    while (!extracting && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : Leftovers()) extracting |= name[0] == '{';
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(extracting);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(130, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, ReadText(log).find("Cancelled!"));
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
    EXPECT_FALSE(ProcessMentions(longClip));
}

}  // namespace
