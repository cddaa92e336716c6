/*
 * Turns the words of a command line into filled options, a request for help or an error message,
 * for convert, estimate, encode and probe. Each parser walks the words once with an index; small
 * value parsers return nullopt for text that does not read, and a value that reads is stored while
 * the index steps past it. The options about encoding go through one function that convert,
 * estimate and encode share and that writes straight into the caller's variables. The first word
 * that does not fit ends the walk. Checks that depend on the whole line, such as a missing video,
 * come after it.
 */
#include "cli/args.h"

#include <algorithm>
#include <utility>

#include "pipeline/edits.h"
#include "pipeline/settings.h"

namespace {

// Also bounds the work of a frame list: the longest range, 1-999999, puts just under a million
// numbers into the set.
constexpr int kMaxFrameNumber = 999999;
constexpr const char* kTimeValue = "a time HH:MM:SS or HH:MM:SS.d";
constexpr const char* kStretchTime = "a time in the stretch: seconds (2.5) or HH:MM:SS.d";
constexpr const char* kFpsValue = "a whole number from 1 to 50";
constexpr const char* kThreadsValue = "a whole number from 1 to 1024";
constexpr const char* kSmallerUsage = "--smaller takes no value, =lossless or =lossy";
constexpr const char* kMaxSizeUsage =
    "--max-size takes a size in bytes above 0, with K or M for 1000 or 1000000 (e.g. 5M or 2.5M)";

// Frames taken or played a second, as the window's lists offer them.
std::optional<int> ParseFpsArg(const std::string& text) { return ParseNumberArg(text, 1, kMaxFps); }
// Encoding workers; without --threads, one per core.
std::optional<int> ParseThreadsArg(const std::string& text) {
    return ParseNumberArg(text, 1, 1024);
}
// --max-size: 0 stands for a size that does not read.
std::optional<int64_t> ParseMaxSizeArg(const std::string& text) {
    const int64_t bytes = ParseByteSize(text);
    return bytes > 0 ? std::optional<int64_t>(bytes) : std::nullopt;
}

// Stores an option's value that reads and steps over it; false when it does not read.
template <typename T, typename Field>
bool Take(const std::optional<T>& read, Field& field, size_t& i) {
    // On failure neither the field nor the index changes; the caller turns the false into its
    // error message.
    if (!read) return false;
    field = *read;
    ++i;
    return true;
}

template <typename Args>
ParsedArgs<Args> Accept(Args args) {
    ParsedArgs<Args> parsed;
    parsed.m_args = std::move(args);
    return parsed;
}

template <typename Args>
ParsedArgs<Args> Help() {
    ParsedArgs<Args> parsed;
    parsed.m_bHelp = true;
    return parsed;
}

template <typename Args>
ParsedArgs<Args> Refuse(const std::string& message) {
    ParsedArgs<Args> parsed;
    parsed.m_strError = message;
    return parsed;
}

}  // namespace

// Accepts digits and nothing else: no sign, space or decimal point. Leading zeros are fine, so
// "07" reads as 7, which the clock fields below rely on.
std::optional<int> ParseNumberArg(const std::string& text, int low, int high) {
    // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow; a
    // tenth digit could make it.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        parsed = parsed * 10 + (c - '0');
    }
    if (parsed < low || parsed > high) return std::nullopt;
    return parsed;
}

std::optional<int> ParseClockArg(const std::string& text) {
    const bool withTenth = text.size() == 10;
    // The length is settled before the fixed positions are looked at, so the indexing stays inside
    // the text: 8 characters without a tenth, 10 with one.
    if ((text.size() != 8 && !withTenth) || text[2] != ':' || text[5] != ':' ||
        (withTenth && text[8] != '.')) {
        return std::nullopt;
    }
    const std::optional<int> h = ParseNumberArg(text.substr(0, 2), 0, 23);
    const std::optional<int> m = ParseNumberArg(text.substr(3, 2), 0, 59);
    const std::optional<int> s = ParseNumberArg(text.substr(6, 2), 0, 59);
    const std::optional<int> d = ParseNumberArg(withTenth ? text.substr(9) : "0", 0, 9);
    if (!h || !m || !s || !d) return std::nullopt;
    // In tenths of a second: 01:02:03.4 gives 3723 * 10 + 4 = 37234, and the largest time,
    // 23:59:59.9, gives 863999.
    return (*h * 3600 + *m * 60 + *s) * 10 + *d;
}

