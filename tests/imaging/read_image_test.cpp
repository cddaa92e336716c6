/*
 * Writes picture files into a scratch directory, reads them back through the imaging readers and
 * checks pixels, size and last error together. Decode, ReadSize and DecodeOfSize share one path:
 * open a file source, make one read call, keep the last error, close the source. Good pictures
 * come from ffmpeg, libjpeg or the PPM writer, and JPEG results are compared within a tolerance
 * while PPM results must match exactly. Broken and oversized files must give no pixels and a
 * particular error code. Tests that need a memory limit or might hang run their calls in a child
 * process.
 */
#include "imaging/read_image.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "imaging/io.h"
#include "imaging/last_error.h"
#include "support/test_support.h"

namespace {

using kelvara::test::BuiltWithAddressSanitizer;
using kelvara::test::FfmpegPath;
using kelvara::test::InChild;
using kelvara::test::JpegBombBytes;
using kelvara::test::JpegWithLibjpeg;
using kelvara::test::MakeTestPicture;
using kelvara::test::ReadBytes;
using kelvara::test::RunCommand;
using kelvara::test::ScratchDir;
using kelvara::test::WriteBytes;
using kelvara::test::WriteJpegWithFfmpeg;
using kelvara::test::WritePpm;
using kelvara::test::WriteText;

// The -1 values mark fields that no call has written. A failed read has to set width and height to
// 0, so a reader that leaves them alone is told apart from one that clears them.
struct Decoded {
    Is5Pixels pixels;
    int32_t width = -1;
    int32_t height = -1;
    int32_t error = -1;
};

// kImage goes through is5_ReadImage, which takes both JPEG and PPM; kJpeg goes through
// is5_ReadJPG, which refuses a PPM.
enum class Reader { kImage, kJpeg };

// If the file does not open, the result keeps its -1 values, which match neither a successful read
// nor ExpectFailure, so the calling test fails as well.
Decoded Decode(const std::string& path, Reader reader = Reader::kImage) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    EXPECT_NE(source, nullptr) << path;
    Decoded d;
    if (!source) return d;
    d.pixels = reader == Reader::kImage ? is5_ReadImage(source.get(), &d.width, &d.height, 0, 0)
                                        : is5_ReadJPG(source.get(), &d.width, &d.height, 24, 0);
    // Taken before the source is closed, so the code belongs to the read and not to the close.
    d.error = is5_GetLastError();
    EXPECT_EQ(1, is5_CloseSource(std::move(source)));
    return d;
}

// Averages the absolute difference per byte. Empty or unequal inputs give 1e9, which is above the
// limits used by the tests, so a failed decode cannot pass as a close match. The bytes are
// promoted to int before the subtraction, so a negative difference does not wrap.
double MeanAbsoluteError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size()) return 1e9;
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
    return total / static_cast<double>(a.size());
}

// A failure has to be complete: no partial pixels, both sizes cleared and the exact error code.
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
    // ffmpeg gets the PPM as input and a fine quantiser, so the loss stays small enough for the
    // tolerance below, while the pixel format decides how the colour planes are subsampled.
    const auto r = RunCommand({FfmpegPath(), "-v", "error", "-y", "-i", ppm, "-pix_fmt",
                               c.pixelFormat, "-q:v", "2", "-f", "image2", jpg});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    for (const Reader reader : {Reader::kImage, Reader::kJpeg}) {
        // An old error is planted first: a successful read must reset it to IS5_ERR_NONE, not just
        // leave it alone.
        is5_SetLastError(IS5_ERR_READ);
        const Decoded d = Decode(jpg, reader);
        EXPECT_EQ(d.error, IS5_ERR_NONE);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        ASSERT_EQ(d.pixels.size(), static_cast<size_t>(c.width) * c.height * 3);
        EXPECT_LT(MeanAbsoluteError(d.pixels, rgb), 6.0);
    }
}

