// Judging a probe of a source video: the converter's standard-error text and the preview frame
// it wrote decide whether the source is usable, its duration and its picture size. Only the
// converter's own lines count: its report on the input (the lines under "Input #0, ...") and
// its error line, never the video's metadata, which the converter prints indented among them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "converter/commands.h"
#include "platform/file_descriptor.h"

// The loaded source; an empty path and zeros when none is loaded.
struct SourceInfo {
    std::string m_strPath;
    // The file as it was opened for the probe: every converter reads this one, whatever takes
    // the path's name later.
    std::shared_ptr<const CFileDescriptor> m_pFile;
    std::string m_strFormat;  // the converter's name for the way it reads the source
    int32_t m_nTenths = 0;    // the duration in tenths of a second
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;

    // The duration in whole seconds, as the labels show it.
    int32_t Seconds() const { return m_nTenths / 10; }
    // The source as the converter reads it.
    ConverterSource Input() const { return {m_strPath, m_pFile}; }
};

// Which check refused the source. The user is told "Failed to load!" in every case, and why
// under it (ProbeFailureReason).
enum class ProbeFailure {
    None,
    NoSuchFile,     // nothing of that name
    NotAFile,       // the source is not a regular file (a folder, a FIFO, a device)
    Unreadable,     // a regular file this user may not read (or that cannot be read)
    InvalidData,    // "Invalid data found when processing input"
    NotAVideo,      // read as a playlist, a list of other files, or text
    NoDuration,     // no "Duration: " in the text
    ZeroDuration,   // the duration reads as 0 seconds (or less)
    TooLong,        // 24 hours or more: more than the time pickers can hold
    NoPreview,      // the preview file cannot be opened
    BadPreview,     // the preview file cannot be decoded
    SizeNotInText,  // the preview's size is not the one the converter describes
};

struct ProbeResult {
    ProbeFailure m_failure = ProbeFailure::None;
    std::string m_strFormat;
    int32_t m_nTenths = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    std::string m_strSystemError;  // with Unreadable: the system's words for why

    int32_t Seconds() const { return m_nTenths / 10; }
    bool Loaded() const { return m_failure == ProbeFailure::None; }
};

// Why a source was refused, in a sentence for the user; empty for a loaded one.
[[nodiscard]] std::string ProbeFailureReason(const ProbeResult& result);

// The sources accepted are shorter than a day.
inline constexpr int32_t kMaxSourceSeconds = 24 * 3600 - 1;

// Whether a source can be probed at all: a regular file (links followed; a FIFO or a device
// could block the converter or never end) that this user can read. A result whose failure is
// None when it can, or says why not (NoSuchFile, NotAFile, Unreadable with the system's
// words).
[[nodiscard]] ProbeResult CheckSourceFile(const std::string& path);
// The source opened for reading, once for all its converters, when it is a regular file (links
// followed); null otherwise. A FIFO or a device could block the converter or never end.
[[nodiscard]] std::shared_ptr<const CFileDescriptor> OpenSourceFile(const std::string& path);

// The converter's report on its input: the format it read the input as, from the header line
// "Input #0, <format>, from '<inputArg>':", and the report's own lines below it (those the
// converter indents; the report ends at the first line it does not).
struct ConverterInputReport {
    std::string m_strFormat;
    std::string m_strLines;
};
[[nodiscard]] std::optional<ConverterInputReport> FindInputReport(const std::string& collectedText,
                                                                  const std::string& inputArg);

// Whether the converter's error line says it could not read the input: a line of its own (not
// indented like the metadata it prints) ending in "Invalid data found when processing input".
[[nodiscard]] bool ConverterRefusedInput(const std::string& collectedText);

// Whether the format is one the converter reads as a playlist, a list of other files, a script
// or text: such a source is not a video, and reading it would make the converter open other
// files.
[[nodiscard]] bool IsListOrTextFormat(const std::string& format);

// The whole seconds of the report's "Duration: HH:MM:SS" line (the fraction dropped); nothing
// when it has none. Each two-character field reads as atoi reads it, and a field cut off by the
// end of the line reads as 0.
[[nodiscard]] std::optional<int32_t> ParseProbeDuration(const std::string& reportLines);
// The same duration in tenths of a second: the whole seconds times ten, plus the first digit
// after the "." that follows them ("Duration: 00:00:05.53" gives 55).
[[nodiscard]] std::optional<int32_t> ParseProbeDurationTenths(const std::string& reportLines);

// Whether a video stream of the report is width x height: one of its "Stream #...: Video:"
// lines holds "%dx%d" of the size, or, when the stream states a rotation by a quarter turn (90,
// -90, 270 or -270 degrees), of the size transposed (the preview is written upright, the
// stream described at its coded size).
[[nodiscard]] bool SizeInProbeText(const std::string& reportLines, int32_t width, int32_t height);

// Evaluates a finished probe: the collected standard-error text, the preview file, and the
// input as the converter was given it (ConverterInputArg of the source).
[[nodiscard]] ProbeResult EvaluateProbe(const std::string& collectedText,
                                        const std::string& previewPath,
                                        const std::string& inputArg);

// The main window's labels: "Duration: %02d:%02d:%02d" and "Image Size: %dx%d".
std::string DurationLabel(int32_t seconds);
std::string ImageSizeLabel(int32_t width, int32_t height);
