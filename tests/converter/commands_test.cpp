// The converter's command lines: the text shown, and the argument vector actually run.

#include "converter/commands.h"

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Args = std::vector<std::string>;

// One row of the extraction table: the inputs handed to BuildExtractionCommand and both results
// expected from it. The text and the arguments are listed apart because they may differ for the
// same path, as the rows with a '%' or a relative path show.
struct ExtractionCase {
    // Streamed after a failed comparison, so that the failing row can be told from the others.
    const char* name;
    std::string source;
    std::string format;
    int32_t fps;
    bool detail;
    // Whole seconds here, while the builder takes tenths; the loop below multiplies by ten. The
    // length is a duration, not an end time: start 5 and end 17 make 12.
    int startH, startM, startS, duration, width, height;
    // The output path as the caller gives it, before a '%' of its folder is doubled. Its "%d" is
    // the frame number, which the converter fills in.
    std::string pattern;
    std::string text;
    Args args;
};

// Checks the shown text and the run arguments row by row. The frame limit is rate times length: 10
// * 12 = 120, 20 * 3600 = 72000 and 5 * 2 = 10.
TEST(CommandsTest, ExtractionCommandTextAndArguments) {
    const std::string conv = "/opt/kelvara/conv.dll";
    // This folder has no '%', so the pattern made from it is expected unchanged in the arguments
    // too.
    const std::string work = "/home/ann/.cache/kelvara/{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}";
    const std::string pattern = work + "/output-%d.jpg";
    // The value of -format_whitelist is a comma-separated list, so the whole string has to stay a
    // single argument.
    const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
    // Between them the rows switch each optional part on and off: detail adds "-q:v 2", and an
    // empty format leaves out -format_whitelist altogether instead of passing an empty list.
    const ExtractionCase cases[] = {
        // The start and length come before the input (a seek, then exact decoding to the
        // start); the rate is a filter, so frame k is the picture at start + k / rate.
        {"start 5, end 17, 10 fps, detail, 320x240",
         "/home/ann/clip.mp4",
         mp4,
         10,
         true,
         0,
         0,
         5,
         12,
         320,
         240,
         pattern,
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -format_whitelist " + mp4 +
             " -ss 00:00:05 -t 12 -i \"/home/ann/clip.mp4\" -y -f image2 -vf "
             "fps=10:round=up:start_time=0 "
             "-q:v 2 -s 320x240 -frames:v 120 \"" +
             pattern + "\"",
         {conv,
          "-protocol_whitelist",
          "file",
          "-format_whitelist",
          mp4,
          "-ss",
          "00:00:05",
          "-t",
          "12",
          "-i",
          "/home/ann/clip.mp4",
          "-y",
          "-f",
          "image2",
          "-vf",
          "fps=10:round=up:start_time=0",
          "-q:v",
          "2",
          "-s",
          "320x240",
          "-frames:v",
          "120",
          pattern}},
        {"no detail, hours, no format known",
         "/v/a.avi",
         "",
         20,
         false,
         12,
         34,
         56,
         3600,
         1920,
         1080,
         pattern,
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -ss 12:34:56 -t 3600 -i "
         "\"/v/a.avi\" -y -f image2 -vf fps=20:round=up:start_time=0 -s 1920x1080 -frames:v 72000 "
         "\"" +
             pattern + "\"",
         {conv, "-protocol_whitelist", "file", "-ss", "12:34:56", "-t", "3600", "-i", "/v/a.avi",
          "-y", "-f", "image2", "-vf", "fps=20:round=up:start_time=0", "-s", "1920x1080",
          "-frames:v", "72000", pattern}},
        // Paths go into the text as they are; each stays one argument. A '%' of the work folder
        // is doubled for the converter; the frame name's "%d" stays.
        {"quotes, blanks and percent signs",
         "/v/my \"best\" clip.mp4",
         "avi",
         5,
         false,
         0,
         0,
         0,
         2,
         80,
         60,
         "/t/50% %d/output-%d.jpg",
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -format_whitelist avi -ss 00:00:00 "
         "-t 2 -i \"/v/my \"best\" clip.mp4\" -y -f image2 -vf fps=5:round=up:start_time=0 -s "
         "80x60 "
         "-frames:v 10 \"/t/50% %d/output-%d.jpg\"",
         {conv,
          "-protocol_whitelist",
          "file",
          "-format_whitelist",
          "avi",
          "-ss",
          "00:00:00",
          "-t",
          "2",
          "-i",
          "/v/my \"best\" clip.mp4",
          "-y",
          "-f",
          "image2",
          "-vf",
          "fps=5:round=up:start_time=0",
          "-s",
          "80x60",
          "-frames:v",
          "10",
          "/t/50%% %%d/output-%d.jpg"}},
        // Relative paths are handed over as ./path, which the converter cannot take for an
        // option, a standard stream or a protocol.
        {"relative paths with a leading dash or a protocol",
         "pipe:0",
         "avi",
         5,
         false,
         0,
         0,
         0,
         2,
         80,
         60,
         "-work/output-%d.jpg",
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -format_whitelist avi -ss 00:00:00 "
         "-t 2 -i \"pipe:0\" -y -f image2 -vf fps=5:round=up:start_time=0 -s 80x60 -frames:v 10 "
         "\"-work/output-%d.jpg\"",
         {conv,
          "-protocol_whitelist",
          "file",
          "-format_whitelist",
          "avi",
          "-ss",
          "00:00:00",
          "-t",
          "2",
          "-i",
          "./pipe:0",
          "-y",
          "-f",
          "image2",
          "-vf",
          "fps=5:round=up:start_time=0",
          "-s",
          "80x60",
          "-frames:v",
          "10",
          "./-work/output-%d.jpg"}},
    };
    for (const ExtractionCase& c : cases) {
        // The start goes in as tenths of a second: 12:34:56 is 43200 + 2040 + 56 = 45296 seconds,
        // so 452960, which has to come out as "12:34:56" again with no fraction.
        const ConverterCommand command =
            BuildExtractionCommand(conv, c.source, c.format, c.fps, c.detail,
                                   (c.startH * 3600 + c.startM * 60 + c.startS) * 10,
                                   c.duration * 10, c.width, c.height, c.pattern);
        // EXPECT and not ASSERT, so one failing row does not hide the results of the rows after
        // it.
        EXPECT_EQ(command.text, c.text) << c.name;
        EXPECT_EQ(command.args, c.args) << c.name;
    }
}