// The odd sizes leave partly filled blocks at the right and bottom edges, with colour planes
// halved both ways (4:2:0) or across only (4:2:2). The 1x1 picture is smaller than a single 8x8
// block.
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
        // x / 16 is both the band and the channel to light: columns 0 to 15 set red, 16 to 31
        // green and 32 to 47 blue.
        for (int x = 0; x < w; ++x) rgb[(static_cast<size_t>(y) * w + x) * 3 + x / 16] = 255;
    }
    WriteJpegWithFfmpeg(dir.file("bands.jpg"), w, h, rgb);
    const Decoded d = Decode(dir.file("bands.jpg"));
    ASSERT_EQ(d.pixels.size(), rgb.size());
    for (int band = 0; band < 3; ++band) {
        // Samples row 8 at the middle of the band, columns 8, 24 and 40, away from the edges where
        // compression mixes neighbouring colours. For the green band the offset is (8 * 48 + 24) *
        // 3 = 1224.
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
    // A ramp over the 189 pixels, from 0 up to 188 * 255 / 189 = 253, so swapped or shifted pixels
    // would raise the mean error.
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 255 / gray.size());
    WriteBytes(dir.file("gray.jpg"), JpegWithLibjpeg(w, h, 1, JCS_GRAYSCALE, gray));

    const Decoded d = Decode(dir.file("gray.jpg"));
    EXPECT_EQ(d.error, IS5_ERR_NONE);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    ASSERT_EQ(d.pixels.size(), gray.size() * 3);
    std::vector<uint8_t> expected;
    for (const uint8_t v : gray) expected.insert(expected.end(), {v, v, v});
    EXPECT_LT(MeanAbsoluteError(d.pixels, expected), 3.0);
    // The grey level may be off by the coding loss, but the three channels of a pixel must be
    // identical, so this comparison has no tolerance.
    for (size_t i = 0; i < gray.size(); ++i) {
        ASSERT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 1]);
        ASSERT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 2]);
    }
}

// The JPEG itself is well formed, so the code has to be IS5_ERR_UNSUPPORTED and not IS5_ERR_READ:
// the four-component colour space is what the reader does not take.
TEST(ReadImage, CmykJpegIsRefusedAsUnsupported) {
    ScratchDir dir;
    const std::vector<uint8_t> cmyk(8 * 8 * 4, 100);
    WriteBytes(dir.file("cmyk.jpg"), JpegWithLibjpeg(8, 8, 4, JCS_CMYK, cmyk));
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
    // With more than 1000 bytes the half-way cut lies past 500 and the late one past 900, so the
    // lengths below stay distinct and in rising order.
    ASSERT_GT(whole.size(), 1000u);
    // SOI only, inside the headers, early, half-way and late in the picture data, and only the
    // end-of-image marker missing.
    const size_t lengths[] = {2, 40, 400, whole.size() / 2, whole.size() - 100, whole.size() - 2};
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string path = dir.file("cut.jpg");
        WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + length));
        // libjpeg on its own treats a premature end as a warning and can fill in the rest of the
        // picture. Here even a file that lacks just its last two bytes must give an error and no
        // pixels, through both readers.
        ExpectFailure(Decode(path), IS5_ERR_READ);
        ExpectFailure(Decode(path, Reader::kJpeg), IS5_ERR_READ);
    }
}

