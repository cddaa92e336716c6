// The converter's two command lines: the probe of a source and the extraction of its frames.
// Each comes as the text shown to the user and as the argument vector that is actually run
// (no shell and no quoting ever comes between a path and the converter).
#pragma once

#include <string>
#include <vector>

struct ConverterCommand {
    std::string text;               // the whole command line, paths in double quotes
    std::vector<std::string> args;  // the program and its arguments, one path per argument
};

// <converter> -i <source> -y -f image2 -ss 00:00:00 -vframes 1 <preview>
// The preview is written to exactly the given path: when it holds a '%', "-update 1" comes
// before it, so the converter does not read the path as a numbered-file pattern.
ConverterCommand BuildProbeCommand(const std::string& converterPath, const std::string& sourcePath,
                                   const std::string& previewPath);

// <converter> -i <source> -y -f image2 -r <grabFps> [-q:v 2] -ss HH:MM:SS -t <duration>
// -s <width>x<height> <framePattern>
// `framePattern` is the work folder + "/output-%d.jpg"; in the argument vector every '%' of the
// folder part is written "%%", so only the file name's "%d" is numbered by the converter.
// "-q:v 2" (best JPEG quality) stands for "Image Detail High Quality".
ConverterCommand BuildExtractionCommand(const std::string& converterPath,
                                        const std::string& sourcePath,
                                        const std::string& grabFpsText, bool detail, int startH,
                                        int startM, int startS, int durationSeconds, int width,
                                        int height, const std::string& framePattern);
