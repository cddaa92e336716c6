/*
 * Checks the GIF encoder from two sides: byte by byte against the layout the format prescribes,
 * and by having other programs read the files back. Small helpers make index pictures, write them
 * to a scratch folder through the open, init, add, destroy and close calls, and work out the RGB
 * picture a decoder should show. Frames go in directly or as blocks encoded beforehand, and both
 * routes must give the same bytes. Later tests let the encoder choose between transparent, true
 * and near colours, then compare sizes and decoded pixels. Some failure paths write to /dev/full,
 * so they need a system that has it.
 */
#include "imaging/gif_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/io.h"
#include "imaging/last_error.h"
#include "imaging/palette.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;

// One picture for WriteGif and Expected, filled by position in the tests, so the order of the
// fields matters. The palette is a borrowed pointer that must outlive the frame. WriteGif passes
// palette and flags on separately, so a frame with its own table sets IS5_GIF_LOCAL_PALETTE as
// well as the pointer; Expected looks at the pointer alone.
struct Frame {
    int w = 0, h = 0;
    std::vector<uint8_t> indices;
    const uint8_t* palette = nullptr;  // local table, or null for the global one
    uint32_t flags = 0;
    uint32_t bits = 8;
    // In hundredths of a second, the unit of the GIF control block.
    int delay = 10;
};

// Gives indices from 0 to levels - 1, so levels must be at least 1. The standard fixes the output
// of mt19937 for a given seed, which makes the frames, and the sizes measured from them,
// repeatable.
std::vector<uint8_t> NoiseFrame(int w, int h, uint32_t seed, int levels = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (auto& p : px) p = static_cast<uint8_t>(rng() % static_cast<uint32_t>(levels));
    return px;
}

// Indices change every four columns and every three rows, which leaves long repeats for LZW: pixel
// (9, 7) gets 9 / 4 + 7 / 3 = 4.
std::vector<uint8_t> SmoothFrame(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x / 4 + y / 3) % 256);
    return px;
}

// Writes a GIF of the given frames with the fixed palette as global table.
void WriteGif(const std::string& path, int w, int h, bool loop, const std::vector<Frame>& frames) {
    // A failed ASSERT leaves just this helper; the calling test goes on and then fails on the file
    // it reads.
    auto dest = is5_OpenFileDest(path, 0);
    ASSERT_TRUE(dest);
    // The last argument decides on the looping extension: 0 writes it, -1 leaves it out. The 0
    // before it is the loop count, which stands for endless repetition.
    Is5GifHandle gif = is5_InitWriteMultiframedGIF(dest.get(), w, h, 8, kFixedPalette.data(), 0, -1,
                                                   0, loop ? 0 : -1);
    ASSERT_TRUE(gif);
    for (const Frame& f : frames) {
        ASSERT_EQ(1, is5_AddGIFFrame(gif.get(), f.indices.data(), f.w, f.h, f.w, 0, 0, f.delay, -1,
                                     f.bits, f.palette, 1, f.flags));
    }
    // The handle was given a bare pointer to the destination, and destroying it writes the closing
    // 0x3B byte, so this has to come before CloseDest.
    ASSERT_EQ(1, is5_DestroyMultiGIF(std::move(gif)));
    ASSERT_EQ(1, is5_CloseDest(std::move(dest)));
}

// The RGB picture a decoder should show for a frame.
std::vector<uint8_t> Expected(const Frame& f) {
    // Palette entries are four bytes in the order blue, green, red, unused, so the loop below
    // reads offsets 2, 1, 0 to get RGB.
    const uint8_t* pal = f.palette ? f.palette : kFixedPalette.data();
    std::vector<uint8_t> rgb;
    for (uint8_t i : f.indices) rgb.insert(rgb.end(), {pal[i * 4 + 2], pal[i * 4 + 1], pal[i * 4]});
    return rgb;
}