TEST(ReadImage, GarbageAfterJpegStartFails) {
    ScratchDir dir;
    std::vector<uint8_t> bytes = {0xFF, 0xD8};
    uint32_t noise = 12345;
    for (int i = 0; i < 4000; ++i) {
        // A fixed seed makes the same bytes on each run, and unsigned overflow wraps by
        // definition. The top byte is used because the low bits of such a generator repeat after
        // short cycles.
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
    // 0xFF 0xD9 is the end-of-image marker, so the file still ends properly in form and only the
    // picture data before it are too few.
    bytes[bytes.size() / 2 + 1] = 0xD9;
    WriteBytes(dir.file("damaged.jpg"), bytes);
    ExpectFailure(Decode(dir.file("damaged.jpg")), IS5_ERR_READ);
}

TEST(ReadImage, HugeClaimedSizeWithLittleDataFails) {
    ScratchDir dir;
    std::vector<uint8_t> bytes = FfmpegJpegBytes(dir);
    // The frame header (SOF0..SOF2) holds height and width at offsets 5 and 7 of the marker.
    size_t sof = 0;
    // The search starts after the two-byte start marker, so 0 can stand for not found. The bound
    // keeps the size bytes, up to offset 8 of the marker, inside the file.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    // JPEG stores both sizes with the high byte first: 0xFD * 256 + 0xE8 = 65000. That is still
    // within libjpeg's own limit of 65500, so the size is not refused for being out of range,
    // although the pixels would take about 12.7 GB.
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
    // The pattern runs 1, 8, 15 and so on, so a picture that starts one byte early or late does
    // not match. The count is exact, which lets a test ask for too few or too many bytes.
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
    // Spaces, tabs, carriage returns, newlines and comments may separate the fields. After maxval
    // a single whitespace byte ends the header, here a newline, a carriage return or a space, and
    // the next byte is already a pixel.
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
        // The last 19 bytes are the 18 of the 3x2 picture and the extra one, so this range takes
        // the picture and leaves the extra byte out.
        const std::vector<uint8_t> expected(bytes.end() - 19, bytes.end() - 1);
        EXPECT_EQ(d.pixels, expected);
    }
}

// One file that must be refused, given as raw bytes, with the error code that both tells why and
// is compared exactly.
struct BadFileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t error;
};

TEST(ReadImage, FilesThatAreNotReadablePicturesFail) {
    // The codes split the cases in two. Files that are not recognised, and P6 files with a valid
    // maxval other than 255, are unsupported; a P6 file with a broken header or too few pixels is
    // a read error. The width 4294967299 is 2^32 + 3: cut to 32 bits it would become 3, and the 18
    // bytes present would satisfy a 3x1 picture. The huge size needs 1.2e19 bytes, more than a
    // signed 64-bit count can hold.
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

// The same kind of file is read happily by is5_ReadImage, so the refusal shows that is5_ReadJPG
// does not fall back to PPM.
TEST(ReadJPG, RefusesAPictureThatIsNotAJpeg) {
    ScratchDir dir;
    WritePpm(dir.file("a.ppm"), 2, 2, MakeTestPicture(2, 2));
    ExpectFailure(Decode(dir.file("a.ppm"), Reader::kJpeg), IS5_ERR_UNSUPPORTED);
}

// ---- Reading in chunks ------------------------------------------------------------------------

TEST(ReadImage, FilesOfManyChunksReadWhole) {
    ScratchDir dir;
    const int w = 1280;
    const int h = 720;
    const std::vector<uint8_t> rgb = MakeTestPicture(w, h, 4);
    WriteJpegWithFfmpeg(dir.file("big.jpg"), w, h, rgb);
    std::vector<uint8_t> jpeg = ReadBytes(dir.file("big.jpg"));
    ASSERT_GT(jpeg.size(), 3u * 64 * 1024);  // several of the reader's chunks
    const Decoded plain = Decode(dir.file("big.jpg"));
    ASSERT_EQ(plain.error, IS5_ERR_NONE);
    EXPECT_LT(MeanAbsoluteError(plain.pixels, rgb), 6.0);

    // A comment of 65533 bytes right after the start: libjpeg skips it across chunk edges.
    std::vector<uint8_t> comment = {0xFF, 0xFE, 0xFF, 0xFF};
    // The segment length 0xFFFF counts its own two bytes, so 65535 - 2 = 65533 bytes of text
    // follow it.
    comment.resize(comment.size() + 0xFFFF - 2, 'c');
    // Offset 2 is just behind the start marker, which has to stay first for the file to be
    // recognised.
    jpeg.insert(jpeg.begin() + 2, comment.begin(), comment.end());
    WriteBytes(dir.file("commented.jpg"), jpeg);
    const Decoded commented = Decode(dir.file("commented.jpg"));
    EXPECT_EQ(commented.error, IS5_ERR_NONE);
    // The comment carries no picture data, so the pixels must equal the plain decode byte for
    // byte, without the tolerance needed against the source picture.
    EXPECT_EQ(commented.pixels, plain.pixels);

    WritePpm(dir.file("big.ppm"), w, h, rgb);
    const Decoded ppm = Decode(dir.file("big.ppm"));
    EXPECT_EQ(ppm.error, IS5_ERR_NONE);
    EXPECT_EQ(ppm.pixels, rgb);
}

// ---- Sizes from the header --------------------------------------------------------------------

struct HeaderSize {
    // As in Decoded, -1 marks a field that was never written, here also for the return value,
    // which is 1 on success and 0 on failure.
    int32_t ok = -1;
    int32_t width = -1;
    int32_t height = -1;
    int32_t error = -1;
};

HeaderSize ReadSize(const std::string& path) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    EXPECT_NE(source, nullptr) << path;
    HeaderSize size;
    if (!source) return size;
    // Works on a fresh source, because reading the header moves the source forward.
    size.ok = is5_ReadImageSize(source.get(), &size.width, &size.height);
    size.error = is5_GetLastError();
    EXPECT_EQ(1, is5_CloseSource(std::move(source)));
    return size;
}

