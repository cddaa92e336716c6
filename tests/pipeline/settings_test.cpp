/*
 * Pins down how the converter's inputs are read, checked, remembered and shown, mostly with tables
 * that run many inputs through one function. Typed text becomes numbers, ValidateSettings turns
 * those into an ordered list of refusals and questions, and ConfirmSettings walks that list with a
 * callback that answers. The option tests go through a real file in a scratch folder of their own,
 * so they share no state and need no order. The rest covers frame delays, proportional picture
 * sizes, and the text forms of file sizes and times. Message texts and the saved file are compared
 * word for word, so a change of wording or layout in the code has to be made here too.
 */
#include "pipeline/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "pipeline/estimate.h"
#include "test_support.h"

namespace {

using kelvara::test::ReadText;
using kelvara::test::ScratchDir;
using kelvara::test::WriteText;
using Kind = ValidationStep::Kind;

// Shared by the test of the validation steps and the test of the answers, so both expect the same
// wording for 1002x1000.
const char* const kSizeQuestion1002 =
    "The output image size is 1002x1000. It is a large image size and not common for animated "
    "GIF.\n\nAre you sure to continue?";
const char* const kDurationQuestion121 =
    "The output duration is 121 seconds. It may result in a GIF file with large file "
    "size.\n\nAre you sure to continue?";

// The caption has no field here because refusals and questions alike must carry "Warning", which
// the loop checks for each step.
struct ExpectedStep {
    Kind kind;
    std::string text;
};

// The times are in tenths of a second, so an end of 1200 is 120 seconds. Empty steps mean that the
// settings pass with nothing to refuse or ask.
struct ValidateCase {
    const char* name;
    std::string path;
    int32_t width;
    int32_t height;
    int32_t start;
    int32_t end;
    std::vector<ExpectedStep> steps;
};

// Cases with two faults fix the order of the checks: a zero side is reported before an odd one, a
// side above 65535 before an odd one, an odd side before bad times, and bad times before the size
// question. A refusal is then the only step in the list, while the two questions can appear
// together, size first.
TEST(ValidateSettings, StepsInOrderWithTheirTexts) {
    // Both question limits are themselves allowed: a side of 1000 asks nothing and 1002 does, and
    // 1200 tenths ask nothing while 1201 are shown as 120.1 seconds. The duration is end minus
    // start, so 300 to 1510 is 1210 tenths, or 121 seconds. The extreme case gives 4294967295
    // tenths, which does not fit in 32 bits, so the subtraction has to be done in a wider type.
    const std::vector<ValidateCase> cases = {
        {"no source",
         "",
         640,
         360,
         0,
         10,
         {{Kind::Refusal, "Please select a source video first!"}}},
        {"width 0 and odd height",
         "/v.mp4",
         0,
         361,
         0,
         10,
         {{Kind::Refusal, "Width and Height should not be 0!"}}},
        {"height 0",
         "/v.mp4",
         640,
         0,
         0,
         10,
         {{Kind::Refusal, "Width and Height should not be 0!"}}},
        {"odd height",
         "/v.mp4",
         640,
         361,
         0,
         10,
         {{Kind::Refusal, "Width and Height should be multiple of 2!"}}},
        {"odd width",
         "/v.mp4",
         641,
         360,
         0,
         10,
         {{Kind::Refusal, "Width and Height should be multiple of 2!"}}},
        {"1000 x 1000 asks nothing", "/v.mp4", 1000, 1000, 0, 10, {}},
        {"width 1002", "/v.mp4", 1002, 1000, 0, 10, {{Kind::Question, kSizeQuestion1002}}},
        {"height 1002",
         "/v.mp4",
         640,
         1002,
         0,
         10,
         {{Kind::Question,
           "The output image size is 640x1002. It is a large image size and not common for "
           "animated GIF.\n\nAre you sure to continue?"}}},
        {"65534 is a large size, not a refused one",
         "/v.mp4",
         65534,
         2,
         0,
         10,
         {{Kind::Question,
           "The output image size is 65534x2. It is a large image size and not common for "
           "animated GIF.\n\nAre you sure to continue?"}}},
        {"width above 65535",
         "/v.mp4",
         65536,
         360,
         0,
         10,
         {{Kind::Refusal, "Width and Height should not be larger than 65535!"}}},
        {"odd height above 65535",
         "/v.mp4",
         640,
         65537,
         0,
         10,
         {{Kind::Refusal, "Width and Height should not be larger than 65535!"}}},
        {"saturated huge number",
         "/v.mp4",
         INT32_MAX,
         360,
         0,
         10,
         {{Kind::Refusal, "Width and Height should not be larger than 65535!"}}},
        {"exactly 120 seconds", "/v.mp4", 640, 360, 0, 1200, {}},
        {"a tenth of a second", "/v.mp4", 640, 360, 50, 51, {}},
        {"120.1 seconds",
         "/v.mp4",
         640,
         360,
         0,
         1201,
         {{Kind::Question,
           "The output duration is 120.1 seconds. It may result in a GIF file with large file "
           "size.\n\nAre you sure to continue?"}}},
        {"121 seconds", "/v.mp4", 640, 360, 0, 1210, {{Kind::Question, kDurationQuestion121}}},
        {"121 seconds from a later start",
         "/v.mp4",
         640,
         360,
         300,
         1510,
         {{Kind::Question, kDurationQuestion121}}},
        {"start equal to end",
         "/v.mp4",
         640,
         360,
         5,
         5,
         {{Kind::Refusal, "Start Time must be earlier than End Time!"}}},
        {"start after end",
         "/v.mp4",
         640,
         360,
         9,
         5,
         {{Kind::Refusal, "Start Time must be earlier than End Time!"}}},
        {"the time refusal before the size question",
         "/v.mp4",
         1002,
         1000,
         5,
         5,
         {{Kind::Refusal, "Start Time must be earlier than End Time!"}}},
        {"the odd refusal before the time refusal",
         "/v.mp4",
         1002,
         1001,
         9,
         5,
         {{Kind::Refusal, "Width and Height should be multiple of 2!"}}},
        {"both questions",
         "/v.mp4",
         1002,
         1000,
         0,
         1210,
         {{Kind::Question, kSizeQuestion1002}, {Kind::Question, kDurationQuestion121}}},
        {"extreme times do not overflow",
         "/v.mp4",
         640,
         360,
         INT32_MIN,
         INT32_MAX,
         {{Kind::Question,
           "The output duration is 429496729.5 seconds. It may result in a GIF file with large "
           "file size.\n\nAre you sure to continue?"}}},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ValidationStep> steps =
            ValidateSettings(c.path, c.width, c.height, c.start, c.end);
        // The counts must agree before the loop, which uses one index for both lists. A mismatch
        // ends the whole test, so later cases do not run.
        ASSERT_EQ(steps.size(), c.steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].m_kind, c.steps[i].kind) << i;
            EXPECT_EQ(steps[i].m_message.m_strText, c.steps[i].text) << i;
            EXPECT_EQ(steps[i].m_message.m_strCaption, "Warning") << i;
        }
    }
}

