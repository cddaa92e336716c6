// The default encoding as decoders we did not write (ffmpeg, giftext, ffprobe) show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame_observer.h"
#include "imaging/gif_writer.h"
#include "imaging/io.h"
#include "imaging/kit.h"
#include "imaging/palette.h"
#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

// A picture with an object moving over a background, the background with a little noise of
// its own in every frame, as a still camera gives it.
struct Scene {
    std::vector<uint8_t> background;
    int noise = 0;        // each channel of the background off by up to this, frame by frame
    int objectSize = 16;  // a square
    int step = 5;         // pixels it moves a frame, left to right
    uint8_t object[3] = {30, 20, 25};
    int colourStep = 0;      // the object's colour moves by this (times 1, 2, 3) a frame
    bool blinker = false;    // a small square in the far corner turns dark and light in turn
    bool softEdges = false;  // the object's edges blend with the background over two pixels

    // Whether the object may touch pixel (x, y) in frame k, with `margin` pixels around it.
    bool Covers(int k, int x, int y, int margin) const {
        const int left = 4 + k * step;
        if (blinker && x >= kWidth - 6 - margin && y >= kHeight - 6 - margin) return true;
        return x >= left - margin && x < left + objectSize + margin && y >= 24 - margin &&
               y < 24 + objectSize + margin;
    }

    std::vector<uint8_t> Frame(int k, std::mt19937& random) const {
        std::vector<uint8_t> rgb = background;
        std::uniform_int_distribution<int> jitter(-noise, noise);
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(std::clamp(v + jitter(random), 0, 255));
        const int left = 4 + k * step;
        for (int y = 24; y < 24 + objectSize; ++y) {
            for (int x = std::max(0, left); x < std::min(kWidth, left + objectSize); ++x) {
                const int edge =
                    std::min({x - left, left + objectSize - 1 - x, y - 24, 23 + objectSize - y});
                const int share = softEdges && edge < 2 ? (edge + 1) * 33 : 100;
                uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    const int colour = (object[c] + k * colourStep * (c + 1)) % 256;
                    p[c] = static_cast<uint8_t>((colour * share + p[c] * (100 - share)) / 100);
                }
            }
        }
        if (blinker) {
            for (int y = kHeight - 6; y < kHeight - 2; ++y) {
                for (int x = kWidth - 6; x < kWidth - 2; ++x) {
                    std::fill_n(&rgb[(static_cast<size_t>(y) * kWidth + x) * 3], 3,
                                static_cast<uint8_t>(k % 2 ? 240 : 10));
                }
            }
        }
        return rgb;
    }
};

class QualityEncoding : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(1, is5_Initialize(2)); }
    void TearDown() override { is5_Shutdown(); }

    // The scene's frames as PPM files; their pictures in `pictures`.
    std::vector<std::string> WriteFrames(const Scene& scene, int count,
                                         std::vector<std::vector<uint8_t>>& pictures) {
        std::mt19937 random(7);
        std::vector<std::string> paths;
        for (int k = 0; k < count; ++k) {
            pictures.push_back(scene.Frame(k, random));
            paths.push_back(m_dir.file("frame-" + std::to_string(k) + ".ppm"));
            WritePpm(paths.back(), kWidth, kHeight, pictures.back());
        }
        return paths;
    }

    std::string Encode(const std::string& name, const std::vector<std::string>& frames,
                       int quality = kDefaultQuality, bool classic = false, int width = kWidth,
                       int height = kHeight) {
        FrameEncodeSettings settings;
        settings.width = width;
        settings.height = height;
        settings.delay = 7;
        settings.quality = quality;
        settings.classic = classic;
        CAllFrames observer;
        const std::string out = m_dir.file(name);
        const RunResult r = EncodeFramesToGif(out, frames, settings, observer, m_cancel);
        EXPECT_EQ(RunStatus::Succeeded, r.status) << r.reason;
        EXPECT_EQ(static_cast<int>(frames.size()), r.framesWritten);
        return out;
    }

    // `count` frames of ffmpeg's filter source `source` as JPEG files (empty when ffmpeg
    // fails), as a video's frames are grabbed.
    std::vector<std::string> SourceFrames(const std::string& source, int count) {
        const CommandResult r =
            RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                        std::to_string(count), "-q:v", "2", m_dir.file("t-%02d.jpg")});
        EXPECT_EQ(0, r.exitCode) << r.output;
        std::vector<std::string> frames;
        for (int k = 1; r.exitCode == 0 && k <= count; ++k) {
            frames.push_back(m_dir.file((k < 10 ? "t-0" : "t-") + std::to_string(k) + ".jpg"));
        }
        return frames;
    }

    // The frames at quality 100 and at the default, 160 x 90, as written and as ffmpeg shows
    // them.
    struct ExactAndNormal {
        std::string exact, normal;
        DecodedGif exactShown, normalShown;
    };
    ExactAndNormal EncodeExactAndNormal(const std::vector<std::string>& frames) {
        ExactAndNormal e;
        e.exact = Encode("exact.gif", frames, 100, false, 160, 90);
        e.normal = Encode("normal.gif", frames, kDefaultQuality, false, 160, 90);
        e.exactShown = DecodeGifWithFfmpeg(e.exact);
        e.normalShown = DecodeGifWithFfmpeg(e.normal);
        return e;
    }

    ScratchDir m_dir;
    CCancelToken m_cancel;
};

