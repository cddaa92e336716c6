// kelvara-cli's size budget and estimate on real clips, against the files convert writes: the
// frame count, the converter's end, the size chosen, the refusal and its message.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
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

// A size as the messages give it ("89 kB", "2.5 MB", "92400 bytes"), in bytes; -1 for none.
int64_t SizeInText(const std::string& text) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("^([0-9.]+) (bytes|kB|MB)"))) return -1;
    const double unit = m[2] == "MB" ? 1e6 : m[2] == "kB" ? 1e3 : 1;
    return std::llround(std::stod(m[1]) * unit);
}

// What a refusal says the GIF would take and what it allows: "No picture size keeps the GIF
// within Y: even at WxH the GIF would take about X.". {-1, -1} when the output says no such thing.
std::pair<int64_t, int64_t> RefusalSizes(const std::string& output) {
    const std::string within = "No picture size keeps the GIF within ",
                      take = "the GIF would take about ";
    const size_t at = output.find(within);
    if (at == std::string::npos) return {-1, -1};
    const size_t takes = output.find(take, at);
    if (takes == std::string::npos) return {-1, -1};
    return {SizeInText(output.substr(takes + take.size())),
            SizeInText(output.substr(at + within.size()))};
}

// Runs kelvara-cli and gives, besides its exit status and output, its peak resident memory.
struct MeasuredRun {
    int exitCode = -1;
    long peakKiB = 0;
    std::string output;
};
MeasuredRun RunCliMeasured(const std::vector<std::string>& args, const std::string& log) {
    MeasuredRun run;
    const pid_t pid = StartCli(args, log);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;
    run.output = ReadText(log);
    return run;
}

// Counts the files of a folder opened while it lives. The kernel merges an event into the one
// queued before it when they are alike, so two opens of one file in a row (the first frame's
// early check, then its worker) would count once: the closes are watched too, and keep each
// open an event of its own.
class COpenCounter {
  public:
    explicit COpenCounter(const std::string& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    }
    ~COpenCounter() { close(m_fd); }
    COpenCounter(const COpenCounter&) = delete;
    COpenCounter& operator=(const COpenCounter&) = delete;

    // The opens since the last call.
    int Opens() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

  private:
    int m_fd;
};

// Every run gets a private cache folder of its own; the clips are made once.
class BudgetCommand : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pClips = std::make_unique<ScratchDir>();
        MakeClip(s_pClips->file("moving.mp4"), 4, 160, 90, 25);
        MakeClip(s_pClips->file("moving30.mp4"), 4, 160, 90, 30);
        MakeClip(s_pClips->file("wide.mp4"), 4, 320, 180, 25);
        // One flat colour, and a few flat colours that change.
        MakeLavfiClip("flat.mp4", "color=c=0x3060a0:size=640x360:rate=25");
        MakeLavfiClip("few.mp4",
                      "color=c=black:size=320x180:rate=25,drawbox=x=20:y=50:w=60:h=40:"
                      "color=white:t=fill,drawbox=x=200:y=20:w=60:h=100:color=red:t=fill,hue=H=t");
        // Changes the default encoding pays for late: a zoom into a fractal, whose pixels drift
        // a little a frame, a line of text that changes once a second, and a dark gradient
        // creeping under grain, whose steady pixels take some 20 frames to be repainted at the
        // rate they keep.
        MakeLavfiClip("zooming.mp4", "mandelbrot=size=320x180:rate=25");
        MakeLavfiClip("typing.mp4",
                      "color=c=white:size=320x180:rate=25,drawtext=fontfile=/usr/share/fonts/"
                      "truetype/dejavu/DejaVuSans.ttf:text='%{eif\\:t*3\\:d} lines':x=10:"
                      "y=20+mod(floor(t)\\,4)*20:fontsize=14:fontcolor=black");
        MakeLavfiClip("creeping.mp4",
                      "nullsrc=size=320x180:rate=25,geq=lum='16+20*(X+Y)/500+6*sin((X-T*15)/40)':"
                      "cb=128:cr=132,noise=alls=3:allf=t:all_seed=5");
    }
    // A clip of 4 seconds from one of ffmpeg's sources and filters.
    static void MakeLavfiClip(const std::string& name, const std::string& graph) {
        const CommandResult r =
            RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-t", "4",
                        "-pix_fmt", "yuv420p", s_pClips->file(name)});
        ASSERT_EQ(0, r.exitCode) << r.output;
    }
    static void TearDownTestSuite() { s_pClips.reset(); }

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
    CPrivateCache m_cache;
    ScratchDir m_out;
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
// encoding's estimate is held to the looser bound it promises, also where its steady pixels
// put off what changes slowly or seldom (pairs of frames in a row read 0.5 to 0.7 there).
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
        {"zooming.mp4", {}, 0.25},
        {"typing.mp4", {}, 0.25},
        {"typing.mp4", {"--quality", "50"}, 0.25},
        {"creeping.mp4", {}, 0.25},
        {"creeping.mp4", {"--direction", "bounce"}, 0.25},
        // A run cut short by the stretch's end bounces there, as the GIF does.
        {"creeping.mp4",
         {"--start", "00:00:01", "--end", "00:00:03", "--direction", "bounce"},
         0.25},
        // 200 frames asked a second: the GIF plays every fourth.
        {"creeping.mp4", {"--grab-fps", "50", "--speed", "4"}, 0.25},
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

