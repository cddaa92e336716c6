#include "converter/commands.h"

#include <cstdio>

namespace {

// Only the local-file protocol: a source cannot make the converter reach the network or other
// protocols.
constexpr char kLocalFilesOnly[] = "-protocol_whitelist file";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The converter numbers frames by expanding the pattern printf-style, so a '%' that belongs to
// the folder's name is written "%%"; the file name's "%d" stays.
std::string PatternArg(const std::string& framePattern) {
    const std::string pattern = ConverterInputArg(framePattern);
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

std::string ConverterInputArg(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

ConverterCommand BuildProbeCommand(const std::string& converterPath, const std::string& sourcePath,
                                   const std::string& previewPath) {
    ConverterCommand command;
    command.text = Quoted(converterPath) + " " + kLocalFilesOnly + " -i " + Quoted(sourcePath) +
                   " -y -f image2 -ss 00:00:00 -vframes 1";
    command.args = {converterPath,
                    "-protocol_whitelist",
                    "file",
                    "-i",
                    ConverterInputArg(sourcePath),
                    "-y",
                    "-f",
                    "image2",
                    "-ss",
                    "00:00:00",
                    "-vframes",
                    "1"};
    if (previewPath.find('%') != std::string::npos) {
        command.text += " -update 1";
        command.args.insert(command.args.end(), {"-update", "1"});
    }
    command.text += " " + Quoted(previewPath);
    command.args.push_back(ConverterInputArg(previewPath));
    return command;
}

ConverterCommand BuildExtractionCommand(const std::string& converterPath,
                                        const std::string& sourcePath, const std::string& format,
                                        const std::string& grabFpsText, bool detail, int startH,
                                        int startM, int startS, int durationSeconds, int width,
                                        int height, const std::string& framePattern) {
    const std::string start = TimeText(startH, startM, startS);
    const std::string duration = std::to_string(durationSeconds);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string filter = "fps=" + grabFpsText + ":round=up";

    ConverterCommand command;
    command.text = Quoted(converterPath) + " " + kLocalFilesOnly;
    command.args = {converterPath, "-protocol_whitelist", "file"};
    if (!format.empty()) {
        command.text += " -format_whitelist " + format;
        command.args.insert(command.args.end(), {"-format_whitelist", format});
    }
    command.text += " -ss " + start + " -t " + duration + " -i " + Quoted(sourcePath) +
                    " -y -f image2 -vf " + filter;
    command.args.insert(command.args.end(),
                        {"-ss", start, "-t", duration, "-i", ConverterInputArg(sourcePath), "-y",
                         "-f", "image2", "-vf", filter});
    if (detail) {
        command.text += " -q:v 2";
        command.args.insert(command.args.end(), {"-q:v", "2"});
    }
    command.text += " -s " + size + " " + Quoted(framePattern);
    command.args.insert(command.args.end(), {"-s", size, PatternArg(framePattern)});
    return command;
}