// Parses the sub-blocks that start at `at`; gives their lengths and moves past the terminator.
std::vector<int> SubBlocks(const std::vector<uint8_t>& bytes, size_t& at) {
    std::vector<int> lengths;
    while (at < bytes.size() && bytes[at] != 0) {
        lengths.push_back(bytes[at]);
        at += bytes[at] + 1u;
    }
    // Steps over the zero length byte: {2, a, b, 0} gives the lengths {2} and moves `at` on by 4.
    // If the bytes run out before a terminator, `at` ends beyond the size, so a comparison with
    // the size fails.
    ++at;
    return lengths;
}

TEST(GifWriter, StreamLayoutWithAndWithoutLooping) {
    ScratchDir dir;
    std::array<uint8_t, 1024> local{};
    // Red falls from 255 to 0 as the index rises, unlike the fixed palette, so a frame decoded
    // with the wrong table shows wrong colours.
    for (int k = 0; k < 256; ++k) local[k * 4 + 2] = static_cast<uint8_t>(255 - k);
    const Frame global{6, 4, SmoothFrame(6, 4), nullptr, 0, 8, 14};
    const Frame own{6, 4, NoiseFrame(6, 4, 1), local.data(), IS5_GIF_LOCAL_PALETTE, 8, 14};

    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "looping" : "playing once");
        const std::string path = dir.file(loop ? "loop.gif" : "once.gif");
        WriteGif(path, 6, 4, loop, {global, own});
        const std::vector<uint8_t> b = ReadBytes(path);

        ASSERT_GT(b.size(), 800u);
        EXPECT_EQ(0, std::memcmp(b.data(), "GIF89a", 6));
        // Width and height are stored low byte first. 0xF7 is the global table flag (0x80), a
        // colour resolution of 7 (0x70) and a table size of 7, meaning 2^(7+1) = 256 entries.
        // Background index and aspect ratio are 0.
        EXPECT_EQ((std::vector<uint8_t>{6, 0, 4, 0, 0xF7, 0, 0}),
                  std::vector<uint8_t>(b.begin() + 6, b.begin() + 13));
        for (int k = 0; k < 256; ++k) {
            // The file holds three bytes per entry with red first, the palette in memory four with
            // blue first.
            ASSERT_EQ(kFixedPalette[k * 4 + 2], b[13 + k * 3]);
            ASSERT_EQ(kFixedPalette[k * 4 + 1], b[14 + k * 3]);
            ASSERT_EQ(kFixedPalette[k * 4 + 0], b[15 + k * 3]);
        }
        // Signature 6, screen descriptor 7 and colour table 3 * 256 = 768 bytes: 781.
        size_t at = 781;
        if (loop) {
            const uint8_t ext[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                     'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
            EXPECT_EQ(0, std::memcmp(&b[at], ext, 19));
            at += 19;
        }
        for (const Frame* f : {&global, &own}) {
            // The flags byte 0x04 is disposal 1 (leave in place) shifted left by two, with no
            // transparency; the delay of 14 follows, low byte first.
            const uint8_t control[8] = {0x21, 0xF9, 0x04, 0x04, 14, 0, 0, 0};
            EXPECT_EQ(0, std::memcmp(&b[at], control, 8));
            at += 8;
            // 0x87 is the local table flag plus size 7, again 256 entries. The table itself then
            // sits between the descriptor and the code size, so `at` has to skip its 768 bytes.
            const uint8_t packed = f->palette ? 0x87 : 0x00;
            const uint8_t descriptor[10] = {0x2C, 0, 0, 0, 0, 6, 0, 4, 0, packed};
            EXPECT_EQ(0, std::memcmp(&b[at], descriptor, 10));
            at += 10;
            if (f->palette) {
                EXPECT_EQ(255, b[at]);      // entry 0: red 255
                EXPECT_EQ(0, b[at + 767]);  // entry 255: blue 0
                at += 768;
            }
            EXPECT_EQ(8, b[at++]);
            const std::vector<int> blocks = SubBlocks(b, at);
            EXPECT_FALSE(blocks.empty());
        }
        EXPECT_EQ(0x3B, b[at]);
        // Nothing may follow the trailer; this also shows that the walk above accounted for every
        // byte of the file.
        EXPECT_EQ(b.size(), at + 1);

        const CommandResult text = RunCommand({GiftextPath(), path});
        EXPECT_EQ(0, text.exitCode) << text.output;
        const DecodedGif decoded = DecodeGifWithFfmpeg(path);
        ASSERT_EQ(2u, decoded.frames.size());
        EXPECT_EQ(Expected(global), decoded.frames[0]);
        EXPECT_EQ(Expected(own), decoded.frames[1]);
    }
}

