/*
 * Runs the encode command of kelvara-cli on small generated frames and checks what a caller can
 * observe: exit code, messages, the GIF written and the files left in the folders. The fixture
 * prepares four frames, its tests build a command line around them, run it, and then read the
 * result back from disk. Exit codes carry the meaning throughout: 0 for a GIF written, 1 for a
 * frame that cannot be used, 2 for a bad destination or command line, 130 for a run stopped by a
 * signal. Many of the tests also compare folder listings, so a stray file left by a failed run
 * counts as a failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"

namespace {

using namespace kelvara::test;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so a test may append to m_frames or fill
// the folders without affecting the others.
class EncodeCommand : public testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            // The space in the name makes each test that uses these frames also cover paths that
            // need care in quoting and in messages. Files are numbered from 1, while the picture
            // index i starts at 0.
            const std::string path = m_dir.file("frame " + std::to_string(i + 1) + ".jpg");
            WriteJpegWithFfmpeg(path, 48, 32, MakeTestPicture(48, 32, i));
            m_frames.push_back(path);
        }
    }

    // Builds encode, the options, -o with the output, then the four frames, in that order. The
    // options are taken by value because the list is extended in place; an empty list gives a run
    // with the defaults.
    std::vector<std::string> Args(std::vector<std::string> options, const std::string& output) {
        options.insert(options.begin(), "encode");
        options.push_back("-o");
        options.push_back(output);
        options.insert(options.end(), m_frames.begin(), m_frames.end());
        return options;
    }

    // Holds the source frames, and in some tests the output as well. Tests that check for
    // leftovers list this folder before and after a run.
    ScratchDir m_dir;
    // A separate folder for output, so that a test can require it to hold exactly the GIF and
    // nothing else.
    ScratchDir m_out;
    std::vector<std::string> m_frames;
};

TEST_F(EncodeCommand, FramesEndOnTheRunningTimeInEveryMode) {
    // Two seconds at 13 frames a second: delays of 7 and 8 hundredths, 100 for every 13 frames,
    // whichever way the frames are stored.
    const std::vector<int> second = {8, 7, 8, 8, 7, 8, 8, 8, 7, 8, 8, 7, 8};
    // The pattern repeats because 13 frames end exactly on 100 hundredths. Each delay is the gap
    // between rounded end times: frames 1 to 3 end at 7.69, 15.38 and 23.08, rounded to 8, 15 and
    // 23, which gives 8, 7, 8. Rounding each delay alone would give 8 every time and drift to 104.
    std::vector<int> twoSeconds = second;
    twoSeconds.insert(twoSeconds.end(), second.begin(), second.end());
    // The empty entry runs the defaults. The others vary the thread count, the size reduction and
    // the size limit, none of which may change the timing.
    const std::vector<std::vector<std::string>> modes = {
        {},
        {"--threads", "1"},
        {"--smaller"},
        {"--smaller=lossy", "--threads", "1"},
        {"--max-size", "1M"},
    };
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(testing::PrintToString(mode));
        std::vector<std::string> args = {"encode", "--play-fps", "13", "-o", m_out.file("13.gif")};
        args.insert(args.end(), mode.begin(), mode.end());
        // Cycles through the four frames to reach 26 inputs, one for each expected delay.
        for (size_t k = 0; k < twoSeconds.size(); ++k) args.push_back(m_frames[k % 4]);
        const CommandResult r = RunCli(args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(twoSeconds, ReadGifBlocks(m_out.file("13.gif")).delays);
    }
}

TEST_F(EncodeCommand, WritesOneGifFrameAFrameWithTheOptionsAsked) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int> delays;
        bool looping;
        // The number of frames that carry a colour table of their own. It is 4 when each frame has
        // one, and 0 when a fixed palette serves them all.
        int localColourMaps;
    };
    // Without --play-fps the expected delay is 10 hundredths a frame, that is 10 frames a second.
    const std::vector<int> tenths(4, 10);
    const Case cases[] = {
        {{"--classic"}, tenths, true, 4},
        // Ends on the running time: 14, 29, 43, 57 hundredths.
        {{"--classic", "--play-fps", "7", "--no-loop"}, {14, 15, 14, 14}, false, 4},
        {{"--fixed-palette", "--play-fps", "20"}, std::vector<int>(4, 5), true, 0},
        {{"--classic", "--play-fps", "1", "--threads", "1"}, std::vector<int>(4, 100), true, 4},
        {{"--smaller"}, tenths, true, 4},
        {{"--smaller=lossless", "--fixed-palette"}, tenths, true, 0},
        // Lossy frames have palettes of their own, unless the lossless level's frames are
        // smaller: on four small frames, dithered onto the fixed palette, they all are.
        {{"--classic", "--smaller=lossy", "--no-loop"}, tenths, false, 4},
        {{"--smaller=lossy", "--fixed-palette", "--no-loop"}, tenths, false, 0},
        {{"--smaller", "--play-fps", "3"}, {33, 34, 33, 33}, true, 4},
        // The fastest a GIF plays: 2 hundredths a frame.
        {{"--classic", "--play-fps", "50"}, std::vector<int>(4, 2), true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        // The cases share one path, so each run after the first also replaces an existing GIF.
        const std::string out = m_dir.file("out.gif");
        const CommandResult r = RunCli(Args(c.options, out));
        ASSERT_EQ(0, r.exitCode) << r.output;
        const GifBlocks blocks = ReadGifBlocks(out);
        EXPECT_TRUE(blocks.accepted);
        EXPECT_EQ(4, blocks.images);
        EXPECT_EQ(c.delays, blocks.delays);
        EXPECT_EQ(c.looping, blocks.looping);
        EXPECT_EQ(c.localColourMaps, blocks.localColourMaps);
        // Decoding with FFmpeg checks the pixel data through an independent decoder, which
        // counting the blocks alone would not do.
        const DecodedGif gif = DecodeGifWithFfmpeg(out);
        EXPECT_EQ(48, gif.width);
        EXPECT_EQ(32, gif.height);
        EXPECT_EQ(4u, gif.frames.size());
    }
}

// Output must not depend on how many workers prepare the frames, so the GIFs from one thread and
// from three are compared byte for byte.
TEST_F(EncodeCommand, OneWorkerAndSeveralWriteTheSameBytes) {
    // Enough frames that several are prepared ahead of the one being written.
    for (int i = 4; i < 13; ++i) {
        const std::string path = m_dir.file("more" + std::to_string(i) + ".jpg");
        WriteJpegWithFfmpeg(path, 48, 32, MakeTestPicture(48, 32, i));
        m_frames.push_back(path);
    }
    // The first entry is no palette option: --no-loop leaves the palette choice at its default, so
    // the default is compared as well as the two explicit choices.
    for (const char* palette : {"--no-loop", "--classic", "--fixed-palette"}) {
        const std::string one = m_dir.file("one.gif"), many = m_dir.file("many.gif");
        ASSERT_EQ(0, RunCli(Args({palette, "--threads", "1"}, one)).exitCode);
        ASSERT_EQ(0, RunCli(Args({palette, "--threads", "3"}, many)).exitCode);
        EXPECT_EQ(ReadBytes(one), ReadBytes(many)) << palette;
    }
}

TEST_F(EncodeCommand, ABadFrameStopsTheRunAndLeavesTheOldGifAsItWas) {
    const std::string broken = m_dir.file("broken.jpg");
    std::vector<uint8_t> bytes = ReadBytes(m_frames[1]);
    // Cutting the file in half keeps the start of the JPEG but loses the rest of its data, so the
    // failure comes from decoding and not from opening.
    bytes.resize(bytes.size() / 2);
    WriteBytes(broken, bytes);
    const std::string otherSize = m_dir.file("other size.jpg");
    WriteJpegWithFfmpeg(otherSize, 32, 32, MakeTestPicture(32, 32));
    // Taken after the bad inputs are made, so the comparison at the end of the test sees only what
    // the runs themselves add or remove.
    const std::vector<std::string> before = FolderNames(m_dir.path());

    struct Case {
        std::string bad;
        std::string reason;
    };
    for (const Case& c : {Case{broken, "cannot be decoded"}, Case{otherSize, "is 32x32, not 48x32"},
                          Case{m_dir.file("missing.jpg"), "cannot be opened"}}) {
        SCOPED_TRACE(c.bad);
        // The bad frame is third of four, so good frames come before and after it. Both thread
        // counts must report the same frame and reason.
        for (const char* threads : {"1", "2"}) {
            const std::string out = m_out.file("out.gif");
            WriteText(out, "an older GIF");
            const CommandResult r = RunCli({"encode", "--threads", threads, "-o", out, m_frames[0],
                                            m_frames[2], c.bad, m_frames[3]});
            EXPECT_EQ(1, r.exitCode);
            EXPECT_NE(std::string::npos,
                      r.output.find(c.bad + ": " + c.reason + "; " + out + " was not written"))
                << r.output;
            EXPECT_EQ("an older GIF", ReadText(out));
            // Nothing but the old GIF may remain, so a partly written file must not be left beside
            // it.
            EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(m_out.path()));
        }
    }
    // An unreadable first frame: nothing to size the GIF by, so nothing is written.
    const std::string out = m_out.file("none.gif");
    const CommandResult r = RunCli({"encode", "-o", out, broken, m_frames[0]});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.output.find(broken));
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(before, FolderNames(m_dir.path()));
}

TEST_F(EncodeCommand, PpmFramesAndUnwritableOutput) {
    const std::string ppm = m_dir.file("frame.ppm");
    WritePpm(ppm, 6, 4, MakeTestPicture(6, 4));
    const std::string out = m_dir.file("ppm.gif");
    // The same path given twice counts as two frames, hence two images.
    ASSERT_EQ(0, RunCli({"encode", "--classic", "-o", out, ppm, ppm}).exitCode);
    EXPECT_EQ(2, ReadGifBlocks(out).images);

    const CommandResult r = RunCli({"encode", "-o", m_dir.file("no/such/dir/x.gif"), ppm});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_NE(std::string::npos, r.output.find("cannot be found")) << r.output;
}

TEST_F(EncodeCommand, ADestinationThatCannotBeUsedIsRefusedBeforeAnyWork) {
    // Two further names for input frames, a hard link and a symbolic link. Comparing path text
    // would miss both; the files themselves have to be compared.
    ASSERT_EQ(0, link(m_frames[0].c_str(), m_dir.file("hard.gif").c_str()));
    ASSERT_EQ(0, symlink(m_frames[1].c_str(), m_dir.file("soft.gif").c_str()));
    fs::create_directory(m_dir.file("sub"));
    const std::vector<std::string> before = FolderNames(m_dir.path());
    const std::vector<uint8_t> firstFrame = ReadBytes(m_frames[0]);
    struct Case {
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {m_dir.file("sub"), m_dir.file("sub") + ": is a folder"},
        {m_dir.file("missing/x.gif"), m_dir.file("missing/x.gif") + ": its folder " +
                                          m_dir.file("missing") + " cannot be found"},
        {m_frames[0], m_frames[0] + ": is the same file as " + m_frames[0]},
        {m_dir.file("hard.gif"), m_dir.file("hard.gif") + ": is the same file as " + m_frames[0]},
        {m_dir.file("soft.gif"), m_dir.file("soft.gif") + ": is the same file as " + m_frames[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const CommandResult r = RunCli(Args({}, c.output));
        EXPECT_EQ(2, r.exitCode);
        // Position 0 means the refusal is the first thing printed, with no progress or other
        // message ahead of it.
        EXPECT_EQ(0u, r.output.find("kelvara-cli: " + c.message)) << r.output;
        EXPECT_EQ(before, FolderNames(m_dir.path()));
        // One of the cases names this frame as the output, so its bytes must survive the refusal.
        EXPECT_EQ(firstFrame, ReadBytes(m_frames[0]));
    }
}

// A link as the destination is written through and stays a link; one that leads where no file
// can be saved (into a missing folder, onto a standard output that is a pipe) is refused before
// any work. A standard output sent to a file is such a file: the GIF takes its place.
TEST_F(EncodeCommand, ALinkAsDestinationIsWrittenThroughOrRefused) {
    fs::create_directories(m_out.file("real"));
    const std::string target = m_out.file("real/out.gif");
    WriteText(target, "an older GIF");
    const std::string link = m_out.file("link.gif");
    // The link text is relative, so it resolves against the folder that holds the link and not
    // against the working directory of the command.
    ASSERT_EQ(0, symlink("real/out.gif", link.c_str()));
    const CommandResult written = RunCli(Args({}, link));
    ASSERT_EQ(0, written.exitCode) << written.output;
    EXPECT_EQ(4, ReadGifBlocks(target).images);
    EXPECT_EQ(fs::path("real/out.gif"), fs::read_symlink(link));
    // The folder of the real file must be left tidy too, since the link's target is what gets
    // replaced.
    EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(m_out.file("real")));

    const std::string dangling = m_out.file("dangling.gif");
    ASSERT_EQ(0, symlink("missing/out.gif", dangling.c_str()));
    const std::string toOutput = m_out.file("output.gif");
    // Each process that follows this link reaches its own standard output, so the same link is
    // refused in the loop below and accepted in the last run, depending on where that output goes.
    ASSERT_EQ(0, symlink("/proc/self/fd/1", toOutput.c_str()));
    const std::vector<std::string> before = FolderNames(m_out.path());
    struct Case {
        std::string link;
        std::string message;
    };
    for (const Case& c :
         {Case{dangling, "its folder " + m_out.file("missing") + " cannot be found"},
          Case{toOutput, "exists and is not a regular file"}}) {
        SCOPED_TRACE(c.link);
        const CommandResult r = RunCli(Args({}, c.link));
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(0u, r.output.find("kelvara-cli: " + c.link + ": ")) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
        EXPECT_EQ(before, FolderNames(m_out.path()));
        EXPECT_TRUE(fs::is_symlink(c.link));
    }

    const std::string log = m_out.file("log.gif");
    // Here standard output is the log file, so the link leads to a regular file and the GIF is
    // found under the log's name.
    const pid_t pid = StartCli(Args({}, toOutput), log);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(4, ReadGifBlocks(log).images);
    EXPECT_EQ(fs::path("/proc/self/fd/1"), fs::read_symlink(toOutput));
}

// Opening a FIFO that has no writer normally blocks, and /dev/zero never ends, so a command that
// simply read its frames could hang. The file type has to be checked first.
TEST_F(EncodeCommand, AFrameThatIsNoRegularFileFailsAtOnce) {
    const std::string fifo = m_dir.file("frame.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string log = m_dir.file("log.txt");
    for (const std::string& bad : {fifo, std::string("/dev/zero"), m_dir.file("sub")}) {
        fs::create_directories(m_dir.file("sub"));
        for (const bool first : {true, false}) {
            SCOPED_TRACE(bad + (first ? " first" : " third"));
            const std::string out = m_out.file("out.gif");
            std::vector<std::string> args = {"encode", "-o", out, m_frames[0], m_frames[1], bad};
            // The arguments are encode, -o, out, frame, frame, bad. Swapping positions 3 and 5
            // makes the bad path the first frame, which sets the size, instead of the third.
            if (first) std::swap(args[3], args[5]);
            const int status = WaitOrKill(StartCli(args, log));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_NE(std::string::npos, ReadText(log).find(bad + ": is not a regular file"))
                << ReadText(log);
            EXPECT_FALSE(FileExists(out));
        }
    }
}

TEST_F(EncodeCommand, AFirstFrameThatClaimsTooLargeASizeIsRefusedFromItsHeader) {
    const std::string bomb = m_dir.file("bomb.jpg");
    // Claims 900 million pixels, which at 3 bytes each is the 2.7 GB mentioned below.
    WriteBytes(bomb, JpegBombBytes(30000, 30000));
    const std::string wide = m_dir.file("wide.ppm");
    // Only a header, with no pixel data after it. At 700,000 pixels it is far below the megapixel
    // limit, so the side length alone must cause the refusal.
    WriteText(wide, "P6 70000 10 255\n");
    const std::string over = m_dir.file("over.jpg");
    // 10000 x 5001 is 50,010,000 pixels, one row over the limit of 50 million.
    WriteBytes(over, JpegBombBytes(10000, 5001));
    struct Case {
        std::vector<std::string> frames;
        std::string message;
    };
    const Case cases[] = {
        {{bomb, m_frames[0]},
         bomb + ": is 30000x30000, more than the 50 megapixels a frame may have"},
        {{over}, over + ": is 10000x5001, more than the 50 megapixels a frame may have"},
        {{wide}, wide + ": is 70000x10, larger than a GIF can hold (65535 pixels a side)"},
        // After the first frame, the first frame's size is the rule.
        {{m_frames[0], bomb}, bomb + ": is 30000x30000, not 48x32"},
    };
    const std::string out = m_out.file("out.gif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"encode", "--threads", "1", "-o", out};
        args.insert(args.end(), c.frames.begin(), c.frames.end());
        const CommandResult r = RunCli(args);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_NE(std::string::npos, r.output.find("kelvara-cli: " + c.message)) << r.output;
        EXPECT_FALSE(FileExists(out));
        if (BuiltWithAddressSanitizer()) continue;  // it needs more address space than this
        // With 1 GB more address space, decoding the 2.7 GB the header claims cannot succeed:
        // the same refusal shows it came from the header.
        const std::string log = m_dir.file("log.txt");
        // execv needs the program itself as the first argument, while RunCli above takes the list
        // without it. The insertion must therefore come after that call.
        args.insert(args.begin(), BinaryDir() + "/kelvara-cli");
        const int status = InChild(
            [&] {
                // The copies made by dup2 stay open across execv, while O_CLOEXEC closes the
                // original descriptor. The codes 126 and 127 keep a failed set-up apart from the
                // exit code 1 that the test expects.
                const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) return 126;
                std::vector<char*> argv;
                for (std::string& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                execv(argv[0], argv.data());
                return 127;
            },
            1ull << 30);
        EXPECT_EQ(1, status);
        EXPECT_NE(std::string::npos, ReadText(log).find(c.message)) << ReadText(log);
    }
}

TEST_F(EncodeCommand, ASignalStopsTheRunAndLeavesTheOldGifAsItWas) {
    // Enough frames that the run is still going when the signal comes.
    const std::string frame = m_dir.file("large.jpg");
    WriteJpegWithFfmpeg(frame, 320, 240, MakeTestPicture(320, 240, 3));
    const std::string out = m_out.file("out.gif");
    std::vector<std::string> args = {"encode", "--threads", "2", "-o", out};
    args.insert(args.end(), 1500, frame);
    struct Case {
        int signal;
        bool cleanExit;  // SIGKILL cannot be handled: the process just ends
    };
    for (const Case c :
         {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGKILL, false}}) {
        SCOPED_TRACE(strsignal(c.signal));
        // Written anew for each signal, so each run starts with the same old GIF to protect.
        WriteText(out, "an older GIF");
        const std::string log = m_dir.file("log.txt");
        const pid_t pid = StartCli(args, log);
        ASSERT_GT(pid, 0);
        // The run is encoding once it holds its new file open in the destination folder.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            // The process may close a descriptor or exit between the listing and the reading of a
            // link. With an error code, a failed lookup gives an empty path that matches nothing,
            // and the loop tries again.
            std::error_code ec;
            for (const auto& fd :
                 fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
                // A prefix test on the path behind each descriptor. The added slash keeps a folder
                // whose name merely begins the same from matching.
                writing |=
                    fs::read_symlink(fd.path(), ec).string().rfind(m_out.path() + "/", 0) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Without this check, a signal sent too early would test only the start-up and not an
        // encode in progress.
        ASSERT_TRUE(writing);
        kill(pid, c.signal);
        const int status = WaitOrKill(pid);
        if (c.cleanExit) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            // The code is 130 for all three signals; it does not follow the signal number, which
            // by the usual 128 plus signal rule would give 143 for SIGTERM.
            EXPECT_EQ(130, WEXITSTATUS(status));
            EXPECT_NE(std::string::npos, ReadText(log).find("kelvara-cli: Cancelled!"))
                << ReadText(log);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        EXPECT_EQ("an older GIF", ReadText(out));
        // This holds for SIGKILL too, where the process gets no chance to clean up. The unfinished
        // file must therefore have no name in this folder while it is being written.
        EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(m_out.path()));
    }
}

TEST(EncodeUsage, BadCommandLinesExitWithUsage) {
    // The frame rates 0 and 51 lie just outside the range, as 1 and 50 are accepted in the tests
    // above. The other entries lack an argument or its value, or hold a malformed number, an
    // unknown option or an unknown command. An unusable frame would exit with 1, so code 2 shows
    // that the arguments were rejected first.
    const std::vector<std::vector<std::string>> bad = {
        {"encode"},
        {"encode", "-o", "x.gif"},
        {"encode", "a.jpg"},
        {"encode", "--play-fps", "0", "-o", "x.gif", "a.jpg"},
        {"encode", "--play-fps", "51", "-o", "x.gif", "a.jpg"},
        {"encode", "--play-fps", "7x", "-o", "x.gif", "a.jpg"},
        {"encode", "--threads", "0", "-o", "x.gif", "a.jpg"},
        {"encode", "--bogus", "-o", "x.gif", "a.jpg"},
        {"encode", "--smaller=", "-o", "x.gif", "a.jpg"},
        {"encode", "--smaller=2", "-o", "x.gif", "a.jpg"},
        {"encode", "--smallest", "-o", "x.gif", "a.jpg"},
        {"encode", "--max-size", "0", "-o", "x.gif", "a.jpg"},
        {"encode", "--max-size", "5G", "-o", "x.gif", "a.jpg"},
        {"encode", "-o", "x.gif", "a.jpg", "--max-size"},
        {"encode", "-o"},
        {"frobnicate"},
        {},
    };
    for (const auto& args : bad) {
        const CommandResult r = RunCli(args);
        EXPECT_EQ(2, r.exitCode) << testing::PrintToString(args);
        EXPECT_NE(std::string::npos, r.output.find("Usage:")) << testing::PrintToString(args);
    }
    // Only the first element spells out its type; the list takes its element type from it, and the
    // second pair of braces is converted to match. Asking for help is a success, so it exits with
    // 0, unlike the usage errors above.
    for (const auto& args : {std::vector<std::string>{"--help"}, {"encode", "--help"}}) {
        const CommandResult r = RunCli(args);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_NE(std::string::npos, r.output.find("kelvara-cli encode"));
    }
}

}  // namespace