// ConfirmSettings hands each step to the callback and stops at the first No or at a refusal. It
// returns true only when nothing stopped it, which includes an empty list where the callback is
// never called.
TEST(ValidateSettings, QuestionsGoOnOnlyOnYes) {
    struct Case {
        const char* name;
        int32_t width;
        int32_t start;
        int32_t end;
        // The same answer is given to every step of a case, so a Yes to one question and a No to
        // the next is not covered by a row.
        bool answer;
        std::vector<std::string> shown;
        bool proceed;
    };
    const std::string kTimeRefusal = "Start Time must be earlier than End Time!";
    const std::vector<Case> cases = {
        {"the time refusal comes before the size is asked about",
         1002,
         5,
         5,
         true,
         {kTimeRefusal},
         false},
        {"No to the size question skips the duration question",
         1002,
         0,
         1210,
         false,
         {kSizeQuestion1002},
         false},
        {"Yes to both questions",
         1002,
         0,
         1210,
         true,
         {kSizeQuestion1002, kDurationQuestion121},
         true},
        {"No to the duration question", 640, 0, 1210, false, {kDurationQuestion121}, false},
        {"nothing to ask", 640, 0, 10, false, {}, true},
        {"a refusal never goes on, whatever the answer", 640, 5, 5, true, {kTimeRefusal}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        const bool proceed =
            ConfirmSettings(ValidateSettings("/v.mp4", c.width, 1000, c.start, c.end),
                            [&](const ValidationStep& step) {
                                // Refusals come through this callback as well as questions, which
                                // is how the user gets to see them; for a refusal the returned
                                // answer makes no difference.
                                shown.push_back(step.m_message.m_strText);
                                return c.answer;
                            });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(proceed, c.proceed);
    }
}

// Leading white space is skipped, one sign may follow, and reading stops at the first character
// that is not a digit. That is why "- 5" and "--5" give 0: no digit follows the sign directly.
// Numbers too big for 32 bits stick at the nearest limit, so a huge width reaches ValidateSettings
// as INT32_MAX and is refused as larger than 65535.
TEST(ParseInt, ReadsLikeAtoiWithoutOverflow) {
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"", 0},
        {"abc", 0},
        {"640", 640},
        {"  42", 42},
        {"\t\n\v\f\r 12", 12},
        {"42abc", 42},
        {"1 2", 1},
        {"-7", -7},
        {"+8", 8},
        {"- 5", 0},
        {"--5", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseInt(text), expected) << '"' << text << '"';
    }
}