// With --frames, the size budget is chosen for the frames kept, known before the extraction:
// two frames whose normal file fits are written as without a budget, and a budget they do not
// fit shrinks the picture, or lowers the quality, only as far as those frames need (the run's
// other frames would have asked for far less, in a file far below the budget).
TEST_F(BudgetCommand, WithFramesTheBudgetIsChosenForTheFramesKept) {
    struct Case {
        const char* frames;
        int kept;
        double budgetOfNormal;  // the budget, as a share of the normal file of those frames
        bool fullSize;
    };
    const Case cases[] = {
        {"1-2", 2, 1.6, true},      {"1-2", 2, 1.15, true},
        {"2-4,6,90", 4, 1.5, true},  // frame 90 is past the stretch's 40
        {"1-2", 2, 0.5, false},     {"5,30", 2, 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frames) + " within " + std::to_string(c.budgetOfNormal));
        const std::string normal = m_out.file("normal.gif");
        ASSERT_EQ(
            0, RunCli({"convert", "--quiet", "--frames", c.frames, "-o", normal, Clip("wide.mp4")})
                   .exitCode);
        const auto normalBytes = static_cast<int64_t>(fs::file_size(normal));
        const auto budget =
            static_cast<int64_t>(static_cast<double>(normalBytes) * c.budgetOfNormal);
        const std::string gif = m_out.file("kept.gif");
        const CommandResult r = RunCli({"convert", "--quiet", "--frames", c.frames, "--max-size",
                                        std::to_string(budget), "-o", gif, Clip("wide.mp4")});
        ASSERT_EQ(0, r.exitCode) << r.output;
        const auto bytes = static_cast<int64_t>(fs::file_size(gif));
        EXPECT_LE(bytes, budget);
        const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
        EXPECT_EQ(static_cast<size_t>(c.kept), decoded.frames.size());
        if (c.fullSize) {
            EXPECT_EQ(320, decoded.width);
            if (c.budgetOfNormal > 1.5) {
                EXPECT_TRUE(ReadBytes(gif) == ReadBytes(normal));
            }
        } else {
            // Below the default quality of 90 where not smaller.
            EXPECT_TRUE(decoded.width < 320 || r.output.find(", quality 90,") == std::string::npos)
                << r.output;
            EXPECT_GE(bytes, budget * 6 / 10) << "chosen for more frames than are kept";
        }
    }
}

// One rule refuses a budget: the estimate at the smallest size is more than the budget. A
// budget the smallest size is estimated to meet is tried there (and the file never exceeds
// it); a refusal's message says the GIF would take more than the budget allows, and the
// estimate says "over" exactly when convert refuses before making any frame.
TEST_F(BudgetCommand, OneRuleRefusesABudgetAndItsMessageAgrees) {
    const CommandResult smallest = RunCli({"estimate", "--max-size", "1", Clip("moving.mp4")});
    ASSERT_EQ(0, smallest.exitCode) << smallest.output;
    ASSERT_EQ("64x36", Field(smallest.output, "\nSize: "));
    const int64_t estimated = std::stoll(Field(smallest.output, "Bytes: "));
    for (const int64_t budget : {estimated * 9 / 10, estimated - 1, estimated,
                                 estimated * 103 / 100, estimated * 107 / 100}) {
        SCOPED_TRACE(std::to_string(budget) + " against " + std::to_string(estimated));
        const CommandResult estimate =
            RunCli({"estimate", "--max-size", std::to_string(budget), Clip("moving.mp4")});
        ASSERT_EQ(0, estimate.exitCode) << estimate.output;
        const bool over = estimate.output.find("Estimated size: over ") == 0;
        EXPECT_EQ(budget < estimated, over) << estimate.output;

        const std::string gif = m_out.file("rule.gif");
        fs::remove(gif);
        const CommandResult r = RunCli({"convert", "--quiet", "--max-size", std::to_string(budget),
                                        "-o", gif, Clip("moving.mp4")});
        if (over) {
            EXPECT_EQ(2, r.exitCode) << r.output;
        }
        if (r.exitCode == 0) {
            EXPECT_LE(static_cast<int64_t>(fs::file_size(gif)), budget);
            continue;
        }
        ASSERT_EQ(2, r.exitCode) << r.output;
        EXPECT_FALSE(FileExists(gif));
        // Sizes are given in kB, or in bytes where kB would read the same.
        const auto [takes, allowed] = RefusalSizes(r.output);
        EXPECT_NEAR(double(budget), double(allowed), 500.0) << r.output;
        EXPECT_GT(takes, allowed) << r.output;
        if (over) {
            EXPECT_NEAR(double(estimated), double(takes), 500.0) << r.output;
        }
    }
}

