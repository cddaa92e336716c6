// The converter's two command lines: the probe of a source and the extraction of its frames.
// Each comes as the text shown to the user and as the argument vector that is actually run
// (no shell and no quoting ever comes between a path and the converter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_descriptor.h"

// A source as the converter is to read it: by its path, or from the file opened when the
// source was checked. That file is handed to the converter, so that whatever takes the path's
// name meanwhile (another video, a FIFO) changes nothing of what it reads.
struct ConverterSource {
    // Not explicit: a path alone is a source.
    ConverterSource(std::string sourcePath, std::shared_ptr<const CFileDescriptor> opened = {})
        : path(std::move(sourcePath)), file(std::move(opened)) {}

    std::string path;                             // as the command text shows it
    std::shared_ptr<const CFileDescriptor> file;  // null: the converter opens the path
};

struct ConverterCommand {
    std::string text;               // the whole command line, paths in double quotes
    std::vector<std::string> args;  // the program and its arguments, one path per argument
    // The source's file, handed to the converter as descriptor kChildExtraDescriptor; null
    // when the converter opens the source's path itself.
    std::shared_ptr<const CFileDescriptor> input;

    // The descriptor to hand over, or -1.
    int InputDescriptor() const { return input ? input->Get() : -1; }
};

// How the converter is to read a path: a relative path as "./path" (the converter reads an
// argument starting with '-' as an option, "-" as a standard stream and "name:..." as a
// protocol), an absolute one as it is. The converter names its input by this text.
std::string ConverterInputArg(const std::string& path);
// How the converter is to read a source: an opened file as "/proc/self/fd/3", the descriptor
// it is handed, reopened under the local-file protocol (the only one it may use); otherwise
// ConverterInputArg of its path.
std::string SourceInputArg(const ConverterSource& source);

// <converter> -protocol_whitelist file -i <source> -y -f image2 -ss 00:00:00 -vframes 1 <preview>
// The converter may read local files only. The preview is written to exactly the given path:
// when it holds a '%', "-update 1" comes before it, so the converter does not read the path as
// a numbered-file pattern.
ConverterCommand BuildProbeCommand(const std::string& converterPath, const ConverterSource& source,
                                   const std::string& previewPath);

// A time in tenths of a second as the time fields show it and the converter reads it:
// "HH:MM:SS", with ".d" after it when the tenths are not zero.
std::string ClockText(int32_t tenths);
// A duration in tenths of a second as seconds: "4", or "4.5" when the tenths are not zero.
std::string SecondsText(int32_t tenths);

// The frames of a stretch: frame k is the picture at start + k / rate, for every such time
// before the end (tenths * rate / 10, rounded up). The extraction writes exactly these, and
// every count of a run's frames (the progress, the estimate, the size budget) is this one.
[[nodiscard]] int32_t StretchFrameCount(int32_t durationTenths, int32_t grabRate);

// <converter> -protocol_whitelist file [-format_whitelist <format>] -ss HH:MM:SS[.d] -t <seconds>
// -i <source> -y -f image2 -vf fps=<grabFps>:round=up:start_time=0 [-q:v 2] -s <width>x<height>
// -frames:v <StretchFrameCount> <framePattern>
// The start comes before the input, so the converter seeks and then decodes exactly to it; the
// frame-rate filter makes frame k the picture shown at start + k / grabFps seconds, from the
// start itself on (start_time=0). At the end of its input the filter holds the last picture
// for as long as it lasted, which can add a frame at the end time itself: -frames:v stops at
// the stretch's own count. `format` is
// the demuxer the probe found (empty: not restricted), so the extraction reads the source the
// way the probe judged it. `framePattern` is the work folder + "/output-%d.jpg"; in the
// argument vector every '%' of the folder part is written "%%", so only the file name's "%d" is
// numbered by the converter. "-q:v 2" (best JPEG quality) stands for "Image Detail High
// Quality".
ConverterCommand BuildExtractionCommand(const std::string& converterPath,
                                        const ConverterSource& source, const std::string& format,
                                        int32_t grabFps, bool detail, int32_t startTenths,
                                        int32_t durationTenths, int width, int height,
                                        const std::string& framePattern);

// A picture size.
struct FrameSize {
    int width = 0;
    int height = 0;
};

// Where sample runs of frames are taken from a stretch: `count` frames in a row from each
// start (in tenths of a second, inside the stretch).
struct SampleRuns {
    int32_t stretchStartTenths = 0;
    int32_t stretchTenths = 0;
    std::vector<int32_t> startTenths;
    int count = 2;
};

