/*
 * Runs small grey frames through is5_DiffFrame and checks the rectangle it reports, the indices it
 * stores and the canvas it leaves behind. The canvas goes in as the picture shown so far, three
 * bytes a pixel, and comes out as the picture after the frame, so each case builds a fresh one.
 * The first three tests pass no true picture and a tolerance of 0; the last two pass one, so that
 * a pixel near enough to it can stay as shown.
 */
#include "imaging/frame_diff.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/palette.h"

namespace {

// A palette whose entry i is grey level i (blue, green, red, reserved).
std::array<uint8_t, kPaletteBytes> GreyPalette() {
    std::array<uint8_t, kPaletteBytes> palette{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<uint8_t>(i);
    }
    return palette;
}

// All three bytes of a pixel are equal, so a test using this canvas does not depend on the channel
// order.
std::vector<uint8_t> GreyCanvas(const std::vector<uint8_t>& levels) {
    std::vector<uint8_t> canvas;
    for (const uint8_t v : levels) canvas.insert(canvas.end(), {v, v, v});
    return canvas;
}

TEST(FrameDiff, StoresTheChangedRectangleWithUnchangedPixelsTransparent) {
    const auto palette = GreyPalette();
    struct Case {
        const char* what;
        std::vector<uint8_t> before, after;  // 8 x 2 grey levels
        int left, top, width, height;
        // Row by row inside the rectangle, so it holds width * height values, not 16.
        std::vector<int> stored;  // -1 marks the transparent entry
    };
    // No grey level is negative, so the marker cannot be mistaken for a stored colour.
    constexpr int T = -1;
    const std::vector<uint8_t> ones(16, 1);
    // Position p lies at column p % 8, row p / 8. In the third case the changes at 1 and 14 are
    // (1, 0) and (6, 1), which gives left 1, top 0 and 6 x 2 pixels: 7, ten unchanged ones, 8.
    const Case cases[] = {
        {"nothing changes: one transparent pixel", ones, ones, 0, 0, 1, 1, {T}},
        {"one pixel", ones, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 1}, 2, 1, 1, 1, {9}},
        {"two corners span the rectangle; the runs between them are transparent",
         ones,
         {1, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8, 1},
         1,
         0,
         6,
         2,
         {7, T, T, T, T, T, T, T, T, T, T, 8}},
        {"a run of fewer than four unchanged pixels keeps its colour",
         ones,
         {1, 7, 1, 1, 1, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         1,
         0,
         5,
         1,
         {7, 1, 1, 1, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> canvas = GreyCanvas(c.before);
        Is5FrameDelta delta;
        ASSERT_EQ(1, is5_DiffFrame(c.after.data(), palette.data(), nullptr, 8, 2, 0, false,
                                   canvas.data(), delta));
        EXPECT_EQ(c.left, delta.left);
        EXPECT_EQ(c.top, delta.top);
        EXPECT_EQ(c.width, delta.width);
        EXPECT_EQ(c.height, delta.height);
        // This has to hold before the loop below, as the cast would turn -1 into a plausible index
        // of 255.
        ASSERT_GE(delta.transparentIndex, 0);
        std::vector<uint8_t> expected;
        for (const int v : c.stored) {
            // Which free entry becomes transparent is left to the function, so the expected bytes
            // are built from its answer.
            expected.push_back(static_cast<uint8_t>(v == T ? delta.transparentIndex : v));
            if (v != T) {
                EXPECT_NE(delta.transparentIndex, v) << "a changed pixel is transparent";
            }
        }
        EXPECT_EQ(expected, delta.indices);
        EXPECT_EQ(GreyCanvas(c.after), canvas);
    }
}

TEST(FrameDiff, EntriesOfTheSameColourAreNoChange) {
    auto palette = GreyPalette();
    palette[200 * 4] = palette[200 * 4 + 1] = palette[200 * 4 + 2] = 5;  // 200 looks like 5
    std::vector<uint8_t> canvas = GreyCanvas({5, 5});
    // Pixel 0 moves to another index but keeps its colour, so the rectangle starts at pixel 1.
    // This pins the comparison to colours, not indices.
    const std::vector<uint8_t> after = {200, 6};
    Is5FrameDelta delta;
    ASSERT_EQ(1, is5_DiffFrame(after.data(), palette.data(), nullptr, 2, 1, 0, false, canvas.data(),
                               delta));
    EXPECT_EQ(1, delta.left);
    EXPECT_EQ(1, delta.width);
}

TEST(FrameDiff, WhenChangedPixelsUseEveryEntryNothingIsTransparent) {
    const auto palette = GreyPalette();
    // 16 x 17: every entry once on a changed pixel, and a last row that stays as it was.
    std::vector<uint8_t> after(16 * 17, 3);
    for (int i = 0; i < 256; ++i) after[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> before(16 * 17, 3);
    // 255 - i equals i for no whole number, so the first 256 pixels all differ from the canvas.
    for (int i = 0; i < 256; ++i) before[i] = static_cast<uint8_t>(255 - i);
    before[0] = 1;  // so that pixel 255 (entry 255, before 0) and pixel 0 both change
    std::vector<uint8_t> canvas = GreyCanvas(before);
    Is5FrameDelta delta;
    ASSERT_EQ(1, is5_DiffFrame(after.data(), palette.data(), nullptr, 16, 17, 0, false,
                               canvas.data(), delta));
    EXPECT_EQ(-1, delta.transparentIndex);
    // A prefix of the frame is the right thing to compare because the rectangle starts at the
    // first pixel and spans the full width of 16.
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + delta.indices.size()),
              delta.indices);
    EXPECT_EQ(GreyCanvas(after), canvas);
}

TEST(FrameDiff, ThePictureWithinToleranceOrNoNearerThanTheCanvasKeepsTheCanvas) {
    const auto palette = GreyPalette();
    struct Case {
        const char* what;
        uint8_t canvas, truth, index;
        bool changed;
    };
    // With a tolerance of 7, 4 levels off is 6.93 and stays, while 5 levels off is 8.66 and is
    // stored. In the last case the canvas is 10 levels from the truth and the palette colour 20,
    // so storing it would make the pixel worse.
    const Case cases[] = {
        {"within the tolerance of 4", 100, 104, 104, false},
        {"beyond it", 100, 105, 105, true},
        {"beyond it, but the canvas is nearer than the palette colour", 100, 110, 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second pixel goes from 50 to 60 in each case, so there is a real rectangle even when
        // the first is kept: left 1 and width 1 instead of left 0 and width 2.
        std::vector<uint8_t> canvas = GreyCanvas({c.canvas, 50});
        const std::vector<uint8_t> truth = GreyCanvas({c.truth, 60});
        const std::vector<uint8_t> after = {c.index, 60};
        Is5FrameDelta delta;
        // A tolerance of 4 on each channel is a distance of 4 * sqrt(3).
        ASSERT_EQ(1, is5_DiffFrame(after.data(), palette.data(), truth.data(), 2, 1, 7, false,
                                   canvas.data(), delta));
        EXPECT_EQ(c.changed ? 0 : 1, delta.left);
        EXPECT_EQ(c.changed ? c.index : 60, canvas[delta.left * 3]);
        EXPECT_EQ(c.changed ? 2 : 1, delta.width);
    }
}

TEST(FrameDiff, AFrameShownTooFarFromItsPictureTakesTheCloseTolerance) {
    const auto palette = GreyPalette();
    // The pixel is 4 levels from the canvas: within the tolerance of 7 (a squared error of 48
    // kept), beyond the close tolerance of 2.
    struct Case {
        const char* what;
        int64_t maxShownError;
        bool changed;
    };
    // The second pixel is stored in its exact colour and adds no error, so the total is 3 * 4 * 4
    // = 48. A limit of 48 is still met; at 47 the close tolerance takes over, and a distance of
    // 6.93 is beyond 2.
    const Case cases[] = {
        {"no limit", -1, false},
        {"the kept error is within the limit", 48, false},
        {"the kept error is over it", 47, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> canvas = GreyCanvas({100, 50});
        const std::vector<uint8_t> truth = GreyCanvas({104, 60});
        const std::vector<uint8_t> after = {104, 60};
        Is5FrameDelta delta;
        ASSERT_EQ(1, is5_DiffFrame(after.data(), palette.data(), truth.data(), 2, 1, 7, false,
                                   canvas.data(), delta, 2, c.maxShownError));
        EXPECT_EQ(c.changed ? 0 : 1, delta.left);
        EXPECT_EQ(c.changed ? 104 : 100, canvas[0]);
    }
}

}  // namespace
