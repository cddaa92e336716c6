#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"

namespace {

using namespace kelvara::test;

class EncodeCommand : public testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            const std::string path = m_dir.file("frame " + std::to_string(i + 1) + ".jpg");
            WriteJpegWithFfmpeg(path, 48, 32, MakeTestPicture(48, 32, i));
            m_frames.push_back(path);
        }
    }

    std::vector<std::string> Args(std::vector<std::string> options, const std::string& output) {
        options.insert(options.begin(), "encode");
        options.push_back("-o");
        options.push_back(output);
        options.insert(options.end(), m_frames.begin(), m_frames.end());
        return options;
    }

    ScratchDir m_dir;
    std::vector<std::string> m_frames;
};

TEST_F(EncodeCommand, WritesOneGifFrameAFrameWithTheOptionsAsked) {
    struct Case {
        std::vector<std::string> options;
        int delay;
        bool looping;
        int localColourMaps;
    };
    const Case cases[] = {
        {{}, 10, true, 4},
        {{"--play-fps", "7", "--no-loop"}, 14, false, 4},
        {{"--fixed-palette", "--play-fps", "20"}, 5, true, 0},
        {{"--play-fps", "1", "--threads", "1"}, 100, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const std::string out = m_dir.file("out.gif");
        const CommandResult r = RunCli(Args(c.options, out));
        ASSERT_EQ(0, r.exitCode) << r.output;
        const GifBlocks blocks = ReadGifBlocks(out);
        EXPECT_TRUE(blocks.accepted);
        EXPECT_EQ(4, blocks.images);
        EXPECT_EQ(std::vector<int>(4, c.delay), blocks.delays);
        EXPECT_EQ(c.looping, blocks.looping);
        EXPECT_EQ(c.localColourMaps, blocks.localColourMaps);
        const DecodedGif gif = DecodeGifWithFfmpeg(out);
        EXPECT_EQ(48, gif.width);
        EXPECT_EQ(32, gif.height);
        EXPECT_EQ(4u, gif.frames.size());
    }
}

TEST_F(EncodeCommand, OneWorkerAndSeveralWriteTheSameBytes) {
    // Enough frames that several are prepared ahead of the one being written.
    for (int i = 4; i < 13; ++i) {
        const std::string path = m_dir.file("more" + std::to_string(i) + ".jpg");
        WriteJpegWithFfmpeg(path, 48, 32, MakeTestPicture(48, 32, i));
        m_frames.push_back(path);
    }
    for (const char* palette : {"--no-loop", "--fixed-palette"}) {
        const std::string one = m_dir.file("one.gif"), many = m_dir.file("many.gif");
        ASSERT_EQ(0, RunCli(Args({palette, "--threads", "1"}, one)).exitCode);
        ASSERT_EQ(0, RunCli(Args({palette, "--threads", "3"}, many)).exitCode);
        EXPECT_EQ(ReadBytes(one), ReadBytes(many)) << palette;
    }
}

TEST_F(EncodeCommand, ABadFrameStopsTheRunAndTheGifStaysWellFormed) {
    const std::string broken = m_dir.file("broken.jpg");
    std::vector<uint8_t> bytes = ReadBytes(m_frames[1]);
    bytes.resize(bytes.size() / 2);
    WriteBytes(broken, bytes);
    const std::string otherSize = m_dir.file("other size.jpg");
    WriteJpegWithFfmpeg(otherSize, 32, 32, MakeTestPicture(32, 32));

    struct Case {
        std::string bad;
        int framesBefore;
    };
    for (const Case& c :
         {Case{broken, 2}, Case{otherSize, 2}, Case{m_dir.file("missing.jpg"), 2}}) {
        SCOPED_TRACE(c.bad);
        for (const char* threads : {"1", "2"}) {
            const std::string out = m_dir.file("out.gif");
            const CommandResult r = RunCli({"encode", "--threads", threads, "-o", out, m_frames[0],
                                            m_frames[2], c.bad, m_frames[3]});
            EXPECT_EQ(1, r.exitCode);
            EXPECT_NE(std::string::npos, r.output.find(c.bad)) << r.output;
            const GifBlocks blocks = ReadGifBlocks(out);
            EXPECT_TRUE(blocks.accepted);
            EXPECT_EQ(c.framesBefore, blocks.images);
        }
    }
    // An unreadable first frame: nothing to size the GIF by, so nothing is written.
    const std::string out = m_dir.file("none.gif");
    const CommandResult r = RunCli({"encode", "-o", out, broken, m_frames[0]});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.output.find(broken));
    EXPECT_FALSE(FileExists(out));
}

TEST_F(EncodeCommand, PpmFramesAndUnwritableOutput) {
    const std::string ppm = m_dir.file("frame.ppm");
    WritePpm(ppm, 6, 4, MakeTestPicture(6, 4));
    const std::string out = m_dir.file("ppm.gif");
    ASSERT_EQ(0, RunCli({"encode", "-o", out, ppm, ppm}).exitCode);
    EXPECT_EQ(2, ReadGifBlocks(out).images);

    const CommandResult r = RunCli({"encode", "-o", m_dir.file("no/such/dir/x.gif"), ppm});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.output.find("cannot be created")) << r.output;
}

TEST(EncodeUsage, BadCommandLinesExitWithUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {"encode"},
        {"encode", "-o", "x.gif"},
        {"encode", "a.jpg"},
        {"encode", "--play-fps", "0", "-o", "x.gif", "a.jpg"},
        {"encode", "--play-fps", "21", "-o", "x.gif", "a.jpg"},
        {"encode", "--play-fps", "7x", "-o", "x.gif", "a.jpg"},
        {"encode", "--threads", "0", "-o", "x.gif", "a.jpg"},
        {"encode", "--bogus", "-o", "x.gif", "a.jpg"},
        {"encode", "-o"},
        {"frobnicate"},
        {},
    };
    for (const auto& args : bad) {
        const CommandResult r = RunCli(args);
        EXPECT_EQ(2, r.exitCode) << testing::PrintToString(args);
        EXPECT_NE(std::string::npos, r.output.find("Usage:")) << testing::PrintToString(args);
    }
    for (const auto& args : {std::vector<std::string>{"--help"}, {"encode", "--help"}}) {
        const CommandResult r = RunCli(args);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_NE(std::string::npos, r.output.find("kelvara-cli encode"));
    }
}

}  // namespace
