#include "imaging/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "imaging/palette.h"
#include "imaging/palette_map.h"
#include "test_support.h"

namespace {

using kelvara::test::MakeTestPicture;

// Runs the routine on packed rows in red-first order. The output starts as 0xEE so that a skipped
// pixel does not pass for index 0.
std::vector<uint8_t> Dither(const std::vector<uint8_t>& rgb, int w, int h, int limit = 20,
                            int mode = 1, int colours = 256,
                            const uint8_t* palette = kFixedPalette.data()) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0xEE);
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(1, is5_RGBTo8BitDithered(rgb.data(), w, h, w * 3, out.data(), w, colours, palette,
                                       mode, limit, 0));
    return out;
}

std::vector<uint8_t> Uniform(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

// Serpentine error diffusion written the plain way: a full-size error plane per channel, no
// mirrored rows. The nearest-colour cache works on the same 5-5-5 cells.
std::vector<uint8_t> ReferenceDither(const std::vector<uint8_t>& rgb, int w, int h, int limit,
                                     int mode, int colours, const uint8_t* palette) {
    // One spare column on each side and one spare row below: index (x + 1) keeps x = -1 and x = w
    // addressable, and the last row can still write its error to y + 1.
    std::vector<int> err(static_cast<size_t>(w + 2) * (h + 1) * 3, 0);
    auto at = [&](int x, int y, int c) -> int& {
        return err[(static_cast<size_t>(y) * (w + 2) + (x + 1)) * 3 + c];
    };
    // -1 marks a cell that has not been searched yet, since 0 is a valid index.
    std::vector<int> cache(32768, -1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int dir = (y % 2 == 0) ? 1 : -1;
        for (int n = 0; n < w; ++n) {
            // Odd rows run right to left: with w = 5, the first pixel of row 1 is x = 4.
            const int x = dir > 0 ? n : w - 1 - n;
            int t[3];
            for (int c = 0; c < 3; ++c) {
                const int a = at(x, y, c);
                // Errors are stored unscaled, as sums of weight times error. Mode 1 divides by 16
                // and rounds to nearest, so 112 gives 7 and -8 gives 0; mode 0 halves and rounds
                // down, so -1 stays -1 and 1 becomes 0.
                const int carried = mode ? (a + 8) >> 4 : a >> 1;
                // The clamp also keeps each channel's cell number within 0 to 31.
                t[c] = std::clamp(rgb[(static_cast<size_t>(y) * w + x) * 3 + c] + carried, 0, 255);
            }
            // Five bits per channel give 32 * 32 * 32 = 32768 cells. (16,16,16) and (23,23,23)
            // both land in 2 * 1024 + 2 * 32 + 2 = 2114.
            const int cell = (t[0] >> 3) * 1024 + (t[1] >> 3) * 32 + (t[2] >> 3);
            if (cache[cell] < 0) {
                int best = 1 << 30, index = 0;
                for (int k = 0; k < colours; ++k) {
                    const int dr = palette[k * 4 + 2] - t[0], dg = palette[k * 4 + 1] - t[1],
                              db = palette[k * 4] - t[2];
                    const int d = dr * dr + dg * dg + db * db;
                    // The strict comparison keeps the lowest index on a tie.
                    if (d < best) best = d, index = k;
                }
                // The entry was searched for this exact colour, carried error included, and now
                // serves every later colour of the cell. A different pixel order could therefore
                // give different indices.
                cache[cell] = index;
            }
            const int index = cache[cell];
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(index);
            // Entries past the colours in use count as black (nothing was copied for them).
            const bool used = index < colours;
            // The black case arises only with colours = 0: the search loop never runs, index stays
            // 0, and 0 < 0 is false.
            const int chosen[3] = {used ? palette[index * 4 + 2] : 0,
                                   used ? palette[index * 4 + 1] : 0,
                                   used ? palette[index * 4] : 0};
            for (int c = 0; c < 3; ++c) {
                // The error is measured from the clamped colour and limited before it is weighted,
                // so the limit applies to the whole error and not to each share.
                const int e = std::clamp(t[c] - chosen[c], -limit, limit);
                // The weights 7, 3, 5 and 1 add up to 16. A share that would fall outside the row
                // is dropped, not given to another neighbour. Ahead and behind follow dir, so the
                // pattern is mirrored on odd rows.
                if (x + dir >= 0 && x + dir < w) at(x + dir, y, c) += mode ? 7 * e : e;
                if (mode) {
                    if (x - dir >= 0 && x - dir < w) at(x - dir, y + 1, c) += 3 * e;
                    at(x, y + 1, c) += 5 * e;
                    if (x + dir >= 0 && x + dir < w) at(x + dir, y + 1, c) += e;
                } else {
                    at(x, y + 1, c) += e;
                }
            }
        }
    }
    return out;
}

// The index is made of three bits of red, three of green and two of blue, from high to low. Red
// and green rise in steps of 32 and blue in steps of 64, with the top level at 255: 73 = 2 << 5 |
// 2 << 2 | 1 gives (64,64,64).
TEST(FixedPalette, FollowsTheColourCube) {
    struct Entry {
        int index, r, g, b;
    };
    const Entry entries[] = {{0, 0, 0, 0},        {1, 0, 0, 64},        {3, 0, 0, 255},
                             {4, 0, 32, 0},       {28, 0, 255, 0},      {32, 32, 0, 0},
                             {73, 64, 64, 64},    {146, 128, 128, 128}, {224, 255, 0, 0},
                             {255, 255, 255, 255}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(e.b, kFixedPalette[e.index * 4 + 0]);
        EXPECT_EQ(e.g, kFixedPalette[e.index * 4 + 1]);
        EXPECT_EQ(e.r, kFixedPalette[e.index * 4 + 2]);
        EXPECT_EQ(0, kFixedPalette[e.index * 4 + 3]);
    }
    int greys = 0;
    for (int k = 0; k < 256; ++k) {
        const uint8_t* p = &kFixedPalette[k * 4];
        if (p[0] == p[1] && p[1] == p[2]) ++greys;
    }
    // Blue has just four levels, 0, 64, 128 and 255, and a grey needs red and green to match one
    // of them.
    EXPECT_EQ(4, greys);  // 0, 73, 146 and 255
}

TEST(RowContrast, IsEachPixelsNeighbourContrastAChannelAtATime) {
    // Widths below, at and well past the sixteen bytes taken at once, with a tail after them.
    for (const int width : {1, 2, 7, 8, 13, 40}) {
        constexpr int kHeight = 3;
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * kHeight * 3);
        uint32_t state = 12345u + static_cast<uint32_t>(width);
        for (uint8_t& value : rgb) {
            state = state * 1664525u + 1013904223u;
            value = static_cast<uint8_t>(state >> 24);
        }
        const size_t stride = static_cast<size_t>(width) * 3;
        std::vector<uint8_t> contrast(stride);
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* row = rgb.data() + y * stride;
            is5_RowContrast(row, y > 0 ? row - stride : row, y + 1 < kHeight ? row + stride : row,
                            stride, contrast.data());
            for (int x = 0; x < width; ++x) {
                const uint8_t* c = contrast.data() + 3 * x;
                EXPECT_EQ(is5_NeighbourContrast(row + 3 * x, x, y, width, kHeight, stride),
                          std::max({c[0], c[1], c[2]}))
                    << "width " << width << ", pixel " << x << ", " << y;
            }
        }
    }
}

