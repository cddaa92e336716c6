// The converter's command lines: the text shown, and the argument vector actually run.

#include "converter/commands.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Args = std::vector<std::string>;

struct ExtractionCase {
    const char* name;
    std::string source;
    std::string fps;
    bool detail;
    int startH, startM, startS, duration, width, height;
    std::string pattern;
    std::string text;
    Args args;
};

TEST(CommandsTest, ExtractionCommandTextAndArguments) {
    const std::string conv = "/opt/kelvara/conv.dll";
    const std::string work = "/home/ann/.cache/kelvara/{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}";
    const std::string pattern = work + "/output-%d.jpg";
    const ExtractionCase cases[] = {
        {"start 5, end 17, 10 fps, detail, 320x240",
         "/home/ann/clip.mp4",
         "10",
         true,
         0,
         0,
         5,
         12,
         320,
         240,
         pattern,
         "\"/opt/kelvara/conv.dll\" -i \"/home/ann/clip.mp4\" -y -f image2 -r 10 -q:v 2 -ss "
         "00:00:05 -t 12 -s 320x240 \"" +
             pattern + "\"",
         {conv, "-i", "/home/ann/clip.mp4", "-y", "-f", "image2", "-r", "10", "-q:v", "2", "-ss",
          "00:00:05", "-t", "12", "-s", "320x240", pattern}},
        {"no detail",
         "/home/ann/clip.mp4",
         "10",
         false,
         0,
         0,
         5,
         12,
         320,
         240,
         pattern,
         "\"/opt/kelvara/conv.dll\" -i \"/home/ann/clip.mp4\" -y -f image2 -r 10 -ss 00:00:05 "
         "-t 12 -s 320x240 \"" +
             pattern + "\"",
         {conv, "-i", "/home/ann/clip.mp4", "-y", "-f", "image2", "-r", "10", "-ss", "00:00:05",
          "-t", "12", "-s", "320x240", pattern}},
        {"start 00:01:05, end 00:01:35",
         "/v/a.avi",
         "1",
         false,
         0,
         1,
         5,
         30,
         640,
         360,
         pattern,
         "\"/opt/kelvara/conv.dll\" -i \"/v/a.avi\" -y -f image2 -r 1 -ss 00:01:05 -t 30 -s "
         "640x360 \"" +
             pattern + "\"",
         {conv, "-i", "/v/a.avi", "-y", "-f", "image2", "-r", "1", "-ss", "00:01:05", "-t", "30",
          "-s", "640x360", pattern}},
        {"hours, 20 fps",
         "/v/a.avi",
         "20",
         true,
         12,
         34,
         56,
         3600,
         1920,
         1080,
         pattern,
         "\"/opt/kelvara/conv.dll\" -i \"/v/a.avi\" -y -f image2 -r 20 -q:v 2 -ss 12:34:56 -t "
         "3600 -s 1920x1080 \"" +
             pattern + "\"",
         {conv, "-i", "/v/a.avi", "-y", "-f", "image2", "-r", "20", "-q:v", "2", "-ss", "12:34:56",
          "-t", "3600", "-s", "1920x1080", pattern}},
        // Paths go into the text as they are; each stays one argument.
        {"quotes and blanks",
         "/v/my \"best\" clip.mp4",
         "5",
         false,
         0,
         0,
         0,
         2,
         80,
         60,
         "/t/a b/output-%d.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"/v/my \"best\" clip.mp4\" -y -f image2 -r 5 -ss "
         "00:00:00 -t 2 -s 80x60 \"/t/a b/output-%d.jpg\"",
         {conv, "-i", "/v/my \"best\" clip.mp4", "-y", "-f", "image2", "-r", "5", "-ss", "00:00:00",
          "-t", "2", "-s", "80x60", "/t/a b/output-%d.jpg"}},
        // A '%' of the work folder is doubled for the converter; the frame name's "%d" stays.
        {"percent in the work folder",
         "/v/a.mp4",
         "5",
         false,
         0,
         0,
         0,
         2,
         80,
         60,
         "/t/50% %d/output-%d.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"/v/a.mp4\" -y -f image2 -r 5 -ss 00:00:00 -t 2 -s "
         "80x60 \"/t/50% %d/output-%d.jpg\"",
         {conv, "-i", "/v/a.mp4", "-y", "-f", "image2", "-r", "5", "-ss", "00:00:00", "-t", "2",
          "-s", "80x60", "/t/50%% %%d/output-%d.jpg"}},
        // Relative paths are handed over as ./path, which the converter cannot take for an
        // option, a standard stream or a protocol.
        {"relative paths with a leading dash",
         "-clip.mp4",
         "5",
         false,
         0,
         0,
         0,
         2,
         80,
         60,
         "-work/output-%d.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"-clip.mp4\" -y -f image2 -r 5 -ss 00:00:00 -t 2 -s "
         "80x60 \"-work/output-%d.jpg\"",
         {conv, "-i", "./-clip.mp4", "-y", "-f", "image2", "-r", "5", "-ss", "00:00:00", "-t", "2",
          "-s", "80x60", "./-work/output-%d.jpg"}},
        {"relative source that looks like a protocol",
         "pipe:0",
         "5",
         false,
         0,
         0,
         0,
         2,
         80,
         60,
         "output-%d.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"pipe:0\" -y -f image2 -r 5 -ss 00:00:00 -t 2 -s 80x60 "
         "\"output-%d.jpg\"",
         {conv, "-i", "./pipe:0", "-y", "-f", "image2", "-r", "5", "-ss", "00:00:00", "-t", "2",
          "-s", "80x60", "./output-%d.jpg"}},
    };
    for (const ExtractionCase& c : cases) {
        const ConverterCommand command =
            BuildExtractionCommand(conv, c.source, c.fps, c.detail, c.startH, c.startM, c.startS,
                                   c.duration, c.width, c.height, c.pattern);
        EXPECT_EQ(command.text, c.text) << c.name;
        EXPECT_EQ(command.args, c.args) << c.name;
        EXPECT_EQ(command.text.find("-sameq"), std::string::npos) << c.name;
    }
}

