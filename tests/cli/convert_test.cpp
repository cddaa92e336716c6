#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>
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
        // Long enough that estimates seek to their samples instead of decoding it all.
        MakeClip(s_pClips->file("long.mp4"), 35, 96, 72, 25);
    }
    static void TearDownTestSuite() { s_pClips.reset(); }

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
    CPrivateCache m_cache;
    ScratchDir m_out;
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

    const CommandResult r = RunCli({"convert", "--classic", "--start", "00:00:01", "--grab-fps",
                                    "5", "--play-fps", "7", "--size", "80x60", "--frames",
                                    "2-4,6,40", "--no-loop", "--quiet", "-o", gif, source});
    ASSERT_EQ(0, r.exitCode) << r.output;
    const GifBlocks blocks = ReadGifBlocks(gif);
    EXPECT_TRUE(blocks.accepted);
    EXPECT_EQ(4, blocks.images);  // frames 2, 3, 4 and 6 of the ten taken from two seconds
    // 7 a second ends the frames at 14, 29, 43 and 57 hundredths.
    EXPECT_EQ((std::vector<int>{14, 15, 14, 14}), blocks.delays);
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

TEST_F(ConvertCommand, SmallerFileShowsTheSameFramesInFewerBytes) {
    const std::string normal = m_out.file("normal.gif"), smaller = m_out.file("smaller.gif");
    ASSERT_EQ(0, RunCli({"convert", "--classic", "--quiet", "-o", normal, Clip()}).exitCode);
    const CommandResult r = RunCli({"convert", "--quiet", "--smaller", "-o", smaller, Clip()});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_LT(ReadBytes(smaller).size(), ReadBytes(normal).size());
    const GifBlocks blocks = ReadGifBlocks(smaller);
    EXPECT_TRUE(blocks.accepted);
    EXPECT_EQ(ReadGifBlocks(normal).delays, blocks.delays);
    const DecodedGif a = DecodeGifWithFfmpeg(normal), b = DecodeGifWithFfmpeg(smaller);
    ASSERT_EQ(30u, b.frames.size());
    EXPECT_TRUE(a.frames == b.frames);
    EXPECT_TRUE(Leftovers().empty());
}

// A size budget chooses the size from sample frames before the frames are made: the
// extraction runs at the size chosen, and a budget no size meets is refused without it. The
// converter beside the program is the real one, reached through a script that notes each call.
TEST_F(ConvertCommand, SizeBudgetChoosesTheSizeBeforeTheExtraction) {
    const std::string folder = m_out.file("logged");
    fs::create_directories(folder);
    fs::copy_file(BinaryDir() + "/kelvara-cli", folder + "/kelvara-cli");
    const std::string log = m_out.file("calls.txt");
    WriteText(folder + "/conv.dll",
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + log + "'\nexec ffmpeg \"$@\"\n");
    fs::permissions(folder + "/conv.dll", fs::perms::owner_all);
    const std::string cli = folder + "/kelvara-cli";
    auto calls = [&] {
        std::vector<std::string> lines;
        std::istringstream text(ReadText(log));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        fs::remove(log);
        return lines;
    };

    const std::string full = m_out.file("full.gif");
    ASSERT_EQ(0, RunCommand({cli, "convert", "--quiet", "--smaller", "-o", full, Clip()}).exitCode);
    calls();
    const int64_t budget = static_cast<int64_t>(fs::file_size(full)) / 2;
    const std::string gif = m_out.file("budget.gif");
    const CommandResult r = RunCommand({cli, "convert", "--classic", "--quiet", "--max-size",
                                        std::to_string(budget), "-o", gif, Clip()});
    ASSERT_EQ(0, r.exitCode) << r.output;
    const int64_t bytes = static_cast<int64_t>(fs::file_size(gif));
    EXPECT_LE(bytes, budget);
    EXPECT_GT(bytes, budget / 3);
    const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
    EXPECT_LT(decoded.width, 160);
    EXPECT_EQ(0, decoded.width % 2);
    EXPECT_NEAR(decoded.width * 3.0 / 4, decoded.height, 2.0);
    const std::string size = std::to_string(decoded.width) + "x" + std::to_string(decoded.height);
    EXPECT_NE(std::string::npos, r.output.find("size budget: " + size)) << r.output;
    // Probe, samples (several runs and sizes in one call), then the frames at the chosen size.
    const std::vector<std::string> made = calls();
    ASSERT_EQ(3u, made.size());
    EXPECT_NE(std::string::npos, made[1].find("+between(n,")) << made[1];
    EXPECT_NE(std::string::npos, made[1].find("sample-160x120-%d.jpg")) << made[1];
    EXPECT_NE(std::string::npos, made[1].find("sample-64x48-%d.jpg")) << made[1];
    EXPECT_NE(std::string::npos, made[2].find("-s " + size + " ")) << made[2];
    EXPECT_NE(std::string::npos, made[2].find("output-%d.jpg")) << made[2];
    EXPECT_EQ(30, ReadGifBlocks(gif).images);
    // estimate chooses the same size from the same samples.
    const CommandResult estimated =
        RunCommand({cli, "estimate", "--classic", "--max-size", std::to_string(budget), Clip()});
    EXPECT_EQ(0, estimated.exitCode);
    EXPECT_NE(std::string::npos, estimated.output.find(" at " + size + " (at most "))
        << estimated.output;
    EXPECT_NE(std::string::npos, estimated.output.find("\nSize: " + size + "\n"))
        << estimated.output;
    // With room to spare, the budget's estimate is the normal GIF's, which it then makes.
    auto bytesLine = [](const std::string& output) {
        const size_t at = output.find("Bytes: ");
        return at == std::string::npos ? std::string()
                                       : output.substr(at, output.find('\n', at) - at);
    };
    const std::string plain = bytesLine(RunCommand({cli, "estimate", Clip()}).output);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain, bytesLine(RunCommand({cli, "estimate", "--max-size", "100M", Clip()}).output));
    calls();

    // Unreachable: refused with the smallest size's estimate, before any frame is made; a file
    // of that name stays as it was.
    const CommandResult refused =
        RunCommand({cli, "convert", "--quiet", "--max-size", "3K", "-o", gif, Clip()});
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.output.find("No picture size keeps the GIF within 3 kB"))
        << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find("even at 64x48 the GIF would take about"))
        << refused.output;
    EXPECT_EQ(std::string::npos, refused.output.find("Failed to write")) << refused.output;
    const std::vector<std::string> probeAndSamples = calls();
    ASSERT_EQ(2u, probeAndSamples.size());
    EXPECT_NE(std::string::npos, probeAndSamples[1].find("sample-")) << probeAndSamples[1];
    EXPECT_EQ(std::string::npos, probeAndSamples[1].find("output-%d.jpg")) << probeAndSamples[1];
    EXPECT_EQ(bytes, static_cast<int64_t>(fs::file_size(gif)));
    EXPECT_TRUE(Leftovers().empty());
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
        {{"--grab-fps", "51"}, 2, "--grab-fps takes a whole number from 1 to 50"},
        {{"--frames", "3-1"}, 2, "--frames takes frame numbers"},
        {{"--start", "0:00:01"}, 2, "--start takes a time HH:MM:SS"},
        {{"--start", "00:00:01.25"}, 2, "--start takes a time HH:MM:SS or HH:MM:SS.d"},
        {{"--end", "00:00:01,5"}, 2, "--end takes a time HH:MM:SS or HH:MM:SS.d"},
        {{"--start", "00:00:01.5", "--end", "00:00:01.5"},
         2,
         "Start Time must be earlier than End Time!"},
        {{"--end", "00:00:03.1"}, 2, "the video ends at 00:00:03"},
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
    // Start and end to a tenth of a second: 00:00:00.5 to 00:00:01.7 at 10 a second is 12
    // frames.
    const CommandResult tenths = RunCli({"convert", "--start", "00:00:00.5", "--end", "00:00:01.7",
                                         "-o", m_out.file("t.gif"), Clip()});
    EXPECT_EQ(0, tenths.exitCode) << tenths.output;
    EXPECT_EQ(12, ReadGifBlocks(m_out.file("t.gif")).images);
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

