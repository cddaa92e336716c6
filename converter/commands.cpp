#include "converter/commands.h"

#include <cstdio>

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The converter reads an argument starting with '-' as an option (outside -i's value), "-" as
// a standard stream, and "name:..." as a protocol; a relative path therefore goes in as
// "./path", which names the same file and can be read no other way.
std::string FilePathArg(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

// The converter numbers frames by expanding the pattern printf-style, so a '%' that belongs to
// the folder's name is written "%%"; the file name's "%d" stays.
std::string PatternArg(const std::string& framePattern) {
    const std::string pattern = FilePathArg(framePattern);
    const size_t slash = pattern.rfind('/');
    std::string arg;
    for (size_t i = 0; i <= slash; ++i) {
        if (pattern[i] == '%') arg += '%';
        arg += pattern[i];
    }
    return arg + pattern.substr(slash + 1);
}

std::string TimeText(int hours, int minutes, int seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
    return text;
}

}  // namespace

ConverterCommand BuildProbeCommand(const std::string& converterPath, const std::string& sourcePath,
                                   const std::string& previewPath) {
    ConverterCommand command;
    command.text = Quoted(converterPath) + " -i " + Quoted(sourcePath) +
                   " -y -f image2 -ss 00:00:00 -vframes 1";
    command.args = {
        converterPath, "-i", FilePathArg(sourcePath), "-y", "-f", "image2", "-ss", "00:00:00",
        "-vframes",    "1"};
    if (previewPath.find('%') != std::string::npos) {
        command.text += " -update 1";
        command.args.insert(command.args.end(), {"-update", "1"});
    }
    command.text += " " + Quoted(previewPath);
    command.args.push_back(FilePathArg(previewPath));
    return command;
}

ConverterCommand BuildExtractionCommand(const std::string& converterPath,
                                        const std::string& sourcePath,
                                        const std::string& grabFpsText, bool detail, int startH,
                                        int startM, int startS, int durationSeconds, int width,
                                        int height, const std::string& framePattern) {
    const std::string start = TimeText(startH, startM, startS);
    const std::string duration = std::to_string(durationSeconds);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);

    ConverterCommand command;
    command.text =
        Quoted(converterPath) + " -i " + Quoted(sourcePath) + " -y -f image2 -r " + grabFpsText;
    command.args = {converterPath, "-i",       FilePathArg(sourcePath), "-y", "-f", "image2",
                    "-r",          grabFpsText};
    if (detail) {
        command.text += " -q:v 2";
        command.args.insert(command.args.end(), {"-q:v", "2"});
    }
    command.text +=
        " -ss " + start + " -t " + duration + " -s " + size + " " + Quoted(framePattern);
    command.args.insert(command.args.end(),
                        {"-ss", start, "-t", duration, "-s", size, PatternArg(framePattern)});
    return command;
}