// Start and length to a tenth of a second reach the converter; whole seconds read as before.
TEST(ExtractionCommand, TenthsOfASecond) {
    const std::string conv = "/opt/kelvara/conv.dll";
    // The start is 373 tenths, shown as 00:00:37.3, and the length 45 tenths, shown as 4.5. With
    // 10 frames a second the limit is 45 * 10 / 10 = 45 frames, so the fraction of the length has
    // to count too.
    const ConverterCommand command =
        BuildExtractionCommand(conv, std::string("/v/a.mp4"), "", 10, false, 37 * 10 + 3, 45, 80,
                               60, "/t/w/output-%d.jpg");
    EXPECT_EQ(command.text,
              "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -ss 00:00:37.3 -t 4.5 -i "
              "\"/v/a.mp4\" -y -f image2 -vf fps=10:round=up:start_time=0 -s 80x60 -frames:v 45 "
              "\"/t/w/output-%d.jpg\"");
    EXPECT_EQ(command.args,
              (std::vector<std::string>{conv, "-protocol_whitelist", "file", "-ss", "00:00:37.3",
                                        "-t", "4.5", "-i", "/v/a.mp4", "-y", "-f", "image2", "-vf",
                                        "fps=10:round=up:start_time=0", "-s", "80x60", "-frames:v",
                                        "45", "/t/w/output-%d.jpg"}));
    // The fraction is written only when it is not zero: 0 and 36010 tenths (3601 seconds) end at
    // the seconds, while 863999, the last tenth of a day, keeps its ".9".
    EXPECT_EQ(ClockText(0), "00:00:00");
    EXPECT_EQ(ClockText(863999), "23:59:59.9");
    EXPECT_EQ(ClockText(36010), "01:00:01");
    // Below one second the leading zero stays, giving "0.7"; 1200 tenths give "120" and not
    // "120.0".
    EXPECT_EQ(SecondsText(7), "0.7");
    EXPECT_EQ(SecondsText(1200), "120");
}