std::vector<uint8_t> FlatBackground(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    return rgb;
}

TEST_F(QualityEncoding, AStillBackgroundStaysStillWhileAnObjectMovesOverIt) {
    // A textured background with a little noise, one that is flat and clean, and the textured
    // one behind a large object whose colour moves, so that the palette is made again or
    // refined while the background is held; a square blinking in the far corner keeps all of
    // the background inside the rectangle each frame stores.
    struct Case {
        const char* name;
        bool textured;
        int objectSize;
        int step;
        int colourStep;
    };
    const Case cases[] = {{"textured, noisy", true, 16, 5, 0},
                          {"flat, clean", false, 16, 5, 0},
                          {"textured, noisy, palettes renewed", true, 30, 3, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool textured = c.textured;
        Scene scene;
        scene.objectSize = c.objectSize;
        scene.step = c.step;
        scene.colourStep = c.colourStep;
        scene.blinker = c.colourStep > 0;
        scene.background =
            textured ? MakeTestPicture(kWidth, kHeight, 3) : FlatBackground(90, 140, 200);
        scene.noise = textured ? 2 : 0;
        std::vector<std::vector<uint8_t>> pictures;
        const std::vector<std::string> frames = WriteFrames(scene, 14, pictures);
        const std::string gif = Encode("still.gif", frames);
        EXPECT_TRUE(ReadGifBlocks(gif).accepted);
        const DecodedGif shown = DecodeGifWithFfmpeg(gif);
        ASSERT_EQ(frames.size(), shown.frames.size());
        int still = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                bool covered = false;
                for (int k = 0; k < 14; ++k) covered = covered || scene.Covers(k, x, y, 2);
                if (covered) continue;
                ++still;
                const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
                for (size_t k = 1; k < shown.frames.size(); ++k) {
                    ASSERT_TRUE(std::equal(&shown.frames[k][at], &shown.frames[k][at] + 3,
                                           &shown.frames[0][at]))
                        << "pixel " << x << "," << y << " changes in frame " << k;
                }
            }
        }
        EXPECT_GT(still, kWidth * kHeight / 2);
    }
}

TEST_F(QualityEncoding, AHeldBackgroundComesToItsOwnPictureUnderGrain) {
    // The first frame is painted from a few frames' mean, which the grain still moves; the
    // held pixels then follow many frames' mean, which is nearer the picture itself, and are
    // painted again from it where that gains enough. A square blinking in the far corner keeps
    // the frames' rectangles over all of the background.
    Scene scene;
    scene.background = FlatBackground(110, 130, 90);
    scene.noise = 4;
    scene.objectSize = 12;
    scene.step = 4;
    scene.blinker = true;
    std::vector<std::vector<uint8_t>> pictures;
    const std::vector<std::string> frames = WriteFrames(scene, 20, pictures);
    const DecodedGif shown = DecodeGifWithFfmpeg(Encode("grain.gif", frames));
    ASSERT_EQ(frames.size(), shown.frames.size());
    // The mean distance of the background from the picture without its grain.
    auto offPicture = [&](size_t k) {
        double sum = 0;
        int64_t count = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (scene.Covers(static_cast<int>(k), x, y, 2)) continue;
                const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    sum += std::abs(shown.frames[k][at + c] - scene.background[at + c]);
                    ++count;
                }
            }
        }
        return sum / double(count);
    };
    // Held as painted, the background would drift further off as the frames go (1.21 levels
    // in the first frame, 1.30 in the last); painted again, it comes nearer (1.08).
    EXPECT_LT(offPicture(frames.size() - 1), 0.95 * offPicture(0));
}

