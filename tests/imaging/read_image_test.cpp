#include "imaging/read_image.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/io.h"
#include "imaging/last_error.h"
#include "support/test_support.h"

namespace {

using kelvara::test::FfmpegPath;
using kelvara::test::MakeTestPicture;
using kelvara::test::ReadBytes;
using kelvara::test::RunCommand;
using kelvara::test::ScratchDir;
using kelvara::test::WriteBytes;
using kelvara::test::WriteJpegWithFfmpeg;
using kelvara::test::WritePpm;
using kelvara::test::WriteText;

struct Decoded {
    Is5Pixels pixels;
    int32_t width = -1;
    int32_t height = -1;
    int32_t error = -1;
};

enum class Reader { kImage, kJpeg };

Decoded Decode(const std::string& path, Reader reader = Reader::kImage) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    EXPECT_NE(source, nullptr) << path;
    Decoded d;
    if (!source) return d;
    d.pixels = reader == Reader::kImage ? is5_ReadImage(source.get(), &d.width, &d.height, 0, 0)
                                        : is5_ReadJPG(source.get(), &d.width, &d.height, 24, 0);
    d.error = is5_GetLastError();
    is5_CloseSource(std::move(source));
    return d;
}

double MeanAbsoluteError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size()) return 1e9;
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
    return total / static_cast<double>(a.size());
}

// Writes a JPEG through libjpeg itself, for the colour spaces ffmpeg's encoder does not make.
void WriteJpegWithLibjpeg(const std::string& path, int width, int height, int components,
                          J_COLOR_SPACE space, const std::vector<uint8_t>& samples) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            &samples[static_cast<size_t>(cinfo.next_scanline) * width * components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    WriteBytes(path, std::vector<uint8_t>(buffer, buffer + size));
    std::free(buffer);
}

void ExpectFailure(const Decoded& d, int32_t error) {
    EXPECT_TRUE(d.pixels.empty());
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
    EXPECT_EQ(d.error, error);
}

// ---- JPEG made by ffmpeg ----------------------------------------------------------------------

struct FfmpegJpegCase {
    int width;
    int height;
    const char* pixelFormat;  // what the encoder stores; video frames are usually 4:2:0
};

class FfmpegJpeg : public ::testing::TestWithParam<FfmpegJpegCase> {};

TEST_P(FfmpegJpeg, DecodesToTheEncodedPicture) {
    const FfmpegJpegCase c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> rgb = MakeTestPicture(c.width, c.height, 3);
    const std::string ppm = dir.file("in.ppm");
    const std::string jpg = dir.file("in.jpg");
    WritePpm(ppm, c.width, c.height, rgb);
    const auto r = RunCommand({FfmpegPath(), "-v", "error", "-y", "-i", ppm, "-pix_fmt",
                               c.pixelFormat, "-q:v", "2", "-f", "image2", jpg});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    for (const Reader reader : {Reader::kImage, Reader::kJpeg}) {
        is5_SetLastError(IS5_ERR_READ);
        const Decoded d = Decode(jpg, reader);
        EXPECT_EQ(d.error, IS5_ERR_NONE);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        ASSERT_EQ(d.pixels.size(), static_cast<size_t>(c.width) * c.height * 3);
        EXPECT_LT(MeanAbsoluteError(d.pixels, rgb), 6.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FfmpegJpeg,
                         ::testing::Values(FfmpegJpegCase{64, 48, "yuvj444p"},
                                           FfmpegJpegCase{61, 37, "yuvj420p"},
                                           FfmpegJpegCase{33, 70, "yuvj422p"},
                                           FfmpegJpegCase{1, 1, "yuvj444p"}));

TEST(ReadImage, KeepsTheColourChannelsInRgbOrder) {
    ScratchDir dir;
    // Three flat vertical bands: red, green, blue.
    const int w = 48;
    const int h = 16;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) rgb[(static_cast<size_t>(y) * w + x) * 3 + x / 16] = 255;
    }
    WriteJpegWithFfmpeg(dir.file("bands.jpg"), w, h, rgb);
    const Decoded d = Decode(dir.file("bands.jpg"));
    ASSERT_EQ(d.pixels.size(), rgb.size());
    for (int band = 0; band < 3; ++band) {
        const uint8_t* p = &d.pixels[(8 * static_cast<size_t>(w) + band * 16 + 8) * 3];
        for (int c = 0; c < 3; ++c) {
            if (c == band) {
                EXPECT_GT(p[c], 230) << "band " << band << " channel " << c;
            } else {
                EXPECT_LT(p[c], 25) << "band " << band << " channel " << c;
            }
        }
    }
}

