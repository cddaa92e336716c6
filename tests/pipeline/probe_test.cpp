/*
 * Checks how the converter's report on a source, together with the preview picture it writes, is
 * turned into a duration, a size or a reason to refuse the source. The parsers are first fed
 * reports written by hand; later tests make real files, run the program's own probe command on
 * them and hand its output to EvaluateProbe. The probe has to run before the evaluation, because
 * it is what leaves the preview on disk. The file checks made on a source path are tested apart
 * from any report, on links, a FIFO, a folder, a device and an unreadable file.
 */
#include "pipeline/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "converter/commands.h"
#include "test_support.h"

namespace {

using kelvara::test::BinaryDir;
using kelvara::test::FfmpegPath;
using kelvara::test::FileExists;
using kelvara::test::MakeClip;
using kelvara::test::MakeTestPicture;
using kelvara::test::RunCommand;
using kelvara::test::ScratchDir;
using kelvara::test::WriteJpegWithFfmpeg;
using kelvara::test::WriteText;

// What the converter says about a 640 x 360 source of the given duration field.
std::string ProbeText(const std::string& durationField, const std::string& size = "640x360") {
    // The layout matters as much as the words: the parsers tell the input's own lines from
    // metadata by their two-space indent, and EvaluateProbe compares the quoted name with the one
    // it is given. The text ends in a line break so that a test can append lines that fall under
    // the video stream.
    return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
           "  Duration: " +
           durationField +
           ", start: 0.000000, bitrate: 68 kb/s\n"
           "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p(progressive), " +
           size + " [SAR 1:1 DAR 16:9], 25 fps\n";
}

// Runs the program's own probe command through conv.dll and gives the converter's text.
std::string RunProbe(const std::string& source, const std::string& preview) {
    // The exit code is dropped, since the tests judge a source by the text and the preview alone,
    // also when the converter refuses it.
    const ConverterCommand command = BuildProbeCommand(BinaryDir() + "/conv.dll", source, preview);
    return RunCommand(command.args).output;
}

// The fraction is cut off, not rounded: 01:02:03.99 gives 3600 + 120 + 3 = 3723.
TEST(ProbeDuration, FieldReadAsHoursMinutesSeconds) {
    struct Case {
        std::string text;
        // Empty means that no duration line was found, while a line without digits, such as N/A,
        // gives 0. EvaluateProbe reports the two as different failures, NoDuration and
        // ZeroDuration.
        std::optional<int32_t> seconds;
    };
    // A text cut short counts for as much as it holds: 00:01 is 60 seconds and 00:01:2 is 62.
    // Fields may be padded with spaces and are not held to 59, so 99:99:99.99 gives 356400 + 5940
    // + 99 = 362439. A line needs its two-space indent and the space after the colon to count.
    const std::vector<Case> cases = {
        {ProbeText("00:00:00.40"), 0},
        {ProbeText("01:02:03.99"), 3723},
        {ProbeText("00:01:23.00"), 83},
        {"  Duration: 00:01", 60},
        {"  Duration: 00:01:0", 60},
        {"  Duration: 00:01:2", 62},
        {"  Duration: 0", 0},
        {"  Duration: ", 0},
        {ProbeText("N/A"), 0},
        {ProbeText("23:59:59.99"), 86399},
        {ProbeText("24:00:00.00"), 86400},
        {ProbeText("99:99:99.99"), 99 * 3600 + 99 * 60 + 99},
        // Only the input's own line counts: metadata is indented further.
        {"    title           : x\n                    :   Duration: 00:59:59.00\n"
         "  Duration: 00:00:05.00, start: 0.000000\n",
         5},
        {"    comment         : Duration: 00:00:09.00", std::nullopt},
        {"  Duration:  1: 2: 3", 3723},
        {"no duration here", std::nullopt},
        {"Duration:00:00:05.00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProbeDuration(c.text), c.seconds) << c.text;
    }
}

// The tenths: the first digit after the seconds' point, when there is one.
TEST(ProbeDuration, Tenths) {
    struct Case {
        std::string text;
        std::optional<int32_t> tenths;
    };
    // Whole seconds times ten plus one digit, with the second decimal cut off: 5.53 gives 55, and
    // 01:02:03.99 gives 37239, not 37240. Where no digit follows the point, as in "07.x5", the
    // tenths are 0 and the result is 70.
    const std::vector<Case> cases = {
        {ProbeText("00:00:05.53"), 55},     {ProbeText("01:02:03.99"), 37239},
        {ProbeText("00:00:00.40"), 4},      {ProbeText("23:59:59.99"), 863999},
        {"  Duration: 00:00:07", 70},       {"  Duration: 00:00:07.", 70},
        {"  Duration: 00:00:07.x5", 70},    {ProbeText("N/A"), 0},
        {"no duration here", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProbeDurationTenths(c.text), c.tenths) << c.text;
    }
}

// The width and height asked for must stand in the video stream's line as whole numbers. The
// swapped size is accepted as well, but only when a rotation by a quarter turn is stated for that
// stream.
TEST(ProbeSize, SizeMustOccurInTheText) {
    struct Case {
        const char* name;
        std::string text;
        int32_t width;
        int32_t height;
        bool found;
    };
    // The rotation comes after the stream line because that is where it applies; below another
    // stream's line it is ignored.
    const std::string rotated90 =
        ProbeText("00:00:02.00") +
        "    Side data:\n      displaymatrix: rotation of 90.00 degrees\n";
    // Turns of 90 and 270 degrees, in either direction, swap width and height; 0, 45 and 180 do
    // not. One quarter turn is enough even after a rotation of -0.00. With a quarter turn both
    // 640x360 and 360x640 are found, so the rotation adds the swapped size without ruling out the
    // stated one. In 1640x3600 the characters 640x360 do occur, but as parts of longer numbers.
    const std::vector<Case> cases = {
        {"stated size", ProbeText("00:00:02.00"), 640, 360, true},
        {"another size", ProbeText("00:00:02.00", "640x352"), 640, 360, false},
        {"transposed without a rotation", ProbeText("00:00:02.00"), 360, 640, false},
        {"rotation of 90", rotated90, 360, 640, true},
        {"rotation of -90",
         ProbeText("00:00:02.00") + "      displaymatrix: rotation of -90.00 degrees\n", 360, 640,
         true},
        {"rotation of 270",
         ProbeText("00:00:02.00") + "      displaymatrix: rotation of 270.00 degrees\n", 360, 640,
         true},
        {"rotation of -270",
         ProbeText("00:00:02.00") + "      displaymatrix: rotation of -270.00 degrees\n", 360, 640,
         true},
        {"rotation of 180",
         ProbeText("00:00:02.00") + "      displaymatrix: rotation of 180.00 degrees\n", 360, 640,
         false},
        {"rotation of -0",
         ProbeText("00:00:02.00") + "      displaymatrix: rotation of -0.00 degrees\n", 360, 640,
         false},
        {"rotation of 45",
         ProbeText("00:00:02.00") + "      displaymatrix: rotation of 45.00 degrees\n", 360, 640,
         false},
        {"rotation without a number", ProbeText("00:00:02.00") + " rotation of degrees\n", 360, 640,
         false},
        {"a quarter turn after a no-turn",
         ProbeText("00:00:02.00") +
             "      rotation of -0.00 degrees\n      rotation of 90.00 degrees\n",
         360, 640, true},
        {"rotation, but the transposed size is another",
         ProbeText("00:00:02.00", "640x352") + " rotation of 90.00 degrees\n", 360, 640, false},
        {"rotation, upright size stated as well", rotated90, 640, 360, true},
        {"a rotation below another stream does not count",
         ProbeText("00:00:02.00") + "  Stream #0:1: Audio: aac\n"
                                    "      displaymatrix: rotation of 90.00 degrees\n",
         360, 640, false},
        {"the size in metadata does not count",
         "  Stream #0:0: Video: h264, 320x240\n    Metadata:\n      title : 640x360\n", 640, 360,
         false},
        {"a longer number holding the size does not count",
         "  Stream #0:0: Video: h264, 1640x3600\n", 640, 360, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeInProbeText(c.text, c.width, c.height), c.found) << c.name;
    }
}

// The order of the checks decides which reason is given when several apply: a refusal by the
// converter outranks a good duration, and a zero duration outranks a missing preview.
TEST(EvaluateProbe, ChecksInOrderWithAPreview) {
    ScratchDir dir;
    const std::string preview = dir.file("kelvaratemp.jpg");
    // The preview has the size that ProbeText states by default, so the good cases pass the size
    // check and a report of 640x352 fails it.
    WriteJpegWithFfmpeg(preview, 640, 360, MakeTestPicture(640, 360));
    const std::string notJpeg = dir.file("not.jpg");
    WriteText(notJpeg, "this is no picture");
    const std::string missing = dir.file("missing.jpg");
    // Starts at the beginning of its line, as the converter's own message does. The last case has
    // the same words indented inside a title, where they must not count.
    const std::string invalid = "x.mp4: Invalid data found when processing input\n";
    struct Case {
        const char* name;
        std::string text;
        std::string preview;
        ProbeFailure failure;
    };
    // Durations are compared in whole seconds: 0.40 is cut to 0 and refused, 23:59:59.99 is 86399
    // and loaded, 86400 is too long. The playlist, list and text cases have a usable duration and
    // preview, so the format named after "Input #0" is what gets them refused. A report that names
    // other.avi is not taken for that of clip.mp4, and so counts as having no duration.
    const std::vector<Case> cases = {
        {"loaded", ProbeText("00:01:23.00"), preview, ProbeFailure::None},
        {"refused by the converter, whatever else the text says",
         ProbeText("00:01:23.00") + invalid, preview, ProbeFailure::InvalidData},
        {"no duration", "Stream #0:0: Video: h264, 640x360\n", preview, ProbeFailure::NoDuration},
        {"under a second", ProbeText("00:00:00.40"), preview, ProbeFailure::ZeroDuration},
        {"duration without digits", ProbeText("N/A"), preview, ProbeFailure::ZeroDuration},
        {"a day", ProbeText("24:00:00.00"), preview, ProbeFailure::TooLong},
        {"just under a day", ProbeText("23:59:59.99"), preview, ProbeFailure::None},
        {"duration checked before the preview", ProbeText("00:00:00.00"), missing,
         ProbeFailure::ZeroDuration},
        {"no preview", ProbeText("00:01:23.00"), missing, ProbeFailure::NoPreview},
        {"preview not a picture", ProbeText("00:01:23.00"), notJpeg, ProbeFailure::BadPreview},
        {"size not in the text", ProbeText("00:01:23.00", "640x352"), preview,
         ProbeFailure::SizeNotInText},
        {"the report of another input",
         "Input #0, avi, from 'other.avi':\n  Duration: 00:01:23.00\n"
         "  Stream #0:0: Video: h264, 640x360\n",
         preview, ProbeFailure::NoDuration},
        {"a playlist", "Input #0, hls, from 'clip.mp4':\n  Duration: 00:00:10.00\n", preview,
         ProbeFailure::NotAVideo},
        {"a list of files", "Input #0, concat, from 'clip.mp4':\n  Duration: 00:00:10.00\n",
         preview, ProbeFailure::NotAVideo},
        {"text", "Input #0, tty, from 'clip.mp4':\n  Duration: 00:00:10.00\n", preview,
         ProbeFailure::NotAVideo},
        {"the refusal inside metadata does not count",
         ProbeText("00:01:23.00") +
             "    title           : Invalid data found when processing input\n",
         preview, ProbeFailure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument must equal the name quoted in the report; ProbeText writes clip.mp4.
        const ProbeResult result = EvaluateProbe(c.text, c.preview, "clip.mp4");
        EXPECT_EQ(result.m_failure, c.failure);
        EXPECT_EQ(result.Loaded(), c.failure == ProbeFailure::None);
        if (result.Loaded()) {
            EXPECT_EQ(result.m_nWidth, 640);
            EXPECT_EQ(result.m_nHeight, 360);
            EXPECT_GT(result.Seconds(), 0);
        } else {
            // A refused source gives zeros even where the duration and the preview were good, as
            // when only the size is missing from the text, so no half-filled result can be taken
            // for a loaded one.
            EXPECT_EQ(result.Seconds(), 0);
            EXPECT_EQ(result.m_nWidth, 0);
            EXPECT_EQ(result.m_nHeight, 0);
        }
    }
    EXPECT_EQ(EvaluateProbe(ProbeText("01:02:03.99"), preview, "clip.mp4").Seconds(), 3723);
}

TEST(EvaluateProbe, RealClipThroughTheConverter) {
    ScratchDir dir;
    const std::string clip = dir.file("clip.mp4");
    MakeClip(clip, 3, 320, 240);
    const std::string preview = dir.file("kelvaratemp.jpg");
    const std::string text = RunProbe(clip, preview);
    // Without a preview the checks below would only report NoPreview; stopping here shows the
    // converter's text instead.
    ASSERT_TRUE(FileExists(preview)) << text;
    // The report quotes the input in the form the converter was given, so the name to compare
    // comes from ConverterInputArg and not from the bare path.
    const ProbeResult result = EvaluateProbe(text, preview, ConverterInputArg(clip));
    EXPECT_EQ(result.m_failure, ProbeFailure::None) << text;
    EXPECT_EQ(result.Seconds(), 3);
    EXPECT_EQ(result.m_nWidth, 320);
    EXPECT_EQ(result.m_nHeight, 240);
}

TEST(EvaluateProbe, RealSourcesThatAreRefused) {
    ScratchDir dir;
    const std::string notVideo = dir.file("notes.mp4");
    WriteText(notVideo, "These are notes, not a video.\n");
    const std::string audio = dir.file("tone.wav");
    // Two seconds of sound pass the duration checks, which leaves the absent preview as the reason
    // for refusal.
    ASSERT_EQ(RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=2", audio})
                  .exitCode,
              0);
    const std::string blink = dir.file("blink.mp4");
    // 0.4 seconds at 25 frames a second is a real video of 10 frames, yet its duration in whole
    // seconds is 0.
    ASSERT_EQ(RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=320x240:rate=25:duration=0.4", "-pix_fmt", "yuv420p",
                          "-c:v", "mpeg4", blink})
                  .exitCode,
              0);
    struct Case {
        const char* name;
        std::string source;
        ProbeFailure failure;
    };
    // A playlist saved as a video: the converter would read the clip it names into the GIF.
    const std::string clip = dir.file("clip.mp4");
    // Both lists name this clip, so it has to exist beside them: they are then refused for being
    // lists and not because their entry cannot be opened.
    MakeClip(clip, 2, 160, 120);
    const std::string playlist = dir.file("playlist.mp4");
    WriteText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nclip.mp4\n#EXT-X-ENDLIST\n");
    const std::string list = dir.file("list.mkv");
    WriteText(list, "ffconcat version 1.0\nfile clip.mp4\n");
    // A missing file shows up here as NoDuration, because the converter prints no report for it;
    // NoSuchFile comes from CheckSourceFile, which looks at the path itself.
    const std::vector<Case> cases = {
        {"not a video", notVideo, ProbeFailure::InvalidData},
        {"a playlist", playlist, ProbeFailure::NotAVideo},
        {"a list of files", list, ProbeFailure::NotAVideo},
        {"no such file", dir.file("missing.mp4"), ProbeFailure::NoDuration},
        {"audio only: no preview is written", audio, ProbeFailure::NoPreview},
        {"shorter than a second", blink, ProbeFailure::ZeroDuration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string preview = dir.file("kelvaratemp.jpg");
        // The cases share one preview path. A picture left by an earlier case would hide that the
        // audio file produces none, and its result would no longer be NoPreview.
        std::remove(preview.c_str());
        const std::string text = RunProbe(c.source, preview);
        EXPECT_EQ(EvaluateProbe(text, preview, ConverterInputArg(c.source)).m_failure, c.failure)
            << text;
    }
}

TEST(EvaluateProbe, RealClipWhoseMetadataImitatesTheConverter) {
    ScratchDir dir;
    const std::string clip = dir.file("titled.mp4");
    // Each line of this title imitates something the parsers look for: a duration of 3599 seconds,
    // the converter's refusal, a stream with another size and a quarter turn.
    const std::string title =
        "x\n  Duration: 00:59:59.00, start: 0.000000\nInvalid data found when processing input\n"
        "  Stream #0:0: Video: h264, 640x360\nrotation of 90.00 degrees";
    ASSERT_EQ(RunCommand({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=160x120:rate=10:duration=2", "-pix_fmt", "yuv420p",
                          "-metadata", "title=" + title, clip})
                  .exitCode,
              0);
    const std::string preview = dir.file("kelvaratemp.jpg");
    const std::string text = RunProbe(clip, preview);
    // Makes sure the false duration really reached the report; if the title had been dropped, the
    // checks below would pass without proving anything.
    ASSERT_NE(text.find("00:59:59"), std::string::npos) << text;
    const ProbeResult result = EvaluateProbe(text, preview, ConverterInputArg(clip));
    EXPECT_EQ(result.m_failure, ProbeFailure::None) << text;
    // The clip's own 2 seconds and 160 x 120, with nothing taken from the title.
    EXPECT_EQ(result.Seconds(), 2);
    EXPECT_EQ(result.m_nWidth, 160);
    EXPECT_EQ(result.m_nHeight, 120);
}

TEST(EvaluateProbe, OnlyReadableRegularFilesAreSources) {
    ScratchDir dir;
    const std::string clip = dir.file("clip.mp4");
    // One byte is enough, as these checks concern the kind of file and the right to read it, not
    // its contents.
    WriteText(clip, "x");
    const std::string fifo = dir.file("fifo.mp4");
    // A plain open of a FIFO for reading waits until something opens it for writing, so
    // OpenSourceFile must turn it down without waiting or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.mp4");
    // A link is judged by what it points to, so one that leads to a regular file is accepted.
    ASSERT_EQ(symlink(clip.c_str(), link.c_str()), 0);
    for (const std::string& good : {clip, link}) {
        const std::shared_ptr<const CFileDescriptor> file = OpenSourceFile(good);
        ASSERT_TRUE(file) << good;
        // Open for reading only, and not handed on to other programs but on purpose.
        EXPECT_EQ(fcntl(file->Get(), F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(fcntl(file->Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    for (const std::string& bad :
         {fifo, dir.path(), std::string("/dev/zero"), dir.file("missing.mp4")}) {
        EXPECT_FALSE(OpenSourceFile(bad)) << bad;
    }
    // A path that goes through a regular file as if it were a folder fails with another system
    // error than a missing name, but both are reported as NoSuchFile.
    const struct {
        std::string path;
        ProbeFailure failure;
    } cases[] = {
        {clip, ProbeFailure::None},
        {link, ProbeFailure::None},
        {fifo, ProbeFailure::NotAFile},
        {dir.path(), ProbeFailure::NotAFile},
        {"/dev/zero", ProbeFailure::NotAFile},
        {dir.file("missing.mp4"), ProbeFailure::NoSuchFile},
        {clip + "/inside.mp4", ProbeFailure::NoSuchFile},
    };
    for (const auto& c : cases) {
        const ProbeResult result = CheckSourceFile(c.path);
        EXPECT_EQ(result.m_failure, c.failure) << c.path;
        // The reason text is empty exactly when there is no failure, so a refusal cannot reach the
        // user without words.
        EXPECT_EQ(ProbeFailureReason(result).empty(), c.failure == ProbeFailure::None) << c.path;
    }
    // A file this user may not read; root reads any file but a write-only one of the kernel's.
    const std::string locked = dir.file("locked.mp4");
    WriteText(locked, "x");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string unreadable =
        access(locked.c_str(), R_OK) == 0 ? "/proc/sys/vm/compact_memory" : locked;
    // The skip ends the test here; the checks above have already run and still count.
    if (access(unreadable.c_str(), R_OK) == 0) GTEST_SKIP() << "no file is unreadable here";
    const ProbeResult refused = CheckSourceFile(unreadable);
    EXPECT_EQ(refused.m_failure, ProbeFailure::Unreadable);
    // The second half is the system's own text for the error met while opening the file.
    EXPECT_EQ(ProbeFailureReason(refused), "The file cannot be read: Permission denied.");
}

TEST(EvaluateProbe, RealPortraitClipIsLoadedUpright) {
    ScratchDir dir;
    const std::string coded = dir.file("coded.mp4");
    MakeClip(coded, 2, 320, 240);
    // A phone's portrait video: stored 320 x 240 with a display rotation of a quarter turn.
    const std::string phone = dir.file("phone.mov");
    // Copying the stream leaves the coded picture at 320 x 240 and adds only the rotation.
    ASSERT_EQ(RunCommand({FfmpegPath(), "-v", "error", "-y", "-i", coded, "-c", "copy",
                          "-metadata:s:v:0", "rotate=90", phone})
                  .exitCode,
              0);
    const std::string preview = dir.file("kelvaratemp.jpg");
    const std::string text = RunProbe(phone, preview);
    // The rotation has to appear in the report, or the swapped size below would have nothing to
    // justify it.
    ASSERT_NE(text.find("rotation of"), std::string::npos) << text;
    const ProbeResult result = EvaluateProbe(text, preview, ConverterInputArg(phone));
    EXPECT_EQ(result.m_failure, ProbeFailure::None) << text;
    EXPECT_EQ(result.Seconds(), 2);
    // The preview is upright, 240 x 320, while the stream line says 320x240; the size check passes
    // because of the quarter turn.
    EXPECT_EQ(result.m_nWidth, 240);
    EXPECT_EQ(result.m_nHeight, 320);
}

// The fields are padded to two digits: 83 seconds is 1 minute and 23 seconds, 00:01:23. The
// largest value here, 86399, is also the longest duration that EvaluateProbe loads.
TEST(ProbeLabels, DurationAndImageSize) {
    EXPECT_EQ(DurationLabel(0), "Duration: 00:00:00");
    EXPECT_EQ(DurationLabel(83), "Duration: 00:01:23");
    EXPECT_EQ(DurationLabel(3723), "Duration: 01:02:03");
    EXPECT_EQ(DurationLabel(86399), "Duration: 23:59:59");
    EXPECT_EQ(ImageSizeLabel(0, 0), "Image Size: 0x0");
    EXPECT_EQ(ImageSizeLabel(640, 360), "Image Size: 640x360");
}

}  // namespace