TEST(TrimWhiteSpace, TrimsBothEndsOnly) {
    // The blank inside the name must survive, since paths may contain spaces.
    EXPECT_EQ(TrimWhiteSpace("  /videos/a b.mp4 \t\r\n"), "/videos/a b.mp4");
    EXPECT_EQ(TrimWhiteSpace(" \t\r\n "), "");
    EXPECT_EQ(TrimWhiteSpace("x"), "x");
    // A blank-only source path is no source.
    EXPECT_EQ(ValidateSettings(TrimWhiteSpace("   "), 640, 360, 0, 10).at(0).m_message.m_strText,
              "Please select a source video first!");
}

TEST(FrameRates, DelayIsHundredDividedByThePlayRate) {
    // Indexed by the rate itself; the entry at 0 only fills the place and is not read by the loop.
    // The division drops the remainder: 100 / 3 is 33 and 100 / 7 is 14. GIF delays count
    // hundredths of a second, so 17 to 20 frames per second all share a delay of 5.
    const int32_t expected[21] = {0, 100, 50, 33, 25, 20, 16, 14, 12, 11, 10,
                                  9, 8,   7,  7,  6,  6,  5,  5,  5,  5};
    for (int32_t rate = 1; rate <= 20; ++rate) {
        EXPECT_EQ(FrameDelay(rate), expected[rate]) << rate;
    }
    // Zero and negative rates give a delay of 0, so the division by zero never takes place.
    EXPECT_EQ(FrameDelay(0), 0);
    EXPECT_EQ(FrameDelay(-3), 0);
}

TEST(FrameRates, NoPlayRateTakesTheGrabRate) {
    ConversionSettings settings;
    // The play rate is left at its default here, which counts as not chosen, so the grab rate of 3
    // is used until a play rate of 7 is set.
    settings.m_nGrabFps = 3;
    EXPECT_EQ(PlayRate(settings), 3);
    settings.m_nPlayFps = 7;
    EXPECT_EQ(PlayRate(settings), 7);
    EXPECT_EQ(FrameDelay(PlayRate(settings)), 14);
}