// Reads `path` expecting width x height.
Decoded DecodeOfSize(const std::string& path, int32_t width, int32_t height) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    EXPECT_NE(source, nullptr) << path;
    Decoded d;
    if (!source) return d;
    // d.width and d.height receive the size found in the header, even when it differs from the one
    // asked for and no pixels come back.
    d.pixels = is5_ReadImageOfSize(source.get(), width, height, &d.width, &d.height);
    d.error = is5_GetLastError();
    EXPECT_EQ(1, is5_CloseSource(std::move(source)));
    return d;
}

TEST(ReadImageSize, GivesTheSizeTheDecodeWouldGive) {
    ScratchDir dir;
    WriteJpegWithFfmpeg(dir.file("a.jpg"), 61, 37, MakeTestPicture(61, 37));
    WritePpm(dir.file("a.ppm"), 13, 7, MakeTestPicture(13, 7));
    for (const char* name : {"a.jpg", "a.ppm"}) {
        SCOPED_TRACE(name);
        const HeaderSize size = ReadSize(dir.file(name));
        // The decode opens the file anew, so its size is found independently of the header read
        // above.
        const Decoded decoded = Decode(dir.file(name));
        EXPECT_EQ(size.ok, 1);
        EXPECT_EQ(size.error, IS5_ERR_NONE);
        EXPECT_EQ(size.width, decoded.width);
        EXPECT_EQ(size.height, decoded.height);
    }
    // A claim is only read, never decoded.
    WriteBytes(dir.file("bomb.jpg"), JpegBombBytes(30000, 30000));
    // Decoded, this picture would take 30000 * 30000 * 3 bytes, or 2.7 GB; the size alone must
    // come back without an error.
    const HeaderSize bomb = ReadSize(dir.file("bomb.jpg"));
    EXPECT_EQ(bomb.ok, 1);
    EXPECT_EQ(bomb.width, 30000);
    EXPECT_EQ(bomb.height, 30000);
}

TEST(ReadImageSize, RefusesWhatTheDecodeWouldRefuseFromTheHeader) {
    ScratchDir dir;
    const std::vector<uint8_t> whole = FfmpegJpegBytes(dir);
    // 40 bytes keep the start marker but end before the frame header, so the file is known as a
    // JPEG and yet has no size to give.
    WriteBytes(dir.file("cut.jpg"), std::vector<uint8_t>(whole.begin(), whole.begin() + 40));
    WriteBytes(dir.file("cmyk.jpg"),
               JpegWithLibjpeg(8, 8, 4, JCS_CMYK, std::vector<uint8_t>(256, 9)));
    WriteBytes(dir.file("maxval.ppm"), WithPixels("P6 3 2 15\n", 18));
    WriteBytes(dir.file("text"), WithPixels("not a picture\n", 0));
    WriteBytes(dir.file("empty"), {});
    const std::pair<const char*, int32_t> cases[] = {
        {"cut.jpg", IS5_ERR_READ},           {"cmyk.jpg", IS5_ERR_UNSUPPORTED},
        {"maxval.ppm", IS5_ERR_UNSUPPORTED}, {"text", IS5_ERR_UNSUPPORTED},
        {"empty", IS5_ERR_UNSUPPORTED},
    };
    // The codes match those of the full decode for the same kinds of file, so a caller can check
    // the size first and still report the same reason.
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        const HeaderSize size = ReadSize(dir.file(name));
        EXPECT_EQ(size.ok, 0);
        EXPECT_EQ(size.width, 0);
        EXPECT_EQ(size.height, 0);
        EXPECT_EQ(size.error, error);
    }
}

