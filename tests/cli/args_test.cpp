// kelvara-cli's command lines, read in process: what each option and value comes to, and the
// usage error each bad command line gets (the program prints it as "kelvara-cli: " + message).
#include "cli/args.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Messages are compared in full, so rewording one in the parser needs the same change here. These
// are named because several cases below expect them.
const std::string kSmallerUsage = "--smaller takes no value, =lossless or =lossy";
const std::string kSpeedUsage = "--speed takes a number from 0.25 to 4, with at most two decimals";
const std::string kMaxSizeUsage =
    "--max-size takes a size in bytes above 0, with K or M for 1000 or 1000000 (e.g. 5M or 2.5M)";

// What a command line came to, whatever the command: --help, a usage error, or neither (a run).
struct Verdict {
    bool help = false;
    // Empty for a line read without a fault and for one answered with help; otherwise the message
    // without the program's name.
    std::string error;
};

// Drops the typed arguments: each command's parser gives a different ParsedArgs, and a table that
// mixes commands needs one type to compare.
template <typename Args>
Verdict VerdictOf(const ParsedArgs<Args>& parsed) {
    return {parsed.m_bHelp, parsed.m_strError};
}

// Picks the parser by the command's name; convert and estimate share one and differ by the mode
// passed. An unknown name has to fail through ADD_FAILURE, since the empty verdict returned after
// it looks just like a good run.
Verdict Read(const std::string& command, const Words& words) {
    if (command == "convert") return VerdictOf(ParseConvertArgs(words, ConvertMode::Convert));
    if (command == "estimate") return VerdictOf(ParseConvertArgs(words, ConvertMode::Estimate));
    if (command == "encode") return VerdictOf(ParseEncodeArgs(words));
    if (command == "probe") return VerdictOf(ParseProbeArgs(words));
    ADD_FAILURE() << "no command " << command;
    return {};
}

// Holds references into `a`, so the tuple is good only while `a` lives. A field for a new option
// has to be added here or to EditFields, or the tables below will not notice when it is read
// wrongly. The quality choices are in neither; QualityAndClassicForEveryEncodingCommand checks
// them.
auto Fields(const ConvertArgs& a) {
    return std::tie(a.source, a.output, a.startTenths, a.endTenths, a.width, a.height, a.grabFps,
                    a.playFps, a.loop, a.colorMatching, a.detail, a.yes, a.quiet, a.selectFrames,
                    a.keepFrames, a.threads, a.smaller, a.maxBytes);
}

// How the stretch plays, and what is done to its pictures.
auto EditFields(const ConvertArgs& a) {
    return std::tie(a.speed, a.direction, a.caption, a.captionPosition, a.captionFromTenths,
                    a.captionToTenths);
}

// An overload, so that the encode test compares its arguments with the same expression as the
// convert test. Quality is again left to the last test.
auto Fields(const EncodeArgs& a) {
    return std::tie(a.output, a.frames, a.playFps, a.loop, a.colorMatching, a.threads, a.smaller,
                    a.maxBytes);
}

TEST(ArgValues, WholeNumbersReadOnlyWhenEveryCharacterIsADigitInRange) {
    // Each text is read with the range 1 to 20, so "20" and "21" sit on either side of the upper
    // limit and "0" just below the lower one. Leading zeros are allowed while the text stays short
    // enough: "007" is 7, but "0000000010" is refused for its length although 10 is in range.
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"7", 7},
        {"007", 7},
        {"20", 20},
        {"21", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"1e1", std::nullopt},
        // Ten digits and more are refused before they could overflow.
        {"0000000010", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(number, ParseNumberArg(text, 1, 20)) << '"' << text << '"';
    }
    // Nine digits are the longest text accepted. The largest such number is below 2147483647, the
    // limit of a 32-bit int, so it can be built up digit by digit without overflow.
    EXPECT_EQ(999999999, ParseNumberArg("999999999", 0, 999999999));
}