TEST(LoopGif, OnlyUncheckingAsks) {
    // The argument is the state being switched to: turning looping on goes through without a
    // question, turning it off asks first.
    EXPECT_FALSE(LoopGifNeedsQuestion(true));
    EXPECT_TRUE(LoopGifNeedsQuestion(false));
    const UserMessage question = LoopGifQuestion();
    EXPECT_EQ(question.m_strText, "Normally we create loop GIF. Are you sure to uncheck this?");
    EXPECT_EQ(question.m_strCaption, "Confirm");
}

// Builds options with the four switches given and everything else at its default. The arguments
// are plain bools in a row, so a swapped pair would compile unnoticed.
OptionSettings Switches(bool colorMatching, bool detail, bool loop, bool selectFrames) {
    OptionSettings options;
    options.m_bHighQualityColorMatching = colorMatching;
    options.m_bHighQualityDetail = detail;
    options.m_bLoop = loop;
    options.m_bSelectFrames = selectFrames;
    return options;
}

// Looks at the four switches only; the rates, folders and size choices are not part of the answer.
bool AllOn(const OptionSettings& o) {
    return o.m_bHighQualityColorMatching && o.m_bHighQualityDetail && o.m_bLoop &&
           o.m_bSelectFrames;
}

TEST(Options, MissingFileGivesAllSwitchesOn) {
    ScratchDir dir;
    EXPECT_TRUE(AllOn(LoadOptions(dir.file("kelvaraoption.ini"))));
    // A missing folder must behave like a missing file: loading falls back to the defaults and
    // reports no error.
    EXPECT_TRUE(AllOn(LoadOptions(dir.file("no/such/folder/kelvaraoption.ini"))));
}

TEST(Options, SavedSwitchesComeBack) {
    ScratchDir dir;
    const std::string path = dir.file("kelvaraoption.ini");
    OptionSettings options;
    // Only this switch is changed, so the other three lines with 1 in the file below come from the
    // defaults.
    options.m_bHighQualityDetail = false;
    ASSERT_TRUE(SaveOptions(path, options));
    // Comparing the whole file fixes the key order, the CRLF line ends and the default values,
    // such as GrabFPS=10. A new saved key has to be added to this text and to the one after the
    // second save.
    EXPECT_EQ(ReadText(path),
              "[Option]\r\nHighQualityColorMatching=1\r\nHighQualityDetail=0\r\nLoopGIF=1\r\n"
              "SelectFrames=1\r\nGrabFPS=10\r\nPlayFPS=0\r\nLargestSide=0\r\nOpenFolder=\r\n"
              "SaveFolder=\r\nSmallerFile=0\r\nMaxSizeKB=0\r\n");
    OptionSettings loaded = LoadOptions(path);
    EXPECT_TRUE(loaded.m_bHighQualityColorMatching);
    EXPECT_FALSE(loaded.m_bHighQualityDetail);
    EXPECT_TRUE(loaded.m_bLoop);
    EXPECT_TRUE(loaded.m_bSelectFrames);

    // Saving again rewrites the values in place.
    options = Switches(false, true, false, true);
    ASSERT_TRUE(SaveOptions(path, options));
    // Since the full text is compared, a second section or a repeated key left over from the first
    // save would fail here.
    EXPECT_EQ(ReadText(path),
              "[Option]\r\nHighQualityColorMatching=0\r\nHighQualityDetail=1\r\nLoopGIF=0\r\n"
              "SelectFrames=1\r\nGrabFPS=10\r\nPlayFPS=0\r\nLargestSide=0\r\nOpenFolder=\r\n"
              "SaveFolder=\r\nSmallerFile=0\r\nMaxSizeKB=0\r\n");
    loaded = LoadOptions(path);
    EXPECT_FALSE(loaded.m_bHighQualityColorMatching);
    EXPECT_TRUE(loaded.m_bHighQualityDetail);
    EXPECT_FALSE(loaded.m_bLoop);
    EXPECT_TRUE(loaded.m_bSelectFrames);
}