TEST(GifWriter, DecodersReadBackEveryKindOfFrame) {
    // Noise fills the code table many times over; smooth data makes long strings; odd sizes,
    // a 1-bit frame (minimum code size 2), interlaced and bottom-up storage.
    ScratchDir dir;
    std::array<uint8_t, 1024> twoColours{};
    twoColours[2] = 255;                  // entry 0 red
    twoColours[4] = twoColours[5] = 255;  // entry 1 cyan
    const int w = 131, h = 77;
    // The frames all cover the whole canvas and have no transparent index, so what a decoder shows
    // for one does not depend on the frame before it.
    std::vector<Frame> frames = {
        {w, h, NoiseFrame(w, h, 7), nullptr, 0, 8, 10},
        {w, h, SmoothFrame(w, h), nullptr, 0, 8, 10},
        {w, h, NoiseFrame(w, h, 8, 2), twoColours.data(), IS5_GIF_LOCAL_PALETTE, 1, 10},
        {w, h, NoiseFrame(w, h, 9, 16), nullptr, IS5_GIF_INTERLACED, 8, 10},
    };
    Frame upsideDown{w, h, SmoothFrame(w, h), nullptr, IS5_GIF_BOTTOM_UP, 8, 10};
    // Has to be the last frame: the comparison loop below leaves out the last one, and
    // frames.back() is checked against the flipped rows instead.
    frames.push_back(upsideDown);
    const std::string path = dir.file("kinds.gif");
    WriteGif(path, w, h, true, frames);

    const CommandResult text = RunCommand({GiftextPath(), path});
    EXPECT_EQ(0, text.exitCode) << text.output;
    const CommandResult probe =
        RunCommand({FfprobePath(), "-v", "error", "-count_frames", "-show_entries",
                    "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(0, probe.exitCode);
    // The bare count is followed by a line end, which is cut off before comparing.
    EXPECT_EQ("5", probe.output.substr(0, probe.output.find_first_of("\r\n")));

    const DecodedGif decoded = DecodeGifWithFfmpeg(path);
    ASSERT_EQ(frames.size(), decoded.frames.size());
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(Expected(frames[i]), decoded.frames[i]) << "frame " << i;
    }
    // Rows stored bottom-up come out flipped.
    Frame flipped = upsideDown;
    for (int y = 0; y < h; ++y) {
        std::copy_n(&upsideDown.indices[static_cast<size_t>(h - 1 - y) * w], w,
                    &flipped.indices[static_cast<size_t>(y) * w]);
    }
    EXPECT_EQ(Expected(flipped), decoded.frames.back());
}

TEST(GifWriter, OnePixelFrameIsThreeNineBitCodes) {
    std::vector<uint8_t> block;
    const uint8_t pixel = 0xA5;
    // The encoder gives the frame alone: 8 bytes of control block, 10 of descriptor, then the code
    // size and the data.
    ASSERT_EQ(1, is5_EncodeGIFFrame(block, &pixel, 1, 1, 1, 0, 0, 10, -1, 8, nullptr, 1, 0));
    // Clear (256), the pixel, end (257), 9 bits each, least significant bit first.
    const uint32_t bits = 256u | (uint32_t{pixel} << 9) | (257u << 18);
    // Code size 8, one sub-block of 4 bytes, terminator. The three codes take 27 bits, so the last
    // byte is partly padding: bits is 0x04054B00, stored as 00 4B 05 04.
    const std::vector<uint8_t> data = {8,
                                       4,
                                       static_cast<uint8_t>(bits),
                                       static_cast<uint8_t>(bits >> 8),
                                       static_cast<uint8_t>(bits >> 16),
                                       static_cast<uint8_t>(bits >> 24),
                                       0};
    ASSERT_EQ(18u + data.size(), block.size());
    EXPECT_EQ(data, std::vector<uint8_t>(block.begin() + 18, block.end()));
}

TEST(GifWriter, SubBlocksAreFullButTheLastEvenOnAMultipleOf254) {
    // Search a few deterministic frames for one whose data is an exact multiple of 254 bytes.
    bool foundMultiple = false;
    // An exact multiple is the edge case: the last full sub-block must be followed directly by the
    // terminator. The search stops at the first width that gives one.
    for (int n = 1; n < 400 && !foundMultiple; ++n) {
        const std::vector<uint8_t> px = NoiseFrame(n, 40, static_cast<uint32_t>(n), 64);
        std::vector<uint8_t> block;
        ASSERT_EQ(1,
                  is5_EncodeGIFFrame(block, px.data(), n, 40, n, 0, 0, 10, -1, 8, nullptr, 1, 0));
        size_t at = 19;  // control (8), descriptor (10), code size (1)
        const std::vector<int> blocks = SubBlocks(block, at);
        // An empty sub-block written before the terminator would end the parse a byte early, and
        // `at` would fall short of the size.
        ASSERT_EQ(block.size(), at);
        ASSERT_FALSE(blocks.empty());
        for (size_t i = 0; i + 1 < blocks.size(); ++i) ASSERT_EQ(254, blocks[i]);
        ASSERT_GT(blocks.back(), 0);
        foundMultiple = blocks.back() == 254;
    }
    // Fails if no width reached the edge case, since the checks in the loop would then have left
    // it untested.
    EXPECT_TRUE(foundMultiple);
}

TEST(GifWriter, FrameBlocksEncodedAheadAreTheSameBytes) {
    ScratchDir dir;
    const std::vector<uint8_t> px = NoiseFrame(50, 30, 3, 200);
    const std::string direct = dir.file("direct.gif"), ahead = dir.file("ahead.gif");
    WriteGif(direct, 50, 30, true, {{50, 30, px, nullptr, 0, 8, 10}});

    auto dest = is5_OpenFileDest(ahead, 0);
    // Same settings as WriteGif uses for a looping file, so the route the frame takes is the one
    // difference between the two files.
    Is5GifHandle gif =
        is5_InitWriteMultiframedGIF(dest.get(), 50, 30, 8, kFixedPalette.data(), 0, -1, 0, 0);
    std::vector<uint8_t> block;
    ASSERT_EQ(1, is5_EncodeGIFFrame(block, px.data(), 50, 30, 50, 0, 0, 10, -1, 8, nullptr, 1, 0));
    ASSERT_EQ(1, is5_AddGIFFrameBlock(gif.get(), block));
    ASSERT_EQ(1, is5_DestroyMultiGIF(std::move(gif)));
    ASSERT_EQ(1, is5_CloseDest(std::move(dest)));
    EXPECT_EQ(ReadBytes(direct), ReadBytes(ahead));
}

TEST(GifWriter, ZeroFramesAndOptionalBlocks) {
    ScratchDir dir;
    const std::string path = dir.file("empty.gif");
    auto dest = is5_OpenFileDest(path, 0);
    // Background 7, transparent index 5 and loop count 3 are all different, so each can be
    // recognised at its place in the bytes.
    Is5GifHandle gif =
        is5_InitWriteMultiframedGIF(dest.get(), 300, 2, 8, kFixedPalette.data(), 7, 5, 3, 0);
    ASSERT_TRUE(gif);
    ASSERT_EQ(1, is5_DestroyMultiGIF(std::move(gif)));
    ASSERT_EQ(1, is5_CloseDest(std::move(dest)));
    const std::vector<uint8_t> b = ReadBytes(path);
    // Header 13, colour table 768, control block 8, looping extension 19 and trailer 1: 809 bytes.
    ASSERT_EQ(13u + 768 + 8 + 19 + 1, b.size());
    // 300 is 44 + 1 * 256, low byte first.
    EXPECT_EQ((std::vector<uint8_t>{44, 1, 2, 0, 0xF7, 7, 0}),
              std::vector<uint8_t>(b.begin() + 6, b.begin() + 13));
    // With no frame to belong to, the transparent index still gets a control block: the flags byte
    // is 1 for transparency, the delay 0, the index 5.
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0xF9, 4, 1, 0, 0, 5, 0}),
              std::vector<uint8_t>(b.begin() + 781, b.begin() + 789));
    EXPECT_EQ(3, b[789 + 16]);  // loop count 3
    EXPECT_EQ(0x3B, b.back());
    EXPECT_EQ(0, RunCommand({GiftextPath(), path}).exitCode);

    // A frame's own control block: disposal, user input and transparency bits.
    std::vector<uint8_t> block;
    const uint8_t px[4] = {1, 2, 3, 4};
    ASSERT_EQ(1, is5_EncodeGIFFrame(block, px, 2, 2, 2, 3, 1, 300, 9, 12, nullptr, 2,
                                    IS5_GIF_USER_INPUT));
    // Flags are disposal 2 shifted by two, plus 2 for user input and 1 for transparency: 11. The
    // delay of 300 is 44, 1, the index 9. The descriptor has left 3, top 1 and size 2 by 2, and
    // the depth of 12 passed in comes out as code size 8.
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0xF9, 4, 2 * 4 + 2 + 1, 44, 1, 9, 0, 0x2C, 3, 0, 1, 0, 2,
                                    0, 2, 0, 0, 8}),
              std::vector<uint8_t>(block.begin(), block.begin() + 19));
}