TEST_F(QualityEncoding, AMovingEdgeOverAFlatAreaLeavesNoTrail) {
    // A dark square with soft edges crosses a flat sky: once it has passed, every pixel shows
    // the sky again, within what a palette and a noise tolerance may take.
    Scene scene;
    scene.background = FlatBackground(120, 170, 220);
    scene.noise = 1;
    scene.softEdges = true;
    scene.step = 3;
    std::vector<std::vector<uint8_t>> pictures;
    const std::vector<std::string> frames = WriteFrames(scene, 20, pictures);
    for (const int quality : {kDefaultQuality, 60}) {
        SCOPED_TRACE(quality);
        const DecodedGif shown = DecodeGifWithFfmpeg(Encode("edge.gif", frames, quality));
        ASSERT_EQ(frames.size(), shown.frames.size());
        int worst = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    if (scene.Covers(static_cast<int>(k), x, y, 0)) continue;
                    const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
                    for (int c = 0; c < 3; ++c) {
                        worst = std::max(worst,
                                         std::abs(shown.frames[k][at + c] - pictures[k][at + c]));
                    }
                }
            }
        }
        EXPECT_LE(worst, quality == kDefaultQuality ? 4 : 10);
    }
}

TEST_F(QualityEncoding, AFadeEndsAsNearItsPictureAsThePictureAlone) {
    // A picture fades in from black over most of the frames, then stays: every frame's colours
    // moved from the last's, so the palette is followed or renewed all along. Once the fade
    // is over, the picture shows about as well as it does encoded on its own.
    const std::vector<uint8_t> picture = MakeTestPicture(kWidth, kHeight, 5);
    constexpr int kFading = 40;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::string> frames;
    for (int k = 0; k < kFading + 4; ++k) {
        std::vector<uint8_t> rgb = picture;
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(v * std::min(k + 1, kFading) / kFading);
        pictures.push_back(rgb);
        frames.push_back(m_dir.file("fade-" + std::to_string(k) + ".ppm"));
        WritePpm(frames.back(), kWidth, kHeight, rgb);
    }
    // The frames after the fade are merged into its last.
    const DecodedGif faded = DecodeGifWithFfmpeg(Encode("fade.gif", frames));
    ASSERT_EQ(static_cast<size_t>(kFading), faded.frames.size());
    const DecodedGif alone = DecodeGifWithFfmpeg(Encode("alone.gif", {frames.back()}));
    ASSERT_EQ(1U, alone.frames.size());
    const double alonePsnr = Psnr(alone.frames, {picture});
    EXPECT_GT(Psnr({faded.frames.back()}, {picture}), alonePsnr - 2) << "alone: " << alonePsnr;
}

TEST_F(QualityEncoding, AVideoPlayingInAStillWindowKeepsItsPalette) {
    // A window on a flat desktop plays a video: a texture of random colours panning round, the
    // same colours in every frame. What changes is harder to match than the frame as a whole
    // and stays so, whatever palette it gets: one palette of its own fits every frame after
    // the first, and renewing it for every frame would cost a fit each time and gain nothing.
    constexpr int kLeft = 8, kTop = 10, kVideoWidth = 56, kVideoHeight = 40;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<uint8_t> texture(static_cast<size_t>(kVideoWidth) * kVideoHeight * 3);
    for (uint8_t& v : texture) v = static_cast<uint8_t>(level(random));
    std::vector<std::string> frames;
    for (int k = 0; k < 12; ++k) {
        std::vector<uint8_t> rgb = FlatBackground(236, 236, 236);
        for (int y = 0; y < kVideoHeight; ++y) {
            for (int x = 0; x < kVideoWidth; ++x) {
                const size_t from =
                    (static_cast<size_t>(y) * kVideoWidth + (x + 3 * k) % kVideoWidth) * 3;
                std::copy_n(&texture[from], 3,
                            &rgb[(static_cast<size_t>(kTop + y) * kWidth + kLeft + x) * 3]);
            }
        }
        frames.push_back(m_dir.file("window-" + std::to_string(k) + ".ppm"));
        WritePpm(frames.back(), kWidth, kHeight, rgb);
    }
    const std::string gif = Encode("window.gif", frames);
    const GifBlocks blocks = ReadGifBlocks(gif);
    ASSERT_TRUE(blocks.accepted);
    EXPECT_EQ(12, blocks.images);
    EXPECT_LE(ChangedLocalColourMaps(gif), 2);
}

