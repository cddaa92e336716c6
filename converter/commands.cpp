#include "converter/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/spawn.h"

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

// "-format_whitelist <format>" when the probe named the way to read the source.
void AddFormat(ConverterCommand& command, const std::string& format) {
    if (format.empty()) return;
    command.text += " -format_whitelist " + format;
    command.args.insert(command.args.end(), {"-format_whitelist", format});
}

// The output path, with "-update 1" before it when it holds a '%', so the converter writes
// exactly that file instead of reading the path as a numbered-file pattern.
void AddSinglePictureOutput(ConverterCommand& command, const std::string& path) {
    if (path.find('%') != std::string::npos) {
        command.text += " -update 1";
        command.args.insert(command.args.end(), {"-update", "1"});
    }
    command.text += " " + Quoted(path);
    command.args.push_back(ConverterInputArg(path));
}

// The frame-rate filter of the extraction and its samples: frame k is the picture shown at
// start + k / rate. The first one is the stretch's start itself even when the source's first
// picture after it comes a little later (a start between two source frames): without
// start_time the filter would begin at the next multiple of 1 / rate instead.
std::string RateFilter(int32_t grabFps) {
    return "fps=" + std::to_string(grabFps) + ":round=up:start_time=0";
}

}  // namespace

std::string ClockText(int32_t tenths) {
    const int32_t seconds = tenths / 10;
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return tenths % 10 ? text + ("." + std::to_string(tenths % 10)) : text;
}

int32_t StretchFrameCount(int32_t durationTenths, int32_t grabRate) {
    if (durationTenths <= 0 || grabRate <= 0) return 0;
    return static_cast<int32_t>((int64_t{durationTenths} * grabRate + 9) / 10);
}

std::string SecondsText(int32_t tenths) {
    const std::string whole = std::to_string(tenths / 10);
    return tenths % 10 ? whole + "." + std::to_string(tenths % 10) : whole;
}