struct ProbeCase {
    const char* name;
    std::string source;
    std::string preview;
    std::string text;
    Args args;
};

TEST(CommandsTest, ProbeCommandTextAndArguments) {
    const std::string conv = "/opt/kelvara/conv.dll";
    const ProbeCase cases[] = {
        {"plain",
         "/home/ann/clip.mp4",
         "/home/ann/.cache/kelvara/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"/home/ann/clip.mp4\" -y -f image2 -ss 00:00:00 "
         "-vframes 1 \"/home/ann/.cache/kelvara/kelvaratemp.jpg\"",
         {conv, "-i", "/home/ann/clip.mp4", "-y", "-f", "image2", "-ss", "00:00:00", "-vframes",
          "1", "/home/ann/.cache/kelvara/kelvaratemp.jpg"}},
        {"blanks, quotes, non-ASCII",
         "/v/Grüße \"x\" 'y'.mkv",
         "/c/kelvara/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"/v/Grüße \"x\" 'y'.mkv\" -y -f image2 -ss 00:00:00 "
         "-vframes 1 \"/c/kelvara/kelvaratemp.jpg\"",
         {conv, "-i", "/v/Grüße \"x\" 'y'.mkv", "-y", "-f", "image2", "-ss", "00:00:00", "-vframes",
          "1", "/c/kelvara/kelvaratemp.jpg"}},
        // The preview must land at exactly its path, not be read as a numbered-file pattern.
        {"percent in the preview path",
         "/v/a.mp4",
         "/home/100%d/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"/v/a.mp4\" -y -f image2 -ss 00:00:00 -vframes 1 "
         "-update 1 \"/home/100%d/kelvaratemp.jpg\"",
         {conv, "-i", "/v/a.mp4", "-y", "-f", "image2", "-ss", "00:00:00", "-vframes", "1",
          "-update", "1", "/home/100%d/kelvaratemp.jpg"}},
        {"standard input as source",
         "-",
         "/c/kelvaratemp.jpg",
         "\"/opt/kelvara/conv.dll\" -i \"-\" -y -f image2 -ss 00:00:00 -vframes 1 "
         "\"/c/kelvaratemp.jpg\"",
         {conv, "-i", "./-", "-y", "-f", "image2", "-ss", "00:00:00", "-vframes", "1",
          "/c/kelvaratemp.jpg"}},
    };
    for (const ProbeCase& c : cases) {
        const ConverterCommand command = BuildProbeCommand(conv, c.source, c.preview);
        EXPECT_EQ(command.text, c.text) << c.name;
        EXPECT_EQ(command.args, c.args) << c.name;
    }
}

}  // namespace