// Sample runs for estimates: a short stretch decoded once, its runs picked together by frame
// number (one overlapping the run before left out) and made at every size, one output each;
// a long one read by seeking to each run, its frames numbered on after the run before. Frames
// come as they are (no repeats to fill a constant rate), the format and the local-file rule
// hold, and a '%' in the folder is no pattern.
TEST(SampleCommand, OnePassForAShortStretchSeekingForALongOne) {
    const std::string conv = "/opt/kelvara/conv.dll";
    // Filled once for the short stretch and changed further down for the long one; the start of
    // the stretch keeps its value of 15 for both.
    SampleRuns runs;
    // The run starts below count from the beginning of the source, not from here. The builder has
    // to subtract these 15 tenths to get frame numbers within the stretch.
    runs.stretchStartTenths = 15;
    runs.stretchTenths = 40;          // 4 s at 5 frames a second: frames 0 to 19
    // At 5 frames a second a frame lasts 2 tenths. (20 - 15) / 2 = 2.5 gives frame 2, and (22 -
    // 15) / 2 = 3.5 gives frame 3, which the first run already holds. (54 - 15) / 2 = 19.5 would
    // give 19, but a run of two has to end by frame 19, so it starts at 18.
    runs.startTenths = {20, 22, 54};  // frames 2, 3 (and 4) and 18 (the last two)
    // Two sizes make the filter graph split the picked frames in two, each branch with its own
    // scale and its own mapped output.
    const std::vector<FrameSize> sizes = {{160, 120}, {64, 48}};
    const ConverterCommand once = BuildSampleCommand(
        conv, std::string("/v/a.mp4"), "mov,mp4,m4a,3gp,3g2,mj2", 5, true, runs, sizes, "/t/100%");
    // The select filter counts the frames that reach it, so fps has to come first for n to be a
    // frame number at 5 a second. Two runs of two frames are left, hence "-frames:v 4" on each
    // output.
    EXPECT_EQ(once.text,
              "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -format_whitelist "
              "mov,mp4,m4a,3gp,3g2,mj2 -ss 00:00:01.5 -t 4 -i \"/v/a.mp4\" -y -filter_complex "
              "\"[0:v]fps=5:round=up:start_time=0,select='between(n,2,3)+between(n,18,19)',split=2["
              "s0][s1];"
              "[s0]scale=160:120[o0];[s1]scale=64:48[o1]\" -map [o0] -f image2 -fps_mode "
              "passthrough -q:v 2 -frames:v 4 \"/t/100%/sample-160x120-%d.jpg\" -map [o1] -f "
              "image2 -fps_mode passthrough -q:v 2 -frames:v 4 \"/t/100%/sample-64x48-%d.jpg\"");
    // The last argument is the second output's pattern. The folder's '%' is doubled here, though
    // the text above shows it once, and the "%d" of the frame number is left alone.
    EXPECT_EQ(once.args.back(), "/t/100%%/sample-64x48-%d.jpg");
    // This is the name of the file on disk, after the converter has turned "%%" into '%' and "%d"
    // into the number, so the folder appears as it was given.
    EXPECT_EQ(SampleFramePath("/t/100%", {64, 48}, 2), "/t/100%/sample-64x48-2.jpg");

    // A stretch of 60 seconds is long enough for the builder to change from one decoding pass to a
    // seek for each run.
    runs.stretchTenths = 600;
    runs.startTenths = {100, 400};
    // With a single size, no detail and no format, the split, the quality option and the format
    // whitelist all drop out.
    const ConverterCommand seeking =
        BuildSampleCommand(conv, std::string("/v/a.mp4"), "", 5, false, runs, {{64, 48}}, "/t/w");
    // The runs become two inputs, each with its own options in front, because the converter
    // applies input options to the next input alone. Two frames at 5 a second make "-t 0.4". Both
    // outputs share one name pattern, so the second needs "-start_number 3": without it, it would
    // write over files 1 and 2 of the first.
    EXPECT_EQ(seeking.args, (std::vector<std::string>{conv,
                                                      "-protocol_whitelist",
                                                      "file",
                                                      "-ss",
                                                      "00:00:10",
                                                      "-t",
                                                      "0.4",
                                                      "-i",
                                                      "/v/a.mp4",
                                                      "-protocol_whitelist",
                                                      "file",
                                                      "-ss",
                                                      "00:00:40",
                                                      "-t",
                                                      "0.4",
                                                      "-i",
                                                      "/v/a.mp4",
                                                      "-y",
                                                      "-map",
                                                      "0:v:0",
                                                      "-vf",
                                                      "fps=5:round=up:start_time=0",
                                                      "-f",
                                                      "image2",
                                                      "-fps_mode",
                                                      "passthrough",
                                                      "-s",
                                                      "64x48",
                                                      "-frames:v",
                                                      "2",
                                                      "/t/w/sample-64x48-%d.jpg",
                                                      "-map",
                                                      "1:v:0",
                                                      "-vf",
                                                      "fps=5:round=up:start_time=0",
                                                      "-f",
                                                      "image2",
                                                      "-fps_mode",
                                                      "passthrough",
                                                      "-s",
                                                      "64x48",
                                                      "-start_number",
                                                      "3",
                                                      "-frames:v",
                                                      "2",
                                                      "/t/w/sample-64x48-%d.jpg"}));
}

