// The settings of one conversion, the checks "Generate GIF!" runs on them, the four switches
// kept in the settings file, and the small rules around the frame rates and "Loop GIF".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/caption.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/play_timing.h"
#include "pipeline/user_message.h"

// The default encoding and the "Smaller file" levels of earlier versions as one model, for the
// window and the command line alike: "Lossless" stays the classic frames exactly, in fewer
// bytes; "Smallest", with colour matching and not classic, is the default encoding at
// kSmallestQuality (or the quality chosen, when lower); with classic or the fixed palette it
// stays the lossy classic frames.
inline constexpr int kSmallestQuality = 40;
struct EncodingChoice {
    SmallerLevel smaller = SmallerLevel::Off;
    int quality = kDefaultQuality;
    bool classic = false;
};
[[nodiscard]] EncodingChoice FoldChoices(int quality, bool classic, SmallerLevel smaller,
                                         bool colorMatching);

// Section and keys of the settings file.
inline constexpr const char* kOptionSection = "Option";
inline constexpr const char* kKeyColorMatching = "HighQualityColorMatching";
inline constexpr const char* kKeyDetail = "HighQualityDetail";
inline constexpr const char* kKeyLoop = "LoopGIF";
inline constexpr const char* kKeySelectFrames = "SelectFrames";
inline constexpr const char* kKeyGrabFps = "GrabFPS";
inline constexpr const char* kKeyPlayFps = "PlayFPS";
inline constexpr const char* kKeyLargestSide = "LargestSide";
inline constexpr const char* kKeyOpenFolder = "OpenFolder";
inline constexpr const char* kKeySaveFolder = "SaveFolder";
inline constexpr const char* kKeySmallerFile = "SmallerFile";  // 0 off, 1 lossless, 2 smallest
inline constexpr const char* kKeyMaxSize = "MaxSizeKB";        // the size budget in kB; 0: none
inline constexpr const char* kKeySpeed = "Speed";              // in hundredths
inline constexpr const char* kKeyDirection = "Direction";      // 0 forward, 1 reverse, 2 bounce
inline constexpr const char* kKeyCaptionPosition = "CaptionPosition";  // 0 bottom, 1 top
inline constexpr const char* kKeyQuality = "Quality";  // the default encoding's, 1 to 100
inline constexpr const char* kKeyClassic = "Classic";  // 1: a palette per frame instead

// File sizes are shown and asked for in decimal units, as file managers show them.
inline constexpr int64_t kBytesPerMegabyte = 1000 * 1000;

// The largest width or height a GIF can store.
inline constexpr int32_t kMaxGifSide = 65535;

// The settings of one conversion as the main window holds them when "Generate GIF!" is pressed.
struct ConversionSettings {
    std::string m_strSourcePath;  // untrimmed; the checks use it trimmed
    // Times in tenths of a second.
    int32_t m_nStartTenths = 0;
    int32_t m_nEndTenths = 0;
    int32_t m_nOutputTenths = 0;  // end - start once the checks have passed
    int32_t m_nOutputWidth = 0;
    int32_t m_nOutputHeight = 0;
    int32_t m_nGrabFps = 10;            // frames taken per second of video, 1 to 50
    std::optional<int32_t> m_nPlayFps;  // frames played per second; none: the grab rate
    bool m_bLoop = true;
    bool m_bSelectFrames = true;
    bool m_bHighQualityColorMatching = true;
    bool m_bHighQualityDetail = true;
    SmallerLevel m_smaller = SmallerLevel::Off;  // "Smaller file"
    int64_t m_nMaxBytes = 0;                     // the size budget ("At most ... MB"); 0: none
    // How many frames of the stretch the run keeps, when they are chosen before the extraction
    // (kelvara-cli --frames); 0: every frame, or the ones chosen after it (the window).
    int32_t m_nKeptFrames = 0;
    std::string m_strOutputPath;

    // How the stretch plays (pipeline/edits.h).
    int32_t m_nSpeed = kNormalSpeed;  // hundredths: 25 (0.25x) to 400 (4x); 0: one not read
    PlayDirection m_direction = PlayDirection::Forward;
    // What is done to the pictures (pipeline/edits.h).
    std::optional<CropRect> m_crop;  // none: the whole picture
    std::string m_strCaption;        // drawn on the GIF as typed; empty: none
    CaptionPosition m_captionPosition = CaptionPosition::Bottom;
    int32_t m_nCaptionFromTenths = -1;  // in the stretch; -1: from its start
    int32_t m_nCaptionToTenths = -1;    // -1: to its end

    // The default encoding's quality (1-100), or with m_bClassic a palette per frame.
    int32_t m_nQuality = kDefaultQuality;
    bool m_bClassic = false;
};