// A key that is missing keeps its default, on, but a key that is present with no leading number
// reads as 0, off. So SelectFrames stays on in the second case, where it is absent, and goes off
// in the first, where it is "x1". A value of -1 also reads as off, while 2 and " 7x" turn a switch
// on.
TEST(Options, OddContentsReadByTheProfileRules) {
    ScratchDir dir;
    const std::string path = dir.file("kelvaraoption.ini");
    struct Case {
        const char* name;
        const char* contents;
        OptionSettings expected;
    };
    const std::vector<Case> cases = {
        {"garbage values read as 0",
         "[Option]\nHighQualityColorMatching=abc\nHighQualityDetail=\nLoopGIF=-1\nSelectFrames="
         "x1\n",
         Switches(false, false, false, false)},
        {"leading digits count, any non-zero turns on",
         "[Option]\r\nHighQualityColorMatching=2\r\nHighQualityDetail= 7x\r\nLoopGIF=0\r\n",
         Switches(true, true, false, true)},
        {"keys of another section do not count",
         "[Other]\nHighQualityColorMatching=0\nHighQualityDetail=0\nLoopGIF=0\nSelectFrames=0\n",
         Switches(true, true, true, true)},
        {"names match without regard to case", "[OPTION]\nhighqualitycolormatching=0\nLOOPGIF=0\n",
         Switches(false, true, false, true)},
        {"not a profile at all", "\x01\x02 binary \xff\n=\n[\n]", Switches(true, true, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.contents);
        const OptionSettings o = LoadOptions(path);
        EXPECT_EQ(o.m_bHighQualityColorMatching, c.expected.m_bHighQualityColorMatching);
        EXPECT_EQ(o.m_bHighQualityDetail, c.expected.m_bHighQualityDetail);
        EXPECT_EQ(o.m_bLoop, c.expected.m_bLoop);
        EXPECT_EQ(o.m_bSelectFrames, c.expected.m_bSelectFrames);
    }
}

// The rates, the size choice, the folders, "Smaller file" and the size budget come back; a file
// written before they existed (or with values out of range) loads with their defaults.
TEST(Options, RememberedChoices) {
    ScratchDir dir;
    const std::string path = dir.file("kelvaraoption.ini");
    OptionSettings options;
    // The values set here all differ from the defaults, so a field that is not saved or not loaded
    // shows up in the comparison.
    options.m_nGrabFps = 15;
    options.m_nPlayFps = 4;
    options.m_nLargestSide = 480;
    options.m_strOpenFolder = "/home/ann/My Videos";
    // The value holds "=" and "%", and must come back unchanged: only the first "=" of the line
    // separates key from value.
    options.m_strSaveFolder = "/home/ann/gifs=100%";
    // The level is stored as its number, 2 for Lossy, so renumbering the levels would change the
    // meaning of files already saved.
    options.m_smaller = SmallerLevel::Lossy;
    // The budget is kept in bytes but written in units of 1000 bytes, so 2'500'000 becomes
    // MaxSizeKB=2500.
    options.m_nMaxBytes = 2'500'000;
    ASSERT_TRUE(SaveOptions(path, options));
    EXPECT_NE(ReadText(path).find("SmallerFile=2\r\nMaxSizeKB=2500\r\n"), std::string::npos);
    // The four switches are left out because the older file below turns colour matching off, and
    // it is still compared with a default OptionSettings.
    const auto expectChoices = [](const OptionSettings& o, const OptionSettings& expected) {
        EXPECT_EQ(o.m_nGrabFps, expected.m_nGrabFps);
        EXPECT_EQ(o.m_nPlayFps, expected.m_nPlayFps);
        EXPECT_EQ(o.m_nLargestSide, expected.m_nLargestSide);
        EXPECT_EQ(o.m_strOpenFolder, expected.m_strOpenFolder);
        EXPECT_EQ(o.m_strSaveFolder, expected.m_strSaveFolder);
        EXPECT_EQ(o.m_smaller, expected.m_smaller);
        EXPECT_EQ(o.m_nMaxBytes, expected.m_nMaxBytes);
    };
    expectChoices(LoadOptions(path), options);

    struct Case {
        const char* name;
        const char* contents;
    };
    // A value out of range is replaced by the default, not moved to the nearest limit: PlayFPS=21
    // loads as 0 rather than 20, and GrabFPS=0 loads as 10.
    for (const Case& c : std::vector<Case>{
             {"an older file", "[Option]\r\nHighQualityColorMatching=0\r\nLoopGIF=1\r\n"},
             {"out of range",
              "[Option]\nGrabFPS=0\nPlayFPS=21\nLargestSide=70000\nSmallerFile=3\n"},
             {"not numbers",
              "[Option]\nGrabFPS=fast\nPlayFPS=-3\nLargestSide=\nSmallerFile=x\nMaxSizeKB=-5\n"},
         }) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.contents);
        expectChoices(LoadOptions(path), OptionSettings());
    }
}