TEST(GifWriter, FailuresAreResultsWithTheirCodes) {
    ScratchDir dir;
    auto dest = is5_OpenFileDest(dir.file("x.gif"), 0);
    // The file start refuses a depth of 9, whereas a frame takes it as 8, as checked further down.
    EXPECT_FALSE(
        is5_InitWriteMultiframedGIF(dest.get(), 1, 1, 9, kFixedPalette.data(), 0, -1, 0, 0));
    EXPECT_EQ(IS5_ERR_BAD_PARAM, is5_GetLastError());
    EXPECT_FALSE(is5_InitWriteMultiframedGIF(nullptr, 1, 1, 8, kFixedPalette.data(), 0, -1, 0, 0));
    EXPECT_EQ(IS5_ERR_BAD_PARAM, is5_GetLastError());
    EXPECT_FALSE(is5_InitWriteMultiframedGIF(dest.get(), 1, 1, 8, nullptr, 0, -1, 0, 0));
    EXPECT_EQ(IS5_ERR_BAD_PARAM, is5_GetLastError());
    const uint8_t px = 0;
    EXPECT_EQ(0, is5_AddGIFFrame(nullptr, &px, 1, 1, 1, 0, 0, 10, -1, 8, nullptr, 1, 0));
    EXPECT_EQ(IS5_ERR_BAD_PARAM, is5_GetLastError());
    EXPECT_EQ(0, is5_DestroyMultiGIF(nullptr));
    EXPECT_EQ(IS5_ERR_BAD_PARAM, is5_GetLastError());

    // A bit depth above 8 at a frame is taken as 8.
    std::vector<uint8_t> nine, eight;
    ASSERT_EQ(1, is5_EncodeGIFFrame(nine, &px, 1, 1, 1, 0, 0, 10, -1, 9, nullptr, 1, 0));
    ASSERT_EQ(1, is5_EncodeGIFFrame(eight, &px, 1, 1, 1, 0, 0, 10, -1, 8, nullptr, 1, 0));
    EXPECT_EQ(eight, nine);

    // A destination that cannot take the bytes: the file start fails with code 4.
    auto full = is5_OpenFileDest("/dev/full", 0, 16);
    ASSERT_TRUE(full);
    EXPECT_FALSE(
        is5_InitWriteMultiframedGIF(full.get(), 1, 1, 8, kFixedPalette.data(), 0, -1, 0, 0));
    EXPECT_EQ(IS5_ERR_WRITE, is5_GetLastError());
    // Closing reports the failed write too, so a caller that checks the close alone still learns
    // of it.
    EXPECT_EQ(0, is5_CloseDest(std::move(full)));

    // A file that cannot be created gives no destination.
    EXPECT_FALSE(is5_OpenFileDest(dir.file("no/such/folder/x.gif"), 0));
}