TEST(ReadImageOfSize, DecodesTheSizeAskedForAndRefusesAnyOtherFromTheHeader) {
    ScratchDir dir;
    WriteJpegWithFfmpeg(dir.file("a.jpg"), 64, 48, MakeTestPicture(64, 48));
    WritePpm(dir.file("a.ppm"), 64, 48, MakeTestPicture(64, 48));
    for (const char* name : {"a.jpg", "a.ppm"}) {
        SCOPED_TRACE(name);
        const Decoded same = DecodeOfSize(dir.file(name), 64, 48);
        EXPECT_EQ(same.error, IS5_ERR_NONE);
        // Asking for the right size must not change the result, so the pixels are compared with
        // those of the plain read.
        EXPECT_EQ(same.pixels, Decode(dir.file(name)).pixels);
        EXPECT_EQ(same.width, 64);
        EXPECT_EQ(same.height, 48);
        // 48x64 has as many pixels as 64x48, so comparing areas would not catch it; the other two
        // are off by one in a single direction.
        for (const auto& [w, h] : {std::pair{48, 64}, std::pair{64, 47}, std::pair{65, 48}}) {
            const Decoded other = DecodeOfSize(dir.file(name), w, h);
            EXPECT_TRUE(other.pixels.empty());
            EXPECT_EQ(other.error, IS5_ERR_SIZE);
            // The header's size comes back, for the message.
            EXPECT_EQ(other.width, 64);
            EXPECT_EQ(other.height, 48);
        }
        // A size of zero is a wrong argument and not a mismatch, so it has its own code.
        const Decoded noSize = DecodeOfSize(dir.file(name), 0, 48);
        EXPECT_TRUE(noSize.pixels.empty());
        EXPECT_EQ(noSize.error, IS5_ERR_BAD_PARAM);
    }
}

TEST(ReadImageOfSize, ABombIsRefusedWithoutTheMemoryItsDecodeWouldTake) {
    ScratchDir dir;
    const std::string bomb = dir.file("bomb.jpg");
    WriteBytes(bomb, JpegBombBytes(30000, 30000));
    const Decoded refused = DecodeOfSize(bomb, 8, 8);
    EXPECT_EQ(refused.error, IS5_ERR_SIZE);
    EXPECT_EQ(refused.width, 30000);
    EXPECT_EQ(refused.height, 30000);
    // The checks above have already run by now; only those that depend on the memory limit are
    // skipped.
    if (BuiltWithAddressSanitizer()) {
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit below";
    }
    // 256 MB more address space: the decode of 30000x30000 (2.7 GB) cannot fit, so only a
    // refusal from the header can succeed. The plain read shows that the limit bites.
    constexpr uint64_t kLimit = 256ull << 20;
    // Runs in a child and reports through its exit code: 0 for a refusal that carries the header's
    // size, 20 for running out of memory. The codes 10 to 13 tell the remaining outcomes apart:
    // not opened, decoded after all, wrong size reported, another error.
    const auto readBomb = [&](bool expectSize) {
        std::unique_ptr<CISIO> source = is5_OpenFileSource(bomb);
        if (!source) return 10;
        int32_t w = 0, h = 0;
        const Is5Pixels pixels = expectSize ? is5_ReadImageOfSize(source.get(), 8, 8, &w, &h)
                                            : is5_ReadImage(source.get(), &w, &h, 0, 0);
        if (!pixels.empty()) return 11;
        switch (is5_GetLastError()) {
            case IS5_ERR_SIZE:
                return w == 30000 && h == 30000 ? 0 : 12;
            case IS5_ERR_MEMORY:
                return 20;
            default:
                return 13;
        }
    };
    // This has to end in 20. If the plain read did not run out of memory, the 0 expected next
    // would prove nothing about the refusal.
    EXPECT_EQ(20, InChild([&] { return readBomb(false); }, kLimit));
    EXPECT_EQ(0, InChild([&] { return readBomb(true); }, kLimit));
    // Reading the size alone must also work under the limit that stops the full decode.
    EXPECT_EQ(0, InChild(
                     [&] {
                         std::unique_ptr<CISIO> source = is5_OpenFileSource(bomb);
                         int32_t w = 0, h = 0;
                         return source && is5_ReadImageSize(source.get(), &w, &h) == 1 && w == 30000
                                    ? 0
                                    : 1;
                     },
                     kLimit));
}