// Waits until a conversion has made its work folder: the extraction has started.
bool WaitForWorkFolder(const std::function<std::vector<std::string>()>& leftovers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : leftovers()) {
            if (name[0] == '{') return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The children of a process, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is looked at.
        std::ifstream file(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        if (std::atoi(stat.c_str() + close + 4) == parent) children.push_back(std::stoi(name));
    }
    return children;
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The frame number a clip of RampClip shows: eight stripes of 16 pixels, bit k of the number
// white in stripe k.
int RampNumber(const std::vector<uint8_t>& rgb, int width) {
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const size_t at = (static_cast<size_t>(8) * width + bit * 16 + 8) * 3;
        if (rgb[at] + rgb[at + 1] + rgb[at + 2] > 3 * 128) number |= 1 << bit;
    }
    return number;
}

// Ten seconds at 30 frames a second, each showing its own number (RampNumber).
void MakeRampClip(const std::string& path) {
    ASSERT_EQ(0, RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                             "color=size=128x16:rate=30:duration=10,format=yuv420p,geq=lum='if("
                             "bitand(N,pow(2,floor(X/16))),235,16)':cb=128:cr=128",
                             "-c:v", "libx264", "-qp", "0", "-g", "30", path})
                     .exitCode);
}

// The numbers of the GIF's frames as ffmpeg decodes them.
std::vector<int> RampNumbers(const std::string& gif) {
    const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
    std::vector<int> numbers;
    for (const std::vector<uint8_t>& frame : decoded.frames) {
        numbers.push_back(RampNumber(frame, decoded.width));
    }
    return numbers;
}