TEST_F(QualityEncoding, BytesNeverGrowAsTheQualityDrops) {
    struct Case {
        const char* source;
        int highest;        // the first quality compared
        bool belowClassic;  // the default takes fewer bytes than --classic
    };
    // Light grain; grain so heavy that nearly every pixel moves every frame, where the
    // qualities below 90, whose pixels may show a nearby entry, once repainted every pixel that
    // moved at all and took more bytes than quality 90 (there the steady pixels held save
    // nothing on the classic frames, and the qualities above 90 differ by a few bytes either
    // way); and a smooth wave of brightness sliding under grain, whose pixels each move by less
    // than a lower quality's pixel tolerance, where quality 85 took more bytes than quality 90
    // once that tolerance let more of them into the steady pixels' mean.
    const Case cases[] = {
        {"testsrc2=size=160x90:rate=10,noise=alls=6:allf=t", 100, true},
        {"testsrc2=size=160x90:rate=10,noise=alls=20:allf=t+u", 90, false},
        {"color=c=gray:s=160x90:r=10,geq=lum='128+50*sin((X-30*T)/14)':cb=128:cr=128,"
         "noise=alls=6:allf=t+u",
         90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<std::string> frames = SourceFrames(c.source, 16);
        ASSERT_FALSE(frames.empty());
        size_t above = SIZE_MAX;
        for (const int quality : {100, 95, 90, 85, 80, 70, 60, 50, 40, 30, 20, 10, 1}) {
            if (quality > c.highest) continue;
            const size_t bytes = ReadBytes(Encode("q.gif", frames, quality, false, 160, 90)).size();
            EXPECT_LE(bytes, above) << "quality " << quality;
            above = bytes;
        }
        if (!c.belowClassic) continue;
        const size_t classic = ReadBytes(Encode("c.gif", frames, 100, true, 160, 90)).size();
        EXPECT_LT(ReadBytes(Encode("q.gif", frames, kDefaultQuality, false, 160, 90)).size(),
                  classic);
    }
}

// A GIF's images as stored: each one's bytes (its descriptor, colour table and compressed
// data) and the entries of its own colour table (0: none).
struct StoredImage {
    size_t bytes = 0;
    int localEntries = 0;
};
std::vector<StoredImage> StoredImages(const std::vector<uint8_t>& gif) {
    std::vector<StoredImage> images;
    size_t at = 13;
    if (gif.size() > 10 && (gif[10] & 0x80)) at += 3u << ((gif[10] & 7) + 1);
    auto skipSubBlocks = [&] {
        while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
        ++at;
    };
    while (at + 10 <= gif.size()) {
        if (gif[at] == 0x21) {
            at += 2;
            skipSubBlocks();
            continue;
        }
        if (gif[at] != 0x2C) break;
        const size_t start = at;
        const uint8_t flags = gif[at + 9];
        const int entries = (flags & 0x80) ? 2 << (flags & 7) : 0;
        at += 10 + 3u * entries;
        ++at;  // the LZW minimum code size
        skipSubBlocks();
        images.push_back({at - start, entries});
    }
    return images;
}

size_t FirstImageBytes(const std::vector<uint8_t>& gif) {
    const std::vector<StoredImage> images = StoredImages(gif);
    return images.empty() ? 0 : images[0].bytes;
}

TEST_F(QualityEncoding, AFirstFrameShowsNearbyEntriesOnlyUnderGrain) {
    // The frames after it hold the first frame's pixels: on a clean gradient an entry a level
    // off would stay in sight, and quality 90 shows what 100 does. Under grain, which hides a
    // level, the first frame may show nearby entries and takes a fifth fewer bytes than at 100.
    const char* gradient =
        "gradients=s=160x90:c0=0x101018:c1=0x503828:x0=0:y0=0:x1=160:y1=90:speed=0.00001:"
        "rate=10:seed=3";
    for (const bool grain : {false, true}) {
        SCOPED_TRACE(grain ? "grain" : "clean");
        const std::string source = std::string(gradient) + (grain ? ",noise=alls=3:allf=t+u" : "");
        const std::vector<std::string> frames = SourceFrames(source, 8);
        ASSERT_FALSE(frames.empty());
        const ExactAndNormal e = EncodeExactAndNormal(frames);
        ASSERT_FALSE(e.exactShown.frames.empty() || e.normalShown.frames.empty());
        const size_t exactBytes = FirstImageBytes(ReadBytes(e.exact));
        const size_t normalBytes = FirstImageBytes(ReadBytes(e.normal));
        ASSERT_GT(exactBytes, 0u);
        if (grain) {
            EXPECT_LT(normalBytes * 5, exactBytes * 4);
        } else {
            EXPECT_EQ(e.exactShown.frames[0], e.normalShown.frames[0]);
        }
    }
}

// The distinct colours the frames show.
ptrdiff_t ColoursShown(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint32_t> colours;
    for (const std::vector<uint8_t>& frame : frames) {
        for (size_t i = 0; i + 2 < frame.size(); i += 3) {
            colours.push_back(uint32_t{frame[i]} << 16 | uint32_t{frame[i + 1]} << 8 |
                              frame[i + 2]);
        }
    }
    std::sort(colours.begin(), colours.end());
    return std::unique(colours.begin(), colours.end()) - colours.begin();
}

TEST_F(QualityEncoding, ACreepingGradientUnderGrainTakesAnEntryForEachShadeAlone) {
    // A neutral dark gradient creeping under light grain: its palette holds each shade and the
    // faint tints the codec gives it. Quality 100 keeps them all; 90, where the held pixels
    // drift further off anyway, merges them and stores the clip in a fraction of the bytes at
    // nearly the same PSNR. (A still clean gradient keeps every entry: see above.)
    const std::vector<std::string> frames = SourceFrames(
        "gradients=s=160x90:c0=0x000000:c1=0x202020:x0=0:y0=0:x1=160:y1=90:speed=0.01:rate=10:"
        "seed=7,format=yuv420p,noise=alls=2:allf=t+u",
        16);
    ASSERT_FALSE(frames.empty());
    std::vector<std::vector<uint8_t>> pictures;
    for (const std::string& frame : frames) {
        pictures.push_back(DecodeWithOurReader(frame));
        ASSERT_FALSE(pictures.back().empty()) << frame;
    }
    const ExactAndNormal e = EncodeExactAndNormal(frames);
    ASSERT_FALSE(e.exactShown.frames.empty() || e.normalShown.frames.empty());
    // The gradient spans 33 shades.
    EXPECT_GT(ColoursShown(e.exactShown.frames), 80);
    EXPECT_LE(ColoursShown(e.normalShown.frames), 40);
    EXPECT_LT(ReadBytes(e.normal).size() * 3, ReadBytes(e.exact).size());
    // The first frame and the last (frames that come out the same are stored once).
    auto psnr = [&](const DecodedGif& shown) {
        return Psnr({shown.frames.front(), shown.frames.back()},
                    {pictures.front(), pictures.back()});
    };
    EXPECT_GT(psnr(e.normalShown), psnr(e.exactShown) - 3) << psnr(e.exactShown);
}

TEST_F(QualityEncoding, ATestPatternWhoseRainbowScrollsKeepsEveryEntryOfItsPalette) {
    // Colour bars, still but for the codec's noise, with a rainbow scrolling across them and a
    // counter: the rainbow moves its pixels by far more than grain or a drift would, and
    // merging the palette's near entries would show the bars' exact colours, black among
    // them, a level off. The first frame shows as many colours at the default as at quality
    // 100.
    const std::vector<std::string> frames = SourceFrames("testsrc=size=160x90:rate=10", 16);
    ASSERT_FALSE(frames.empty());
    const ExactAndNormal e = EncodeExactAndNormal(frames);
    ASSERT_FALSE(e.exactShown.frames.empty() || e.normalShown.frames.empty());
    const ptrdiff_t exact = ColoursShown({e.exactShown.frames.front()});
    EXPECT_GT(exact, 200);
    EXPECT_GE(ColoursShown({e.normalShown.frames.front()}), exact - 2);
}

TEST_F(QualityEncoding, AFrameOfFewColoursAfterANewPaletteCarriesATableOfThoseAlone) {
    // A cut to another picture gives the frames after it a palette of their own, and each of
    // them a colour table; a blinking cursor needs a few of its entries, not all 256.
    Scene scene;
    scene.background = MakeTestPicture(kWidth, kHeight, 2);
    // The cursor's two colours are the picture's too, so that its palette holds them.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::fill_n(&scene.background[(static_cast<size_t>(y) * kWidth + x) * 3], 3,
                        static_cast<uint8_t>(x < 8 ? 240 : 10));
        }
    }
    scene.objectSize = 0;
    scene.blinker = true;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::string> frames = WriteFrames(scene, 6, pictures);
    std::vector<uint8_t> before = MakeTestPicture(kWidth, kHeight, 2);
    for (uint8_t& v : before) v = static_cast<uint8_t>(255 - v / 2);
    frames.insert(frames.begin(), m_dir.file("before.ppm"));
    pictures.insert(pictures.begin(), before);
    WritePpm(frames.front(), kWidth, kHeight, before);

    const std::string gif = Encode("cut.gif", frames);
    ASSERT_TRUE(ReadGifBlocks(gif).accepted);
    const std::vector<StoredImage> images = StoredImages(ReadBytes(gif));
    ASSERT_EQ(frames.size(), images.size());
    EXPECT_EQ(0, images[0].localEntries);
    EXPECT_GT(images[1].localEntries, 128);
    for (size_t k = 2; k < images.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(images[k].localEntries, 0);
        EXPECT_LE(images[k].localEntries, 16);
    }
    // The narrower tables show the palette's own colours: the cursor and the picture around
    // it as painted, the frame as a whole near its source.
    const DecodedGif shown = DecodeGifWithFfmpeg(gif);
    ASSERT_EQ(frames.size(), shown.frames.size());
    for (size_t k = 2; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(Psnr({shown.frames[k]}, {pictures[k]}), 30.0);
        int worst = 0;
        for (int y = kHeight - 9; y < kHeight; ++y) {
            for (int x = kWidth - 9; x < kWidth; ++x) {
                for (size_t c = 0; c < 3; ++c) {
                    const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
                    worst = std::max(worst, std::abs(shown.frames[k][at] - pictures[k][at]));
                }
            }
        }
        EXPECT_LE(worst, 12);
    }
}

