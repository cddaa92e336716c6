// Reading kelvara-cli's command lines. Plain functions on the words given: each gives what it
// read, or a usage error's message, as a value and prints nothing; the commands print.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pipeline/caption.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/play_timing.h"
#include "pipeline/settings.h"

inline constexpr int kUnset = -1;

// The default encoding's choices, the same for convert, estimate and encode: --quality N (1-100)
// and --classic (a palette per frame, as before the default encoding).
struct QualityArgs {
    int quality = kDefaultQuality;
    bool classic = false;
};

struct ConvertArgs {
    std::string source;
    std::string output;
    int startTenths = 0;
    int endTenths = kUnset;  // the source's duration
    int width = kUnset;      // the source's size
    int height = kUnset;
    int grabFps = 10;
    int playFps = 0;  // 0: the grab rate ("Same as above")
    bool loop = true;
    bool colorMatching = true;
    bool detail = true;
    bool yes = false;
    bool quiet = false;
    bool selectFrames = false;
    std::set<int> keepFrames;
    int threads = 0;
    SmallerLevel smaller = SmallerLevel::Off;
    int64_t maxBytes = 0;

    // How the stretch plays.
    int speed = kNormalSpeed;  // in hundredths (--speed 1.5: 150)
    PlayDirection direction = PlayDirection::Forward;
    // What is done to the pictures.
    std::optional<CropRect> crop;
    std::string caption;  // empty: none
    CaptionPosition captionPosition = CaptionPosition::Bottom;
    int captionFromTenths = kUnset;  // in the stretch; unset: its start
    int captionToTenths = kUnset;    // unset: its end
    QualityArgs quality;
};

struct EncodeArgs {
    std::string output;
    std::vector<std::string> frames;
    int playFps = 10;
    bool loop = true;
    bool colorMatching = true;  // --fixed-palette: false
    int threads = 0;            // all cores
    SmallerLevel smaller = SmallerLevel::Off;
    int64_t maxBytes = 0;
    QualityArgs quality;
};

struct ProbeArgs {
    std::string source;
};

// A subcommand's command line, read: run with `m_args`, or show the usage text (--help), or
// refuse it with a usage error.
template <typename Args>
struct ParsedArgs {
    Args m_args;
    bool m_bHelp = false;
    std::string m_strError;  // the usage error's message; empty when there is none
};

// convert writes a GIF; estimate takes the same options but only says how large it would be.
enum class ConvertMode { Convert, Estimate };

[[nodiscard]] ParsedArgs<ConvertArgs> ParseConvertArgs(const std::vector<std::string>& args,
                                                       ConvertMode mode);
[[nodiscard]] ParsedArgs<EncodeArgs> ParseEncodeArgs(const std::vector<std::string>& args);
[[nodiscard]] ParsedArgs<ProbeArgs> ParseProbeArgs(const std::vector<std::string>& args);

// A whole decimal number in [low, high]; nothing for anything else (no partial reads).
[[nodiscard]] std::optional<int> ParseNumberArg(const std::string& text, int low, int high);
// "HH:MM:SS" or "HH:MM:SS.d" as the time fields show it; gives tenths of a second.
[[nodiscard]] std::optional<int> ParseClockArg(const std::string& text);
// A time in the stretch: seconds ("2", "2.5") or a time as ParseClockArg reads it; in tenths.
[[nodiscard]] std::optional<int> ParseStretchTimeArg(const std::string& text);

struct SizeArg {
    int width;
    int height;
};
// "WxH"; a side of 0 reads, for the settings' checks to refuse with their own message.
[[nodiscard]] std::optional<SizeArg> ParseSizeArg(const std::string& text);

// "1-5,7": frame numbers (from 1) and ranges of them; never an empty set.
[[nodiscard]] std::optional<std::set<int>> ParseFrameListArg(const std::string& text);

// "--smaller" or "--smaller=lossless" (every frame exactly as without it), "--smaller=lossy".
[[nodiscard]] std::optional<SmallerLevel> ParseSmallerArg(const std::string& arg);

// Reads one of the encoding options convert, estimate and encode share (--fixed-palette,
// --max-size, --smaller[=...], --quality, --classic) into the fields given, stepping over its
// value: nullopt when `arg` is none of them, else the usage error's message, empty when the
// option read.
[[nodiscard]] std::optional<std::string> TakeEncodingOption(
    const std::string& arg, const std::string& value, size_t& i, bool& colorMatching,
    SmallerLevel& smaller, int64_t& maxBytes, QualityArgs& quality);
// What the encoder is asked for: FoldChoices on what was read.
[[nodiscard]] EncodingChoice FoldedChoice(const QualityArgs& quality, SmallerLevel smaller,
                                          bool colorMatching);