std::optional<int> ParseStretchTimeArg(const std::string& text) {
    if (text.find(':') != std::string::npos) return ParseClockArg(text);
    const size_t point = text.find('.');
    // Without a point, substr takes the whole text. 86399 is 23:59:59 in seconds, so both
    // notations reach equally far.
    const std::optional<int> seconds = ParseNumberArg(text.substr(0, point), 0, 86399);
    const std::optional<int> tenth =
        point == std::string::npos ? 0 : ParseNumberArg(text.substr(point + 1), 0, 9);
    // Exactly one digit may follow the point. Without the length check "2.05" would read as 2.5,
    // since ParseNumberArg ignores the leading zero; ".5" and "2." fail because one side is empty.
    if (!seconds || !tenth || (point != std::string::npos && text.size() != point + 2)) {
        return std::nullopt;
    }
    return *seconds * 10 + *tenth;
}

std::optional<SizeArg> ParseSizeArg(const std::string& text) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    // The range lets through whatever nine digits can hold, 0 included, so this checks the form
    // WxH and not whether the size makes sense. A second x lands in the height and fails there as
    // a non-digit.
    const std::optional<int> width = ParseNumberArg(text.substr(0, x), 0, 999999999);
    const std::optional<int> height = ParseNumberArg(text.substr(x + 1), 0, 999999999);
    if (!width || !height) return std::nullopt;
    return SizeArg{*width, *height};
}

std::optional<std::set<int>> ParseFrameListArg(const std::string& text) {
    std::set<int> frames;
    // The <= lets one more, empty item through for an empty text or a trailing comma, and that
    // item is refused. For "1-3,7" the items are "1-3" at 0 and "7" at 4; then at is 6, past the
    // size of 5, and the result is 1, 2, 3, 7.
    for (size_t at = 0; at <= text.size();) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        const std::optional<int> first = ParseNumberArg(item.substr(0, dash), 1, kMaxFrameNumber);
        const std::optional<int> last =
            dash == std::string::npos ? first
                                      : ParseNumberArg(item.substr(dash + 1), 1, kMaxFrameNumber);
        // A range that runs backwards, such as 5-3, is refused; overlapping ranges are fine, as
        // the set keeps each number once.
        if (!first || !last || *last < *first) return std::nullopt;
        for (int k = *first; k <= *last; ++k) frames.insert(k);
        at = comma + 1;
    }
    return frames;
}

std::optional<SmallerLevel> ParseSmallerArg(const std::string& arg) {
    if (arg == "--smaller" || arg == "--smaller=lossless") return SmallerLevel::Lossless;
    if (arg == "--smaller=lossy") return SmallerLevel::Lossy;
    return std::nullopt;
}

// Reads one option that the encoding commands share. The result has three meanings: nullopt when
// the word is not one of these options, an empty string when it was taken, and otherwise the
// message to refuse with. i moves only past a value, so stepping over the option's own word is
// left to the caller's loop.
std::optional<std::string> TakeEncodingOption(const std::string& arg, const std::string& value,
                                              size_t& i, bool& colorMatching, SmallerLevel& smaller,
                                              int64_t& maxBytes, QualityArgs& quality) {
    if (arg == "--fixed-palette") {
        colorMatching = false;
    } else if (arg == "--max-size") {
        if (!Take(ParseMaxSizeArg(value), maxBytes, i)) return kMaxSizeUsage;
    } else if (arg.rfind("--smaller", 0) == 0) {
        // Any word that begins with --smaller comes here, so an unknown level such as
        // --smaller=high gets the usage message and not "unknown option".
        const std::optional<SmallerLevel> level = ParseSmallerArg(arg);
        if (!level) return kSmallerUsage;
        smaller = *level;
    } else if (arg == "--classic") {
        quality.classic = true;
    } else if (arg == "--quality") {
        if (!Take(ParseNumberArg(value, kLowestQuality, kHighestQuality), quality.quality, i)) {
            return "--quality takes a whole number from 1 to 100";
        }
    } else {
        return std::nullopt;
    }
    return std::string();
}