// Sizes that keep a source's proportions come out even and at least 2.
TEST(Proportions, NearestEvenSide) {
    struct Case {
        // The expected side is side * sourceOther / sourceSide, taken to the nearest even number.
        // For a side of 1 that is about 0.56, which is raised to 2. A source side of 0 gives 0
        // instead of a division by zero.
        int32_t side, sourceSide, sourceOther, expected;
    };
    for (const Case& c : std::vector<Case>{{640, 1920, 1080, 360},
                                           {480, 1920, 1080, 270},
                                           {482, 1920, 1080, 272},  // 271.1: 272 is nearer
                                           {100, 1920, 1080, 56},   // 56.25
                                           {1, 1920, 1080, 2},
                                           {360, 1080, 1920, 640},
                                           {400, 0, 1080, 0}}) {
        EXPECT_EQ(ProportionalSide(c.side, c.sourceSide, c.sourceOther), c.expected)
            << c.side << " of " << c.sourceSide << "x" << c.sourceOther;
    }
    int32_t width = 0, height = 0;
    // The limit applies to the larger side, whichever that is, and the other side follows from the
    // proportions.
    ScaledSize(1920, 1080, 480, width, height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 270);
    // For an upright picture the limit goes to the height. The odd 641 becomes 640, and the width
    // is 640 * 1080 / 1920 = 360.
    ScaledSize(1080, 1920, 641, width, height);
    EXPECT_EQ(height, 640);
    EXPECT_EQ(width, 360);
    // A limit of 0 means no limit, and one above the source's larger side has no effect, so a
    // picture is never enlarged.
    ScaledSize(640, 360, 0, width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    ScaledSize(640, 360, 2000, width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
}

// A settings file that cannot be written is a failure the caller hears of; nothing is made in
// its place. The cases fail for root as well.
TEST(Options, UnwritableFileIsAFailureNotACrash) {
    ScratchDir dir;
    WriteText(dir.file("plain"), "not a folder\n");
    // A folder with the settings file's name cannot be opened for writing, even by root. The other
    // two cases fail because part of the path is missing or is not a folder, so none of them
    // depends on permissions.
    ASSERT_EQ(0, mkdir(dir.file("folder.ini").c_str(), 0700));
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"in a missing folder", dir.file("missing/kelvaraoption.ini")},
        {"below a file", dir.file("plain/kelvaraoption.ini")},
        {"a folder in the file's place", dir.file("folder.ini")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SaveOptions(c.path, OptionSettings{}));
    }
    // A failed save must leave the folder tree as it was: the missing folder is not created, the
    // plain file keeps its text, and no partly written file stays behind in the folder.
    EXPECT_FALSE(kelvara::test::FileExists(dir.file("missing")));
    EXPECT_EQ("not a folder\n", ReadText(dir.file("plain")));
    EXPECT_EQ(std::vector<std::string>{}, kelvara::test::FolderNames(dir.file("folder.ini")));
}

}  // namespace