TEST_F(ConvertCommand, FrameKIsThePictureAtStartPlusKOverTheRate) {
    const std::string ramp = m_out.file("ramp.mp4");
    MakeRampClip(ramp);
    struct Case {
        std::string start;
        int startSecond;
        std::string end;
        std::string rate;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"00:00:02", 2, "00:00:03", "10", {}},
        {"00:00:00", 0, "00:00:02", "7", {"--fixed-palette"}},
        {"00:00:07", 7, "00:00:09", "20", {}},
        // Faster than the source: its frames shown again, at the GIF's fastest pace (each one
        // written, as the default encoding would merge the repeats).
        {"00:00:03", 3, "00:00:04", "50", {"--classic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + " at " + c.rate);
        const std::string gif = m_out.file("ramp.gif");
        std::vector<std::string> args = {"convert", "--start",    c.start, "--end",
                                         c.end,     "--grab-fps", c.rate,  "--quiet",
                                         "-o",      gif,          ramp};
        args.insert(args.begin() + 1, c.extra.begin(), c.extra.end());
        const CommandResult r = RunCli(args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
        const int rate = std::stoi(c.rate);
        const int seconds = (std::stoi(c.end.substr(6)) - c.startSecond);
        ASSERT_EQ(static_cast<size_t>(rate * seconds), decoded.frames.size());
        for (size_t k = 0; k < decoded.frames.size(); ++k) {
            // The picture shown at start + k / rate: the last source frame at or before it.
            const int expected = (c.startSecond * 30 + static_cast<int>(k) * 30 / rate) % 256;
            EXPECT_EQ(expected, RampNumber(decoded.frames[k], decoded.width)) << "frame " << k;
        }
        if (rate == 50) {
            EXPECT_EQ(std::vector<int>(50, 2), ReadGifBlocks(gif).delays);
        }
    }
}

TEST_F(ConvertCommand, SpeedMultipliesThePlayRateAndLeavesFramesOutBeyondFifty) {
    // Three seconds at 10 a second: 30 frames of 10 hundredths, whatever the speed, end
    // sooner or later by it.
    const auto totalDelay = [](const std::string& gif) {
        const std::vector<int> delays = ReadGifBlocks(gif).delays;
        return std::accumulate(delays.begin(), delays.end(), 0);
    };
    struct Case {
        std::vector<std::string> options;
        int frames;
        int hundredths;
    };
    const Case cases[] = {
        {{}, 30, 300},
        {{"--speed", "2"}, 30, 150},
        {{"--speed", "0.5"}, 30, 600},
        {{"--speed", "1.5", "--play-fps", "13"}, 30, 154},  // 19.5 a second
        {{"--speed", "2", "--smaller"}, 30, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const std::string gif = m_out.file("speed.gif");
        std::vector<std::string> args = {"convert", "--quiet", "-o", gif};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Clip());
        const CommandResult r = RunCli(args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(c.frames, ReadGifBlocks(gif).images);
        EXPECT_EQ(c.hundredths, totalDelay(gif));
    }

    // 30 a second four times as fast is 120: the GIF shows the frame due at each 50th of a
    // second, every 2.4th, for 2 hundredths each, and still lasts a quarter of the stretch.
    const std::string ramp = m_out.file("ramp.mp4");
    MakeRampClip(ramp);
    const std::vector<std::string> options = {"--start",    "00:00:01", "--end",   "00:00:03",
                                              "--grab-fps", "30",       "--speed", "4"};
    std::vector<std::string> args = {"convert", "--quiet", "-o", m_out.file("fast.gif")};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(ramp);
    ASSERT_EQ(0, RunCli(args).exitCode);
    std::vector<int> expected;
    for (int j = 0; j * 12 / 5 < 60; ++j) expected.push_back(30 + j * 12 / 5);
    EXPECT_EQ(expected, RampNumbers(m_out.file("fast.gif")));
    EXPECT_EQ(std::vector<int>(25, 2), ReadGifBlocks(m_out.file("fast.gif")).delays);
    // The estimate counts the frames the GIF plays.
    std::vector<std::string> estimate = {"estimate"};
    estimate.insert(estimate.end(), options.begin(), options.end());
    estimate.push_back(ramp);
    const CommandResult counted = RunCli(estimate);
    ASSERT_EQ(0, counted.exitCode) << counted.output;
    EXPECT_NE(std::string::npos, counted.output.find("Frames: 25\n")) << counted.output;
    // A speed out of range is a usage error.
    EXPECT_EQ(2, RunCli({"convert", "--speed", "8", "-o", m_out.file("x.gif"), Clip()}).exitCode);
    EXPECT_FALSE(FileExists(m_out.file("x.gif")));
}

TEST_F(ConvertCommand, ReverseAndBounceComeFromTheOneExtraction) {
    const std::string ramp = m_out.file("ramp.mp4");
    MakeRampClip(ramp);
    // Frames 60 to 69 of the source at its own rate.
    const std::vector<std::string> stretch = {"--start",    "00:00:02", "--end",  "00:00:02.3",
                                              "--grab-fps", "30",       "--quiet"};
    struct Case {
        std::vector<std::string> options;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {{"--direction", "forward"}, {60, 61, 62, 63, 64, 65, 66, 67, 68}},
        {{"--direction", "reverse"}, {68, 67, 66, 65, 64, 63, 62, 61, 60}},
        {{"--direction", "bounce"},
         {60, 61, 62, 63, 64, 65, 66, 67, 68, 67, 66, 65, 64, 63, 62, 61}},
        // The frames kept are numbered as taken, and play wherever they come.
        {{"--direction", "bounce", "--frames", "1-3,9"}, {60, 61, 62, 68, 62, 61}},
        {{"--direction", "reverse", "--smaller"}, {68, 67, 66, 65, 64, 63, 62, 61, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const std::string gif = m_out.file("turned.gif");
        std::vector<std::string> args = {"convert", "-o", gif};
        args.insert(args.end(), stretch.begin(), stretch.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(ramp);
        const CommandResult r = RunCli(args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(c.numbers, RampNumbers(gif));
    }
    // The estimate counts the way back: 9 frames bounce as 16.
    std::vector<std::string> estimate = {"estimate", "--direction", "bounce"};
    estimate.insert(estimate.end(), stretch.begin(), stretch.end() - 1);
    estimate.push_back(ramp);
    const CommandResult counted = RunCli(estimate);
    ASSERT_EQ(0, counted.exitCode) << counted.output;
    EXPECT_NE(std::string::npos, counted.output.find("Frames: 16\n")) << counted.output;
    EXPECT_EQ(
        2,
        RunCli({"convert", "--direction", "backwards", "-o", m_out.file("x.gif"), ramp}).exitCode);
}

// Two seconds of four flat quadrants, red, green / blue, yellow, at 160x120; with `rotated`,
// stored with a display matrix that shows it turned a quarter clockwise (120x160: blue, red /
// yellow, green), as phones store their videos.
void MakeQuadrantClip(const std::string& path, bool rotated) {
    ASSERT_EQ(0, RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=red:s=160x120:d=2,"
                             "drawbox=x=80:y=0:w=80:h=60:color=lime:t=fill,"
                             "drawbox=x=0:y=60:w=80:h=60:color=blue:t=fill,"
                             "drawbox=x=80:y=60:w=80:h=60:color=yellow:t=fill,format=yuv420p",
                             "-c:v", "libx264", "-qp", "0", path})
                     .exitCode);
    if (!rotated) return;
    // The track header's matrix (after version, flags, times, track, duration, layer, group,
    // volume): a quarter turn.
    std::vector<uint8_t> bytes = ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t header = text.find("tkhd");
    ASSERT_NE(std::string::npos, header);
    const size_t matrix = header + 4 + 4 + (bytes[header + 4] == 1 ? 28 : 20) + 16;
    const int32_t quarter[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    for (size_t k = 0; k < 9; ++k) {
        for (size_t b = 0; b < 4; ++b) {
            bytes[matrix + 4 * k + b] =
                static_cast<uint8_t>(static_cast<uint32_t>(quarter[k]) >> (24 - 8 * b));
        }
    }
    WriteBytes(path, bytes);
}

TEST_F(ConvertCommand, ACropKeepsThatPartOfThePictureAtItsSize) {
    struct Colour {
        int r, g, b;
    };
    const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
    struct Case {
        bool rotated;
        std::string crop;
        std::vector<std::string> extra;
        int width, height;
        Colour colour;
    };
    const Case cases[] = {
        {false, "80x60+0+0", {}, 80, 60, red},
        {false, "80x60+80+0", {"--fixed-palette"}, 80, 60, green},
        {false, "80x60+80+60", {"--smaller"}, 80, 60, yellow},
        // Odd places and sides are kept; the output starts at the nearest even size below.
        {false, "31x21+3+67", {}, 30, 20, blue},
        // Scaled after the crop.
        {false, "40x40+100+70", {"--size", "20x20"}, 20, 20, yellow},
        // In the pixels of the picture as it is shown: the rotated clip's top left is blue.
        {true, "60x80+0+0", {}, 60, 80, blue},
        {true, "60x80+60+80", {}, 60, 80, green},
    };
    const std::string plain = m_out.file("quadrants.mp4");
    const std::string rotated = m_out.file("rotated.mp4");
    MakeQuadrantClip(plain, false);
    MakeQuadrantClip(rotated, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop + (c.rotated ? " of the rotated clip" : ""));
        const std::string gif = m_out.file("crop.gif");
        std::vector<std::string> args = {"convert", "--quiet", "--crop", c.crop, "-o", gif};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(c.rotated ? rotated : plain);
        const CommandResult r = RunCli(args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
        EXPECT_EQ(c.width, decoded.width);
        EXPECT_EQ(c.height, decoded.height);
        // The clip is still: its identical frames are written once.
        ASSERT_FALSE(decoded.frames.empty());
        // Every pixel of every frame is the quadrant's colour (JPEG and 256 colours aside).
        for (const std::vector<uint8_t>& frame : decoded.frames) {
            int worst = 0;
            for (size_t i = 0; i < frame.size(); i += 3) {
                worst = std::max({worst, std::abs(frame[i] - c.colour.r),
                                  std::abs(frame[i + 1] - c.colour.g),
                                  std::abs(frame[i + 2] - c.colour.b)});
            }
            EXPECT_LT(worst, 48);
        }
    }

    // The estimate is for the crop's size.
    const CommandResult estimate = RunCli({"estimate", "--crop", "80x60+80+60", plain});
    ASSERT_EQ(0, estimate.exitCode) << estimate.output;
    EXPECT_NE(std::string::npos, estimate.output.find("Size: 80x60\n")) << estimate.output;

    // Refused before any work, each with what is wrong.
    const std::pair<std::string, std::string> refused[] = {
        {"0x60+0+0", "The crop is empty: it needs a width and a height!"},
        {"1x60+0+0", "The crop must be at least 2x2 pixels!"},
        {"80x61+80+60", "The crop 80x61+80+60 reaches outside the picture (160x120)!"},
        {"161x120+0+0", "The crop 161x120+0+0 reaches outside the picture (160x120)!"},
        {"80x60", "--crop takes WxH+X+Y, such as 320x240+40+20"},
        {"80x60+-1+0", "--crop takes WxH+X+Y, such as 320x240+40+20"},
    };
    for (const auto& [crop, message] : refused) {
        SCOPED_TRACE(crop);
        for (const char* command : {"convert", "estimate"}) {
            std::vector<std::string> args = {command, "--crop", crop, plain};
            if (std::string(command) == "convert") {
                args.insert(args.begin() + 1, {"-o", m_out.file("x.gif")});
            }
            const CommandResult r = RunCli(args);
            EXPECT_EQ(2, r.exitCode) << r.output;
            EXPECT_NE(std::string::npos, r.output.find(message)) << r.output;
        }
        EXPECT_FALSE(FileExists(m_out.file("x.gif")));
    }
    EXPECT_TRUE(Leftovers().empty() ||
                Leftovers() == std::vector<std::string>{"kelvaraoption.ini"});
}

// Opens of a file, seen by inotify while the object lives.
class CFileWatch {
  public:
    explicit CFileWatch(const std::string& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS)) {}
    ~CFileWatch() { close(m_fd); }
    CFileWatch(const CFileWatch&) = delete;
    CFileWatch& operator=(const CFileWatch&) = delete;
    bool Watching() const { return m_fd >= 0 && m_watch >= 0; }
    // Whether the file was opened or read since the watch began.
    bool Touched() const {
        alignas(inotify_event) char events[4096];
        return read(m_fd, events, sizeof events) > 0;
    }

  private:
    int m_fd;
    int m_watch;
};

// The pixels of two pictures of the same size whose colours differ plainly, in rows
// [top, bottom).
int Differing(const DecodedGif& a, const DecodedGif& b, size_t frame, int top, int bottom) {
    int count = 0;
    const std::vector<uint8_t>& x = a.frames.at(frame);
    const std::vector<uint8_t>& y = b.frames.at(frame);
    for (int row = top; row < bottom; ++row) {
        for (int column = 0; column < a.width; ++column) {
            const size_t at = (static_cast<size_t>(row) * a.width + column) * 3;
            count += std::abs(x[at] - y[at]) + std::abs(x[at + 1] - y[at + 1]) +
                         std::abs(x[at + 2] - y[at + 2]) >
                     90;
        }
    }
    return count;
}

// The pixels white in `b` (every channel at least 230) but not in `a`, in rows [top, bottom).
int NewlyWhite(const DecodedGif& a, const DecodedGif& b, size_t frame, int top, int bottom) {
    const auto white = [](const std::vector<uint8_t>& rgb, size_t at) {
        return rgb[at] >= 230 && rgb[at + 1] >= 230 && rgb[at + 2] >= 230;
    };
    int count = 0;
    for (int row = top; row < bottom; ++row) {
        for (int column = 0; column < a.width; ++column) {
            const size_t at = (static_cast<size_t>(row) * a.width + column) * 3;
            count += white(b.frames.at(frame), at) && !white(a.frames.at(frame), at);
        }
    }
    return count;
}

// Every caption is drawn as typed: whatever it holds is text, never filter syntax, an option,
// an expansion or a file name. Each one draws something at the bottom (and nothing at the top),
// the private folder's odd name reaches the converter escaped, no text makes the converter open
// a file it names, and texts that an expansion or an escape would turn into another text draw
// differently from it.
TEST_F(ConvertCommand, CaptionsAreDrawnAsTypedAndReadNoFile) {
    // A private folder whose name is every character the filter graph treats specially.
    const std::string cache = m_out.file("c 'q' :x, [y]; z\\ %d");
    fs::create_directories(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string canary = m_out.file("canary.txt");
    WriteText(canary, "READ ME AND YOU LOSE");
    // One fixed palette: a caption at the bottom changes nothing above it (a palette of each
    // frame's own would shift colours everywhere).
    const std::vector<std::string> base = {"convert",  "--quiet",    "--end",
                                           "00:00:01", "--grab-fps", "2",
                                           "--size",   "320x180",    "--fixed-palette"};
    const auto make = [&](const std::vector<std::string>& extra, const std::string& gif) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", gif, Clip()});
        const CommandResult r = RunCli(args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        return DecodeGifWithFfmpeg(gif);
    };
    const DecodedGif plain = make({}, m_out.file("plain.gif"));
    ASSERT_EQ(2u, plain.frames.size());

    const std::vector<std::string> texts = {
        "It's \"quoted\" 'twice'",
        "a:b\\:c::d=e",
        "C:\\Users\\x\\ and \\\\ and \\'",
        "100% %% %d %s %n %",
        "%{pts} %{n} %{eif:1+1:d} %{localtime} %{metadata:title}",
        "$(cat " + canary + ") `cat " + canary + "` ${HOME}",
        "x':textfile='" + canary + "':x='",
        "[in];movie=" + canary + "[out],drawtext=text=no",
        "-i " + canary + " --caption -y",
        "first line\nsecond line\r\nthird\rfourth",
        "Жизнь — καλή — Ünïcödé — שלום",
        "  spaces around  ",
        "\\",
        "'",
        ";,[]=:",
    };
    std::vector<DecodedGif> drawn;
    {
        CFileWatch watch(canary);
        ASSERT_TRUE(watch.Watching());
        for (size_t k = 0; k < texts.size(); ++k) {
            SCOPED_TRACE(texts[k]);
            drawn.push_back(make({"--caption", texts[k]}, m_out.file("caption.gif")));
            ASSERT_EQ(2u, drawn.back().frames.size());
            // Something is drawn in the lower half, nothing in the upper one.
            EXPECT_GT(Differing(plain, drawn.back(), 0, 90, 180), 8);
            EXPECT_EQ(0, Differing(plain, drawn.back(), 0, 0, 60));
        }
        EXPECT_FALSE(watch.Touched()) << "the converter opened " << canary;
        // The watch sees a reading.
        EXPECT_EQ("READ ME AND YOU LOSE", ReadText(canary));
        EXPECT_TRUE(watch.Touched());
    }

    // What an expansion or an escape would have made of a text draws differently from it.
    const std::pair<std::string, std::string> twins[] = {
        {"%{n}", "0"}, {"%{pts}", "0.000000"}, {"50%%", "50%"}, {"a\\nb", "a\nb"}, {"a\\:b", "a:b"},
    };
    for (const auto& [typed, expanded] : twins) {
        SCOPED_TRACE(typed);
        const DecodedGif one = make({"--caption", typed}, m_out.file("one.gif"));
        const DecodedGif other = make({"--caption", expanded}, m_out.file("other.gif"));
        EXPECT_GT(Differing(one, other, 0, 90, 180), 10);
    }
    EXPECT_TRUE(FolderNames(cache + "/kelvara").empty() ||
                FolderNames(cache + "/kelvara") == std::vector<std::string>{"kelvaraoption.ini"});
}

// A caption at the top or the bottom, only between two times of the stretch: the frames outside
// those times are the frames without it, byte for byte.
TEST_F(ConvertCommand, CaptionsGoWhereAndWhenAsked) {
    const std::vector<std::string> base = {"convert", "--quiet", "--end",          "00:00:03",
                                           "--size",  "320x240", "--fixed-palette"};
    const auto make = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", m_out.file("placed.gif"), Clip()});
        const CommandResult r = RunCli(args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        return DecodeGifWithFfmpeg(m_out.file("placed.gif"));
    };
    const DecodedGif plain = make({});
    ASSERT_EQ(30u, plain.frames.size());
    const DecodedGif top = make({"--caption", "On top", "--caption-position", "top"});
    // White where there was none: the caption's letters, all in the upper half. (Below them,
    // the dithering carries its error on, so colours may shift a little.)
    EXPECT_GT(NewlyWhite(plain, top, 0, 0, 60), 20);
    EXPECT_EQ(0, NewlyWhite(plain, top, 0, 60, 240));

    const DecodedGif timed =
        make({"--caption", "Now", "--caption-from", "1", "--caption-to", "00:00:02.5"});
    for (size_t k = 0; k < 30; ++k) {
        SCOPED_TRACE(k);
        const bool shown = k >= 10 && k < 25;
        EXPECT_EQ(shown, plain.frames[k] != timed.frames[k]);
        if (shown) {
            EXPECT_GT(Differing(plain, timed, k, 120, 240), 20);
        }
    }

    // A caption that cannot be drawn is refused before any work.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--caption", "x", "--caption-from", "2", "--caption-to", "1"},
         "The caption's times must lie in the stretch (0 to 3 s), the first before the second!"},
        {{"--caption", "x", "--caption-to", "4"},
         "The caption's times must lie in the stretch (0 to 3 s), the first before the second!"},
        {{"--caption", std::string(2000, 'W') + " " + std::string(2000, 'W')},
         "The caption does not fit on a picture of 320x240: make it shorter or the picture "
         "larger!"},
        {{"--caption-from", "1"}, "--caption-from and --caption-to need --caption"},
        {{"--caption", "x", "--caption-position", "middle"},
         "--caption-position takes top or bottom"},
        {{"--caption", "x", "--caption-to", "1.25"},
         "--caption-to takes a time in the stretch: seconds (2.5) or HH:MM:SS.d"},
    };
    for (const auto& [extra, message] : refused) {
        SCOPED_TRACE(message);
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", m_out.file("refused.gif"), Clip()});
        const CommandResult r = RunCli(args);
        EXPECT_EQ(2, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(message)) << r.output;
        EXPECT_FALSE(FileExists(m_out.file("refused.gif")));
    }
}

// Peak signal-to-noise ratio of two RGB24 pictures of the same size, in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ConvertCommand, TheGifShowsTheSourcePicturesInBothColourModes) {
    const std::string clip = m_out.file("scene.mp4");
    MakeClip(clip, 4, 320, 240, 25);
    // The source frames of the stretch as ffmpeg decodes them, at the GIF's size and times.
    const std::string raw = m_out.file("source.rgb");
    ASSERT_EQ(
        0, RunCommand({FfmpegPath(), "-v", "error", "-ss", "1", "-t", "2", "-i", clip, "-vf",
                       "fps=5:round=up,scale=160:120", "-f", "rawvideo", "-pix_fmt", "rgb24", raw})
               .exitCode);
    const std::vector<uint8_t> source = ReadBytes(raw);
    const size_t frameBytes = 160 * 120 * 3;
    ASSERT_EQ(10 * frameBytes, source.size());
    // Measured here: 23.6-24.5 dB with a palette per frame and 21.9-22.7 dB dithered onto the
    // fixed palette; the same frames against the next source frame score 12-14.4 dB.
    struct Case {
        std::string mode;
        double floor;
    };
    for (const Case& c : {Case{"--low-detail", 21.0}, Case{"--fixed-palette", 19.5}}) {
        SCOPED_TRACE(c.mode);
        const std::string gif = m_out.file("scene.gif");
        const CommandResult r =
            RunCli({"convert", c.mode, "--start", "00:00:01", "--end", "00:00:03", "--grab-fps",
                    "5", "--size", "160x120", "--quiet", "-o", gif, clip});
        ASSERT_EQ(0, r.exitCode) << r.output;
        const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
        ASSERT_EQ(10u, decoded.frames.size());
        for (size_t k = 0; k < decoded.frames.size(); ++k) {
            const std::vector<uint8_t> expected(source.begin() + k * frameBytes,
                                                source.begin() + (k + 1) * frameBytes);
            EXPECT_GT(Psnr(expected, decoded.frames[k]), c.floor) << "frame " << k;
        }
    }
}

TEST_F(ConvertCommand, ABadDestinationOrFrameChoiceIsRefusedBeforeOrWithoutAGif) {
    const std::string existing = m_out.file("existing.gif");
    WriteText(existing, "an older GIF");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"-o", m_out.path()}, 2, "is a folder"},
        {{"-o", m_out.file("missing/out.gif")}, 2, "missing cannot be found"},
        {{"-o", Clip()}, 2, "is the same file as " + Clip()},
        {{"--frames", "40-50", "-o", existing}, 2, "--frames selects none of the 30 frames"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(Clip());
        const CommandResult r = RunCli(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
        EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
    }
    EXPECT_EQ("an older GIF", ReadText(existing));
    EXPECT_TRUE(FileExists(Clip()));
}

// A link as the destination is written through and stays a link. A name of the longest length
// the folder allows is written; a longer one is refused before any work.
TEST_F(ConvertCommand, ALinkOrTheLongestNameIsADestinationLikeAnyOther) {
    fs::create_directories(m_out.file("real"));
    const std::string link = m_out.file("link.gif");
    ASSERT_EQ(0, symlink("real/out.gif", link.c_str()));
    const CommandResult r = RunCli({"convert", "--quiet", "--end", "00:00:01", "-o", link, Clip()});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(10, ReadGifBlocks(m_out.file("real/out.gif")).images);
    EXPECT_EQ(fs::path("real/out.gif"), fs::read_symlink(link));
    EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(m_out.file("real")));

    const size_t most = static_cast<size_t>(pathconf(m_out.path().c_str(), _PC_NAME_MAX));
    const std::string longest = m_out.file(std::string(most - 4, 'n') + ".gif");
    const CommandResult fits =
        RunCli({"convert", "--quiet", "--end", "00:00:01", "-o", longest, Clip()});
    ASSERT_EQ(0, fits.exitCode) << fits.output;
    EXPECT_EQ(10, ReadGifBlocks(longest).images);
    const std::string tooLong = m_out.file(std::string(most - 3, 'n') + ".gif");
    const CommandResult refused = RunCli({"convert", "--quiet", "-o", tooLong, Clip()});
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.output.find(tooLong + ": its name is longer than the " +
                                                     std::to_string(most) + " bytes"))
        << refused.output;
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
}