TEST_F(QualityEncoding, IdenticalFramesAreWrittenOnceAndKeepTheWholeDuration) {
    Scene scene;
    scene.background = MakeTestPicture(kWidth, kHeight, 5);
    std::vector<std::vector<uint8_t>> pictures;
    const std::vector<std::string> made = WriteFrames(scene, 3, pictures);
    // 0 0 0 1 2 2: six frames of 7 hundredths, three pictures.
    const std::vector<std::string> frames = {made[0], made[0], made[0], made[1], made[2], made[2]};
    const std::string gif = Encode("merged.gif", frames);
    const GifBlocks blocks = ReadGifBlocks(gif);
    EXPECT_TRUE(blocks.accepted);
    EXPECT_EQ(3, blocks.images);
    EXPECT_EQ((std::vector<int>{21, 7, 14}), blocks.delays);
    const CommandResult duration = RunCommand(
        {FfprobePath(), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", gif});
    ASSERT_EQ(0, duration.exitCode) << duration.output;
    EXPECT_NEAR(0.42, std::atof(duration.output.c_str()), 0.005);
    const DecodedGif shown = DecodeGifWithFfmpeg(gif);
    ASSERT_EQ(3u, shown.frames.size());
    EXPECT_FALSE(shown.frames[0] == shown.frames[1]);
}

TEST_F(QualityEncoding, ASizeBudgetLowersTheQualityOrThePictureSizeAndSaysWhich) {
    const CommandResult r = RunCommand({FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                                        "testsrc2=size=160x90:rate=10,noise=alls=6:allf=t",
                                        "-frames:v", "12", "-q:v", "2", m_dir.file("b-%02d.jpg")});
    ASSERT_EQ(0, r.exitCode) << r.output;
    std::vector<std::string> frames;
    for (int k = 1; k <= 12; ++k) {
        frames.push_back(m_dir.file((k < 10 ? "b-0" : "b-") + std::to_string(k) + ".jpg"));
    }
    const std::vector<uint8_t> unbudgeted =
        ReadBytes(Encode("free.gif", frames, kDefaultQuality, false, 160, 90));
    const auto full = static_cast<int64_t>(unbudgeted.size());
    for (const int64_t budget : {full * 2, full * 6 / 10, full * 3 / 10, full / 4}) {
        SCOPED_TRACE(budget);
        FrameEncodeSettings settings;
        settings.width = 160;
        settings.height = 90;
        settings.delay = 7;
        settings.maxBytes = budget;
        CAllFrames observer;
        const std::string out = m_dir.file("budget.gif");
        const RunResult made = EncodeFramesWithinBudget(out, frames, settings, observer, m_cancel);
        ASSERT_EQ(RunStatus::Succeeded, made.status) << made.reason;
        const std::vector<uint8_t> bytes = ReadBytes(out);
        EXPECT_LE(static_cast<int64_t>(bytes.size()), budget);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), made.bytes);
        const DecodedGif shown = DecodeGifWithFfmpeg(out);
        EXPECT_EQ(made.width, shown.width);
        EXPECT_EQ(made.height, shown.height);
        if (budget > full) {
            // Room to spare: the GIF made without a budget.
            EXPECT_EQ(kDefaultQuality, made.quality);
            EXPECT_TRUE(bytes == unbudgeted);
        } else {
            // A lower quality or a smaller picture, never both, and the result says which.
            EXPECT_NE(made.quality < kDefaultQuality, made.width < 160);
            EXPECT_GE(made.quality, 10);
        }
    }
}