// One unit for every size shown or asked for: a megabyte is 1 000 000 bytes.
TEST(SizeUnits, ShownAndTyped) {
    struct Shown {
        int64_t bytes;
        const char* text;
    };
    // Below a megabyte the text is in whole kB and never less than 1 kB, so even 0 bytes show as
    // "1 kB". From 1'000'000 on it has one decimal, rounded to the nearest: 3'449'999 gives 3.4
    // and 3'450'001 gives 3.5.
    for (const Shown& c : std::vector<Shown>{{0, "1 kB"},
                                             {499, "1 kB"},
                                             {345'499, "345 kB"},
                                             {999'499, "999 kB"},
                                             {1'000'000, "1.0 MB"},
                                             {1'048'576, "1.0 MB"},
                                             {3'449'999, "3.4 MB"},
                                             {3'450'001, "3.5 MB"},
                                             {13'300'000, "13.3 MB"}}) {
        EXPECT_EQ(FileSizeText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(EstimateLabel(c.bytes), std::string("Estimated size: about ") + c.text);
    }

    struct Typed {
        const char* text;
        int64_t bytes;
        const char* shownBack;  // what the field shows for those bytes
    };
    // A dot or a comma may separate the decimals, and digits may be missing on one side of it but
    // not both. More than three decimals are turned down even when they are zeros, as in "2.5000",
    // and so is the eight-digit "10000000". Blanks are not trimmed. Rejected text gives 0, the
    // same as an empty field, so callers cannot tell the two apart.
    for (const Typed& c : std::vector<Typed>{{"", 0, ""},
                                             {"0", 0, ""},
                                             {"5", 5'000'000, "5"},
                                             {"2.5", 2'500'000, "2.5"},
                                             {"2,5", 2'500'000, "2.5"},
                                             {".75", 750'000, "0.75"},
                                             {"10.", 10'000'000, "10"},
                                             {"0.001", 1'000, "0.001"},
                                             {"1048.576", 1'048'576'000, "1048.576"},
                                             {"9999999.999", 9'999'999'999'000, "9999999.999"},
                                             {"2.5000", 0, ""},
                                             {"10000000", 0, ""},
                                             {".", 0, ""},
                                             {"-1", 0, ""},
                                             {" 2", 0, ""},
                                             {"2.5.1", 0, ""},
                                             {"5M", 0, ""}}) {
        EXPECT_EQ(ParseMegabytes(c.text), c.bytes) << c.text;
        // The way back always uses a dot and the shortest form: "2,5" returns as "2.5" and "10."
        // as "10". Zero bytes give an empty field.
        EXPECT_EQ(MegabytesText(c.bytes), c.shownBack) << c.text;
    }
}

// Times as people type them into the window's time fields, in tenths of a second.
TEST(SettingsTest, TypedTimes) {
    // The leading field may go past 59, so "90" is 900 and "75:00" is 45000, but fields after a
    // colon must stay below 60. "1:02:03.4" is 3723 seconds, or 37234 tenths. Further decimals
    // round to the nearest tenth: 2.25 gives 23 and 59.96 gives 600. The time must be under 24
    // hours. Unlike ParseMegabytes, this trims blanks and needs digits on both sides of the
    // separator.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"5", 50},
        {"5.5", 55},
        {"12.3", 123},
        {"12,3", 123},
        {"0.5", 5},
        {"90", 900},
        {"1:05", 650},
        {"1:5", 650},
        {"75:00", 45000},
        {"1:05.5", 655},
        {"1:02:03", 37230},
        {"1:02:03.4", 37234},
        {"00:00:12.3", 123},
        {"23:59:59.9", 863999},
        {" 7 ", 70},
        {"2.25", 23},
        {"2.24", 22},
        {"59.96", 600},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"5s", std::nullopt},
        {"-5", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1:", std::nullopt},
        {":30", std::nullopt},
        {"1:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1.2.3", std::nullopt},
        {"24:00:00", std::nullopt},
        {"86400", std::nullopt},
        {"9999999", std::nullopt},
    };
    // Unreadable text must give nullopt rather than 0, because 0 tenths is a valid start time.
    for (const auto& [text, tenths] : cases) EXPECT_EQ(ParseTypedTime(text), tenths) << text;
}