std::string ConverterInputArg(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

std::string SourceInputArg(const ConverterSource& source) {
    return source.file ? "/proc/self/fd/" + std::to_string(kChildExtraDescriptor)
                       : ConverterInputArg(source.path);
}

ConverterCommand BuildProbeCommand(const std::string& converterPath, const ConverterSource& source,
                                   const std::string& previewPath) {
    ConverterCommand command;
    command.input = source.file;
    command.text = Quoted(converterPath) + " " + kLocalFilesOnly + " -i " + Quoted(source.path) +
                   " -y -f image2 -ss 00:00:00 -vframes 1";
    command.args = {converterPath,
                    "-protocol_whitelist",
                    "file",
                    "-i",
                    SourceInputArg(source),
                    "-y",
                    "-f",
                    "image2",
                    "-ss",
                    "00:00:00",
                    "-vframes",
                    "1"};
    AddSinglePictureOutput(command, previewPath);
    return command;
}

ConverterCommand BuildExtractionCommand(const std::string& converterPath,
                                        const ConverterSource& source, const std::string& format,
                                        int32_t grabFps, bool detail, int32_t startTenths,
                                        int32_t durationTenths, int width, int height,
                                        const std::string& framePattern) {
    const std::string start = ClockText(startTenths);
    const std::string duration = SecondsText(durationTenths);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string filter = RateFilter(grabFps);

    ConverterCommand command;
    command.input = source.file;
    command.text = Quoted(converterPath) + " " + kLocalFilesOnly;
    command.args = {converterPath, "-protocol_whitelist", "file"};
    AddFormat(command, format);
    command.text += " -ss " + start + " -t " + duration + " -i " + Quoted(source.path) +
                    " -y -f image2 -vf " + filter;
    command.args.insert(command.args.end(),
                        {"-ss", start, "-t", duration, "-i", SourceInputArg(source), "-y", "-f",
                         "image2", "-vf", filter});
    if (detail) {
        command.text += " -q:v 2";
        command.args.insert(command.args.end(), {"-q:v", "2"});
    }
    const std::string frames = std::to_string(StretchFrameCount(durationTenths, grabFps));
    command.text += " -s " + size + " -frames:v " + frames + " " + Quoted(framePattern);
    command.args.insert(command.args.end(),
                        {"-s", size, "-frames:v", frames, PatternArg(framePattern)});
    return command;
}

std::string SampleFramePath(const std::string& folder, FrameSize size, int number) {
    return folder + "/sample-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
           "-" + std::to_string(number) + ".jpg";
}

namespace {

// Stretches up to this long are decoded once for their samples; seeking to each run costs
// less only when the stretch is long against the source's key frame distance.
constexpr int32_t kOnePassTenths = 300;

std::string SizeArg(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The numbered-file pattern of the samples at `size`.
std::string SamplePattern(const std::string& folder, FrameSize size) {
    const std::string first = SampleFramePath(folder, size, 1);
    return first.substr(0, first.size() - 5) + "%d.jpg";
}

// " -f image2 [-q:v 2] [-s WxH] [-start_number N] -frames:v <count> <pattern>" for one sample
// output whose first frame is number `first`.
void AddSampleOutput(ConverterCommand& command, bool detail, const std::string& size, int first,
                     int count, const std::string& pattern) {
    // Frames as they come: a selected run starts late in its stream, and a constant-rate
    // output would repeat its first frame to fill the time before it.
    command.text += " -f image2 -fps_mode passthrough";
    command.args.insert(command.args.end(), {"-f", "image2", "-fps_mode", "passthrough"});
    if (detail) {
        command.text += " -q:v 2";
        command.args.insert(command.args.end(), {"-q:v", "2"});
    }
    if (!size.empty()) {
        command.text += " -s " + size;
        command.args.insert(command.args.end(), {"-s", size});
    }
    if (first != 1) {
        command.text += " -start_number " + std::to_string(first);
        command.args.insert(command.args.end(), {"-start_number", std::to_string(first)});
    }
    command.text += " -frames:v " + std::to_string(count) + " " + Quoted(pattern);
    command.args.insert(command.args.end(),
                        {"-frames:v", std::to_string(count), PatternArg(pattern)});
}

}  // namespace

ConverterCommand BuildSampleCommand(const std::string& converterPath, const ConverterSource& source,
                                    const std::string& format, int32_t grabFps, bool detail,
                                    const SampleRuns& runs, const std::vector<FrameSize>& sizes,
                                    const std::string& folder) {
    const int32_t rate = std::max(1, grabFps);
    const std::string filter = RateFilter(grabFps);
    const size_t count = runs.startTenths.size();
    ConverterCommand command;
    command.input = source.file;
    command.text = Quoted(converterPath);
    command.args = {converterPath};
    auto addInput = [&](int32_t start, const std::string& duration) {
        command.text += std::string(" ") + kLocalFilesOnly;
        command.args.insert(command.args.end(), {"-protocol_whitelist", "file"});
        AddFormat(command, format);
        command.text +=
            " -ss " + ClockText(start) + " -t " + duration + " -i " + Quoted(source.path);
        command.args.insert(command.args.end(), {"-ss", ClockText(start), "-t", duration, "-i",
                                                 SourceInputArg(source)});
    };
    if (runs.stretchTenths <= kOnePassTenths) {
        addInput(runs.stretchStartTenths, SecondsText(runs.stretchTenths));
        // Frame n of the stretch is the one shown at its start + n / rate. The runs are
        // picked together, so that each size is one output; a run that would overlap the one
        // before is left out, which keeps every pair of numbers a pair of frames in a row.
        std::string select;
        int32_t next = 0;
        int taken = 0;
        for (size_t k = 0; k < count; ++k) {
            // A run that would reach past the stretch's last frame starts earlier.
            const int32_t first =
                std::max(0, std::min((runs.startTenths[k] - runs.stretchStartTenths) * rate / 10,
                                     runs.stretchTenths * rate / 10 - runs.count));
            if (first < next) continue;
            select += std::string(select.empty() ? "" : "+") + "between(n," +
                      std::to_string(first) + "," + std::to_string(first + runs.count - 1) + ")";
            next = first + runs.count;
            ++taken;
        }
        std::string graph =
            "[0:v]" + filter + ",select='" + select + "',split=" + std::to_string(sizes.size());
        for (size_t j = 0; j < sizes.size(); ++j) graph += "[s" + std::to_string(j) + "]";
        for (size_t j = 0; j < sizes.size(); ++j) {
            graph += ";[s" + std::to_string(j) + "]scale=" + std::to_string(sizes[j].width) + ":" +
                     std::to_string(sizes[j].height) + "[o" + std::to_string(j) + "]";
        }
        command.text += " -y -filter_complex \"" + graph + "\"";
        command.args.insert(command.args.end(), {"-y", "-filter_complex", graph});
        for (size_t j = 0; j < sizes.size(); ++j) {
            const std::string label = "[o" + std::to_string(j) + "]";
            command.text += " -map " + label;
            command.args.insert(command.args.end(), {"-map", label});
            AddSampleOutput(command, detail, "", 1, taken * runs.count,
                            SamplePattern(folder, sizes[j]));
        }
        return command;
    }
    // Long enough for `count` frames at the grab rate; -frames:v keeps exactly that many.
    const std::string duration = SecondsText((runs.count * 10 + rate - 1) / rate);
    for (const int32_t start : runs.startTenths) addInput(start, duration);
    command.text += " -y";
    command.args.push_back("-y");
    for (size_t k = 0; k < count; ++k) {
        for (const FrameSize size : sizes) {
            const std::string input = std::to_string(k) + ":v:0";
            command.text += " -map " + input + " -vf " + filter;
            command.args.insert(command.args.end(), {"-map", input, "-vf", filter});
            AddSampleOutput(command, detail, SizeArg(size), static_cast<int>(k) * runs.count + 1,
                            runs.count, SamplePattern(folder, size));
        }
    }
    return command;
}

ConverterCommand BuildPictureCommand(const std::string& converterPath,
                                     const ConverterSource& source, const std::string& format,
                                     int32_t atTenths, int width, int height,
                                     const std::string& picturePath) {
    const std::string at = ClockText(atTenths);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ConverterCommand command;
    command.input = source.file;
    command.text = Quoted(converterPath) + " " + kLocalFilesOnly;
    command.args = {converterPath, "-protocol_whitelist", "file"};
    AddFormat(command, format);
    command.text +=
        " -ss " + at + " -i " + Quoted(source.path) + " -y -f image2 -frames:v 1 -s " + size;
    command.args.insert(command.args.end(), {"-ss", at, "-i", SourceInputArg(source), "-y", "-f",
                                             "image2", "-frames:v", "1", "-s", size});
    AddSinglePictureOutput(command, picturePath);
    return command;
}

namespace {

// Seconds to a thousandth, without the locale's decimal sign: "12.345".
std::string MillisecondsText(int64_t milliseconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

// Where span k of the strip's `count` starts, in milliseconds.
int64_t SpanStartMs(int32_t durationTenths, int count, int64_t k) {
    return k * durationTenths * 100 / std::max(1, count);
}

// The filters that keep the first picture of each span and name its cell as its time:
// `first` is the cell of the span the pictures start in. The span of a picture is counted from
// the first picture the filters see, in whole numbers (no decimal sign a locale could change).
std::string StripFilters(int32_t durationTenths, int count, int first, int width, int height,
                         const std::string& name) {
    const std::string perSecond = "*" + std::to_string(10 * int64_t{count}) + "/" +
                                  std::to_string(std::max(1, durationTenths));
    const std::string span = "floor((t-start_t)" + perSecond + ")";
    const std::string previous = "floor((prev_selected_t-start_t)" + perSecond + ")";
    return "select='isnan(prev_selected_t)+gte(" + span + "," + previous + "+1)',setpts='(" +
           std::to_string(first) + "+floor((T-STARTT)" + perSecond +
           "))/TB',scale=" + std::to_string(width) + ":" + std::to_string(height) + ",showinfo@" +
           name;
}

void AddStripStart(ConverterCommand& command, const std::string& converterPath) {
    command.text = Quoted(converterPath) + " -hide_banner -nostats";
    command.args = {converterPath, "-hide_banner", "-nostats"};
}

// " -fps_mode passthrough [-frames:v <count>] -f image2 <pattern>": every kept picture, as it
// comes; with a count (above 0), the input is read no further once that many are kept.
void AddStripOutput(ConverterCommand& command, int count, const std::string& pattern) {
    command.text += " -fps_mode passthrough";
    command.args.insert(command.args.end(), {"-fps_mode", "passthrough"});
    if (count > 0) {
        command.text += " -frames:v " + std::to_string(count);
        command.args.insert(command.args.end(), {"-frames:v", std::to_string(count)});
    }
    command.text += " -f image2 " + Quoted(pattern);
    command.args.insert(command.args.end(), {"-f", "image2", PatternArg(pattern)});
}

std::string StripPattern(const std::string& prefix, int run) {
    return prefix + (run < 0 ? std::string("k") : "f" + std::to_string(run)) + "-%d.jpg";
}

}  // namespace

std::string StripPicturePath(const std::string& prefix, int run, int number) {
    return prefix + (run < 0 ? std::string("k") : "f" + std::to_string(run)) + "-" +
           std::to_string(number) + ".jpg";
}

ConverterCommand BuildStripCommand(const std::string& converterPath, const ConverterSource& source,
                                   const std::string& format, int32_t durationTenths, int count,
                                   int width, int height, const std::string& prefix) {
    const std::string filters = StripFilters(durationTenths, count, 0, width, height, "k");
    ConverterCommand command;
    command.input = source.file;
    AddStripStart(command, converterPath);
    command.text += std::string(" ") + kLocalFilesOnly;
    command.args.insert(command.args.end(), {"-protocol_whitelist", "file"});
    AddFormat(command, format);
    command.text += " -skip_frame nokey -i " + Quoted(source.path) + " -y -vf \"" + filters + "\"";
    command.args.insert(command.args.end(), {"-skip_frame", "nokey", "-i", SourceInputArg(source),
                                             "-y", "-vf", filters});
    AddStripOutput(command, 0, StripPattern(prefix, -1));
    return command;
}

ConverterCommand BuildStripFillCommand(const std::string& converterPath,
                                       const ConverterSource& source, const std::string& format,
                                       int32_t durationTenths, int count, int width, int height,
                                       const std::vector<StripRun>& runs,
                                       const std::string& prefix) {
    ConverterCommand command;
    command.input = source.file;
    AddStripStart(command, converterPath);
    std::string graph;
    for (size_t r = 0; r < runs.size(); ++r) {
        const int64_t start = SpanStartMs(durationTenths, count, runs[r].first);
        const int64_t length =
            SpanStartMs(durationTenths, count, runs[r].first + runs[r].cells) - start;
        command.text += std::string(" ") + kLocalFilesOnly;
        command.args.insert(command.args.end(), {"-protocol_whitelist", "file"});
        AddFormat(command, format);
        command.text += " -ss " + MillisecondsText(start) + " -t " + MillisecondsText(length) +
                        " -i " + Quoted(source.path);
        command.args.insert(command.args.end(),
                            {"-ss", MillisecondsText(start), "-t", MillisecondsText(length), "-i",
                             SourceInputArg(source)});
        const std::string index = std::to_string(r);
        graph += std::string(r ? ";" : "") + "[" + index + ":v]" +
                 StripFilters(durationTenths, count, runs[r].first, width, height, "f" + index) +
                 "[o" + index + "]";
    }
    command.text += " -y -filter_complex \"" + graph + "\"";
    command.args.insert(command.args.end(), {"-y", "-filter_complex", graph});
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string label = "[o" + std::to_string(r) + "]";
        command.text += " -map " + label;
        command.args.insert(command.args.end(), {"-map", label});
        AddStripOutput(command, runs[r].cells, StripPattern(prefix, static_cast<int>(r)));
    }
    return command;
}