// The timeline's pictures: one seeking call per picture, the strip in a call for the key frames
// and calls for the spans without one; the format the probe found and the local-file rule hold
// for them too, and a '%' in a path is no pattern.
TEST(TimelineCommands, PictureAndStrip) {
    const std::string conv = "/opt/kelvara/conv.dll";
    // The position is in tenths, 125 for 12.5 seconds. The source is relative and the output
    // folder holds a '%', so this one call covers both kinds of path handling.
    const ConverterCommand picture = BuildPictureCommand(conv, std::string("clip.mp4"), "mov,mp4",
                                                         125, 160, 90, "/c/50%/picture.jpg");
    EXPECT_EQ(picture.text,
              "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -format_whitelist mov,mp4 -ss "
              "00:00:12.5 -i \"clip.mp4\" -y -f image2 -frames:v 1 -s 160x90 -update 1 "
              "\"/c/50%/picture.jpg\"");
    // The source becomes "./clip.mp4" here but stays "clip.mp4" in the text. The '%' of the output
    // is not doubled: with "-update 1" the converter takes the name literally, so a doubled one
    // would name another folder.
    EXPECT_EQ(picture.args,
              (std::vector<std::string>{conv, "-protocol_whitelist", "file", "-format_whitelist",
                                        "mov,mp4", "-ss", "00:00:12.5", "-i", "./clip.mp4", "-y",
                                        "-f", "image2", "-frames:v", "1", "-s", "160x90", "-update",
                                        "1", "/c/50%/picture.jpg"}));
    // The strip's key frames, each the first of its span (12 spans of 65.3 s / 12), named by
    // its cell; the spans without one filled by runs, each run read from one seek.
    const std::string filters =
        "select='isnan(prev_selected_t)+gte(floor((t-start_t)*120/653),"
        "floor((prev_selected_t-start_t)*120/653)+1)',setpts='(0+floor((T-STARTT)*120/653))/"
        "TB',scale=48:27,showinfo@k";
    // The length is 653 tenths, so floor(t * 120 / 653) is the cell of time t: 10 seconds give
    // 1200 / 653 = 1.8, cell 1. A frame passes when its cell is higher than that of the frame
    // picked before, and isnan lets the first one through. setpts then makes the cell number the
    // frame's time in seconds, which showinfo prints.
    const ConverterCommand strip =
        BuildStripCommand(conv, std::string("/v/a.mp4"), "", 653, 12, 48, 27, "/c/5%/strip-");
    // "-skip_frame nokey" is a decoder option of the input and has to stand before -i. The filter
    // is quoted in the text alone; as an argument it needs no quotes.
    EXPECT_EQ(strip.text,
              "\"/opt/kelvara/conv.dll\" -hide_banner -nostats -protocol_whitelist "
              "file -skip_frame nokey -i \"/v/a.mp4\" -y -vf \"" +
                  filters + "\" -fps_mode passthrough -f image2 \"/c/5%/strip-k-%d.jpg\"");
    // The files are numbered in the order picked, not by cell, so file 3 need not belong to cell
    // 3. The cell is carried by the frame time that showinfo reports.
    EXPECT_EQ(strip.args,
              (std::vector<std::string>{conv, "-hide_banner", "-nostats", "-protocol_whitelist",
                                        "file", "-skip_frame", "nokey", "-i", "/v/a.mp4", "-y",
                                        "-vf", filters, "-fps_mode", "passthrough", "-f", "image2",
                                        "/c/5%%/strip-k-%d.jpg"}));
    // Run -1 stands for the key-frame call, which puts a 'k' in the name; a run number from 0 up
    // gives 'f' and that number. The folder's '%' is single again, as on disk.
    EXPECT_EQ(StripPicturePath("/c/5%/strip-", -1, 3), "/c/5%/strip-k-3.jpg");

    // Each pair is the first cell of a run and its number of cells: cell 3 alone, then cells 7 and
    // 8.
    const ConverterCommand fill = BuildStripFillCommand(
        conv, std::string("/v/a.mp4"), "mov,mp4", 653, 12, 48, 27, {{3, 1}, {7, 2}}, "/c/strip-");
    // The filter of the strip call with three changes: the cell count starts at the run's first
    // cell, 3, the showinfo label carries the run number, and the input and output are named for
    // the filter graph.
    const std::string run0 =
        "[0:v]select='isnan(prev_selected_t)+gte(floor((t-start_t)*120/653),"
        "floor((prev_selected_t-start_t)*120/653)+1)',setpts='(3+floor((T-STARTT)*120/653))/"
        "TB',scale=48:27,showinfo@f0[o0]";
    // Times are taken from the run's own first frame, so that frame gets cell 7, and one at least
    // 653 / 120 = 5.44 seconds later gets 7 + 1 = 8.
    const std::string run1 =
        "[1:v]select='isnan(prev_selected_t)+gte(floor((t-start_t)*120/653),"
        "floor((prev_selected_t-start_t)*120/653)+1)',setpts='(7+floor((T-STARTT)*120/653))/"
        "TB',scale=48:27,showinfo@f1[o1]";
    // Start and end are each cut to milliseconds and then subtracted. Run 1 starts at 7 * 65.3 /
    // 12 = 38.091 and ends at 9 * 65.3 / 12 = 48.975, which leaves 10.884; cutting the length of
    // two spans by itself would give 10.883. The frame limits 1 and 2 are the cell counts, and the
    // run number in each name keeps the outputs apart, as both number from 1.
    EXPECT_EQ(fill.args, (std::vector<std::string>{conv,
                                                   "-hide_banner",
                                                   "-nostats",
                                                   "-protocol_whitelist",
                                                   "file",
                                                   "-format_whitelist",
                                                   "mov,mp4",
                                                   "-ss",
                                                   "16.325",
                                                   "-t",
                                                   "5.441",
                                                   "-i",
                                                   "/v/a.mp4",
                                                   "-protocol_whitelist",
                                                   "file",
                                                   "-format_whitelist",
                                                   "mov,mp4",
                                                   "-ss",
                                                   "38.091",
                                                   "-t",
                                                   "10.884",
                                                   "-i",
                                                   "/v/a.mp4",
                                                   "-y",
                                                   "-filter_complex",
                                                   run0 + ";" + run1,
                                                   "-map",
                                                   "[o0]",
                                                   "-fps_mode",
                                                   "passthrough",
                                                   "-frames:v",
                                                   "1",
                                                   "-f",
                                                   "image2",
                                                   "/c/strip-f0-%d.jpg",
                                                   "-map",
                                                   "[o1]",
                                                   "-fps_mode",
                                                   "passthrough",
                                                   "-frames:v",
                                                   "2",
                                                   "-f",
                                                   "image2",
                                                   "/c/strip-f1-%d.jpg"}));
    EXPECT_EQ(StripPicturePath("/c/strip-", 1, 2), "/c/strip-f1-2.jpg");
}