// The choices the settings file keeps: the four switches (all on when the file says nothing),
// the rates, the size choice, the folders last used, "Smaller file" and the size budget.
struct OptionSettings {
    bool m_bHighQualityColorMatching = true;
    bool m_bHighQualityDetail = true;
    bool m_bLoop = true;
    bool m_bSelectFrames = true;
    int32_t m_nGrabFps = 10;      // 1 to 50
    int32_t m_nPlayFps = 0;       // 1 to 50; 0: "Same as above"
    int32_t m_nLargestSide = 0;   // the output's larger side; 0: the video's own size
    std::string m_strOpenFolder;  // where Browse starts; empty: the current folder
    std::string m_strSaveFolder;  // where Save As starts; empty: the video's folder
    SmallerLevel m_smaller = SmallerLevel::Off;
    int64_t m_nMaxBytes = 0;  // the size budget, kept in whole kilobytes; 0: none

    // How the stretch plays, and where a caption goes (its text is the GIF's own, not kept).
    int32_t m_nSpeed = kNormalSpeed;  // in hundredths, 25 to 400
    PlayDirection m_direction = PlayDirection::Forward;
    CaptionPosition m_captionPosition = CaptionPosition::Bottom;

    // The default encoding's quality (1-100), or with m_bClassic a palette per frame.
    int32_t m_nQuality = kDefaultQuality;
    bool m_bClassic = false;
};

// One step of the checks: a refusal ends them; a question lets them go on only on Yes.
struct ValidationStep {
    enum class Kind { Refusal, Question };
    Kind m_kind = Kind::Refusal;
    UserMessage m_message;  // caption "Warning"
};

// Reads a number the way C's atoi does (leading white space, an optional sign, decimal digits;
// no digits gives 0), except that a number beyond 32 bits saturates at INT32_MIN / INT32_MAX.
int32_t ParseInt(const std::string& text);

// "3.4 MB" (one decimal) from a megabyte up, "345 kB" below (at least 1 kB).
std::string FileSizeText(int64_t bytes);
// A size in megabytes as typed: digits with at most three decimals after a '.' or ','
// ("2.5", "10", ",75"), in bytes; 0 for an empty field, for 0 and for any other text.
int64_t ParseMegabytes(const std::string& text);
// "5M", "2.5MB", "800K", "1500000": a size in bytes, in the decimal units file managers show
// (K or KB = 1000, M or MB = 1000 * 1000; a decimal point or comma); 0 for anything else.
[[nodiscard]] int64_t ParseByteSize(const std::string& text);
// The other way round: "2.5" for 2 500 000 bytes, "" for 0; whole kilobytes are kept exactly.
std::string MegabytesText(int64_t bytes);

// The text without white space at either end.
std::string TrimWhiteSpace(const std::string& text);

// A time as a user types it, in tenths of a second: seconds ("5", "12.3"), minutes and seconds
// ("1:05", "1:05.5") or hours, minutes and seconds ("1:02:03", "00:00:12.3"); white space
// around it, a ',' for the '.', and further decimals (rounded to the nearest tenth) are taken
// too. Minutes and seconds after a ':' are below 60. Nothing for any other text, and for a
// time of a day or more.
[[nodiscard]] std::optional<int32_t> ParseTypedTime(const std::string& text);

// The checks of "Generate GIF!" in their order, as far as they go when every question is
// answered Yes: the refusals first (no source, a size of 0, beyond a GIF or odd, a start not
// before the end), then the questions (a large size, a long stretch). A refusal is the only
// step when there is one.
std::vector<ValidationStep> ValidateSettings(const std::string& trimmedSourcePath,
                                             int32_t outputWidth, int32_t outputHeight,
                                             int32_t startTenths, int32_t endTenths);

// Walks the steps: shows each one through `present`, which for a question gives true on Yes.
// True when the conversion may go on; a refusal or an answer other than Yes stops the walk
// before the steps after it are shown.
[[nodiscard]] bool ConfirmSettings(const std::vector<ValidationStep>& steps,
                                   const std::function<bool(const ValidationStep&)>& present);

// The choices of the settings file at `path`; a missing file, section or key leaves its
// default, and any non-zero number turns a switch on. A rate or size out of range reads as
// its default.
OptionSettings LoadOptions(const std::string& path);
// Writes the switches as "1" or "0", the rates, the size choice, the folders, the smaller-file
// level and the budget; false when the file could not be written.
[[nodiscard]] bool SaveOptions(const std::string& path, const OptionSettings& options);

// The question asked when "Loop GIF" has just been unchecked (caption "Confirm"); Yes keeps
// it unchecked, any other answer checks it again. Checking the box asks nothing.
bool LoopGifNeedsQuestion(bool nowChecked);
UserMessage LoopGifQuestion();

// The rate the GIF plays at: the play rate, or the grab rate when none is set.
[[nodiscard]] int32_t PlayRate(const ConversionSettings& settings);
// The output size for a source of sourceWidth x sourceHeight whose larger side becomes
// `largestSide` (0, or a side not smaller than the source's: the source's own size), the other
// side keeping the proportions at the nearest even value (at least 2).
void ScaledSize(int32_t sourceWidth, int32_t sourceHeight, int32_t largestSide, int32_t& width,
                int32_t& height);
// The other side that keeps a source's proportions when one side is `side`: the nearest even
// value, at least 2; 0 when the source has no size.
int32_t ProportionalSide(int32_t side, int32_t sourceSide, int32_t sourceOtherSide);
