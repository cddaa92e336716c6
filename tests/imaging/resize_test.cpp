#include "imaging/resize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/last_error.h"
#include "support/test_support.h"

namespace {

using kelvara::test::MakeTestPicture;

constexpr uint8_t kUntouched = 0xA5;

// A picture in a buffer with `padding` spare bytes at the end of every row.
struct Picture {
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t stride;
    std::vector<uint8_t> bytes;

    Picture(int32_t w, int32_t h, int32_t c, int32_t padding = 0, uint8_t fill = kUntouched)
        : width(w),
          height(h),
          channels(c),
          stride(w * c + padding),
          bytes(static_cast<size_t>(stride) * h, fill) {}

    uint8_t* at(int32_t x, int32_t y) {
        return &bytes[static_cast<size_t>(y) * stride + x * channels];
    }
    uint8_t at(int32_t x, int32_t y, int32_t c) const {
        return bytes[static_cast<size_t>(y) * stride + x * channels + c];
    }
};

int32_t Resize(const Picture& in, Picture& out) {
    return is5_ResizeImage(in.bytes.data(), in.width, in.height, in.stride, out.bytes.data(),
                           out.width, out.height, out.stride, in.channels, 1, 0);
}

TEST(ResizeImage, SameSizeCopiesExactly) {
    const std::vector<uint8_t> rgb = MakeTestPicture(23, 11, 4);
    Picture in(23, 11, 3, 5);
    for (int32_t y = 0; y < 11; ++y) {
        std::copy_n(&rgb[static_cast<size_t>(y) * 23 * 3], 23 * 3, in.at(0, y));
    }
    Picture out(23, 11, 3, 2);
    ASSERT_EQ(Resize(in, out), 1);
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_NONE);
    for (int32_t y = 0; y < 11; ++y) {
        for (int32_t i = 0; i < 23 * 3; ++i) ASSERT_EQ(out.at(0, y)[i], in.at(0, y)[i]);
    }
}

struct SizeCase {
    int32_t width, height, outWidth, outHeight, channels;
};

const SizeCase kSizes[] = {
    {17, 13, 5, 4, 3},  // shrink
    {3, 2, 11, 7, 3},   // enlarge
    {10, 3, 4, 9, 3},   // shrink one way, enlarge the other
    {1, 1, 6, 6, 3},    // from a single pixel
    {40, 30, 1, 1, 3},  // to a single pixel
    {9, 9, 4, 5, 1},    // one channel
    {7, 5, 12, 3, 4},   // four channels
    {100, 2, 3, 2, 2},  // strong shrink along one axis only
    {6, 4, 6, 4, 3},    // same size
};

TEST(ResizeImage, FlatPictureStaysFlatAndOnlyThePixelsAreWritten) {
    for (const SizeCase& s : kSizes) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " -> " << s.outWidth
                                          << "x" << s.outHeight << " x" << s.channels);
        Picture in(s.width, s.height, s.channels, 3);
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                for (int32_t c = 0; c < s.channels; ++c)
                    in.at(x, y)[c] = static_cast<uint8_t>(40 + 70 * c);
            }
        }
        // Spare bytes at every row's end, and a guard after the buffer.
        Picture out(s.outWidth, s.outHeight, s.channels, 6);
        out.bytes.resize(out.bytes.size() + 16, kUntouched);
        ASSERT_EQ(Resize(in, out), 1);
        for (int32_t y = 0; y < s.outHeight; ++y) {
            for (int32_t i = 0; i < out.stride; ++i) {
                const uint8_t v = out.bytes[static_cast<size_t>(y) * out.stride + i];
                if (i < s.outWidth * s.channels) {
                    ASSERT_EQ(v, 40 + 70 * (i % s.channels)) << "pixel byte " << i << " row " << y;
                } else {
                    ASSERT_EQ(v, kUntouched) << "padding byte " << i << " row " << y;
                }
            }
        }
        for (size_t i = static_cast<size_t>(out.stride) * s.outHeight; i < out.bytes.size(); ++i) {
            ASSERT_EQ(out.bytes[i], kUntouched) << "byte " << i << " past the picture";
        }
    }
}

TEST(ResizeImage, HalvingACheckerboardGivesMidGrey) {
    Picture in(16, 12, 3);
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            std::fill_n(in.at(x, y), 3, (x + y) % 2 ? 255 : 0);
        }
    }
    Picture out(8, 6, 3);
    ASSERT_EQ(Resize(in, out), 1);
    // Away from the border, where the edge pixel counts twice.
    for (int32_t y = 1; y < 5; ++y) {
        for (int32_t x = 1; x < 7; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                ASSERT_NEAR(out.at(x, y, c), 127.5, 0.5) << x << "," << y;
            }
        }
    }
}

