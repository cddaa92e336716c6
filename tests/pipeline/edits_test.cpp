/*
 * Pins down how conversion settings turn into a play speed, a play order, a crop and a caption,
 * and which values are refused in what words. Tests that need settings begin with the unedited
 * ones for a 640x360 source of 10 seconds, change a few fields and pass them to the functions that
 * count frames, word the note, size the picture or check the edits. Speed and crop texts are also
 * written back from their values, so that a shown text can be typed in again. Within a test the
 * settings carry over from step to step, so the order of its steps matters.
 */
#include "pipeline/edits.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A source of 640x360 and 10 seconds, and the settings a window would hold for it.
SourceInfo Source() {
    SourceInfo source;
    source.m_strPath = "/v.mp4";
    source.m_nTenths = 100;
    source.m_nWidth = 640;
    source.m_nHeight = 360;
    return source;
}

ConversionSettings Settings() {
    // Fields not set here keep their defaults, and the expected numbers below lean on those: 10
    // frames grabbed a second, normal speed, forward play.
    ConversionSettings settings;
    settings.m_strSourcePath = "/v.mp4";
    settings.m_nEndTenths = 100;
    settings.m_nOutputWidth = 640;
    settings.m_nOutputHeight = 360;
    return settings;
}

TEST(Speed, ReadsAsTypedFromAQuarterToFourTimes) {
    // Speeds are whole hundredths, so "1.5" is 150, and 0 stands for text that did not read. The
    // bounds 25 and 400 are included: "0.24" and "4.01" fall just outside. A third decimal, a
    // leading zero as in "01", a sign or a blank refuses the text rather than being rounded or
    // trimmed.
    const std::pair<std::string, int32_t> cases[] = {
        {"1", 100},  {"1.5", 150},  {"1,5", 150}, {"0.25", 25}, {".25", 25},
        {"4", 400},  {"4.00", 400}, {"2.", 200},  {"0.2", 0},   {"0.24", 0},
        {"4.01", 0}, {"5", 0},      {"1.125", 0}, {"", 0},      {".", 0},
        {"x", 0},    {"1.5x", 0},   {"-1", 0},    {" 1", 0},    {"01", 0},
    };
    for (const auto& [text, speed] : cases)
        EXPECT_EQ(speed, ParseSpeed(text)) << '"' << text << '"';
    // Written and read again, a speed must come back unchanged, also where it has no short form,
    // such as 33 or 275.
    for (const int32_t speed : {25, 33, 100, 150, 275, 400}) {
        EXPECT_EQ(speed, ParseSpeed(SpeedText(speed))) << speed;
    }
    EXPECT_EQ("1.5", SpeedText(150));
    EXPECT_EQ("0.25", SpeedText(25));
    EXPECT_EQ("2", SpeedText(200));
}

TEST(Speed, MultipliesThePlayRateAndIsToldInTheNote) {
    ConversionSettings settings = Settings();
    // 10 seconds at 10 a second, played twice as fast: 100 frames in 5 seconds.
    settings.m_nSpeed = 200;
    EXPECT_EQ(100, PlayedFrames(settings));
    // Times here are hundredths of a second: 100 frames at 20 a second take 5 each, so the last
    // one, index 99, ends at 500.
    EXPECT_EQ(500, FrameEnd(RunTiming(settings), PlayedFrames(settings) - 1));
    EXPECT_EQ("The GIF plays 20 frames a second and lasts 5.0 s.", PlayNote(settings));
    // A play rate of its own is multiplied too: 13 x 1.5.
    settings.m_nPlayFps = 13;
    settings.m_nSpeed = 150;
    // 100 frames at 19.5 a second last 5.128 seconds, shown as 5.1.
    EXPECT_EQ("The GIF plays 19.5 frames a second and lasts 5.1 s.", PlayNote(settings));
    // Faster than a GIF plays: frames are left out, and it still lasts 10 / 4 seconds.
    settings.m_nPlayFps.reset();
    // With no play rate of its own the GIF follows the grab rate: 30 x 4 = 120 a second are asked
    // for. It plays at most 50, so the 2.5 seconds hold 2.5 x 50 = 125 of the 300 grabbed frames.
    settings.m_nGrabFps = 30;
    settings.m_nSpeed = 400;
    EXPECT_EQ(125, PlayedFrames(settings));
    EXPECT_EQ(
        "The GIF plays 50 frames a second, leaving out frames evenly (120 asked), and lasts 2.5 s.",
        PlayNote(settings));
    // No stretch: the rate alone.
    settings.m_nEndTenths = 0;
    EXPECT_EQ("The GIF plays 50 frames a second, leaving out frames evenly (120 asked).",
              PlayNote(settings));
}