// Budgets from 1 byte to 10 TB over clips of moving, flat and few colours, classic with no
// smaller level asked for and with the lossy one, and the default encoding, and just over each
// one's estimate at the smallest size: convert either writes a file within the budget, at the
// clip's own size whenever its file in the mode the budget uses (the normal one or the smaller-file
// one) fits with room to spare, and in the bytes of the file without a budget where no GIF of the
// frames could exceed it; or it refuses the budget (exit 2) saying the GIF would take more than the
// budget allows, and writes nothing. It refuses whenever the estimate says the GIF would be over
// even at the smallest size, and only then before it has tried that size. Nothing fails.
class BudgetTable : public BudgetCommand, public testing::WithParamInterface<const char*> {};

TEST_P(BudgetTable, BudgetsFromOneByteToTenTerabytes) {
    const std::vector<int64_t> budgets = {1,       10000,     30000,        100000,
                                          1000000, 100000000, 9999999999999};
    const char* clip = GetParam();
    const std::vector<std::vector<std::string>> levels = {
        {"--classic"}, {"--classic", "--smaller=lossy"}, {}};
    for (const std::vector<std::string>& options : levels) {
        const std::string level = testing::PrintToString(options);
        // Classic without a smaller level: the budget may use the smaller-file mode.
        const bool classicNormal = options.size() == 1;
        auto run = [&](const char* command, const std::string& gif, int64_t budget) {
            std::vector<std::string> args = {command};
            if (!gif.empty()) args.insert(args.end(), {"--quiet", "-o", gif});
            args.insert(args.end(), options.begin(), options.end());
            if (budget > 0) args.insert(args.end(), {"--max-size", std::to_string(budget)});
            args.push_back(Clip(clip));
            return RunCli(args);
        };
        // The file without a budget; the smaller-file one the budget uses instead when a
        // normal file does not fit; and the estimate at the smallest size.
        const std::string plain = m_out.file("plain.gif"), smaller = m_out.file("smaller.gif");
        ASSERT_EQ(0, run("convert", plain, 0).exitCode);
        const DecodedGif full = DecodeGifWithFfmpeg(plain);
        int64_t fits = static_cast<int64_t>(fs::file_size(plain));
        if (classicNormal) {
            ASSERT_EQ(
                0, RunCli({"convert", "--quiet", "--smaller", "-o", smaller, Clip(clip)}).exitCode);
            fits = std::min(fits, static_cast<int64_t>(fs::file_size(smaller)));
        }
        const CommandResult floor = run("estimate", "", 1);
        ASSERT_EQ(0, floor.exitCode) << floor.output;
        std::vector<int64_t> all = budgets;
        all.push_back(std::stoll(Field(floor.output, "Bytes: ")) * 104 / 100);
        for (const int64_t budget : all) {
            SCOPED_TRACE(std::string(clip) + " " + level + " within " + std::to_string(budget));
            const CommandResult estimated = run("estimate", "", budget);
            ASSERT_EQ(0, estimated.exitCode) << estimated.output;
            const bool over = estimated.output.find("Estimated size: over ") == 0;

            const std::string gif = m_out.file("budget.gif");
            fs::remove(gif);
            const CommandResult r = run("convert", gif, budget);
            if (over) {
                EXPECT_EQ(2, r.exitCode) << r.output;
            }
            if (r.exitCode == 2) {
                const auto [takes, allowed] = RefusalSizes(r.output);
                EXPECT_GT(takes, allowed) << r.output;
                EXPECT_FALSE(FileExists(gif));
                if (!over) {
                    EXPECT_NE(std::string::npos, r.output.find("even at 64x")) << r.output;
                }
                continue;
            }
            ASSERT_EQ(0, r.exitCode) << r.output;
            EXPECT_FALSE(over) << estimated.output;
            const auto bytes = static_cast<int64_t>(fs::file_size(gif));
            EXPECT_LE(bytes, budget);
            const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
            if (options.empty()) {
                // The default encoding writes identical frames once: smaller, more are alike.
                EXPECT_GE(full.frames.size(), decoded.frames.size());
                EXPECT_FALSE(decoded.frames.empty());
            } else {
                EXPECT_EQ(full.frames.size(), decoded.frames.size());
            }
            // In proportion, each side rounded down to an even number.
            EXPECT_NEAR(double(decoded.width) * full.height / full.width, decoded.height, 2.0);
            if (fits <= budget * 8 / 10) {
                EXPECT_EQ(full.width, decoded.width) << fits << " bytes at full size";
            }
            if (budget >= 100000000) {
                EXPECT_TRUE(ReadBytes(gif) == ReadBytes(plain));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, BudgetTable, testing::Values("moving.mp4", "flat.mp4", "few.mp4"));

// A budget that no GIF of the frames could exceed keeps the frames' own size, odd sides and all,
// in the very bytes of the file without a budget, and costs no more: each frame is read as
// often as without a budget, for short runs too, and a conversion makes no sample frames.
TEST_F(BudgetCommand, ABudgetThatCannotBeExceededKeepsTheSizeAndCostsNothing) {
    const ScratchDir folder;
    std::vector<std::string> frames;
    for (int k = 0; k < 6; ++k) {
        frames.push_back(folder.file("frame" + std::to_string(k) + ".ppm"));
        WritePpm(frames.back(), 641, 481, MakeTestPicture(641, 481, k));
    }
    for (const int count : {3, 6}) {
        for (const std::string& level : {std::string("--smaller=lossless"), std::string()}) {
            SCOPED_TRACE(std::to_string(count) + " frames " + level);
            const std::vector<std::string> some(frames.begin(), frames.begin() + count);
            auto encode = [&](const std::string& gif, std::vector<std::string> options) {
                if (!level.empty()) options.push_back(level);
                std::vector<std::string> args = {"encode", "-o", gif};
                args.insert(args.end(), options.begin(), options.end());
                args.insert(args.end(), some.begin(), some.end());
                return RunCli(args);
            };
            COpenCounter opens(folder.path());
            const std::string plain = m_out.file("plain.gif");
            ASSERT_EQ(0, encode(plain, {}).exitCode);
            const int plainOpens = opens.Opens();
            for (const char* budget : {"100M", "9999999999999"}) {
                const std::string gif = m_out.file("budget.gif");
                const CommandResult r = encode(gif, {"--max-size", budget});
                ASSERT_EQ(0, r.exitCode) << r.output;
                EXPECT_NE(std::string::npos, r.output.find("size budget: 641x481, ")) << r.output;
                EXPECT_TRUE(ReadBytes(gif) == ReadBytes(plain));
                EXPECT_EQ(plainOpens, opens.Opens()) << "frames read for the budget's sake";
            }
        }
    }
    // convert and estimate make no samples at the budget's sizes for such a budget: convert
    // calls the converter to probe and to extract, as without a budget, for the same bytes.
    const std::string log = m_out.file("calls.txt");
    const std::string cli =
        CliWithConverter("printf '%s\\n' \"$*\" >>'" + log + "'\nexec ffmpeg \"$@\"\n");
    const std::string plain = m_out.file("plain.gif"), gif = m_out.file("budget.gif");
    const std::vector<std::string> stretch = {"--end", "00:00:00.5", Clip("wide.mp4")};
    auto calls = [&](std::vector<std::string> args) {
        args.insert(args.begin(), cli);
        args.insert(args.end(), stretch.begin(), stretch.end());
        const CommandResult r = RunCommand(args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        std::string text = ReadText(log);
        fs::remove(log);
        return text;
    };
    const std::string without = calls({"convert", "--quiet", "-o", plain});
    const std::string with = calls({"convert", "--quiet", "--max-size", "100M", "-o", gif});
    EXPECT_EQ(std::count(without.begin(), without.end(), '\n'),
              std::count(with.begin(), with.end(), '\n'))
        << with;
    EXPECT_EQ(std::string::npos, with.find("sample-")) << with;
    EXPECT_TRUE(ReadBytes(gif) == ReadBytes(plain));
    const std::string estimated = calls({"estimate", "--max-size", "100M"});
    EXPECT_NE(std::string::npos, estimated.find("sample-320x180-")) << estimated;
    EXPECT_EQ(std::string::npos, estimated.find("sample-64x36-")) << estimated;
}

// A first frame whose header claims 7000x7000 (within the 50 megapixels a first frame may
// have) over a few bytes of data is refused in the smaller-file modes and under a budget as in
// the normal mode: the same message naming it, and no picture-sized memory taken first.
TEST_F(BudgetCommand, ABogusFirstFrameCostsWhatItCostsInTheNormalMode) {
    const std::string small = m_out.file("small.jpg");
    WriteJpegWithFfmpeg(small, 16, 16, MakeTestPicture(16, 16));
    std::vector<uint8_t> bytes = ReadBytes(small);
    // The baseline frame header, SOF0: height and width at offsets 5 and 7 of its marker.
    bool patched = false;
    for (size_t at = 2; at + 9 < bytes.size() && !patched; ++at) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0) {
            bytes[at + 5] = bytes[at + 7] = 7000 >> 8;
            bytes[at + 6] = bytes[at + 8] = 7000 & 0xFF;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    std::vector<std::string> frames;
    for (int k = 0; k < 4; ++k) {
        frames.push_back(m_out.file("bogus" + std::to_string(k) + ".jpg"));
        WriteBytes(frames.back(), bytes);
    }
    const std::string gif = m_out.file("bogus.gif"), log = m_out.file("log.txt");
    auto encode = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"encode", "-o", gif};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), frames.begin(), frames.end());
        return RunCliMeasured(args, log);
    };
    const MeasuredRun normal = encode({});
    ASSERT_EQ(1, normal.exitCode) << normal.output;
    const std::string says = frames[0] + ": cannot be decoded";
    ASSERT_NE(std::string::npos, normal.output.find(says)) << normal.output;
    const std::vector<std::vector<std::string>> modes = {
        {"--smaller"},
        {"--smaller=lossy"},
        {"--max-size", "1M"},
        {"--max-size", "100K", "--smaller=lossy"},
    };
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(testing::PrintToString(mode));
        const MeasuredRun r = encode(mode);
        EXPECT_EQ(1, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(says)) << r.output;
        // The picture the header claims takes 147 MB.
        EXPECT_LT(r.peakKiB, normal.peakKiB + 32 * 1024) << normal.peakKiB << " KiB normally";
        EXPECT_FALSE(FileExists(gif));
    }
}