TEST_F(ConvertCommand, CtrlCAtATerminalQuestionCancels) {
    // The size question is asked on a terminal of the test's own.
    int terminal = -1;
    const std::string cli = BinaryDir() + "/kelvara-cli";
    const std::string gif = m_out.file("asked.gif");
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(cli.c_str(), cli.c_str(), "convert", "--size", "1002x60", "-o", gif.c_str(),
              Clip().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[256];
    while (seen.find("[y/N]") == std::string::npos) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(std::string::npos, seen.find("The output image size is 1002x60.")) << seen;
    kill(pid, SIGINT);
    EXPECT_EQ(130, WaitExit(pid));
    close(terminal);
    EXPECT_FALSE(FileExists(gif));
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
}

TEST_F(ConvertCommand, APrivateFolderWithALineBreakIsRefused) {
    const std::string cache = m_out.file("line\nbreak");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const CommandResult r = RunCli({"convert", "--quiet", "-o", m_out.file("x.gif"), Clip()});
    EXPECT_EQ(2, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("has a line break in its name")) << r.output;
    EXPECT_FALSE(FileExists(m_out.file("x.gif")));
    EXPECT_TRUE(fs::is_empty(cache + "/kelvara"));
}

// The run reads the file the probe checked, whatever takes its name meanwhile: a FIFO (which
// would hold the run for ever) or another video. A file cut short is still that file: the GIF
// has what it holds, and the run says that the video ended before the stretch did. The change
// comes between the probe and the run's converter, made by the converter beside the program.
TEST_F(ConvertCommand, TheRunReadsTheFileThatWasChecked) {
    const std::string folder = m_out.file("changing");
    fs::create_directories(folder);
    fs::copy_file(BinaryDir() + "/kelvara-cli", folder + "/kelvara-cli");
    const std::string change = m_out.file("change.sh");
    WriteText(folder + "/conv.dll", "#!/bin/sh\ncase \"$*\" in *-vframes*) ;; *) . '" + change +
                                        "' ;; esac\nexec ffmpeg \"$@\"\n");
    fs::permissions(folder + "/conv.dll", fs::perms::owner_all);
    // Its index at the start, so that a file cut short still holds whole frames.
    const std::string indexed = m_out.file("indexed.mp4");
    ASSERT_EQ(0, RunCommand({FfmpegPath(), "-v", "error", "-i", Clip(), "-c", "copy", "-movflags",
                             "+faststart", indexed})
                     .exitCode);
    const std::string red = m_out.file("red.mp4");
    ASSERT_EQ(0, RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                             "color=red:size=160x120:duration=1", "-pix_fmt", "yuv420p", red})
                     .exitCode);
    const std::string source = m_out.file("source.mp4");
    const std::string fifo = m_out.file("fifo");
    struct Case {
        std::string name;
        std::string original;
        std::string change;  // shell commands
        bool cut;
    };
    const Case cases[] = {
        {"fifo", Clip(), "mkfifo '" + fifo + "' && mv '" + fifo + "' '" + source + "'", false},
        {"other video", Clip(),
         "cp '" + red + "' '" + source + ".new' && mv '" + source + ".new' '" + source + "'",
         false},
        {"cut short", indexed,
         "truncate -s $(($(stat -c %s '" + source + "') * 2 / 5)) '" + source + "'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(source);
        fs::copy_file(c.original, source);
        WriteText(change, c.change + "\n");
        const std::string gif = m_out.file("out.gif");
        const pid_t pid = StartCli({"convert", "--quiet", "-o", gif, source}, m_out.file("log.txt"),
                                   folder + "/kelvara-cli");
        EXPECT_EQ(0, WaitOrKill(pid));
        const std::string log = ReadText(m_out.file("log.txt"));
        if (!FileExists(gif)) {
            ADD_FAILURE() << "no GIF: " << log;
            continue;
        }
        const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
        ASSERT_FALSE(decoded.frames.empty());
        // The red video is all red; the test clip has little of it.
        const std::vector<uint8_t>& first = decoded.frames[0];
        size_t reds = 0;
        for (size_t at = 0; at + 2 < first.size(); at += 3) {
            reds += first[at] > 200 && first[at + 1] < 60 && first[at + 2] < 60 ? 1 : 0;
        }
        EXPECT_LT(reds, first.size() / 3 / 2);
        if (c.cut) {
            EXPECT_GT(decoded.frames.size(), 2u);
            EXPECT_LT(decoded.frames.size(), 30u);
            EXPECT_NE(std::string::npos, log.find("kelvara-cli: The video ended at about 00:00:0"))
                << log;
            EXPECT_NE(std::string::npos, log.find("of the 30 frames")) << log;
        } else {
            EXPECT_EQ(30u, decoded.frames.size());
            EXPECT_EQ("", log);
        }
        EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
        fs::remove(gif);
    }
}

