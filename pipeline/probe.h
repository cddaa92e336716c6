// Judging a probe of a source video: the converter's standard-error text and the preview frame
// it wrote decide whether the source is usable, its duration and its picture size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The loaded source; an empty path and zeros when none is loaded.
struct SourceInfo {
    std::string m_strPath;
    int32_t m_nSeconds = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
};

// Which check refused the source (the user is told "Failed to load!" in every case).
enum class ProbeFailure {
    None,
    InvalidData,    // "Invalid data found when processing input"
    NoDuration,     // no "Duration: " in the text
    ZeroDuration,   // the duration reads as 0 seconds (or less)
    TooLong,        // 24 hours or more: more than the time pickers can hold
    NoPreview,      // the preview file cannot be opened
    BadPreview,     // the preview file cannot be decoded
    SizeNotInText,  // the preview's size is not the one the converter describes
};

struct ProbeResult {
    ProbeFailure m_failure = ProbeFailure::None;
    int32_t m_nSeconds = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;

    bool Loaded() const { return m_failure == ProbeFailure::None; }
};

// The sources accepted are shorter than a day.
inline constexpr int32_t kMaxSourceSeconds = 24 * 3600 - 1;

// The whole seconds of the first "Duration: HH:MM:SS" in the text (the fraction dropped);
// nothing when the text has no "Duration: ". Each two-character field reads as atoi reads it,
// and a field cut off by the end of the text reads as 0.
std::optional<int32_t> ParseProbeDuration(const std::string& collectedText);

// Whether the converter's text describes the picture as width x height: the text holds
// "%dx%d" of the size, or, when it states a rotation by a quarter turn (90, -90, 270 or -270
// degrees), of the size transposed (the preview is written upright, the stream described at
// its coded size).
bool SizeInProbeText(const std::string& collectedText, int32_t width, int32_t height);

// Evaluates a finished probe: the collected standard-error text and the preview file.
ProbeResult EvaluateProbe(const std::string& collectedText, const std::string& previewPath);

// The main window's labels: "Duration: %02d:%02d:%02d" and "Image Size: %dx%d".
std::string DurationLabel(int32_t seconds);
std::string ImageSizeLabel(int32_t width, int32_t height);
