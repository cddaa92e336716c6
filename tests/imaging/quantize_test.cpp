/*
 * Feeds small hand-made pictures to is5_QuantizeRGBTo8Bit and checks the palette and the index
 * picture it writes. The Quantize helper packs the pixels into bytes, makes the call with rows
 * that have no padding, and returns both results. The tests then read the palette through Entry
 * and check its unused tail with ExpectBlackFrom. Where pixels share an entry, the expected colour
 * is their rounded mean.
 */
#include "imaging/quantize.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "test_support.h"

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

struct Quantized {
    std::vector<uint8_t> indices;
    std::array<uint8_t, 1024> palette{};
    // A palette entry takes four bytes, in the order blue, green, red; the fourth byte is not
    // looked at.
    Rgb Entry(int k) const { return {palette[k * 4 + 2], palette[k * 4 + 1], palette[k * 4]}; }
};

Quantized Quantize(const std::vector<Rgb>& pixels, int w, int h, int colours = 256) {
    std::vector<uint8_t> rgb;
    for (const Rgb& p : pixels) {
        rgb.insert(rgb.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                               static_cast<uint8_t>(p.b)});
    }
    Quantized q;
    // Both results start with filler that is not zero, so a palette entry left unwritten shows up
    // as 0xAB and fails the check for black instead of passing by luck.
    q.indices.assign(static_cast<size_t>(w) * h, 0xEE);
    q.palette.fill(0xAB);
    EXPECT_EQ(1, is5_QuantizeRGBTo8Bit(rgb.data(), w, h, w * 3, q.indices.data(), w, colours,
                                       q.palette.data(), 1, 20, 0));
    return q;
}

void ExpectBlackFrom(const Quantized& q, int first) {
    for (int k = first; k < 256; ++k) EXPECT_EQ((Rgb{0, 0, 0}), q.Entry(k)) << "entry " << k;
}

TEST(Quantize, FewCellsKeepTheirColoursInDescendingLeafOrder) {
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, dark{10, 10, 10};
    const Quantized two = Quantize({red, blue}, 2, 1);
    EXPECT_EQ(red, two.Entry(0));
    EXPECT_EQ(blue, two.Entry(1));
    ExpectBlackFrom(two, 2);
    EXPECT_EQ((std::vector<uint8_t>{0, 1}), two.indices);

    const Quantized three = Quantize({red, blue, dark}, 3, 1);
    EXPECT_EQ(red, three.Entry(0));
    EXPECT_EQ(blue, three.Entry(1));
    EXPECT_EQ(dark, three.Entry(2));
    ExpectBlackFrom(three, 3);
}

TEST(Quantize, ACellsColourIsItsMeanAndSparesBlackCanBeNearer) {
    // (1,1,1) and (7,7,7) share the darkest cell: its colour is (4,4,4). The first pixel is
    // nearer to the black spare entry 3 than to (4,4,4), and the cache keeps 3 for the cell.
    const Rgb a{1, 1, 1}, b{7, 7, 7}, c{200, 50, 50}, d{50, 200, 50};
    // Both dark pixels occur twice, so the mean of their cell is (1 + 7 + 1 + 7) / 4 = 4.
    const Quantized q = Quantize({a, b, c, d, a, b}, 3, 2);
    EXPECT_EQ(c, q.Entry(0));
    EXPECT_EQ(d, q.Entry(1));
    EXPECT_EQ((Rgb{4, 4, 4}), q.Entry(2));
    ExpectBlackFrom(q, 3);
    EXPECT_EQ(3, q.indices[0]);
    // On its own (7,7,7) would choose (4,4,4), at squared distance 27 against 147 from black. It
    // gets 3 because (1,1,1), at 27 against 3, settled the cell first.
    EXPECT_EQ(3, q.indices[1]);
    EXPECT_EQ(0, q.indices[2]);
}

TEST(Quantize, TheLeastPopulatedColourGivesWayFirst) {
    // One red, two blue and three green pixels, two colours wanted: red folds all the way up
    // into the root, which then takes blue; green keeps its own colour and comes first.
    const Rgb r{255, 0, 0}, g{0, 255, 0}, b{0, 0, 255};
    const Quantized q = Quantize({r, b, b, g, g, g}, 6, 1, 2);
    EXPECT_EQ(g, q.Entry(0));
    EXPECT_EQ((Rgb{85, 0, 170}), q.Entry(1));  // (255 + 1) / 3, (510 + 1) / 3
    ExpectBlackFrom(q, 2);
}

TEST(Quantize, ColourCountIsClamped) {
    const Rgb r{255, 0, 0}, b{0, 0, 255};
    for (int wanted : {0, 1, -5}) {
        const Quantized q = Quantize({r, b}, 2, 1, wanted);
        // A count below one works as one: both pixels share an entry, and (255 + 1) / 2 = 128.
        EXPECT_EQ((Rgb{128, 0, 128}), q.Entry(0)) << wanted;
        ExpectBlackFrom(q, 1);
        EXPECT_EQ((std::vector<uint8_t>{0, 0}), q.indices);
    }
    const Quantized many = Quantize({r, b}, 2, 1, 1000);
    EXPECT_EQ(r, many.Entry(0));
    EXPECT_EQ(b, many.Entry(1));
}

TEST(Quantize, UniformPictureIsOneExactColour) {
    const Rgb c{37, 141, 222};
    const Quantized q = Quantize(std::vector<Rgb>(35, c), 7, 5);
    EXPECT_EQ(c, q.Entry(0));
    ExpectBlackFrom(q, 1);
    for (uint8_t i : q.indices) EXPECT_EQ(0, i);
}

TEST(Quantize, ManyCellsGiveExactly256Colours) {
    // 64 x 64 distinct cells, none of them near black: every one of the 256 entries is used.
    std::vector<Rgb> pixels;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) pixels.push_back({x * 4, y * 4, 160});
    }
    const Quantized q = Quantize(pixels, 64, 64);
    std::set<int> used(q.indices.begin(), q.indices.end());
    // Blue is 160 in the whole picture, so no mean can be black and a black entry here would be a
    // spare one.
    for (int k = 0; k < 256; ++k) EXPECT_NE((Rgb{0, 0, 0}), q.Entry(k)) << "entry " << k;
    // Pixels go to the nearest entry through the cell cache, which may leave some entries without
    // a pixel, hence a bound below 256.
    EXPECT_GT(used.size(), 200u);
}

TEST(Quantize, NullPictureFailsAndWritesNothing) {
    std::array<uint8_t, 1024> palette;
    palette.fill(0x11);
    uint8_t out = 0x22;
    EXPECT_EQ(0, is5_QuantizeRGBTo8Bit(nullptr, 1, 1, 3, &out, 1, 256, palette.data(), 1, 20, 0));
    EXPECT_EQ(0x11, palette[0]);
    EXPECT_EQ(0x22, out);
}

}  // namespace