TEST(ReadImage, GrayscaleJpegComesOutAsEqualRgb) {
    ScratchDir dir;
    const int w = 21;
    const int h = 9;
    std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 255 / gray.size());
    WriteJpegWithLibjpeg(dir.file("gray.jpg"), w, h, 1, JCS_GRAYSCALE, gray);

    const Decoded d = Decode(dir.file("gray.jpg"));
    EXPECT_EQ(d.error, IS5_ERR_NONE);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    ASSERT_EQ(d.pixels.size(), gray.size() * 3);
    std::vector<uint8_t> expected;
    for (const uint8_t v : gray) expected.insert(expected.end(), {v, v, v});
    EXPECT_LT(MeanAbsoluteError(d.pixels, expected), 3.0);
    for (size_t i = 0; i < gray.size(); ++i) {
        ASSERT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 1]);
        ASSERT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 2]);
    }
}

TEST(ReadImage, CmykJpegIsRefusedAsUnsupported) {
    ScratchDir dir;
    const std::vector<uint8_t> cmyk(8 * 8 * 4, 100);
    WriteJpegWithLibjpeg(dir.file("cmyk.jpg"), 8, 8, 4, JCS_CMYK, cmyk);
    ExpectFailure(Decode(dir.file("cmyk.jpg")), IS5_ERR_UNSUPPORTED);
}

// ---- Broken JPEG ------------------------------------------------------------------------------

std::vector<uint8_t> FfmpegJpegBytes(const ScratchDir& dir) {
    const int w = 96;
    const int h = 64;
    WriteJpegWithFfmpeg(dir.file("whole.jpg"), w, h, MakeTestPicture(w, h, 1));
    return ReadBytes(dir.file("whole.jpg"));
}

TEST(ReadImage, JpegCutShortFailsAtEveryLength) {
    ScratchDir dir;
    const std::vector<uint8_t> whole = FfmpegJpegBytes(dir);
    ASSERT_GT(whole.size(), 1000u);
    // SOI only, inside the headers, early, half-way and late in the picture data, and only the
    // end-of-image marker missing.
    const size_t lengths[] = {2, 40, 400, whole.size() / 2, whole.size() - 100, whole.size() - 2};
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string path = dir.file("cut.jpg");
        WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + length));
        ExpectFailure(Decode(path), IS5_ERR_READ);
        ExpectFailure(Decode(path, Reader::kJpeg), IS5_ERR_READ);
    }
}

TEST(ReadImage, GarbageAfterJpegStartFails) {
    ScratchDir dir;
    std::vector<uint8_t> bytes = {0xFF, 0xD8};
    uint32_t noise = 12345;
    for (int i = 0; i < 4000; ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(noise >> 24));
    }
    WriteBytes(dir.file("garbage.jpg"), bytes);
    ExpectFailure(Decode(dir.file("garbage.jpg")), IS5_ERR_READ);
}

TEST(ReadImage, DamagedPictureDataFails) {
    ScratchDir dir;
    std::vector<uint8_t> bytes = FfmpegJpegBytes(dir);
    // A marker in the middle of the picture data ends it early.
    bytes[bytes.size() / 2] = 0xFF;
    bytes[bytes.size() / 2 + 1] = 0xD9;
    WriteBytes(dir.file("damaged.jpg"), bytes);
    ExpectFailure(Decode(dir.file("damaged.jpg")), IS5_ERR_READ);
}

TEST(ReadImage, HugeClaimedSizeWithLittleDataFails) {
    ScratchDir dir;
    std::vector<uint8_t> bytes = FfmpegJpegBytes(dir);
    // The frame header (SOF0..SOF2) holds height and width at offsets 5 and 7 of the marker.
    size_t sof = 0;
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    for (const size_t at : {sof + 5, sof + 7}) {
        bytes[at] = 0xFD;  // 65000
        bytes[at + 1] = 0xE8;
    }
    WriteBytes(dir.file("huge.jpg"), bytes);
    const Decoded d = Decode(dir.file("huge.jpg"));
    EXPECT_TRUE(d.pixels.empty());
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
    // Out of data, or, where the system will not even promise the memory, out of memory.
    EXPECT_TRUE(d.error == IS5_ERR_READ || d.error == IS5_ERR_MEMORY) << d.error;
}

// ---- PPM --------------------------------------------------------------------------------------

std::vector<uint8_t> WithPixels(const std::string& header, size_t pixelBytes) {
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (size_t i = 0; i < pixelBytes; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
    return bytes;
}

TEST(ReadImage, PpmWrittenByTheToolsReadsExactly) {
    ScratchDir dir;
    const std::vector<uint8_t> rgb = MakeTestPicture(13, 7, 2);
    WritePpm(dir.file("a.ppm"), 13, 7, rgb);
    const Decoded d = Decode(dir.file("a.ppm"));
    EXPECT_EQ(d.error, IS5_ERR_NONE);
    EXPECT_EQ(d.width, 13);
    EXPECT_EQ(d.height, 7);
    EXPECT_EQ(d.pixels, rgb);
}

TEST(ReadImage, PpmHeaderLayoutsThatNetpbmAllows) {
    const char* headers[] = {
        "P6 3 2 255\n",
        "P6\n# a comment\n3 2\n255\n",
        "P6\t3\r\n2#after the height\n  255\r",
        "P6\n#\n#two comments\n3\n2\n# before maxval\n255 ",
    };
    ScratchDir dir;
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        // A byte past the picture is left alone: netpbm files may hold more than one picture.
        const std::vector<uint8_t> bytes = WithPixels(header, 3 * 2 * 3 + 1);
        WriteBytes(dir.file("h.ppm"), bytes);
        const Decoded d = Decode(dir.file("h.ppm"));
        EXPECT_EQ(d.error, IS5_ERR_NONE);
        EXPECT_EQ(d.width, 3);
        EXPECT_EQ(d.height, 2);
        const std::vector<uint8_t> expected(bytes.end() - 19, bytes.end() - 1);
        EXPECT_EQ(d.pixels, expected);
    }
}

