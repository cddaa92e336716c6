// The converter's two command lines: the probe of a source and the extraction of its frames.
// Each comes as the text shown to the user and as the argument vector that is actually run
// (no shell and no quoting ever comes between a path and the converter).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A rectangle of the picture in the video's pixels as the video is shown (after the rotation
// it states, which the converter applies before any filter of ours): its size and the place
// of its top left corner.
struct CropRect {
    int32_t width = 0;
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// A picture size.
struct FrameSize {
    int width = 0;
    int height = 0;
};

// A caption line: its text, the file of ours it is drawn from, and its baseline in the picture.
struct CaptionLine {
    std::string text;
    std::string textFile;
    int32_t baseline = 0;
};

// A caption as the converter draws it on pictures of `size`: its lines, each centred, white with
// a dark outline of `border` pixels, in `fontFile` at `fontSize` pixels; on the frames from
// `fromTenths` up to `toTenths` of the stretch (-1: from its start, to its end).
struct CaptionDraw {
    FrameSize size;
    std::string fontFile;
    int32_t fontSize = 0;
    int32_t border = 0;
    std::vector<CaptionLine> lines;
    int32_t fromTenths = -1;
    int32_t toTenths = -1;
};

// What is done to the pictures taken from the video: a crop before they are scaled to the
// output size, and a caption drawn on them at that size (one for each size pictures are made
// at; none for a size it leaves out).
struct PictureEdits {
    std::optional<CropRect> crop;  // none: the whole picture
    std::vector<CaptionDraw> captions;
};

struct ConverterCommand {
    std::string text;               // the whole command line, paths in double quotes
    std::vector<std::string> args;  // the program and its arguments, one path per argument
};

// How the converter is to read a source path: a relative path as "./path" (the converter reads
// an argument starting with '-' as an option, "-" as a standard stream and "name:..." as a
// protocol), an absolute one as it is. The converter names its input by this text.
std::string ConverterInputArg(const std::string& path);

// <converter> -protocol_whitelist file -i <source> -y -f image2 -ss 00:00:00 -vframes 1 <preview>
// The converter may read local files only. The preview is written to exactly the given path:
// when it holds a '%', "-update 1" comes before it, so the converter does not read the path as
// a numbered-file pattern.
ConverterCommand BuildProbeCommand(const std::string& converterPath, const std::string& sourcePath,
                                   const std::string& previewPath);

// A time in tenths of a second as the time fields show it and the converter reads it:
// "HH:MM:SS", with ".d" after it when the tenths are not zero.
std::string ClockText(int32_t tenths);
// A duration in tenths of a second as seconds: "4", or "4.5" when the tenths are not zero.
std::string SecondsText(int32_t tenths);

// <converter> -protocol_whitelist file [-format_whitelist <format>] -ss HH:MM:SS[.d] -t <seconds>
// -i <source> -y -f image2 -vf fps=<grabFps>:round=up[,crop=W:H:X:Y:exact=1] [-q:v 2]
// -s <width>x<height> <framePattern>
// The start comes before the input, so the converter seeks and then decodes exactly to it; the
// frame-rate filter makes frame k the picture shown at start + k / grabFps seconds. `format` is
// the demuxer the probe found (empty: not restricted), so the extraction reads the source the
// way the probe judged it. `framePattern` is the work folder + "/output-%d.jpg"; in the
// argument vector every '%' of the folder part is written "%%", so only the file name's "%d" is
// numbered by the converter. "-q:v 2" (best JPEG quality) stands for "Image Detail High
// Quality". `edits` come after the frame-rate filter, so they work on the frames kept only; with
// a caption at width x height, "scale=W:H:flags=bicubic,drawtext=...[,drawtext=...]" follow in
// the filter (the caption drawn at the output size) instead of -s.
ConverterCommand BuildExtractionCommand(const std::string& converterPath,
                                        const std::string& sourcePath, const std::string& format,
                                        int32_t grabFps, bool detail, int32_t startTenths,
                                        int32_t durationTenths, int width, int height,
                                        const std::string& framePattern,
                                        const PictureEdits& edits = {});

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
// -t <stretch seconds> -i <source> -y -filter_complex "[0:v]fps=<grabFps>:round=up[,crop=...],
// select='between(n,first,last)+...',split=S[s0]...; [sJ]scale=W:H[oJ]..." then for each size
// J: -map [oJ] -f image2 -fps_mode passthrough [-q:v 2] -frames:v <runs * count>
// <folder>/sample-WxH-%d.jpg
// A long one is read by seeking to each run, one input each:
// <converter> then, for each run: -protocol_whitelist file [-format_whitelist <format>]
// -ss HH:MM:SS[.d] -t <seconds> -i <source>; then -y and, for each run K and size WxH:
// -map K:v:0 -vf fps=<grabFps>:round=up[,crop=...] -f image2 -fps_mode passthrough [-q:v 2]
// -s WxH [-start_number K * count + 1] -frames:v <count> <folder>/sample-WxH-%d.jpg
// `edits` as for the extraction: a caption at a size is drawn after that size's scaling, its
// times counted from each run's start when the runs are read by seeking.
ConverterCommand BuildSampleCommand(const std::string& converterPath, const std::string& sourcePath,
                                    const std::string& format, int32_t grabFps, bool detail,
                                    const SampleRuns& runs, const std::vector<FrameSize>& sizes,
                                    const std::string& folder, const PictureEdits& edits = {});

// The file BuildSampleCommand writes for frame `number` (from 1) at `size`.
std::string SampleFramePath(const std::string& folder, FrameSize size, int number);

// <converter> -protocol_whitelist file [-format_whitelist <format>] -ss HH:MM:SS[.d] -i <source>
// -y -f image2 -frames:v 1 -s <width>x<height> [-update 1] <picture>
// One picture of the source at a time, for the timeline's preview: the start before the input
// makes the converter seek to the key frame before it and decode only from there.
ConverterCommand BuildPictureCommand(const std::string& converterPath,
                                     const std::string& sourcePath, const std::string& format,
                                     int32_t atTenths, int width, int height,
                                     const std::string& picturePath);

// <converter> -protocol_whitelist file [-format_whitelist <format>] -skip_frame nokey -i <source>
// -y -f image2 -vf fps=<count>/<seconds>[,crop=...],scale=<width>:<height>,tile=<count>x1
// -frames:v 1 [-update 1] <strip>
// The whole video as `count` small pictures side by side in one picture, from one converter
// call that decodes key frames only (the strip needs no more, and it stays quick on long
// videos); with `crop`, each of that part of the picture.
ConverterCommand BuildStripCommand(const std::string& converterPath, const std::string& sourcePath,
                                   const std::string& format, int32_t durationTenths, int count,
                                   int width, int height, const std::string& stripPath,
                                   const std::optional<CropRect>& crop = std::nullopt);

// The converter's crop filter for `crop`: "crop=W:H:X:Y:exact=1" (exact: odd places and sizes
// are kept, not rounded to the chroma's grid).
std::string CropFilter(const CropRect& crop);

// A value as a filter's option in a filter graph, escaped at both levels the converter reads
// (the option's: \ ' : and blanks; the graph's: \ ' [ ] , ;), so that a path holds any
// character.
std::string FilterOptionValue(const std::string& value);
// The drawtext filters of `caption` for frames taken at `grabFps` a second whose times start
// `offsetTenths` into the stretch: one per line that holds text, joined by ",", ready for a
// filter graph; its text is read from the line's file with expansion off.
std::string CaptionFilters(const CaptionDraw& caption, int32_t grabFps, int32_t offsetTenths);