TEST_F(ConvertCommand, SourcesThatAreNotVideosFailAtOnce) {
    const std::string fifo = m_out.file("fifo.mp4");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string playlist = m_out.file("playlist.mp4");
    WriteText(playlist,
              "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + Clip() + "\n#EXT-X-ENDLIST\n");
    for (const std::string& bad : {fifo, playlist, m_out.path(), std::string("/dev/zero")}) {
        const CommandResult r = RunCli({"convert", "--quiet", "-o", m_out.file("x.gif"), bad});
        EXPECT_EQ(1, r.exitCode) << bad << r.output;
        EXPECT_NE(std::string::npos, r.output.find("Failed to load!")) << r.output;
    }
    EXPECT_FALSE(FileExists(m_out.file("x.gif")));
}

class ConvertFaults : public ConvertCommand {
  protected:
    static void SetUpTestSuite() {
        ConvertCommand::SetUpTestSuite();
        // A long clip, so that the extraction is still running when the fault comes.
        MakeClip(s_pClips->file("long-clip.mp4"), 60, 320, 240, 25);
    }
    std::string LongClip() const { return s_pClips->file("long-clip.mp4"); }

    // Starts a conversion of the long clip onto an existing GIF and waits for its extraction.
    pid_t StartLongConversion() {
        WriteText(m_out.file("existing.gif"), "an older GIF");
        const pid_t pid = StartCli({"convert", "--grab-fps", "20", "--quiet", "-o",
                                    m_out.file("existing.gif"), LongClip()},
                                   m_out.file("log.txt"));
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(WaitForWorkFolder([this] { return Leftovers(); }));
        // The work folder comes just before the converter starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ChildrenOf(pid).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pid;
    }
    void ExpectNothingLost() {
        EXPECT_EQ("an older GIF", ReadText(m_out.file("existing.gif")));
        EXPECT_EQ((std::vector<std::string>{"existing.gif", "log.txt"}), FolderNames(m_out.path()));
        EXPECT_FALSE(ProcessMentions(LongClip()));
    }
};

TEST_F(ConvertFaults, SignalsCancelAndLeaveNothingBehind) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t pid = StartLongConversion();
        kill(pid, signal);
        EXPECT_EQ(130, WaitExit(pid));
        EXPECT_NE(std::string::npos, ReadText(m_out.file("log.txt")).find("Cancelled!"));
        EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
        ExpectNothingLost();
    }
}