// A few short runs of frames, taken the way the extraction takes its frames, at each of the
// sizes, in one converter call, numbered from 1 at each size: run K's frames are numbers
// K * count + 1 on. A short stretch is decoded once, as the extraction decodes it, all runs
// picked together (a run that would overlap the one before is left out, and the numbers close
// up): <converter> -protocol_whitelist file [-format_whitelist <format>] -ss <stretch start>
// -t <stretch seconds> -i <source> -y -filter_complex "[0:v]fps=<grabFps>:round=up:start_time=0,
// select='between(n,first,last)+...',split=S[s0]...; [sJ]scale=W:H[oJ]..." then for each size
// J: -map [oJ] -f image2 -fps_mode passthrough [-q:v 2] -frames:v <runs * count>
// <folder>/sample-WxH-%d.jpg
// A long one is read by seeking to each run, one input each:
// <converter> then, for each run: -protocol_whitelist file [-format_whitelist <format>]
// -ss HH:MM:SS[.d] -t <seconds> -i <source>; then -y and, for each run K and size WxH:
// -map K:v:0 -vf fps=<grabFps>:round=up:start_time=0 -f image2 -fps_mode passthrough [-q:v 2]
// -s WxH [-start_number K * count + 1] -frames:v <count> <folder>/sample-WxH-%d.jpg
ConverterCommand BuildSampleCommand(const std::string& converterPath, const ConverterSource& source,
                                    const std::string& format, int32_t grabFps, bool detail,
                                    const SampleRuns& runs, const std::vector<FrameSize>& sizes,
                                    const std::string& folder);

// The file BuildSampleCommand writes for frame `number` (from 1) at `size`.
std::string SampleFramePath(const std::string& folder, FrameSize size, int number);

// <converter> -protocol_whitelist file [-format_whitelist <format>] -ss HH:MM:SS[.d] -i <source>
// -y -f image2 -frames:v 1 -s <width>x<height> [-update 1] <picture>
// One picture of the source at a time, for the timeline's preview: the start before the input
// makes the converter seek to the key frame before it and decode only from there.
ConverterCommand BuildPictureCommand(const std::string& converterPath,
                                     const ConverterSource& source, const std::string& format,
                                     int32_t atTenths, int width, int height,
                                     const std::string& picturePath);

// The strip along the timeline: `count` cells side by side, cell k standing for the k-th of
// `count` equal spans of the video (`durationTenths` long) and showing a picture from inside
// it, never one of another span's. It comes from two kinds of call:
// <converter> -hide_banner -nostats -protocol_whitelist file [-format_whitelist <format>]
// -skip_frame nokey -i <source> -y -vf "select='<first of its span>',setpts='<its span>/TB',
// scale=<width>:<height>,showinfo@k" -fps_mode passthrough -f image2 <prefix>k-%d.jpg
// decodes the key frames only and keeps the first one in each span (one decoded picture a
// cell, quick even on long videos); the converter reports each picture's cell as its time
// ("pts_time:<cell>" on the line of showinfo@k). The spans without a key frame are filled by
// BuildStripFillCommand.
ConverterCommand BuildStripCommand(const std::string& converterPath, const ConverterSource& source,
                                   const std::string& format, int32_t durationTenths, int count,
                                   int width, int height, const std::string& prefix);

// Cells `first` to `first + cells - 1` of the strip, whose spans hold no key frame.
struct StripRun {
    int first = 0;
    int cells = 1;
};
// <converter> -hide_banner -nostats then, for each run R: -protocol_whitelist file
// [-format_whitelist <format>] -ss <start of its first span> -t <its spans' length> -i <source>;
// then -y -filter_complex "[R:v]select='<first of its span>',setpts='<its span>/TB',
// scale=<width>:<height>,showinfo@fR[oR];..." and for each run: -map [oR] -fps_mode passthrough
// -f image2 <prefix>fR-%d.jpg
// Each run is decoded once from the key frame before it (the seek), and each of its cells takes
// the first picture of its span. The cell each picture is for is reported as in
// BuildStripCommand, on the line of showinfo@fR.
ConverterCommand BuildStripFillCommand(const std::string& converterPath,
                                       const ConverterSource& source, const std::string& format,
                                       int32_t durationTenths, int count, int width, int height,
                                       const std::vector<StripRun>& runs,
                                       const std::string& prefix);
// The file either call writes for its `number`-th picture (from 1): `run` -1 for
// BuildStripCommand, else the run's index in BuildStripFillCommand's list.
std::string StripPicturePath(const std::string& prefix, int run, int number);