// One row of the probe table. There is no time, rate or size, because the probe takes the first
// picture of the source as it is.
struct ProbeCase {
    const char* name;
    std::string source;
    // Where the single preview picture goes. It is a plain file name and not a pattern, so a '%'
    // in it has to survive unchanged.
    std::string preview;
    std::string text;
    Args args;
};

// Here "-ss 00:00:00" comes after the input and so belongs to the output, unlike in the
// extraction, where it is a seek in the source.
TEST(CommandsTest, ProbeCommandTextAndArguments) {
    const std::string conv = "/opt/kelvara/conv.dll";
    // "-update 1" is expected in the row with a '%' in the preview path and in no other. The
    // source "-" has to become "./-", since the bare dash would mean standard input.
    const ProbeCase cases[] = {
        {"plain",
         "/home/ann/clip.mp4",
         "/home/ann/.cache/kelvara/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -i \"/home/ann/clip.mp4\" -y -f "
         "image2 -ss 00:00:00 "
         "-vframes 1 \"/home/ann/.cache/kelvara/kelvaratemp.jpg\"",
         {conv, "-protocol_whitelist", "file", "-i", "/home/ann/clip.mp4", "-y", "-f", "image2",
          "-ss", "00:00:00", "-vframes", "1", "/home/ann/.cache/kelvara/kelvaratemp.jpg"}},
        {"blanks, quotes, non-ASCII",
         "/v/Grüße \"x\" 'y'.mkv",
         "/c/kelvara/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -i \"/v/Grüße \"x\" 'y'.mkv\" -y -f "
         "image2 -ss 00:00:00 "
         "-vframes 1 \"/c/kelvara/kelvaratemp.jpg\"",
         {conv, "-protocol_whitelist", "file", "-i", "/v/Grüße \"x\" 'y'.mkv", "-y", "-f", "image2",
          "-ss", "00:00:00", "-vframes", "1", "/c/kelvara/kelvaratemp.jpg"}},
        // The preview must land at exactly its path, not be read as a numbered-file pattern.
        {"percent in the preview path",
         "/v/a.mp4",
         "/home/100%d/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -i \"/v/a.mp4\" -y -f image2 -ss "
         "00:00:00 -vframes 1 "
         "-update 1 \"/home/100%d/kelvaratemp.jpg\"",
         {conv, "-protocol_whitelist", "file", "-i", "/v/a.mp4", "-y", "-f", "image2", "-ss",
          "00:00:00", "-vframes", "1", "-update", "1", "/home/100%d/kelvaratemp.jpg"}},
        {"standard input as source",
         "-",
         "/c/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -protocol_whitelist file -i \"-\" -y -f image2 -ss 00:00:00 "
         "-vframes 1 "
         "\"/c/kelvaratemp.jpg\"",
         {conv, "-protocol_whitelist", "file", "-i", "./-", "-y", "-f", "image2", "-ss", "00:00:00",
          "-vframes", "1", "/c/kelvaratemp.jpg"}},
    };
    for (const ProbeCase& c : cases) {
        // The same call gives both forms, so quotes in a source may look ambiguous in the text
        // while the argument vector still holds the path as one element.
        const ConverterCommand command = BuildProbeCommand(conv, c.source, c.preview);
        EXPECT_EQ(command.text, c.text) << c.name;
        EXPECT_EQ(command.args, c.args) << c.name;
    }
}