TEST(Dither, MatchesPlainSerpentineDiffusion) {
    struct Case {
        int w, h, limit, mode, colours;
    };
    const Case cases[] = {
        {97, 41, 20, 1, 256},   // odd width, the program's settings
        {64, 33, 20, 0, 256},   // two-neighbour diffusion
        {1, 23, 20, 1, 256},    // one pixel per row
        {50, 30, 127, 1, 256},  // largest error limit
        {40, 20, 20, 1, 37},    // only the leading palette entries
        {97, 41, 0, 1, 255},    // no error passed on: each cell's entry, serpentine order
        {33, 17, 0, 0, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " limit " << c.limit << " mode "
                                        << c.mode << " colours " << c.colours);
        const std::vector<uint8_t> rgb = MakeTestPicture(c.w, c.h, c.w);
        const std::vector<uint8_t> out = Dither(rgb, c.w, c.h, c.limit, c.mode, c.colours);
        EXPECT_EQ(ReferenceDither(rgb, c.w, c.h, c.limit, c.mode, c.colours, kFixedPalette.data()),
                  out);
        // With 37 colours this also catches a pixel left at the fill value, 0xEE = 238.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t i) { return i < c.colours; }));
    }
}

TEST(Dither, PicksTheLowestIndexAmongEquallyNearEntriesOfAnyPalette) {
    // A palette full of repeated and near colours, so that many searches end in ties.
    std::vector<uint8_t> palette(kPaletteBytes, 0);
    // A fixed seed and unsigned arithmetic, which wraps by definition, build the same palette on
    // every run.
    uint32_t seed = 12345;
    for (int k = 0; k < 256; ++k) {
        seed = seed * 1103515245u + 12345u;
        // From entry 9 on, about a third of the entries copy an earlier one. The remainder by k is
        // below k, so the source is already filled in and source == k can only mean a new colour.
        const int source = (k > 8 && (seed >> 16) % 3 == 0) ? static_cast<int>((seed >> 8) % k) : k;
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1103515245u + 12345u;
            // New channels take one of six values, 0 to 255 in steps of 51, which makes near and
            // equal distances common.
            palette[k * 4 + c] =
                source == k ? static_cast<uint8_t>((seed >> 16) % 6 * 51) : palette[source * 4 + c];
        }
    }
    const int w = 57, h = 31;
    const std::vector<uint8_t> rgb = MakeTestPicture(w, h, 9);
    // One colour forces index 0 everywhere; zero colours also gives index 0, but with the error
    // measured from black.
    for (int colours : {256, 200, 1, 0}) {
        EXPECT_EQ(ReferenceDither(rgb, w, h, 20, 1, colours, palette.data()),
                  Dither(rgb, w, h, 20, 1, colours, palette.data()))
            << colours << " colours";
    }
}