TEST(GifWriter, AFailedFrameWriteIsReportedAndTheHandleStaysUsable) {
    // The header fits in the buffer; the frame's bytes overflow it and reach /dev/full.
    auto full = is5_OpenFileDest("/dev/full", 0, 4096);
    Is5GifHandle gif =
        is5_InitWriteMultiframedGIF(full.get(), 64, 64, 8, kFixedPalette.data(), 0, -1, 0, 0);
    ASSERT_TRUE(gif);
    // Noise over all 256 values hardly compresses: 4096 pixels need about as many bytes, too many
    // for what the 800 bytes of file start leave free in the buffer.
    const std::vector<uint8_t> px = NoiseFrame(64, 64, 5);
    EXPECT_EQ(0, is5_AddGIFFrame(gif.get(), px.data(), 64, 64, 64, 0, 0, 10, -1, 8, nullptr, 1, 0));
    EXPECT_EQ(IS5_ERR_WRITE, is5_GetLastError());
    // The handle must still be destroyed after a failed frame, and that call also gives 0 with the
    // write error.
    EXPECT_EQ(0, is5_DestroyMultiGIF(std::move(gif)));
    EXPECT_EQ(IS5_ERR_WRITE, is5_GetLastError());
}

// A palette whose entry i is grey level i.
std::array<uint8_t, kPaletteBytes> GreyPalette() {
    std::array<uint8_t, kPaletteBytes> palette{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        // Index, grey level and decoded red value are thus the same number, which the tests below
        // rely on when they compare indices with decoded pixels.
        palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<uint8_t>(i);
    }
    return palette;
}