EncodingChoice FoldedChoice(const QualityArgs& quality, SmallerLevel smaller, bool colorMatching) {
    return FoldChoices(quality.quality, quality.classic, smaller, colorMatching);
}

// Serves convert and estimate with the same options; mode changes the wording of messages and
// whether an output file is required or refused. An option whose value does not read sets wanted,
// and the end of the loop body makes the message from it.
ParsedArgs<ConvertArgs> ParseConvertArgs(const std::vector<std::string>& args, ConvertMode mode) {
    const char* command = mode == ConvertMode::Convert ? "convert" : "estimate";
    ConvertArgs a;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // A missing value becomes an empty string, which the number, time and list parsers above
        // refuse, so their options need no check of hasValue.
        const std::string value = hasValue ? args[i + 1] : std::string();
        const char* wanted = nullptr;  // what the option's value must be, when it does not read
        if (arg == "--help" || arg == "-h") {
            return Help<ConvertArgs>();
        } else if (arg == "-o" || arg == "--output") {
            if (value.empty()) {
                wanted = "a file name";
            } else {
                a.output = args[++i];
            }
        } else if (arg == "--start") {
            if (!Take(ParseClockArg(value), a.startTenths, i)) wanted = kTimeValue;
        } else if (arg == "--end") {
            if (!Take(ParseClockArg(value), a.endTenths, i)) wanted = kTimeValue;
        } else if (arg == "--size") {
            if (const std::optional<SizeArg> size = ParseSizeArg(value)) {
                a.width = size->width;
                a.height = size->height;
                ++i;
            } else {
                wanted = "a size WxH";
            }
        } else if (arg == "--grab-fps") {
            if (!Take(ParseFpsArg(value), a.grabFps, i)) wanted = kFpsValue;
        } else if (arg == "--play-fps") {
            // 0 stands for 'same' and cannot clash with a number, since ParseFpsArg starts at 1.
            const std::optional<int> fps = value == "same" ? 0 : ParseFpsArg(value);
            if (!Take(fps, a.playFps, i)) wanted = "'same' or a whole number from 1 to 50";
        } else if (arg == "--frames") {
            // Lists given more than once add up.
            std::set<int> frames;
            if (Take(ParseFrameListArg(value), frames, i)) {
                a.keepFrames.insert(frames.begin(), frames.end());
            } else {
                wanted = "frame numbers such as 1-5,7";
            }
            a.selectFrames = true;
        } else if (arg == "--threads") {
            if (!Take(ParseThreadsArg(value), a.threads, i)) wanted = kThreadsValue;
        } else if (arg == "--no-loop") {
            a.loop = false;
        } else if (const auto read = TakeEncodingOption(arg, value, i, a.colorMatching, a.smaller,
                                                        a.maxBytes, a.quality)) {
            if (!read->empty()) return Refuse<ConvertArgs>(*read);
        } else if (arg == "--low-detail") {
            a.detail = false;
        } else if (arg == "--speed") {
            const int32_t speed = ParseSpeed(value);
            if (!Take(speed ? std::optional<int>(speed) : std::nullopt, a.speed, i)) {
                wanted = "a number from 0.25 to 4, with at most two decimals";
            }
        } else if (arg == "--crop") {
            std::optional<CropRect> crop;
            if (!Take(ParseCrop(value), crop, i)) wanted = "WxH+X+Y, such as 320x240+40+20";
            a.crop = crop;
        } else if (arg == "--caption") {
            if (!hasValue) {
                wanted = "a text";
            } else {
                // hasValue was tested and not the text, so the next word is taken as it is, even
                // if it is empty or starts with '-'.
                a.caption = args[++i];
            }
        } else if (arg == "--caption-position") {
            const std::optional<CaptionPosition> position =
                value == "bottom" ? std::optional(CaptionPosition::Bottom)
                : value == "top"  ? std::optional(CaptionPosition::Top)
                                  : std::nullopt;
            if (!Take(position, a.captionPosition, i)) wanted = "top or bottom";
        } else if (arg == "--caption-from") {
            if (!Take(ParseStretchTimeArg(value), a.captionFromTenths, i)) wanted = kStretchTime;
        } else if (arg == "--caption-to") {
            if (!Take(ParseStretchTimeArg(value), a.captionToTenths, i)) wanted = kStretchTime;
        } else if (arg == "--direction") {
            if (!Take(ParseDirection(value), a.direction, i)) {
                wanted = "forward, reverse or bounce";
            }
        } else if (arg == "--yes" || arg == "-y") {
            a.yes = true;
        } else if (arg == "--quiet" || arg == "-q") {
            a.quiet = true;
        } else if (arg == "--" && hasValue && a.source.empty() && i + 2 == args.size()) {
            // Only before the last word: a video whose name starts with '-'.
            a.source = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone '-' ends up here too, unlike in encode and probe, and so does a '--' anywhere
            // but right before the last word.
            return Refuse<ConvertArgs>("unknown option '" + arg + "'");
        } else if (a.source.empty()) {
            a.source = arg;
        } else {
            return Refuse<ConvertArgs>(std::string(command) + " takes one video");
        }
        if (wanted) return Refuse<ConvertArgs>(arg + " takes " + wanted);
    }
    if (a.source.empty()) return Refuse<ConvertArgs>(std::string("no video to ") + command);
    // An empty caption counts as none, so --caption-from beside --caption "" is refused. This
    // waits for the end of the walk because the options may come in either order.
    if (a.caption.empty() && (a.captionFromTenths != kUnset || a.captionToTenths != kUnset)) {
        return Refuse<ConvertArgs>("--caption-from and --caption-to need --caption");
    }
    const bool needsOutput = mode == ConvertMode::Convert;
    if (needsOutput && a.output.empty()) {
        return Refuse<ConvertArgs>("no output file (-o OUTPUT.gif)");
    }
    if (!needsOutput && !a.output.empty())
        return Refuse<ConvertArgs>("estimate writes no file (-o)");
    return Accept(std::move(a));
}