TEST(Direction, ReadsItsThreeWordsAndCountsTheWayBack) {
    EXPECT_EQ(PlayDirection::Forward, ParseDirection("forward"));
    EXPECT_EQ(PlayDirection::Reverse, ParseDirection("reverse"));
    EXPECT_EQ(PlayDirection::Bounce, ParseDirection("bounce"));
    // The words must match exactly: a capital letter or a trailing blank is enough to be refused.
    for (const char* other : {"", "Bounce", "back", "forward "}) {
        EXPECT_FALSE(ParseDirection(other)) << other;
    }
    ConversionSettings settings = Settings();
    settings.m_direction = PlayDirection::Bounce;
    EXPECT_EQ(198, PlayedFrames(settings));  // 100 frames, then 98 back
    EXPECT_EQ(198, PlayedFrames(settings, 100));
    settings.m_direction = PlayDirection::Reverse;
    EXPECT_EQ(100, PlayedFrames(settings));
}

TEST(Crop, ReadsWxHPlusXPlusY) {
    // The numbers are width, height, x and y, in the order of the text. A missing or extra part, a
    // sign, a capital X or a number too large for 32 bits gives no crop at all, not a partly
    // filled one.
    const std::pair<std::string, std::optional<std::tuple<int, int, int, int>>> cases[] = {
        {"320x240+40+20", std::tuple(320, 240, 40, 20)},
        {"0x0+0+0", std::tuple(0, 0, 0, 0)},  // the checks refuse it with their own message
        {"31x21+3+67", std::tuple(31, 21, 3, 67)},
        {"320x240", std::nullopt},
        {"320x240+40", std::nullopt},
        {"320x240+40+20+1", std::nullopt},
        {"320x240+-40+20", std::nullopt},
        {"320X240+40+20", std::nullopt},
        {"x240+40+20", std::nullopt},
        {"320x240+40+", std::nullopt},
        {"+40+20x320", std::nullopt},
        {"9999999999x1+0+0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::optional<CropRect> crop = ParseCrop(text);
        // This has to stop the test on a mismatch, because both optionals are dereferenced further
        // down.
        ASSERT_EQ(expected.has_value(), crop.has_value());
        if (!crop) continue;
        EXPECT_EQ(*expected, std::tuple(crop->width, crop->height, crop->x, crop->y));
        EXPECT_EQ(text, CropText(*crop));
    }
}

TEST(Crop, ThePictureAndTheOutputSizeStartAtTheCrop) {
    ConversionSettings settings = Settings();
    EXPECT_EQ(640, PictureSize(settings, Source()).width);
    EXPECT_FALSE(EditsOf(settings).crop);
    settings.m_crop = CropRect{301, 199, 10, 20};
    EXPECT_EQ(301, PictureSize(settings, Source()).width);
    EXPECT_EQ(199, PictureSize(settings, Source()).height);
    // Odd sizes go down to the next even number, 301 to 300 and 199 to 198, so the result stays
    // within the crop.
    EXPECT_EQ(300, EvenSize(PictureSize(settings, Source())).width);
    EXPECT_EQ(198, EvenSize(PictureSize(settings, Source())).height);
    EXPECT_EQ(2, EvenSize({3, 2}).width);
    ASSERT_TRUE(EditsOf(settings).crop);
    EXPECT_EQ(10, EditsOf(settings).crop->x);
}

TEST(Edits, RefusalsSayWhatIsWrong) {
    ConversionSettings settings = Settings();
    EXPECT_FALSE(CheckEdits(settings, Source()));
    struct Case {
        int32_t speed;
        std::optional<CropRect> crop;
        std::string refusal;  // empty: none
    };
    // The cases sit on both sides of each limit. A 2x2 crop at 638,358 ends exactly at 640,360 and
    // passes; one pixel wider ends at 641 and is refused. A zero side gets the message about an
    // empty crop, not the one about 2x2. With INT32_MAX as both width and x, a 32-bit sum would
    // overflow, so the check must still see that the crop lies outside.
    const Case cases[] = {
        // A speed that did not read.
        {0, std::nullopt, "Speed should be a number from 0.25 to 4, with at most two decimals!"},
        {100, CropRect{0, 10, 0, 0}, "The crop is empty: it needs a width and a height!"},
        {100, CropRect{10, 0, 0, 0}, "The crop is empty: it needs a width and a height!"},
        {100, CropRect{1, 10, 0, 0}, "The crop must be at least 2x2 pixels!"},
        {100, CropRect{2, 2, 638, 358}, ""},
        {100, CropRect{640, 360, 0, 0}, ""},
        {100, CropRect{3, 2, 638, 358},
         "The crop 3x2+638+358 reaches outside the picture (640x360)!"},
        {100, CropRect{2, 3, 638, 358},
         "The crop 2x3+638+358 reaches outside the picture (640x360)!"},
        {100, CropRect{2, 2, -1, 0}, "The crop 2x2+-1+0 reaches outside the picture (640x360)!"},
        {100, CropRect{INT32_MAX, 2, INT32_MAX, 0},
         "The crop 2147483647x2+2147483647+0 reaches outside the picture (640x360)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        settings.m_nSpeed = c.speed;
        settings.m_crop = c.crop;
        const std::optional<UserMessage> refusal = CheckEdits(settings, Source());
        // No refusal is compared as an empty text, which lets one line cover both outcomes.
        EXPECT_EQ(c.refusal, refusal ? refusal->m_strText : "");
        if (refusal) {
            EXPECT_EQ("Warning", refusal->m_strCaption);
        }
    }
}

// A caption is checked against the stretch and the picture it goes on.
TEST(Edits, CaptionsMustLieInTheStretchAndFitThePicture) {
    ConversionSettings settings = Settings();  // 10 seconds at 640x360
    settings.m_strCaption = "Hello";
    const std::string times =
        "The caption's times must lie in the stretch (0 to 10 s), the first before the second!";
    struct Case {
        int32_t from, to;
        std::string refusal;
    };
    // Times are tenths of a second, and -1 leaves that side open, to the start or the end of the
    // stretch. From 99 to the open end leaves one tenth and passes; from 100 leaves nothing and is
    // refused, as are equal times and an end of 101.
    const Case cases[] = {
        {-1, -1, ""},    {0, 100, ""},    {99, -1, ""},    {-1, 1, ""},
        {50, 50, times}, {60, 50, times}, {0, 101, times}, {100, -1, times},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        settings.m_nCaptionFromTenths = c.from;
        settings.m_nCaptionToTenths = c.to;
        const std::optional<UserMessage> refusal = CheckEdits(settings, Source());
        EXPECT_EQ(c.refusal, refusal ? refusal->m_strText : "");
    }
    // The last case left a start of 100, which would be refused for its times, so both sides are
    // opened again before the height is tested.
    settings.m_nCaptionFromTenths = settings.m_nCaptionToTenths = -1;
    // This makes 201 lines, for which 360 pixels leave less than 2 each.
    settings.m_strCaption = std::string(200, '\n') + "x";
    const std::optional<UserMessage> tall = CheckEdits(settings, Source());
    ASSERT_TRUE(tall);
    EXPECT_EQ(
        "The caption does not fit on a picture of 640x360: make it shorter or the picture larger!",
        tall->m_strText);
    // The caption is laid out at each size the pictures are made at, its files in the folder.
    settings.m_strCaption = "It's \"%{n}\"";
    const PictureEdits edits = EditsOf(settings, {{640, 360}, {320, 180}}, "/w");
    ASSERT_EQ(2u, edits.captions.size());
    EXPECT_EQ(360, edits.captions[0].size.height);
    // 27 is 7.5 % of the height 360; the same share of 180 is 13.5, which comes out as 14.
    EXPECT_EQ(27, edits.captions[0].fontSize);
    EXPECT_EQ(14, edits.captions[1].fontSize);
    // Quotes, percent signs and braces stay as typed in the laid-out line. The file name carries
    // the picture size and a line number from 1, which keeps the files of the two sizes apart.
    EXPECT_EQ("It's \"%{n}\"", edits.captions[1].lines.at(0).text);
    EXPECT_EQ("/w/caption-320x180-1.txt", edits.captions[1].lines.at(0).textFile);
    settings.m_strCaption.clear();
    EXPECT_TRUE(EditsOf(settings, {{640, 360}}, "/w").captions.empty());
}

}  // namespace