// Writes `first` whole, then `second` as one choosing frame over it (left in place), and gives
// the file's path.
std::string WriteChoosingGif(const ScratchDir& dir, const std::string& name, int w, int h,
                             const uint8_t* palette, const std::vector<uint8_t>& first,
                             const std::vector<uint8_t>& second, int32_t transparentIndex,
                             const Is5StoreChoices& choices, size_t& secondBytes) {
    const std::string path = dir.file(name);
    auto dest = is5_OpenFileDest(path, 0);
    Is5GifHandle gif = is5_InitWriteMultiframedGIF(dest.get(), w, h, 8, palette, 0, -1, 0, 0);
    // Disposal 1 keeps this picture on the canvas, so transparent pixels of the second frame show
    // it. The checks here are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(1, is5_AddGIFFrame(gif.get(), first.data(), w, h, w, 0, 0, 10, -1, 8, nullptr, 1, 0));
    std::vector<uint8_t> block;
    EXPECT_EQ(1, is5_EncodeGIFFrameChoosing(block, second.data(), w, h, 0, 0, 10, transparentIndex,
                                            8, nullptr, 1, 0, choices));
    // Counts the second frame's block alone; the file start and first frame would blur the
    // comparison of sizes.
    secondBytes = block.size();
    EXPECT_EQ(1, is5_AddGIFFrameBlock(gif.get(), block));
    EXPECT_EQ(1, is5_DestroyMultiGIF(std::move(gif)));
    EXPECT_EQ(1, is5_CloseDest(std::move(dest)));
    return path;
}