// Each colour is an exact palette entry, so the error is zero and nothing spreads. The last index
// is 96 + 20 + 1 = 117, for red 3 * 32, green 5 * 32 and blue 64.
TEST(Dither, UniformPicturesKeepTheirPaletteColour) {
    struct Case {
        uint8_t r, g, b;
        uint8_t index;
    };
    const Case cases[] = {{128, 128, 128, 146}, {0, 0, 0, 0},
                          {255, 255, 255, 255}, {255, 0, 0, 224},
                          {0, 255, 0, 28},      {96, 160, 64, 3 << 5 | 5 << 2 | 1}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> out = Dither(Uniform(13, 7, c.r, c.g, c.b), 13, 7);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t i) { return i == c.index; }))
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(Dither, TiesGoToTheLowestIndexAndTheErrorIsPassedOn) {
    // (16,16,16) is 768 away from entries 0, 4, 32 and 36: entry 0 wins and an error of 16 per
    // channel goes on. (30,30,30) alone is nearest to entry 36 = (32,32,0); raised by 7/16 of
    // the error (the next pixel) or 5/16 (the pixel below) it is nearest to 37 = (32,32,64).
    EXPECT_EQ((std::vector<uint8_t>{0}), Dither({16, 16, 16}, 1, 1));
    // The next pixel receives 7 * 16 = 112, and (112 + 8) >> 4 = 7 makes it (37,37,37). In the
    // one-column picture below, 5 * 16 = 80 gives 5 and (35,35,35).
    EXPECT_EQ((std::vector<uint8_t>{0, 37}), Dither({16, 16, 16, 30, 30, 30}, 2, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 37}), Dither({16, 16, 16, 30, 30, 30}, 1, 2));
    EXPECT_EQ((std::vector<uint8_t>{0, 36}), Dither({16, 16, 16, 30, 30, 30}, 2, 1, 0));
    // The error limit caps what goes on: 16 limited to 1 adds nothing visible.
    EXPECT_EQ((std::vector<uint8_t>{0, 36}), Dither({16, 16, 16, 30, 30, 30}, 2, 1, 1));
}