TEST(ResizeImage, EnlargedRampRisesSteadily) {
    // The same two-pixel ramp along each axis, so both passes are covered.
    for (const bool across : {true, false}) {
        SCOPED_TRACE(across ? "horizontal" : "vertical");
        Picture in(across ? 2 : 1, across ? 1 : 2, 1);
        in.bytes = {10, 240};
        Picture out(across ? 13 : 1, across ? 1 : 13, 1);
        ASSERT_EQ(Resize(in, out), 1);
        const std::vector<uint8_t>& v = out.bytes;
        EXPECT_EQ(v.front(), 10);
        EXPECT_EQ(v.back(), 240);
        for (size_t i = 1; i < v.size(); ++i) EXPECT_LE(v[i - 1], v[i]) << i;
        // The middle of the picture lies half-way between the two pixels.
        EXPECT_EQ(v[6], 125);
    }
}

struct RowCase {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> expected;
};

TEST(ResizeImage, TentWeightsOnASingleRow) {
    const RowCase cases[] = {
        // Centres at 0.5 and 2.5, tent radius 2: weights 1/8 3/8 3/8 1/8, the outermost one
        // falling on the edge pixel.
        {"halve", {0, 64, 128, 192}, {40, 152}},
        // Centre 1, radius 3: the tails outside fall on the edge pixels, so all three weigh
        // the same.
        {"three to one", {0, 30, 90}, {40}},
        // Centres at -0.25, 0.25, 0.75 and 1.25, radius 1: plain linear interpolation with the
        // edges held.
        {"double", {0, 100}, {0, 25, 75, 100}},
        // Centre 0.5, radius 2: the tails beyond either edge fall on the edge pixels, so both
        // weigh the same.
        {"two to one", {200, 20}, {110}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto width = static_cast<int32_t>(c.in.size());
        const auto outWidth = static_cast<int32_t>(c.expected.size());
        std::vector<uint8_t> out(c.expected.size(), kUntouched);
        ASSERT_EQ(is5_ResizeImage(c.in.data(), width, 1, width, out.data(), outWidth, 1, outWidth,
                                  1, 1, 0),
                  1);
        EXPECT_EQ(out, c.expected);
    }
}

struct BadArgs {
    const char* name;
    bool nullIn, nullOut;
    int32_t width, height, stride, outWidth, outHeight, outStride, channels, mode;
};

TEST(ResizeImage, BadArgumentsAreRefusedAndNothingIsWritten) {
    const BadArgs cases[] = {
        {"null input", true, false, 4, 4, 12, 2, 2, 6, 3, 1},
        {"null output", false, true, 4, 4, 12, 2, 2, 6, 3, 1},
        {"zero width", false, false, 0, 4, 12, 2, 2, 6, 3, 1},
        {"negative height", false, false, 4, -4, 12, 2, 2, 6, 3, 1},
        {"zero output width", false, false, 4, 4, 12, 0, 2, 6, 3, 1},
        {"negative output height", false, false, 4, 4, 12, 2, -1, 6, 3, 1},
        {"input stride too small", false, false, 4, 4, 11, 2, 2, 6, 3, 1},
        {"output stride too small", false, false, 4, 4, 12, 2, 2, 5, 3, 1},
        {"negative stride", false, false, 4, 4, -12, 2, 2, 6, 3, 1},
        {"no channels", false, false, 4, 4, 12, 2, 2, 6, 0, 1},
        {"mode 0", false, false, 4, 4, 12, 2, 2, 6, 3, 0},
        {"mode 2", false, false, 4, 4, 12, 2, 2, 6, 3, 2},
    };
    const std::vector<uint8_t> in(4 * 12, 9);
    for (const BadArgs& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(64, kUntouched);
        is5_SetLastError(IS5_ERR_NONE);
        EXPECT_EQ(is5_ResizeImage(c.nullIn ? nullptr : in.data(), c.width, c.height, c.stride,
                                  c.nullOut ? nullptr : out.data(), c.outWidth, c.outHeight,
                                  c.outStride, c.channels, c.mode, 0),
                  0);
        EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
        EXPECT_EQ(out, std::vector<uint8_t>(64, kUntouched));
    }
}

}  // namespace
