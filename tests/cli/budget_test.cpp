// kelvara-cli's size budget and estimate on real clips, against the files convert writes: the
// frame count, the converter's end, the size chosen, the refusal and its message.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli_helpers.h"

namespace {

using namespace kelvara::test;
namespace fs = std::filesystem;

// The text after `label` up to the end of its line; empty when there is no such line.
std::string Field(const std::string& output, const std::string& label) {
    const size_t at = output.find(label);
    if (at == std::string::npos) return std::string();
    const size_t from = at + label.size();
    return output.substr(from, output.find('\n', from) - from);
}

// Every run gets a private cache folder of its own; the clips are made once.
class BudgetCommand : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pClips = std::make_unique<ScratchDir>();
        MakeClip(s_pClips->file("moving.mp4"), 4, 160, 90, 25);
        MakeClip(s_pClips->file("moving30.mp4"), 4, 160, 90, 30);
        // One flat colour, and a few flat colours that change.
        MakeLavfiClip("flat.mp4", "color=c=0x3060a0:size=640x360:rate=25");
        MakeLavfiClip("few.mp4",
                      "color=c=black:size=320x180:rate=25,drawbox=x=20:y=50:w=60:h=40:"
                      "color=white:t=fill,drawbox=x=200:y=20:w=60:h=100:color=red:t=fill,hue=H=t");
    }
    // A clip of 4 seconds from one of ffmpeg's sources and filters.
    static void MakeLavfiClip(const std::string& name, const std::string& graph) {
        const CommandResult r =
            RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-t", "4",
                        "-pix_fmt", "yuv420p", s_pClips->file(name)});
        ASSERT_EQ(0, r.exitCode) << r.output;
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

    static std::string Clip(const std::string& name) { return s_pClips->file(name); }

    // A copy of kelvara-cli whose converter is `script` (a shell script that may run the real
    // one), for converters that fail.
    std::string CliWithConverter(const std::string& script) {
        const std::string folder = m_out.file("with-script");
        fs::create_directories(folder);
        fs::copy_file(BinaryDir() + "/kelvara-cli", folder + "/kelvara-cli",
                      fs::copy_options::overwrite_existing);
        WriteText(folder + "/conv.dll", "#!/bin/sh\n" + script);
        fs::permissions(folder + "/conv.dll", fs::perms::owner_all);
        return folder + "/kelvara-cli";
    }

    static std::unique_ptr<ScratchDir> s_pClips;
    ScratchDir m_cache;
    ScratchDir m_out;
    std::string m_strOldCache;
    bool m_bHadCache = false;
};

std::unique_ptr<ScratchDir> BudgetCommand::s_pClips;

// The estimate counts the frames the GIF then has, whatever the source's own frame rate: the
// frames at start + k / rate before the end, and no frame at the end time itself (which the
// converter's rate filter would add when the source's last picture lasts past the end).
TEST_F(BudgetCommand, TheEstimateAndTheGifHaveOneFrameCount) {
    struct Case {
        const char* clip;
        std::vector<std::string> options;
        int frames;
    };
    const Case cases[] = {
        {"moving.mp4", {"--end", "00:00:03.9"}, 39},
        {"moving.mp4", {"--end", "00:00:03.7"}, 37},
        {"moving.mp4", {"--end", "00:00:02.3", "--grab-fps", "7"}, 17},
        {"moving.mp4", {"--start", "00:00:01.3", "--end", "00:00:03.9", "--grab-fps", "3"}, 8},
        {"moving.mp4", {}, 40},
        {"moving30.mp4", {"--end", "00:00:03.9"}, 39},
        {"moving30.mp4", {"--end", "00:00:01.1", "--grab-fps", "20"}, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + testing::PrintToString(c.options));
        std::vector<std::string> estimate = {"estimate"};
        estimate.insert(estimate.end(), c.options.begin(), c.options.end());
        estimate.push_back(Clip(c.clip));
        const CommandResult estimated = RunCli(estimate);
        ASSERT_EQ(0, estimated.exitCode) << estimated.output;
        EXPECT_EQ(std::to_string(c.frames), Field(estimated.output, "Frames: "));

        const std::string gif = m_out.file("count.gif");
        std::vector<std::string> convert = {"convert", "--quiet", "-o", gif};
        convert.insert(convert.end(), c.options.begin(), c.options.end());
        convert.push_back(Clip(c.clip));
        const CommandResult converted = RunCli(convert);
        ASSERT_EQ(0, converted.exitCode) << converted.output;
        EXPECT_EQ(c.frames, ReadGifBlocks(gif).images);
    }
}