TEST(Dither, TheFirstColourMetInACellDecidesForTheCell) {
    // (16,16,16) and (23,23,23) share a cell; alone, (23,23,23) is nearest to entry 36.
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), Dither({16, 16, 16, 23, 23, 23}, 2, 1, 0));
    // In reverse order 23 is searched first and picks 36, which 16 then inherits although alone it
    // would get 0. The limit of 0 matters: a carried error could move the second pixel into
    // another cell.
    EXPECT_EQ((std::vector<uint8_t>{36, 36}), Dither({23, 23, 23, 16, 16, 16}, 2, 1, 0));
}

// Read in the wrong order, the pixel would be pure blue and give index 3.
TEST(Dither, ChannelOrderFlagSwapsRedAndBlue) {
    const std::vector<uint8_t> bgr = {0, 0, 255};  // blue first: pure red
    uint8_t out = 0;
    ASSERT_EQ(1, is5_RGBTo8BitDithered(bgr.data(), 1, 1, 3, &out, 1, 256, kFixedPalette.data(), 1,
                                       20, 1));
    EXPECT_EQ(224, out);
}

TEST(Dither, EmptyAndStridedPictures) {
    // With a width of 0 the call must succeed without reading the null source or writing the
    // output.
    uint8_t untouched = 0x5A;
    EXPECT_EQ(1, is5_RGBTo8BitDithered(nullptr, 0, 5, 0, &untouched, 0, 256, kFixedPalette.data(),
                                       1, 20, 0));
    EXPECT_EQ(0x5A, untouched);

    // Rows with padding on both sides give the same indices as packed rows.
    const int w = 9, h = 6;
    const std::vector<uint8_t> packed = MakeTestPicture(w, h, 3);
    // The padding is 0xFF, so a row start computed from the wrong stride would pull white bytes
    // into the picture.
    std::vector<uint8_t> padded(static_cast<size_t>(w * 3 + 5) * h, 0xFF);
    for (int y = 0; y < h; ++y) {
        std::copy_n(&packed[static_cast<size_t>(y) * w * 3], w * 3, &padded[y * (w * 3 + 5)]);
    }
    std::vector<uint8_t> out(static_cast<size_t>(w + 3) * h, 0xEE);
    ASSERT_EQ(1, is5_RGBTo8BitDithered(padded.data(), w, h, w * 3 + 5, out.data(), w + 3, 256,
                                       kFixedPalette.data(), 1, 20, 0));
    const std::vector<uint8_t> expected = Dither(packed, w, h);
    for (int y = 0; y < h; ++y) {
        EXPECT_TRUE(std::equal(expected.begin() + y * w, expected.begin() + (y + 1) * w,
                               out.begin() + y * (w + 3)));
        EXPECT_EQ(0xEE, out[y * (w + 3) + w]);  // padding untouched
    }
}