// An opened source is handed over: every command reads it as the descriptor the converter is
// given, under the local-file protocol, and carries it; the text shows the source's path.
TEST(CommandsTest, AnOpenedSourceIsReadFromItsDescriptor) {
    const std::string conv = "/opt/kelvara/conv.dll";
    // The commands are only built and not run here, so any file that opens will do.
    const auto file = std::make_shared<const CFileDescriptor>(open("/dev/null", O_RDONLY));
    // By path this name would need a "./" in front. With the descriptor present the name is for
    // display, and the loop checks that it appears there unchanged.
    const ConverterSource source("-clip \"1\".mp4", file);
    SampleRuns runs;
    // Long enough for the sample command to seek to its two runs, so it has two inputs, and the
    // loop sees that each of them reads the descriptor.
    runs.stretchTenths = 600;
    runs.startTenths = {100, 400};
    const ConverterCommand commands[] = {
        BuildProbeCommand(conv, source, "/c/p.jpg"),
        BuildExtractionCommand(conv, source, "mov", 10, true, 0, 30, 80, 60, "/w/output-%d.jpg"),
        BuildSampleCommand(conv, source, "", 5, false, runs, {{64, 48}}, "/w"),
        BuildPictureCommand(conv, source, "", 12, 80, 60, "/c/picture.jpg"),
        BuildStripCommand(conv, source, "", 600, 4, 48, 27, "/c/strip.jpg"),
    };
    for (const ConverterCommand& command : commands) {
        SCOPED_TRACE(command.text);
        // The command has to hold the very same file object, so that whoever runs it can hand on
        // the descriptor it was built for.
        EXPECT_EQ(command.input, file);
        // This is the descriptor's number in the calling process. It need not be 3, the number
        // under which the arguments name it for the converter.
        EXPECT_EQ(command.InputDescriptor(), file->Get());
        EXPECT_NE(command.text.find(" -i \"-clip \"1\".mp4\""), std::string::npos);
        EXPECT_EQ(command.text.find("/proc/self/fd"), std::string::npos);
        size_t inputs = 0;
        size_t localOnly = 0;
        // Written as i + 1 < size() so that args[i + 1] exists at each step and an empty vector
        // does not wrap around to a huge limit.
        for (size_t i = 0; i + 1 < command.args.size(); ++i) {
            if (command.args[i] == "-protocol_whitelist" && command.args[i + 1] == "file") {
                ++localOnly;
            }
            if (command.args[i] != "-i") continue;
            // 3 is the first number after standard input, output and error, and "self" means the
            // process that opens the path, here the converter.
            EXPECT_EQ(command.args[i + 1], "/proc/self/fd/3");
            ++inputs;
        }
        // Without this a command with no input at all would pass, as 0 equals 0 in the next check.
        EXPECT_GE(inputs, 1u);
        // The protocol rule covers just the input that follows it, so there has to be one for each
        // input.
        EXPECT_EQ(inputs, localOnly);
    }
    // A source given by path alone carries no descriptor, and -1 says so.
    EXPECT_EQ(BuildProbeCommand(conv, std::string("clip.mp4"), "/c/p.jpg").InputDescriptor(), -1);
}

}  // namespace