TEST(GifWriterChoosing, AnUnchangedPixelStoredEitherWayShowsTheSameAndCostsLess) {
    // Left half: noise that stays (cheapest transparent); right half: grey 9, where about every
    // third pixel, at random, turns from 60 to 9 (cheapest all grey 9, the unchanged pixels as
    // their own colour).
    ScratchDir dir;
    const auto palette = GreyPalette();
    const int w = 96, h = 40;
    constexpr int32_t kTransparent = 255;
    // Levels stop at 199, so the transparent index 255 is not a colour of the picture.
    std::vector<uint8_t> before = NoiseFrame(w, h, 11, 200);
    const std::vector<uint8_t> dots = NoiseFrame(w, h, 12, 3);
    std::vector<uint8_t> after = before, stored = before;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            // The order of these three lines matters: the right half is made grey 9 in both
            // pictures, then a third of it is set back to 60 in the earlier one, and the
            // comparison needs both finished. A pixel going from 60 to 9 is stored as 9, one that
            // was 9 already as 255.
            if (x >= w / 2) before[at] = after[at] = 9;
            if (x >= w / 2 && dots[at] == 0) before[at] = 60;
            stored[at] = after[at] == before[at] ? kTransparent : after[at];
        }
    }
    size_t choosing = 0, transparentOnly = 0, opaque = 0;
    Is5StoreChoices wildcard;
    // Gives the true colour behind each transparent pixel, so the encoder may store either. The
    // field is a pointer, so `after` has to live through the encoding.
    wildcard.alternatives = after.data();
    const std::string gif = WriteChoosingGif(dir, "choosing.gif", w, h, palette.data(), before,
                                             stored, kTransparent, wildcard, choosing);
    (void)WriteChoosingGif(dir, "transparent.gif", w, h, palette.data(), before, stored,
                           kTransparent, Is5StoreChoices{}, transparentOnly);
    (void)WriteChoosingGif(dir, "opaque.gif", w, h, palette.data(), before, after, -1,
                           Is5StoreChoices{}, opaque);
    EXPECT_LT(choosing, transparentOnly);
    EXPECT_LT(choosing, opaque);

    const CommandResult text = RunCommand({GiftextPath(), gif});
    EXPECT_EQ(0, text.exitCode) << text.output;
    const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
    ASSERT_EQ(2u, decoded.frames.size());
    // The decoder shows the frame laid over the first, so whichever way an unchanged pixel was
    // stored, the result must equal `after`.
    EXPECT_EQ(Expected({w, h, after, palette.data()}), decoded.frames[1]);
}

TEST(GifWriterChoosing, StandInsShowOnlyWhereTheirMaskLetsThem) {
    // A grey ramp with noise of one level: the stand-ins (one level off) can smooth it out.
    ScratchDir dir;
    const auto palette = GreyPalette();
    const int w = 120, h = 30;
    std::vector<uint8_t> ramp(static_cast<size_t>(w) * h);
    const std::vector<uint8_t> noise = NoiseFrame(w, h, 4, 3);
    for (size_t i = 0; i < ramp.size(); ++i) {
        // The level rises by one every 20 columns and the noise adds -1, 0 or 1: column 45 with
        // noise 2 gives 100 + 2 + 2 - 1 = 103.
        ramp[i] = static_cast<uint8_t>(100 + (i % w) / 20 + noise[i] - 1);
    }
    Is5StandIns standIns;
    // One grey level is sqrt(3), about 1.73, away and two are about 3.46, so a distance of 2
    // admits the direct neighbours alone. With -1 no entry is set aside as transparent.
    is5_FindStandIns(palette.data(), kPaletteEntries, 2, -1, standIns);
    // Every other row may take its stand-ins; the others must show exactly.
    std::vector<uint8_t> masks(ramp.size());
    for (size_t i = 0; i < masks.size(); ++i) masks[i] = (i / w) % 2 == 0 ? 0xFF : 0;
    Is5StoreChoices choices;
    choices.standIns = &standIns;
    choices.standInMasks = masks.data();
    size_t lossy = 0, exact = 0;
    const std::vector<uint8_t> black(ramp.size(), 0);
    const std::string gif =
        WriteChoosingGif(dir, "lossy.gif", w, h, palette.data(), black, ramp, -1, choices, lossy);
    (void)WriteChoosingGif(dir, "exact.gif", w, h, palette.data(), black, ramp, -1,
                           Is5StoreChoices{}, exact);
    // Asks for a saving of more than a tenth, so that a chance difference of a few bytes does not
    // pass.
    EXPECT_LT(lossy, exact * 9 / 10);

    const DecodedGif decoded = DecodeGifWithFfmpeg(gif);
    ASSERT_EQ(2u, decoded.frames.size());
    int changed = 0;
    for (size_t i = 0; i < ramp.size(); ++i) {
        const int shown = decoded.frames[1][i * 3];
        if (masks[i] == 0) {
            ASSERT_EQ(ramp[i], shown) << "pixel " << i << " has no stand-ins";
        } else {
            ASSERT_LE(std::abs(shown - ramp[i]), 1) << "pixel " << i;
        }
        changed += shown != ramp[i];
    }
    EXPECT_GT(changed, 0);
}