// The nearest entry to the centre of each 5-5-5 cell, found the plain way.
TEST(NearestColours, EachCellTakesTheEntryNearestItsCentreAndTheErrorIsSummed) {
    const int w = 61, h = 23;
    const std::vector<uint8_t> rgb = MakeTestPicture(w, h, w);
    const std::array<uint8_t, kPaletteBytes> other = [] {
        std::array<uint8_t, kPaletteBytes> bytes = kFixedPalette;
        // Reversal also reverses each entry: (blue, green, red, 0) becomes (0, red, green, blue).
        // The fourth byte is then often nonzero, and the expected values ignore it.
        std::reverse(bytes.begin(), bytes.end());  // another palette: the bytes reversed
        return bytes;
    }();
    // One object serves all the rounds, so results kept from an earlier palette or colour count
    // would show up. The first palette returns at the end, and each palette is also used with
    // fewer colours at the same address.
    CNearestColours nearest;
    for (const uint8_t* palette : {kFixedPalette.data(), other.data(), kFixedPalette.data()}) {
        for (const int colours : {256, 40}) {
            SCOPED_TRACE(testing::Message() << "colours " << colours);
            nearest.SetPalette(palette, colours);
            std::vector<uint8_t> out(static_cast<size_t>(w) * h);
            const int64_t error = nearest.Map(rgb.data(), w, h, w * 3, out.data(), w);
            int64_t expectedError = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                const uint8_t* p = &rgb[i * 3];
                int best = 1 << 30, index = 0;
                for (int k = 0; k < colours; ++k) {
                    int d = 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        // The search measures from the cell's centre, not the pixel: 23 becomes 16
                        // | 4 = 20. The offset 2 - ch matches red-first pixels to blue-first
                        // entries.
                        const int v = palette[k * 4 + 2 - ch] - ((p[ch] & 0xF8) | 4);
                        d += v * v;
                    }
                    if (d < best) best = d, index = k;
                }
                ASSERT_EQ(index, out[i]) << "pixel " << i;
                for (int ch = 0; ch < 3; ++ch) {
                    // The error sum uses the real pixel value: 23 mapped to 32 adds 81, not the
                    // 144 measured from the centre.
                    const int v = palette[index * 4 + 2 - ch] - p[ch];
                    expectedError += v * v;
                }
            }
            EXPECT_EQ(expectedError, error);
        }
    }
}

TEST(PaletteMap, MergesTheEntriesItsPixelsCannotTellApartClosestFirst) {
    // A grey shade, a faint tint of it, the next shade up, a red and a red beside it that no
    // pixel is nearest to; each merged entry is the mean of the pixels both were nearest to.
    struct Colour {
        uint8_t r, g, b;
        int pixels;
    };
    const Colour fitted[] = {
        {40, 40, 40, 30}, {40, 40, 41, 10}, {41, 41, 41, 20}, {200, 30, 30, 10}, {201, 30, 30, 0}};
    std::vector<uint8_t> rgb;
    std::array<uint8_t, kPaletteBytes> palette{};
    for (size_t k = 0; k < std::size(fitted); ++k) {
        const Colour& c = fitted[k];
        palette[k * 4] = c.b;
        palette[k * 4 + 1] = c.g;
        palette[k * 4 + 2] = c.r;
        for (int i = 0; i < c.pixels; ++i) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
    struct Case {
        int32_t distance, brightness;
        std::vector<std::array<uint8_t, 3>> left;
    };
    // The tint's brightness is 0.114 of a level off, the next shade's a whole level: with half
    // a level allowed the shades stay apart; with a level the next one joins the first (the
    // mean of 60 pixels: red 2420, blue 2430). Nothing is within a distance of 0.
    const Case cases[] = {
        {8, 500, {{40, 40, 40}, {41, 41, 41}, {200, 30, 30}}},
        {8, 1000, {{40, 40, 41}, {200, 30, 30}}},
        {0, 1000, {{40, 40, 40}, {40, 40, 41}, {41, 41, 41}, {200, 30, 30}, {201, 30, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " " << c.brightness);
        CPaletteMap map;
        map.SetPalette(palette.data(), static_cast<int32_t>(std::size(fitted)));
        std::array<uint8_t, kPaletteBytes> merged = palette;
        const int32_t count = map.MergeNear(rgb.data(), static_cast<int32_t>(rgb.size() / 3), 1,
                                            c.distance, c.brightness, merged.data());
        ASSERT_EQ(static_cast<int32_t>(c.left.size()), count);
        EXPECT_EQ(count, map.Count());
        for (int32_t k = 0; k < count; ++k) {
            const std::array<uint8_t, 3> entry = {merged[k * 4 + 2], merged[k * 4 + 1],
                                                  merged[k * 4]};
            EXPECT_EQ(c.left[k], entry) << "entry " << k;
            EXPECT_TRUE(std::equal(entry.begin(), entry.end(), map.Colour(k)));
        }
        EXPECT_TRUE(std::all_of(merged.begin() + count * 4, merged.end(),
                                [](uint8_t v) { return v == 0; }));
    }
}

}  // namespace