// ---- Sources and arguments --------------------------------------------------------------------

TEST(OpenFileSource, OpensRegularFilesOnlyAndNeverWaits) {
    ScratchDir dir;
    WritePpm(dir.file("a.ppm"), 2, 2, MakeTestPicture(2, 2));
    ASSERT_EQ(0, symlink(dir.file("a.ppm").c_str(), dir.file("link.ppm").c_str()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(dir.file("fifo").c_str(), dir.file("link-to-fifo").c_str()));
    ASSERT_EQ(0, symlink("/dev/zero", dir.file("link-to-zero").c_str()));
    // A link is judged by what it leads to: one to a regular file opens, one to a FIFO or a device
    // is refused like its target. A missing path has a code of its own.
    const std::pair<std::string, int32_t> cases[] = {
        {dir.file("a.ppm"), IS5_ERR_NONE},
        {dir.file("link.ppm"), IS5_ERR_NONE},
        {dir.file("no-such.jpg"), IS5_ERR_OPEN},
        {dir.file("fifo"), IS5_ERR_NOT_FILE},
        {dir.file("link-to-fifo"), IS5_ERR_NOT_FILE},
        {"/dev/zero", IS5_ERR_NOT_FILE},
        {dir.file("link-to-zero"), IS5_ERR_NOT_FILE},
        {dir.path(), IS5_ERR_NOT_FILE},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        // In a child with an alarm: a FIFO opened for reading would wait for a writer forever.
        const int status = InChild([&path = path, error = error] {
            // An open that blocks is ended by the alarm's signal after 30 seconds, which the
            // parent sees as a status of -1.
            alarm(30);
            const std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
            const bool opened = source != nullptr;
            // Compared inside the child, since the last error it sets lives in its own memory and
            // the parent would not see it.
            return opened == (error == IS5_ERR_NONE) && is5_GetLastError() == error ? 0 : 1;
        });
        EXPECT_EQ(0, status) << (status == -1 ? "the open did not come back" : "");
    }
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
    // The sizes started at -1, so 0 shows that they are cleared even when there is no source to
    // read.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(is5_ReadImage(source.get(), nullptr, &h, 0, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadImage(source.get(), &w, nullptr, 0, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    // The two values before this call were rejected for null pointers; here the pointers are good
    // and the fourth argument, 0 in a working read, is what gets refused.
    EXPECT_TRUE(is5_ReadImage(source.get(), &w, &h, 1, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadJPG(source.get(), &w, &h, 8, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);
    EXPECT_TRUE(is5_ReadJPG(nullptr, &w, &h, 24, 0).empty());
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_BAD_PARAM);

    // None of those consumed the file.
    EXPECT_EQ(is5_ReadImage(source.get(), &w, &h, 0, 0).size(), 12u);
    // The same source is used for the whole test, so a full picture of 2 * 2 * 3 = 12 bytes at the
    // end shows that it still stood at its start.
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
    // The pointer is valid, so this is not a bad argument: the call gets as far as reading and
    // fails there.
    EXPECT_EQ(is5_GetLastError(), IS5_ERR_READ);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

}  // namespace