TEST_F(ConvertFaults, AConverterThatDiesIsAFailedExtraction) {
    const pid_t pid = StartLongConversion();
    const std::vector<pid_t> converters = ChildrenOf(pid);
    ASSERT_EQ(1u, converters.size());
    kill(converters[0], SIGKILL);
    EXPECT_EQ(1, WaitExit(pid));
    const std::string log = ReadText(m_out.file("log.txt"));
    EXPECT_NE(std::string::npos, log.find("Failed to extract frames from source video!")) << log;
    EXPECT_NE(std::string::npos, log.find("signal 9")) << log;
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
    ExpectNothingLost();
}

// Whether the process runs: it exists and has not ended (an ended one may still wait for its
// new parent to reap it).
bool Running(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// The child of `parent` whose command line holds `marker`, once one runs; -1 after a minute.
pid_t WaitForChild(pid_t parent, const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const pid_t child : ChildrenOf(parent)) {
            std::string cmdline;
            try {
                cmdline = ReadText("/proc/" + std::to_string(child) + "/cmdline");
            } catch (const std::exception&) {
                continue;
            }
            if (cmdline.find(marker) != std::string::npos) return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// kill -9 (or the OOM killer) leaves kelvara-cli no moment to stop its converter: the converter
// ends with it, whatever it was doing. Each stage is caught while its converter runs: the probe
// (held by a converter that hangs there), an estimate's samples and a conversion's extraction
// (the real converter, made to read at the video's own pace).
TEST_F(ConvertFaults, AConverterEndsWithItsKilledProgram) {
    auto programWith = [this](const std::string& name, const std::string& converter) {
        const std::string folder = m_out.file(name);
        fs::create_directories(folder);
        fs::copy_file(BinaryDir() + "/kelvara-cli", folder + "/kelvara-cli");
        WriteText(folder + "/conv.dll", "#!/bin/sh\n" + converter + "\n");
        fs::permissions(folder + "/conv.dll", fs::perms::owner_all);
        return folder + "/kelvara-cli";
    };
    const std::string hanging = programWith("hanging", "exec sleep 120");
    const std::string paced = programWith("paced", "exec ffmpeg -re \"$@\"");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string marker;  // in the command line of the converter to catch
    };
    const Case cases[] = {
        {hanging, {"probe", LongClip()}, "sleep"},
        {paced, {"estimate", "--end", "00:00:30", LongClip()}, "sample-"},
        {paced, {"convert", "--quiet", "-o", m_out.file("x.gif"), LongClip()}, "output-%d.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const pid_t pid = StartCli(c.args, m_out.file("log.txt"), c.program);
        const pid_t converter = WaitForChild(pid, c.marker);
        ASSERT_GT(converter, 0) << ReadText(m_out.file("log.txt"));
        // Well into its work: as it starts, the converter would still end on its first write
        // to a pipe nobody reads, before it has set itself to ignore that.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(pid, SIGKILL);
        EXPECT_EQ(-1, WaitExit(pid));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Running(converter) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(Running(converter));
        if (Running(converter)) kill(converter, SIGKILL);
    }
    EXPECT_FALSE(FileExists(m_out.file("x.gif")));
}

// A probe killed outright leaves its preview frame (named by its process); the next start
// removes it once that process has gone, and never that of a process still running.
TEST_F(ConvertFaults, AKilledProbesPreviewIsRemovedByTheNextStart) {
    // The converter writes the preview, then holds the probe.
    const std::string folder = m_out.file("holding");
    fs::create_directories(folder);
    fs::copy_file(BinaryDir() + "/kelvara-cli", folder + "/kelvara-cli");
    WriteText(folder + "/conv.dll", "#!/bin/sh\nffmpeg \"$@\"\nexec sleep 120\n");
    fs::permissions(folder + "/conv.dll", fs::perms::owner_all);
    auto startHeldProbe = [&](const std::string& log) {
        const pid_t pid = StartCli({"probe", Clip()}, m_out.file(log), folder + "/kelvara-cli");
        EXPECT_GT(WaitForChild(pid, "sleep"), 0);
        return pid;
    };
    auto preview = [](pid_t pid) { return "kelvaratemp-" + std::to_string(pid) + ".jpg"; };
    auto holds = [this](const std::string& name) {
        const std::vector<std::string> names = Leftovers();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const pid_t killed = startHeldProbe("killed.txt");
    const pid_t live = startHeldProbe("live.txt");
    ASSERT_TRUE(holds(preview(killed)) && holds(preview(live)))
        << testing::PrintToString(Leftovers());
    kill(killed, SIGKILL);
    EXPECT_EQ(-1, WaitExit(killed));

    EXPECT_EQ(0, RunCli({"probe", Clip()}).exitCode);
    EXPECT_FALSE(holds(preview(killed)));
    EXPECT_TRUE(holds(preview(live)));
    kill(live, SIGKILL);
    EXPECT_EQ(-1, WaitExit(live));
    EXPECT_EQ(0, RunCli({"probe", Clip()}).exitCode);
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
}

TEST_F(ConvertFaults, AKilledRunsFolderIsRemovedByTheNextStart) {
    const pid_t pid = StartLongConversion();
    kill(pid, SIGKILL);
    EXPECT_EQ(-1, WaitExit(pid));
    ASSERT_TRUE(WaitForWorkFolder([this] { return Leftovers(); }));
    auto workFolders = [this] {
        std::vector<std::string> names;
        for (const std::string& name : Leftovers()) {
            if (name[0] == '{') names.push_back(name);
        }
        return names;
    };
    const CommandResult probe = RunCli({"probe", Clip()});
    EXPECT_EQ(0, probe.exitCode) << probe.output;
    EXPECT_TRUE(workFolders().empty());
    // A run in progress keeps its folder while another start cleans up.
    const pid_t live = StartLongConversion();
    const std::vector<std::string> held = workFolders();
    ASSERT_EQ(1u, held.size());
    EXPECT_EQ(0, RunCli({"probe", Clip()}).exitCode);
    EXPECT_EQ(held, workFolders());
    kill(live, SIGTERM);
    EXPECT_EQ(130, WaitExit(live));
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
}

}  // namespace

// The estimate lands near the size convert then writes, for both palettes and a stretch set to
// tenths; it writes nothing and leaves nothing behind. (The accuracy over varied videos is a
// figure of bench/estimate_accuracy.sh.)
TEST_F(ConvertCommand, EstimateIsCloseToTheRealSize) {
    struct Case {
        std::vector<std::string> options;
        int frames;
        bool longClip = false;
    };
    const Case cases[] = {
        {{}, 30},
        {{"--smaller"}, 30},
        {{"--smaller=lossy", "--fixed-palette"}, 30},
        {{"--grab-fps", "2", "--smaller"}, 70, true},
        {{"--fixed-palette", "--start", "00:00:00.5", "--end", "00:00:02.2", "--size", "80x60"},
         17},
        {{"--grab-fps", "3", "--play-fps", "7", "--no-loop", "--low-detail"}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> estimateArgs = {"estimate"};
        estimateArgs.insert(estimateArgs.end(), c.options.begin(), c.options.end());
        const std::string clip = c.longClip ? s_pClips->file("long.mp4") : Clip();
        estimateArgs.push_back(clip);
        const CommandResult estimate = RunCli(estimateArgs);
        ASSERT_EQ(0, estimate.exitCode) << estimate.output;
        EXPECT_EQ(0u, estimate.output.find("Estimated size: about ")) << estimate.output;
        const size_t bytesAt = estimate.output.find("Bytes: ");
        ASSERT_NE(std::string::npos, bytesAt) << estimate.output;
        const double bytes = std::stod(estimate.output.substr(bytesAt + 7));
        EXPECT_NE(std::string::npos,
                  estimate.output.find("Frames: " + std::to_string(c.frames) + "\n"));
        EXPECT_TRUE(Leftovers().empty() ||
                    Leftovers() == std::vector<std::string>{"kelvaraoption.ini"});

        const std::string gif = m_out.file("e.gif");
        std::vector<std::string> convertArgs = {"convert", "--quiet", "-o", gif};
        convertArgs.insert(convertArgs.end(), c.options.begin(), c.options.end());
        convertArgs.push_back(clip);
        ASSERT_EQ(0, RunCli(convertArgs).exitCode);
        EXPECT_EQ(c.frames, ReadGifBlocks(gif).images);
        const double real = static_cast<double>(fs::file_size(gif));
        EXPECT_GT(bytes, real * 0.75) << real;
        EXPECT_LT(bytes, real * 1.25) << real;
    }
    // Refusals come as for convert; estimate takes no output file.
    EXPECT_EQ(2, RunCli({"estimate", "--size", "81x60", Clip()}).exitCode);
    EXPECT_EQ(2, RunCli({"estimate", "--end", "00:00:09", Clip()}).exitCode);
    EXPECT_EQ(2, RunCli({"estimate", "-o", m_out.file("x.gif"), Clip()}).exitCode);
    EXPECT_FALSE(FileExists(m_out.file("x.gif")));
}

// With a size budget that shrinks the picture, the estimate is that of the file at the size
// the budget chooses, which convert then writes: within a quarter of its bytes, at the same size,
// and not the share of the budget the choice aims at (92%).
TEST_F(ConvertCommand, EstimateWithABudgetForeseesTheFileConvertWrites) {
    const std::string full = m_out.file("full.gif");
    ASSERT_EQ(0, RunCli({"convert", "--quiet", "--smaller", "-o", full, Clip()}).exitCode);
    const auto fullBytes = static_cast<int64_t>(fs::file_size(full));
    struct Case {
        std::vector<std::string> options;
        int64_t budget;
        bool shrinks;  // the default encoding may lower its quality instead
    };
    const Case cases[] = {
        {{"--classic"}, fullBytes / 2, true},
        {{"--classic"}, fullBytes * 3 / 4, true},
        {{"--smaller=lossy", "--fixed-palette"}, fullBytes * 2 / 5, true},
        {{}, fullBytes / 2, false},
    };
    // The text after `label` up to the line's end.
    auto field = [](const std::string& output, const std::string& label) {
        const size_t at = output.find(label);
        if (at == std::string::npos) return std::string();
        const size_t from = at + label.size();
        return output.substr(from, output.find('\n', from) - from);
    };
    for (const Case& c : cases) {
        const std::string budget = std::to_string(c.budget);
        SCOPED_TRACE(testing::PrintToString(c.options) + " within " + budget);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--max-size", budget});

        std::vector<std::string> estimateArgs = {"estimate"};
        estimateArgs.insert(estimateArgs.end(), options.begin(), options.end());
        estimateArgs.push_back(Clip());
        const CommandResult estimate = RunCli(estimateArgs);
        ASSERT_EQ(0, estimate.exitCode) << estimate.output;
        const std::string bytesText = field(estimate.output, "Bytes: ");
        ASSERT_FALSE(bytesText.empty()) << estimate.output;
        const int64_t estimated = std::stoll(bytesText);
        const std::string size = field(estimate.output, "\nSize: ");
        ASSERT_FALSE(size.empty()) << estimate.output;
        if (c.shrinks) {
            EXPECT_LT(std::stoi(size), 160) << "the budget should shrink the picture";
        }

        const std::string gif = m_out.file("budget.gif");
        std::vector<std::string> convertArgs = {"convert", "--quiet", "-o", gif};
        convertArgs.insert(convertArgs.end(), options.begin(), options.end());
        convertArgs.push_back(Clip());
        const CommandResult convert = RunCli(convertArgs);
        ASSERT_EQ(0, convert.exitCode) << convert.output;
        EXPECT_EQ(size + ", ", field(convert.output, "size budget: ").substr(0, size.size() + 2))
            << convert.output;
        const auto written = static_cast<double>(fs::file_size(gif));
        EXPECT_GT(estimated, written * 0.75) << written;
        EXPECT_LT(estimated, written * 1.25) << written;
        EXPECT_NE(c.budget * 92 / 100, estimated);
    }
}

// A private folder on a full disk: the converter cannot write its frames, and the message says
// so instead of leaving the reason to be guessed; no GIF is written.
TEST_F(ConvertCommand, AFullPrivateFolderIsGivenAsTheReason) {
    CSmallDisk small(m_cache.path(), 24);
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const std::string gif = m_out.file("full.gif");
    const std::vector<std::vector<std::string>> runs = {
        {"estimate", Clip()},
        {"convert", "--quiet", "-o", gif, Clip()},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.front());
        const CommandResult r = RunCli(args);
        EXPECT_EQ(1, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("of free space left.")) << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("cannot be decoded")) << r.output;
    }
    EXPECT_FALSE(FileExists(gif));
}