struct BadFileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t error;
};

TEST(ReadImage, FilesThatAreNotReadablePicturesFail) {
    const BadFileCase cases[] = {
        {"empty file", {}, IS5_ERR_UNSUPPORTED},
        {"text", WithPixels("hello, this is not a picture\n", 0), IS5_ERR_UNSUPPORTED},
        {"GIF", WithPixels("GIF89a", 0), IS5_ERR_UNSUPPORTED},
        {"one byte of SOI", {0xFF}, IS5_ERR_UNSUPPORTED},
        {"wrong magic P5", WithPixels("P5 3 2 255\n", 6), IS5_ERR_UNSUPPORTED},
        {"ASCII P3", WithPixels("P3 1 1 255\n1 2 3\n", 0), IS5_ERR_UNSUPPORTED},
        {"maxval 65535", WithPixels("P6 3 2 65535\n", 36), IS5_ERR_UNSUPPORTED},
        {"maxval 15", WithPixels("P6 3 2 15\n", 18), IS5_ERR_UNSUPPORTED},
        {"maxval 0", WithPixels("P6 3 2 0\n", 18), IS5_ERR_READ},
        {"truncated pixel data", WithPixels("P6 3 2 255\n", 17), IS5_ERR_READ},
        {"no pixel data", WithPixels("P6 3 2 255\n", 0), IS5_ERR_READ},
        {"missing height", WithPixels("P6 3 255\n", 18), IS5_ERR_READ},
        {"missing size", WithPixels("P6\n255\n", 18), IS5_ERR_READ},
        {"header only magic", WithPixels("P6", 0), IS5_ERR_READ},
        {"zero width", WithPixels("P6 0 2 255\n", 18), IS5_ERR_READ},
        {"negative width", WithPixels("P6 -3 2 255\n", 18), IS5_ERR_READ},
        {"width beyond 32 bits", WithPixels("P6 4294967299 1 255\n", 18), IS5_ERR_READ},
        {"no space after maxval", WithPixels("P6 3 2 255", 0), IS5_ERR_READ},
        {"letter in the size", WithPixels("P6 3x 2 255\n", 18), IS5_ERR_READ},
        {"huge size, few bytes", WithPixels("P6 2000000000 2000000000 255\n", 18), IS5_ERR_READ},
    };
    ScratchDir dir;
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.file("bad"), c.bytes);
        ExpectFailure(Decode(dir.file("bad")), c.error);
    }
}

TEST(ReadJPG, RefusesAPictureThatIsNotAJpeg) {
    ScratchDir dir;
    WritePpm(dir.file("a.ppm"), 2, 2, MakeTestPicture(2, 2));
    ExpectFailure(Decode(dir.file("a.ppm"), Reader::kJpeg), IS5_ERR_UNSUPPORTED);
}

// ---- Sources and arguments --------------------------------------------------------------------

TEST(ReadImage, MissingFileHasNoSource) {
    ScratchDir dir;
    EXPECT_EQ(is5_OpenFileSource(dir.file("no-such.jpg")), nullptr);
}

TEST(ReadImage, BadArgumentsFailWithoutReading) {
    ScratchDir dir;
    WritePpm(dir.file("a.ppm"), 2, 2, MakeTestPicture(2, 2));
    std::unique_ptr<CISIO> source = is5_OpenFileSource(dir.file("a.ppm"));
    ASSERT_NE(source, nullptr);
    int32_t w = -1;
    int32_t h = -1;

    EXPECT_TRUE(is5_ReadImage(nullptr, &w, &h, 0, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(is5_ReadImage(source.get(), nullptr, &h, 0, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadImage(source.get(), &w, nullptr, 0, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadImage(source.get(), &w, &h, 1, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadJPG(source.get(), &w, &h, 8, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadJPG(nullptr, &w, &h, 24, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);

    // None of those consumed the file.
    EXPECT_EQ(is5_ReadImage(source.get(), &w, &h, 0, 0).size(), 12u);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
}

TEST(ReadImage, DestinationIsNoSource) {
    ScratchDir dir;
    std::unique_ptr<CISIO> dest = is5_OpenFileDest(dir.file("out.jpg"), 0);
    ASSERT_NE(dest, nullptr);
    int32_t w = -1;
    int32_t h = -1;
    EXPECT_TRUE(is5_ReadImage(dest.get(), &w, &h, 0, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_READ);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

}  // namespace