ParsedArgs<EncodeArgs> ParseEncodeArgs(const std::vector<std::string>& args) {
    EncodeArgs a;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string value = hasValue ? args[i + 1] : std::string();
        // After '--' each word is a frame, even '--help' or a name starting with '-'. A lone '-'
        // and an empty word are frames as well.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            a.frames.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            return Help<EncodeArgs>();
        } else if (arg == "-o" || arg == "--output") {
            if (!hasValue) return Refuse<EncodeArgs>(arg + " needs a file name");
            a.output = args[++i];
        } else if (arg == "--play-fps") {
            if (!Take(ParseFpsArg(value), a.playFps, i)) {
                return Refuse<EncodeArgs>(arg + " takes " + kFpsValue);
            }
        } else if (arg == "--threads") {
            if (!Take(ParseThreadsArg(value), a.threads, i)) {
                return Refuse<EncodeArgs>(arg + " takes " + kThreadsValue);
            }
        } else if (arg == "--no-loop") {
            a.loop = false;
        } else if (const auto read = TakeEncodingOption(arg, value, i, a.colorMatching, a.smaller,
                                                        a.maxBytes, a.quality)) {
            if (!read->empty()) return Refuse<EncodeArgs>(*read);
        } else {
            return Refuse<EncodeArgs>("unknown option '" + arg + "'");
        }
    }
    if (a.output.empty()) return Refuse<EncodeArgs>("no output file (-o OUTPUT.gif)");
    if (a.frames.empty()) return Refuse<EncodeArgs>("no frames to encode");
    return Accept(std::move(a));
}

ParsedArgs<ProbeArgs> ParseProbeArgs(const std::vector<std::string>& args) {
    ProbeArgs a;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") return Help<ProbeArgs>();
        // The walk goes on after the video, so a further word is still refused. A '--' with
        // nothing behind it falls through to the unknown option branch.
        if (arg == "--" && i + 1 < args.size() && a.source.empty()) {
            a.source = args[++i];
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Refuse<ProbeArgs>("unknown option '" + arg + "'");
        } else if (a.source.empty()) {
            a.source = arg;
        } else {
            return Refuse<ProbeArgs>("probe takes one video");
        }
    }
    if (a.source.empty()) return Refuse<ProbeArgs>("no video to probe");
    return Accept(std::move(a));
}