TEST_F(QualityEncoding, ClassicIsAPaletteOfItsOwnForEveryFrameByteForByte) {
    // Today's default, written here with the imaging operations alone: a file start with the
    // fixed palette, and every frame whole with the octree palette ReduceFrameColours gives it.
    std::vector<std::string> frames;
    for (int k = 0; k < 4; ++k) {
        frames.push_back(m_dir.file("c" + std::to_string(k) + ".jpg"));
        WriteJpegWithFfmpeg(frames.back(), kWidth, kHeight, MakeTestPicture(kWidth, kHeight, k));
    }
    const std::string expected = m_dir.file("expected.gif");
    {
        std::unique_ptr<CISIO> dest = is5_OpenFileDest(expected, 0);
        ASSERT_TRUE(dest);
        Is5GifHandle gif = is5_InitWriteMultiframedGIF(dest.get(), kWidth, kHeight, 8,
                                                       kFixedPalette.data(), 0, -1, 0, 0);
        ASSERT_TRUE(gif);
        for (const std::string& frame : frames) {
            std::unique_ptr<CISIO> source = is5_OpenFileSource(frame);
            int32_t w = 0, h = 0;
            const Is5Pixels rgb = is5_ReadImage(source.get(), &w, &h, 0, 0);
            ASSERT_EQ(1, is5_CloseSource(std::move(source)));
            std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
            std::vector<uint8_t> palette(kPaletteBytes);
            std::string reason;
            ASSERT_TRUE(
                ReduceFrameColours(rgb.data(), w, h, true, indices.data(), palette.data(), reason));
            ASSERT_EQ(1, is5_AddGIFFrame(gif.get(), indices.data(), w, h, w, 0, 0, 7, -1, 8,
                                         palette.data(), 1, IS5_GIF_LOCAL_PALETTE));
        }
        ASSERT_EQ(1, is5_DestroyMultiGIF(std::move(gif)));
        ASSERT_EQ(1, is5_CloseDest(std::move(dest)));
    }
    EXPECT_EQ(ReadBytes(expected), ReadBytes(Encode("classic.gif", frames, 50, true)));
    EXPECT_NE(ReadBytes(expected), ReadBytes(Encode("default.gif", frames)));
}

}  // namespace