// Frames in flight are bounded by the memory they take, not only by the workers: with 16
// workers, 20 frames of 25 megapixels take about what they take with 2 (each worker would
// otherwise hold frames of its own, gigabytes in all).
TEST_F(BudgetCommand, FramesInFlightAreBoundedByMemoryNotWorkers) {
    if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "its quarantine holds freed memory";
    const ScratchDir folder;
    const CommandResult made = RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=6000x4200:rate=10", "-frames:v", "2",
                                           "-q:v", "5", folder.file("frame%d.jpg")});
    ASSERT_EQ(0, made.exitCode) << made.output;
    std::vector<std::string> frames = {folder.file("frame1.jpg"), folder.file("frame2.jpg")};
    for (int k = 2; k < 20; ++k) {
        frames.push_back(folder.file("copy" + std::to_string(k) + ".jpg"));
        fs::copy_file(frames[k % 2], frames.back());
    }
    const std::string gif = m_out.file("large.gif"), log = m_out.file("log.txt");
    for (const std::string& level : {std::string(), std::string("--smaller=lossy")}) {
        long peak[2] = {0, 0};
        for (const int workers : {2, 16}) {
            SCOPED_TRACE(level + " on " + std::to_string(workers) + " workers");
            std::vector<std::string> args = {"encode", "--threads", std::to_string(workers), "-o",
                                             gif};
            if (!level.empty()) args.push_back(level);
            args.insert(args.end(), frames.begin(), frames.end());
            const MeasuredRun r = RunCliMeasured(args, log);
            ASSERT_EQ(0, r.exitCode) << r.output;
            peak[workers == 16] = r.peakKiB;
        }
        EXPECT_LT(peak[1], peak[0] + 256 * 1024)
            << level << ": " << peak[0] << " KiB on 2 workers, " << peak[1] << " KiB on 16";
    }
}

}  // namespace