TEST(GifWriterChoosing, StandInsAreTheNearestWithinTheDistanceAndNeverTheTransparentEntry) {
    const auto palette = GreyPalette();
    Is5StandIns standIns;
    // Grey steps are sqrt(3) apart: within 4, one and two levels off, nearest first.
    is5_FindStandIns(palette.data(), 10, 4, 4, standIns);
    struct Case {
        int entry;
        std::vector<int> standIns;
    };
    // Entries equally far away come in index order, so 5 stands before 7 for entry 6. The order
    // matters because the mask bits below refer to it.
    const Case cases[] = {
        {6, {5, 7, 8}},               // 4 is the transparent entry
        {4, {}},                      // the transparent entry stands for nothing
        {0, {1, 2}},    {9, {8, 7}},  // entries from 10 on are not in use
        {10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.standIns,
                  std::vector<int>(standIns.entries[c.entry],
                                   standIns.entries[c.entry] + standIns.count[c.entry]));
    }
    // A distance of 40 reaches 23 levels to either side of 128, 46 candidates in all, so the list
    // must stop at kMaxStandIns.
    is5_FindStandIns(palette.data(), kPaletteEntries, 40, -1, standIns);
    EXPECT_EQ(kMaxStandIns, standIns.count[128]);

    // The masks let in the stand-ins within the error of the pixel's true colour.
    const uint8_t colours[3] = {6, 6, 0};
    const uint8_t rgb[9] = {6, 6, 6, 8, 8, 8, 3, 3, 3};
    // The call with distance 40 overwrote the lists, so those of the first ten entries are made
    // again.
    is5_FindStandIns(palette.data(), 10, 4, 4, standIns);
    uint8_t masks[3] = {};
    // Both error limits are 2 here, so it makes no difference whether a pixel counts as an edge.
    is5_StandInMasks(colours, rgb, 3, 1, 9, palette.data(), standIns, 2, 2, masks);
    EXPECT_EQ(0b011, masks[0]);  // 5 and 7 are within 2 of grey 6 (sqrt 3); 8 is not
    EXPECT_EQ(0b110, masks[1]);  // 7 and 8 are within 2 of grey 8
    EXPECT_EQ(0b010, masks[2]);  // of 0's stand-ins 1 and 2, only 2 is within 2 of grey 3

    // At an edge the wider error holds: grey 6 beside grey 30 lets in 8 (within 4, sqrt 12),
    // grey 6 beside grey 8 does not.
    const uint8_t edgeColours[4] = {6, 6, 6, 6};
    const uint8_t edgeRgb[12] = {6, 6, 6, 30, 30, 30, 6, 6, 6, 8, 8, 8};
    uint8_t edgeMasks[4] = {};
    is5_StandInMasks(edgeColours, edgeRgb, 2, 2, 6, palette.data(), standIns, 2, 4, edgeMasks);
    EXPECT_EQ(0b111, edgeMasks[0]);  // beside 30, and above 6
    EXPECT_EQ(0b011, edgeMasks[2]);  // beside 8, below 6: no edge
}

}  // namespace