// A converter that fails or is killed while it makes the samples leaves no estimate, however
// many samples it wrote first: exit 1 with the converter's end, as convert says it.
TEST_F(BudgetCommand, AnEstimateWhoseConverterFailsIsNoEstimate) {
    struct Case {
        const char* after;  // what the converter does once the samples are written
        std::string says;
    };
    const Case cases[] = {
        {"kill -KILL $$", "no estimate: The converter was ended by signal 9."},
        {"exit 1", "no estimate: The converter ended with exit status 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        // The probe runs as it should; the call that writes samples ends badly after them.
        const std::string cli =
            CliWithConverter(std::string("case \"$*\" in *sample-*) ffmpeg \"$@\" || exit 3; ") +
                             c.after + ";; esac\nexec ffmpeg \"$@\"\n");
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--max-size", "50K"}}) {
            std::vector<std::string> args = {cli, "estimate"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(Clip("moving.mp4"));
            const CommandResult r = RunCommand(args);
            EXPECT_EQ(1, r.exitCode) << r.output;
            EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
            EXPECT_EQ(std::string::npos, r.output.find("Bytes:")) << r.output;
        }
    }
}

// Without "Smaller file" the classic estimate is that of the file the run writes, every frame
// whole with its full colour table, on flat and few-colour pictures too (where the frames alone
// would need far narrower tables); so a budget with no smaller level asked for keeps the
// picture's size when that fits, in the smaller mode if the normal file does not. The default
// encoding's estimate is held to the looser bound it promises.
TEST_F(BudgetCommand, TheNormalEstimateMeasuresWhatTheRunWrites) {
    struct Case {
        const char* clip;
        std::vector<std::string> options;
        double within;
    };
    const Case cases[] = {
        {"flat.mp4", {"--classic"}, 0.1},
        {"flat.mp4", {"--fixed-palette"}, 0.1},
        {"few.mp4", {"--classic"}, 0.1},
        {"moving.mp4", {"--classic"}, 0.1},
        {"few.mp4", {}, 0.25},
        {"moving.mp4", {}, 0.25},
    };
    const std::string gif = m_out.file("normal.gif");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + testing::PrintToString(c.options));
        std::vector<std::string> estimate = {"estimate"};
        estimate.insert(estimate.end(), c.options.begin(), c.options.end());
        estimate.push_back(Clip(c.clip));
        const CommandResult estimated = RunCli(estimate);
        ASSERT_EQ(0, estimated.exitCode) << estimated.output;
        const double bytes = std::stod(Field(estimated.output, "Bytes: "));
        std::vector<std::string> convert = {"convert", "--quiet", "-o", gif};
        convert.insert(convert.end(), c.options.begin(), c.options.end());
        convert.push_back(Clip(c.clip));
        ASSERT_EQ(0, RunCli(convert).exitCode);
        const auto real = static_cast<double>(fs::file_size(gif));
        EXPECT_GT(bytes, real * (1 - c.within)) << real;
        EXPECT_LT(bytes, real * (1 + c.within)) << real;
    }

    // The flat clip's classic file takes more than 60 kB; in the smaller mode it takes a few, at
    // its own size, which the budget keeps.
    const std::string flat = m_out.file("flat.gif");
    ASSERT_EQ(0,
              RunCli({"convert", "--quiet", "--classic", "-o", flat, Clip("flat.mp4")}).exitCode);
    ASSERT_GT(fs::file_size(flat), 60000u);
    const CommandResult estimated =
        RunCli({"estimate", "--classic", "--max-size", "60K", Clip("flat.mp4")});
    EXPECT_EQ("640x360", Field(estimated.output, "\nSize: ")) << estimated.output;
    const CommandResult r = RunCli(
        {"convert", "--quiet", "--classic", "--max-size", "60K", "-o", flat, Clip("flat.mp4")});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("size budget: 640x360, ")) << r.output;
    EXPECT_LE(fs::file_size(flat), 60000u);
    const DecodedGif decoded = DecodeGifWithFfmpeg(flat);
    EXPECT_EQ(640, decoded.width);
    EXPECT_EQ(40u, decoded.frames.size());
}

}  // namespace