TEST(ArgValues, TimesAreHoursMinutesSecondsAndATenth) {
    // Results count tenths of a second: 01:02:03 is 3600 + 120 + 3 = 3723 seconds, so 37230, and
    // 23:59:59.9 gives 863999, the latest time accepted. Hours, minutes and seconds need two
    // digits each, and a dot must be followed by exactly one digit.
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"00:00:00", 0},
        {"00:00:01.5", 15},
        {"01:02:03", 37230},
        {"23:59:59.9", 863999},
        {"00:00:09.0", 90},
        {"0:00:01", std::nullopt},
        {"00:00:1", std::nullopt},
        {"00:00:01.25", std::nullopt},
        {"00:00:01,5", std::nullopt},
        {"00:00:01.", std::nullopt},
        {"00:00:01.x", std::nullopt},
        {"24:00:00", std::nullopt},
        {"00:60:00", std::nullopt},
        {"00:00:60", std::nullopt},
        {"00-00-01", std::nullopt},
        {"0a:00:01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, tenths] : cases) EXPECT_EQ(tenths, ParseClockArg(text)) << text;
}

TEST(ArgValues, SizesAreWidthXHeight) {
    using Size = std::optional<std::pair<int, int>>;
    // The separator is a lowercase x with nothing but digits on either side. Ten digits are
    // refused here too, as in "1000000000x1", while a zero width still counts as well formed.
    const std::pair<std::string, Size> cases[] = {
        {"320x240", std::pair(320, 240)},
        {"0x121", std::pair(0, 121)},  // the settings refuse it with their own message
        {"x240", std::nullopt},
        {"320x", std::nullopt},
        {"320", std::nullopt},
        {"320X240", std::nullopt},
        {"320x240x2", std::nullopt},
        {"-320x240", std::nullopt},
        {"320 x 240", std::nullopt},
        {"1000000000x1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, size] : cases) {
        const std::optional<SizeArg> read = ParseSizeArg(text);
        // The explicit Size gives both arms of the conditional one type, which a pair and nullopt
        // do not share. A refused text and a size that was read can then both be compared with the
        // table's entry.
        EXPECT_EQ(size, read ? Size(std::pair(read->width, read->height)) : std::nullopt) << text;
    }
}

TEST(ArgValues, FrameListsAreNumbersAndRangesFromOne) {
    using Frames = std::optional<std::set<int>>;
    // The result is a set, so repeats and overlaps merge: "2,2,1-2" comes to 1 and 2. Ranges
    // include both ends, so "5-5" is one frame. Numbers run from 1 to 999999, and one bad or empty
    // piece refuses the whole list instead of being skipped.
    const std::pair<std::string, Frames> cases[] = {
        {"1-5,7", std::set<int>{1, 2, 3, 4, 5, 7}},
        {"3", std::set<int>{3}},
        {"5-5", std::set<int>{5}},
        {"2,2,1-2", std::set<int>{1, 2}},
        {"999999", std::set<int>{999999}},
        {"3-1", std::nullopt},
        {"1,,2", std::nullopt},
        {",1", std::nullopt},
        {"1,", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"0-3", std::nullopt},
        {"1-", std::nullopt},
        {"-3", std::nullopt},
        {"1-2-3", std::nullopt},
        {"1000000", std::nullopt},
        {"a", std::nullopt},
    };
    for (const auto& [text, frames] : cases) EXPECT_EQ(frames, ParseFrameListArg(text)) << text;
}

TEST(ArgValues, SmallerTakesNoValueLosslessOrLossy) {
    // The value is matched with regard to case and must be joined on with '='. nullopt stands both
    // for a bad value and for a different word such as --smallest; the commands tell these apart,
    // answering the first with the usage message and the second with "unknown option".
    const std::pair<std::string, std::optional<SmallerLevel>> cases[] = {
        {"--smaller", SmallerLevel::Lossless},
        {"--smaller=lossless", SmallerLevel::Lossless},
        {"--smaller=lossy", SmallerLevel::Lossy},
        {"--smaller=", std::nullopt},
        {"--smaller=2", std::nullopt},
        {"--smaller=LOSSY", std::nullopt},
        {"--smallest", std::nullopt},
    };
    for (const auto& [arg, level] : cases) EXPECT_EQ(level, ParseSmallerArg(arg)) << arg;
}

// A case lists only the fields its words should change. The comparison covers the other tied
// fields as well, so an option that disturbs a field it should leave alone fails its case.
TEST(CommandLines, ConvertAndEstimateReadEveryOption) {
    struct Case {
        ConvertMode mode;
        Words words;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(ConvertArgs&);  // from the defaults with source v.mp4 and output x.gif
    };
    // Speed is held in hundredths: "1.5" comes to 150, and "0,25", with a comma as the decimal
    // mark, to 25. Of two --direction or --play-fps options the later one counts. The video may
    // stand before or after the options.
    const Case cases[] = {
        {ConvertMode::Convert, {"-o", "x.gif", "v.mp4"}, [](ConvertArgs&) {}},
        {ConvertMode::Convert,
         {"v.mp4", "--output", "x.gif", "--start", "00:00:01.5", "--end", "01:02:03"},
         [](ConvertArgs& a) { a.startTenths = 15, a.endTenths = 37230; }},
        {ConvertMode::Convert,
         {"--size", "320x240", "--grab-fps", "20", "--play-fps", "7", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) { a.width = 320, a.height = 240, a.grabFps = 20, a.playFps = 7; }},
        // How the stretch plays.
        {ConvertMode::Convert,
         {"--speed", "1.5", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) { a.speed = 150; }},
        {ConvertMode::Estimate,
         {"v.mp4", "--speed", "0,25"},
         [](ConvertArgs& a) { a.output.clear(), a.speed = 25; }},
        {ConvertMode::Convert,
         {"--direction", "bounce", "--direction", "reverse", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) { a.direction = PlayDirection::Reverse; }},
        // A caption is taken whole, whatever it holds: a leading dash, "--", a line break.
        {ConvertMode::Convert,
         {"--caption", "--yes -o\n'x'", "--caption-position", "top", "--caption-from", "1.5",
          "--caption-to", "00:01:02.3", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) {
             a.caption = "--yes -o\n'x'", a.captionPosition = CaptionPosition::Top;
             // Both times are in tenths. The caption options take plain seconds, so "1.5" is 15,
             // as well as the clock form, where 00:01:02.3 is 62.3 seconds and so 623; --start and
             // --end take the clock form alone.
             a.captionFromTenths = 15, a.captionToTenths = 623;
         }},
        {ConvertMode::Estimate,
         {"--caption", "", "v.mp4"},
         [](ConvertArgs& a) { a.output.clear(); }},
        // Up to 50 frames a second.
        {ConvertMode::Estimate,
         {"--grab-fps", "50", "--play-fps", "50", "v.mp4"},
         [](ConvertArgs& a) { a.output.clear(), a.grabFps = 50, a.playFps = 50; }},
        // "same": the grab rate, even after a number.
        {ConvertMode::Convert,
         {"--play-fps", "7", "--play-fps", "same", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) { a.playFps = 0; }},
        // Frame lists given twice add up.
        {ConvertMode::Convert,
         {"--frames", "1-3", "--frames", "7", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) {
             // Giving --frames also turns selectFrames on. The range 1-3 is spread out to its
             // three numbers before 7 joins them.
             a.selectFrames = true, a.keepFrames = {1, 2, 3, 7};
         }},
        {ConvertMode::Convert,
         {"--no-loop", "--fixed-palette", "--low-detail", "-y", "-q", "--threads", "3",
          "--smaller=lossy", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) {
             // The first three options clear loop, colorMatching and detail, in that order. -y and
             // -q are the short forms of the --yes and --quiet in the next case.
             a.loop = false, a.colorMatching = false, a.detail = false, a.yes = true;
             a.quiet = true, a.threads = 3, a.smaller = SmallerLevel::Lossy;
         }},
        {ConvertMode::Convert,
         {"--yes", "--quiet", "--smaller", "--max-size", "2.5M", "-o", "x.gif", "v.mp4"},
         [](ConvertArgs& a) {
             // --smaller without '=' means lossless, and the word after it is read as an option of
             // its own. "2.5M" is 2.5 times 1000000 bytes.
             a.yes = true, a.quiet = true, a.smaller = SmallerLevel::Lossless;
             a.maxBytes = 2500000;
         }},
        // "--" just before the last word: a video whose name starts with '-'.
        {ConvertMode::Convert,
         {"-o", "x.gif", "--", "-v.mp4"},
         [](ConvertArgs& a) { a.source = "-v.mp4"; }},
        {ConvertMode::Estimate,
         {"--start", "00:00:02", "v.mp4"},
         [](ConvertArgs& a) { a.output.clear(), a.startTenths = 20; }},
    };
    for (const Case& c : cases) {
        const ParsedArgs<ConvertArgs> parsed = ParseConvertArgs(c.words, c.mode);
        // Starts from the struct's own defaults instead of repeating them, so a changed default
        // does not upset cases that are not about it.
        ConvertArgs expected;
        expected.source = "v.mp4";
        expected.output = "x.gif";
        // Has to run after the common names are set, because some cases overwrite them: the one
        // with "--" replaces the source, and the estimate cases clear the output, which that
        // command does not take.
        c.change(expected);
        EXPECT_FALSE(parsed.m_bHelp);
        EXPECT_EQ("", parsed.m_strError) << testing::PrintToString(c.words);
        EXPECT_EQ(Fields(expected), Fields(parsed.m_args)) << testing::PrintToString(c.words);
        EXPECT_EQ(EditFields(expected), EditFields(parsed.m_args))
            << testing::PrintToString(c.words);
    }
}

TEST(CommandLines, EncodeReadsOptionsAndFramesInOrder) {
    struct Case {
        Words words;
        void (*change)(EncodeArgs&);  // from the defaults with output x.gif
    };
    const Case cases[] = {
        {{"-o", "x.gif", "a.jpg", "b.ppm"},
         [](EncodeArgs& a) {
             a.frames = {"a.jpg", "b.ppm"};
         }},
        {{"a.jpg", "--output", "x.gif", "--play-fps", "20", "--no-loop", "--fixed-palette",
          "--threads", "2", "--smaller=lossy", "--max-size", "750K", "b.jpg"},
         [](EncodeArgs& a) {
             // One frame stands before the options and one after them: words that are not options
             // are gathered in the order given, wherever they stand.
             a.frames = {"a.jpg", "b.jpg"}, a.playFps = 20, a.loop = false;
             a.colorMatching = false, a.threads = 2, a.smaller = SmallerLevel::Lossy;
             // K counts 1000 bytes, so 750K is 750 times 1000.
             a.maxBytes = 750000;
         }},
        // "-" is a frame's name; after "--" every word is one.
        {{"-o", "x.gif", "--smaller", "-", "--", "-a.jpg", "--no-loop"},
         [](EncodeArgs& a) {
             // The "--" itself is not kept as a frame, and the "--no-loop" behind it must leave
             // loop at its default. The "-" right after --smaller is a frame too, since a level is
             // only taken after '='.
             a.frames = {"-", "-a.jpg", "--no-loop"}, a.smaller = SmallerLevel::Lossless;
         }},
    };
    for (const Case& c : cases) {
        const ParsedArgs<EncodeArgs> parsed = ParseEncodeArgs(c.words);
        // Built like the convert test's expectation: defaults first, then the common output name,
        // then the case's own changes.
        EncodeArgs expected;
        expected.output = "x.gif";
        c.change(expected);
        EXPECT_FALSE(parsed.m_bHelp);
        EXPECT_EQ("", parsed.m_strError) << testing::PrintToString(c.words);
        EXPECT_EQ(Fields(expected), Fields(parsed.m_args)) << testing::PrintToString(c.words);
    }
}

TEST(CommandLines, ProbeTakesOneVideoEvenOneNamedLikeAnOption) {
    // A lone "-" is accepted as a name without help, but one such as "-v.mp4" needs "--" before
    // it; without that, probe refuses "-v" as an unknown option in the next test.
    const std::pair<Words, std::string> cases[] = {
        {{"v.mp4"}, "v.mp4"},
        {{"--", "-v.mp4"}, "-v.mp4"},
        {{"-"}, "-"},
    };
    for (const auto& [words, source] : cases) {
        const ParsedArgs<ProbeArgs> parsed = ParseProbeArgs(words);
        EXPECT_EQ("", parsed.m_strError) << testing::PrintToString(words);
        EXPECT_EQ(source, parsed.m_args.source);
    }
}

TEST(CommandLines, BadOnesAreRefusedWithTheirMessage) {
    struct Case {
        std::string command;
        Words words;
        // The whole message, which names the option as it was typed: "-o" in one case, "--output"
        // in another.
        std::string error;
    };
    // Some wording differs by command and must stay apart. An empty output name is "takes a file
    // name" to convert but counts as no output file to encode, which says "needs a file name" when
    // the word is missing. "same" is a play rate for convert and estimate only, so encode's
    // message leaves it out. With neither output nor frames, encode reports the output first.
    const Case cases[] = {
        {"convert", {"v.mp4"}, "no output file (-o OUTPUT.gif)"},
        {"convert", {"-o", "x.gif"}, "no video to convert"},
        {"estimate", {}, "no video to estimate"},
        {"convert", {"-o", "x.gif", "a.mp4", "b.mp4"}, "convert takes one video"},
        {"estimate", {"a.mp4", "b.mp4"}, "estimate takes one video"},
        {"estimate", {"-o", "x.gif", "v.mp4"}, "estimate writes no file (-o)"},
        {"convert", {"v.mp4", "-o"}, "-o takes a file name"},
        {"convert", {"--output", "", "v.mp4"}, "--output takes a file name"},
        {"convert",
         {"--start", "0:00:01", "-o", "x.gif", "v.mp4"},
         "--start takes a time HH:MM:SS or HH:MM:SS.d"},
        {"estimate", {"v.mp4", "--end"}, "--end takes a time HH:MM:SS or HH:MM:SS.d"},
        {"convert", {"--size", "320", "-o", "x.gif", "v.mp4"}, "--size takes a size WxH"},
        {"convert",
         {"--grab-fps", "0", "-o", "x.gif", "v.mp4"},
         "--grab-fps takes a whole number from 1 to 50"},
        {"convert",
         {"--play-fps", "Same", "-o", "x.gif", "v.mp4"},
         "--play-fps takes 'same' or a whole number from 1 to 50"},
        {"estimate",
         {"--play-fps", "51", "v.mp4"},
         "--play-fps takes 'same' or a whole number from 1 to 50"},
        {"convert", {"--speed", "5", "-o", "x.gif", "v.mp4"}, kSpeedUsage},
        {"convert", {"--speed", "1.125", "-o", "x.gif", "v.mp4"}, kSpeedUsage},
        {"estimate", {"v.mp4", "--speed"}, kSpeedUsage},
        {"convert",
         {"--direction", "Bounce", "-o", "x.gif", "v.mp4"},
         "--direction takes forward, reverse or bounce"},
        {"convert", {"-o", "x.gif", "v.mp4", "--caption"}, "--caption takes a text"},
        {"convert",
         {"--caption", "x", "--caption-from", "1.25", "-o", "x.gif", "v.mp4"},
         "--caption-from takes a time in the stretch: seconds (2.5) or HH:MM:SS.d"},
        {"estimate",
         {"--caption-to", "2", "v.mp4"},
         "--caption-from and --caption-to need --caption"},
        {"encode", {"--speed", "2", "-o", "x.gif", "a.jpg"}, "unknown option '--speed'"},
        {"convert",
         {"--frames", "3-1", "-o", "x.gif", "v.mp4"},
         "--frames takes frame numbers such as 1-5,7"},
        {"convert",
         {"--threads", "1025", "-o", "x.gif", "v.mp4"},
         "--threads takes a whole number from 1 to 1024"},
        {"convert", {"--smaller=2", "-o", "x.gif", "v.mp4"}, kSmallerUsage},
        {"convert", {"--bogus", "-o", "x.gif", "v.mp4"}, "unknown option '--bogus'"},
        {"convert", {"-o", "x.gif", "-v.mp4"}, "unknown option '-v.mp4'"},
        // "--" only just before the last word, and only while there is no video yet.
        {"convert", {"--", "-v.mp4", "-o", "x.gif"}, "unknown option '--'"},
        {"convert", {"-o", "x.gif", "v.mp4", "--", "w.mp4"}, "unknown option '--'"},
        // The first fault is the one told.
        {"convert",
         {"--grab-fps", "51", "--bogus", "v.mp4"},
         "--grab-fps takes a whole number from 1 to 50"},

        {"encode", {}, "no output file (-o OUTPUT.gif)"},
        {"encode", {"-o", "x.gif"}, "no frames to encode"},
        {"encode", {"-o", "", "a.jpg"}, "no output file (-o OUTPUT.gif)"},
        {"encode", {"a.jpg", "--output"}, "--output needs a file name"},
        {"encode",
         {"--play-fps", "7x", "-o", "x.gif", "a.jpg"},
         "--play-fps takes a whole number from 1 to 50"},
        {"encode",
         {"--play-fps", "same", "-o", "x.gif", "a.jpg"},
         "--play-fps takes a whole number from 1 to 50"},
        {"encode",
         {"--play-fps", "51", "-o", "x.gif", "a.jpg"},
         "--play-fps takes a whole number from 1 to 50"},
        {"encode",
         {"--threads", "0", "-o", "x.gif", "a.jpg"},
         "--threads takes a whole number from 1 to 1024"},
        {"encode", {"--smaller=", "-o", "x.gif", "a.jpg"}, kSmallerUsage},
        {"encode", {"--smallest", "-o", "x.gif", "a.jpg"}, "unknown option '--smallest'"},
        {"encode", {"-o", "x.gif", "--start", "a.jpg"}, "unknown option '--start'"},

        {"probe", {}, "no video to probe"},
        {"probe", {"a.mp4", "b.mp4"}, "probe takes one video"},
        {"probe", {"-v"}, "unknown option '-v'"},
    };
    for (const Case& c : cases) {
        const Verdict verdict = Read(c.command, c.words);
        EXPECT_FALSE(verdict.help);
        EXPECT_EQ(c.error, verdict.error) << c.command << " " << testing::PrintToString(c.words);
    }
}

TEST(CommandLines, HelpIsAnsweredUnlessAFaultCameFirst) {
    struct Case {
        std::string command;
        Words words;
        // Exactly one of help and error is set in each case: a line is either answered with help
        // or refused.
        bool help;
        std::string error;
    };
    // The first help word or fault from the left decides, so --help before --bogus is answered and
    // after it is not. A second video is a fault as soon as probe reads it: -h between the two
    // videos still wins, -h behind both comes too late. Help also goes ahead of the check for a
    // missing output or video, as "--help" alone shows.
    const Case cases[] = {
        {"convert", {"--help"}, true, ""},
        {"estimate", {"v.mp4", "-h"}, true, ""},
        {"encode", {"-o", "x.gif", "--help", "--bogus"}, true, ""},
        {"probe", {"a.mp4", "b.mp4", "-h"}, false, "probe takes one video"},
        {"probe", {"a.mp4", "-h", "b.mp4"}, true, ""},
        {"convert", {"--bogus", "--help"}, false, "unknown option '--bogus'"},
        // After "--" it is a frame's name.
        {"encode", {"--", "--help"}, false, "no output file (-o OUTPUT.gif)"},
    };
    for (const Case& c : cases) {
        const Verdict verdict = Read(c.command, c.words);
        EXPECT_EQ(c.help, verdict.help) << c.command << " " << testing::PrintToString(c.words);
        EXPECT_EQ(c.error, verdict.error) << c.command << " " << testing::PrintToString(c.words);
    }
}

TEST(CommandLines, MaxSizeCountsKAndMInThousandsAndRefusesNothingOrJunk) {
    // A 0 here marks a value that must be refused, which works because 0 itself is not an accepted
    // size. "1.5K" is 1500 bytes, while "0.0001K" is a tenth of a byte and is refused like 0. G is
    // not a known suffix.
    const std::pair<std::string, int64_t> cases[] = {
        {"5M", 5000000}, {"2.5M", 2500000}, {"750K", 750000}, {"1.5K", 1500},
        {"1000", 1000},  {"0", 0},          {"0M", 0},        {"0.0001K", 0},
        {"5G", 0},       {"-5M", 0},        {"junk", 0},      {"", 0},
    };
    for (const auto& [value, bytes] : cases) {
        // Turns the table's 0 into the message to expect; for an accepted size no error is
        // expected.
        const std::string refused = bytes == 0 ? kMaxSizeUsage : "";
        const ParsedArgs<ConvertArgs> convert =
            ParseConvertArgs({"--max-size", value, "-o", "x.gif", "v.mp4"}, ConvertMode::Convert);
        EXPECT_EQ(refused, convert.m_strError) << value;
        // The value is the last word here, so the "" case shows that an empty word at the end gets
        // the same answer as the missing one checked below.
        const ParsedArgs<ConvertArgs> estimate =
            ParseConvertArgs({"v.mp4", "--max-size", value}, ConvertMode::Estimate);
        EXPECT_EQ(refused, estimate.m_strError) << value;
        const ParsedArgs<EncodeArgs> encode =
            ParseEncodeArgs({"-o", "x.gif", "--max-size", value, "a.jpg"});
        EXPECT_EQ(refused, encode.m_strError) << value;
        // After a refusal only the message matters, so the number is compared just for accepted
        // sizes.
        if (bytes > 0) {
            EXPECT_EQ(bytes, convert.m_args.maxBytes) << value;
            EXPECT_EQ(bytes, estimate.m_args.maxBytes) << value;
            EXPECT_EQ(bytes, encode.m_args.maxBytes) << value;
        }
    }
    // With no value at all.
    EXPECT_EQ(kMaxSizeUsage, Read("convert", {"-o", "x.gif", "v.mp4", "--max-size"}).error);
    EXPECT_EQ(kMaxSizeUsage, Read("encode", {"-o", "x.gif", "a.jpg", "--max-size"}).error);
}

// The default encoding's choices, read the same way by every command that encodes, and what
// the "Smaller file" levels of earlier versions mean with them.
TEST(CommandLines, QualityAndClassicForEveryEncodingCommand) {
    struct Case {
        // Only options that all three commands take; the file names each command needs are added
        // in the loop.
        Words options;
        // The quality as read, before folding: --smaller=lossy leaves it at the default here, and
        // only FoldedChoice lowers it.
        int quality;
        bool classic;
        // An input to FoldedChoice, which takes it separately from the quality arguments. It is
        // false in the row with --fixed-palette, and a new row has to keep the two in step.
        bool colorMatching;
        EncodingChoice folded;
    };
    // Lossless passes through folding unchanged. Lossy turns into Off with a lowered quality only
    // when color matching is on and --classic is absent; otherwise level and quality both stay.
    // The row that asks for 20 expects 20 back, so it fits only while kSmallestQuality is not
    // below 20.
    const Case cases[] = {
        {{}, kDefaultQuality, false, true, {SmallerLevel::Off, kDefaultQuality, false}},
        {{"--quality", "1"}, 1, false, true, {SmallerLevel::Off, 1, false}},
        {{"--quality", "100", "--classic"}, 100, true, true, {SmallerLevel::Off, 100, true}},
        {{"--smaller"},
         kDefaultQuality,
         false,
         true,
         {SmallerLevel::Lossless, kDefaultQuality, false}},
        // "Smallest": the default encoding at a low quality, unless a lower one is asked.
        {{"--smaller=lossy"},
         kDefaultQuality,
         false,
         true,
         {SmallerLevel::Off, kSmallestQuality, false}},
        {{"--smaller=lossy", "--quality", "20"}, 20, false, true, {SmallerLevel::Off, 20, false}},
        // With --classic or the fixed palette, the lossy classic frames as before.
        {{"--smaller=lossy", "--classic"},
         kDefaultQuality,
         true,
         true,
         {SmallerLevel::Lossy, kDefaultQuality, true}},
        {{"--smaller=lossy", "--fixed-palette"},
         kDefaultQuality,
         false,
         false,
         {SmallerLevel::Lossy, kDefaultQuality, false}},
    };
    for (const Case& c : cases) {
        // Names the row's options in any failure below, since most of the checks carry no message
        // of their own.
        SCOPED_TRACE(testing::PrintToString(c.options));
        Words convert = c.options;
        convert.insert(convert.end(), {"-o", "x.gif", "v.mp4"});
        Words estimate = c.options;
        // The video directly follows the options, so after a bare --smaller this also checks that
        // "v.mp4" is not taken for its level.
        estimate.push_back("v.mp4");
        Words encode = c.options;
        encode.insert(encode.end(), {"-o", "x.gif", "a.jpg"});
        const ParsedArgs<ConvertArgs> converted = ParseConvertArgs(convert, ConvertMode::Convert);
        const ParsedArgs<ConvertArgs> estimated = ParseConvertArgs(estimate, ConvertMode::Estimate);
        const ParsedArgs<EncodeArgs> encoded = ParseEncodeArgs(encode);
        // Pointers let one loop visit all three results without copying them; the parsed arguments
        // they point into live until the end of the row.
        for (const QualityArgs* q :
             {&converted.m_args.quality, &estimated.m_args.quality, &encoded.m_args.quality}) {
            EXPECT_EQ(c.quality, q->quality);
            EXPECT_EQ(c.classic, q->classic);
        }
        // The joined text is empty only if each of the three messages is, so one check covers all
        // the commands.
        EXPECT_EQ("", converted.m_strError + estimated.m_strError + encoded.m_strError);
        // Folding is tried on encode's arguments alone: the loop above has already compared
        // quality and classic for each command with the same expected values.
        const EncodingChoice folded =
            FoldedChoice(encoded.m_args.quality, encoded.m_args.smaller, c.colorMatching);
        EXPECT_EQ(c.folded.smaller, folded.smaller);
        EXPECT_EQ(c.folded.quality, folded.quality);
        EXPECT_EQ(c.folded.classic, folded.classic);
    }
    // 0 and 101 lie just outside the range, "9x" has junk after a digit, and "" is an empty word,
    // as opposed to the missing one checked after the loop.
    for (const char* value : {"0", "101", "9x", ""}) {
        EXPECT_EQ("--quality takes a whole number from 1 to 100",
                  Read("encode", {"-o", "x.gif", "--quality", value, "a.jpg"}).error)
            << value;
    }
    EXPECT_EQ("--quality takes a whole number from 1 to 100",
              Read("convert", {"-o", "x.gif", "v.mp4", "--quality"}).error);
}

}  // namespace
