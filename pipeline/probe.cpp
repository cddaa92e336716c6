/*
 * Decides whether a source video can be used, from its path and then from the output of a finished
 * converter run. CheckSourceFile and OpenSourceFile deal with the path itself. EvaluateProbe takes
 * the run's error text and preview picture through a chain of checks and stops at the first that
 * fails. FindInputReport cuts the input's own report out of the text, and the duration and size
 * parsers then work on that cut alone. Indentation tells the converter's lines from metadata, so
 * the parsers depend on leading spaces being kept.
 */
#include "pipeline/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/io.h"
#include "imaging/read_image.h"
#include "pipeline/settings.h"
#include "platform/regular_file.h"

namespace {

// Two int32_t values take at most 11 characters each, so with the "x" and the ending zero 24 of
// the 32 bytes are used.
std::string SizeText(int32_t width, int32_t height) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    return text;
}

// Reads "[-+]digits[.digits]" at `at` without the C locale's help (a program may have set
// a locale whose decimal separator is not '.').
[[nodiscard]] bool ParseDegrees(const std::string& text, size_t at, double& degrees) {
    // On failure `degrees` is left as it was. "-90.00 degrees" gives -90: reading stops at the
    // first character that does not fit, and what follows is ignored.
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    const size_t digitsStart = at;
    double value = 0;
    // At most six whole digits are taken, which keeps the value below a million and so within what
    // lround can return as a long.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digitsStart < 6; ++at) {
        value = value * 10 + (text[at] - '0');
    }
    // A sign alone, or a start at the end of the text, is no number.
    if (at == digitsStart) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    degrees = negative ? -value : value;
    return true;
}

// The text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        // Without a further line break `end` is the text's size, so an unfinished last line is
        // still kept. A break at the very end adds no empty line: "a\r\n\nb\n" gives "a", "" and
        // "b".
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// Spaces at the start of a report line: the converter puts its own lines on input 0 at two,
// and what belongs to them (metadata, side data) further in.
size_t Indent(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    // A line of spaces alone counts as indented by its whole length; an empty line has indent 0.
    return first == std::string::npos ? line.size() : first;
}

constexpr size_t kOwnIndent = 2;

bool IsVideoStreamLine(const std::string& line) {
    // The indent test has to come first: it proves the line has at least two characters, and
    // substr would throw on a shorter one. It also turns away metadata that merely quotes a stream
    // line, since that stands further in.
    return Indent(line) == kOwnIndent && StartsWith(line.substr(kOwnIndent), "Stream #") &&
           line.find(": Video: ") != std::string::npos;
}

// "640x360" standing alone in a stream line (not the tail of a longer number).
bool HoldsSize(const std::string& line, const std::string& size) {
    // A match inside a longer number does not end the search. For "640x360", both "1640x360" and
    // "640x3600" are passed over, and a later " 640x360," is still found.
    for (size_t at = line.find(size); at != std::string::npos; at = line.find(size, at + 1)) {
        const bool startsAlone = at == 0 || line[at - 1] == ' ' || line[at - 1] == ',';
        const size_t after = at + size.size();
        const bool endsAlone = after == line.size() || line[after] < '0' || line[after] > '9';
        if (startsAlone && endsAlone) return true;
    }
    return false;
}

// ffmpeg states a display rotation as "displaymatrix: rotation of -90.00 degrees".
bool StatesQuarterTurn(const std::string& line) {
    static const std::string kRotation = "rotation of ";
    const size_t at = line.find(kRotation);
    double degrees = 0;
    if (at == std::string::npos || !ParseDegrees(line, at + kRotation.size(), degrees)) {
        return false;
    }
    // The direction does not matter for the size, so the sign is dropped, and rounding lets 89.98
    // count as 90. A half turn (180) keeps width and height, so it is not a quarter turn.
    const long turned = std::lround(std::fabs(degrees));
    return turned == 90 || turned == 270;
}

// atoi of the two characters at `at` of the field; characters beyond its end are absent.
int32_t ReadPair(const std::string& field, size_t at) {
    // substr throws when the start lies beyond the end, so a field cut short has to be caught
    // here.
    return at < field.size() ? ParseInt(field.substr(at, 2)) : 0;
}

// Playlists, lists of other files, scripts and text read as pictures.
constexpr const char* kListOrTextFormats[] = {
    "hls", "dash", "concat", "imf",        "webm_dash_manifest",
    "sdp", "rtsp", "image2", "image2pipe", "ffmetadata",
    "sbg", "tty",  "bin",    "xbin",       "adf",
    "idf"};

}  // namespace

ProbeResult CheckSourceFile(const std::string& path) {
    ProbeResult result;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // ENOTDIR means a part of the path before the last is not a folder, so nothing of that
        // name can exist either. Other errors, such as a folder that may not be searched, are
        // reported as Unreadable.
        result.m_failure = errno == ENOENT || errno == ENOTDIR ? ProbeFailure::NoSuchFile
                                                               : ProbeFailure::Unreadable;
        result.m_strSystemError = std::system_category().message(errno);
        return result;
    }
    // Has to come before the open below: opening a FIFO for reading waits until something opens it
    // for writing.
    if (!S_ISREG(info.st_mode)) {
        result.m_failure = ProbeFailure::NotAFile;
        return result;
    }
    // Opened as the converter will open it; a regular file does not block the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.m_failure = ProbeFailure::Unreadable;
        result.m_strSystemError = std::system_category().message(errno);
        return result;
    }
    // The open only tests that reading is allowed. The descriptor that is kept comes from
    // OpenSourceFile.
    close(fd);
    return result;
}

std::string ProbeFailureReason(const ProbeResult& result) {
    switch (result.m_failure) {
        case ProbeFailure::None:
            return std::string();
        case ProbeFailure::NoSuchFile:
            return "There is no such file.";
        case ProbeFailure::NotAFile:
            return "It is not a file but a folder, a device or a pipe.";
        case ProbeFailure::Unreadable:
            return "The file cannot be read: " + result.m_strSystemError + ".";
        case ProbeFailure::InvalidData:
            return "The converter cannot read it as a video: it is not a video, or it is "
                   "damaged.";
        case ProbeFailure::NotAVideo:
            return "It is a playlist, a list of other files or a text, not a video.";
        case ProbeFailure::NoDuration:
            return "The converter found no duration in it: it is not a video, or it is damaged.";
        case ProbeFailure::ZeroDuration:
            return "The video is shorter than a second.";
        case ProbeFailure::TooLong:
            return "The video lasts 24 hours or more, longer than the time fields can hold.";
        case ProbeFailure::NoPreview:
            return "The converter made no picture of it: it holds no video the converter can "
                   "decode (only sound, perhaps).";
        case ProbeFailure::BadPreview:
            return "The picture the converter made of it cannot be decoded.";
        case ProbeFailure::SizeNotInText:
            return "The picture the converter made of it is not of the size the converter "
                   "gives for the video.";
    }
    // Reached only by a value outside the enumerators, each of which has its case above.
    return std::string();
}

std::shared_ptr<const CFileDescriptor> OpenSourceFile(const std::string& path) {
    const RegularFile opened = OpenRegularFile(path);
    // The different ways of failing all become null here; CheckSourceFile is what gives a reason.
    if (opened.outcome != RegularFileOpen::Opened) return nullptr;
    return std::make_shared<const CFileDescriptor>(opened.fd);
}

std::optional<ConverterInputReport> FindInputReport(const std::string& collectedText,
                                                    const std::string& inputArg) {
    // The header names the input as it was given, line breaks and all: it may take more than
    // one line of the text, and only its format part is sure to be on its first.
    static const std::string kHeader = "Input #0, ";
    // Built from the exact argument, so `inputArg` must be the string the converter was given, not
    // another spelling of the same path.
    const std::string tail = ", from '" + inputArg + "':";
    for (size_t at = 0; at < collectedText.size();) {
        const size_t lineEnd = std::min(collectedText.find('\n', at), collectedText.size());
        const size_t tailAt = collectedText.find(tail, at);
        // The header must begin a line and the tail must begin on that same line, though the tail
        // may run on over line breaks in the name.
        if (collectedText.compare(at, kHeader.size(), kHeader) == 0 &&
            tailAt != std::string::npos && tailAt <= lineEnd) {
            size_t after = tailAt + tail.size();
            if (after < collectedText.size() && collectedText[after] == '\r') ++after;
            // The tail must also end its line, or else the search goes on from the next line.
            if (after == collectedText.size() || collectedText[after] == '\n') {
                ConverterInputReport report;
                // In "Input #0, mov,mp4, from 'a.mp4':" the header takes 10 characters and the
                // tail starts at 17, which leaves the 7 of "mov,mp4".
                report.m_strFormat =
                    collectedText.substr(at + kHeader.size(), tailAt - at - kHeader.size());
                // `after` may already be the end of the text, where substr from one further would
                // throw.
                const std::vector<std::string> lines =
                    Lines(collectedText.substr(std::min(after + 1, collectedText.size())));
                for (const std::string& line : lines) {
                    // An empty line has indent 0, so it ends the report too.
                    if (Indent(line) < kOwnIndent) break;
                    report.m_strLines += line + "\n";
                }
                return report;
            }
        }
        at = lineEnd + 1;
    }
    return std::nullopt;
}

bool ConverterRefusedInput(const std::string& collectedText) {
    static const std::string kRefusal = "Invalid data found when processing input";
    for (const std::string& line : Lines(collectedText)) {
        // The length is compared before the subtraction, which would wrap round for a shorter
        // line.
        if (Indent(line) == 0 && line.size() >= kRefusal.size() &&
            line.compare(line.size() - kRefusal.size(), kRefusal.size(), kRefusal) == 0) {
            return true;
        }
    }
    return false;
}

bool IsListOrTextFormat(const std::string& format) {
    // The converter names a format by every name it goes by: "mov,mp4,m4a,3gp,3g2,mj2".
    size_t at = 0;
    // The bound includes the size itself so that an empty name after a last comma is still looked
    // at; the step past the end then ends the loop.
    while (at <= format.size()) {
        const size_t comma = std::min(format.find(',', at), format.size());
        const std::string name = format.substr(at, comma - at);
        for (const char* listed : kListOrTextFormats) {
            // Whole names are compared, and one listed name among several is enough.
            if (name == listed) return true;
        }
        at = comma + 1;
    }
    return false;
}

std::optional<int32_t> ParseProbeDuration(const std::string& reportLines) {
    const std::optional<int32_t> tenths = ParseProbeDurationTenths(reportLines);
    return tenths ? std::optional<int32_t>(*tenths / 10) : std::nullopt;
}

std::optional<int32_t> ParseProbeDurationTenths(const std::string& reportLines) {
    static const std::string kDuration = "  Duration: ";
    for (const std::string& line : Lines(reportLines)) {
        if (!StartsWith(line, kDuration)) continue;
        // Ten characters hold "HH:MM:SS.t", so "00:01:05.53" is cut to "00:01:05.5" and gives 655.
        // The first duration line decides. Two digits a field keep the sum at 3,624,399 tenths at
        // most, well within int32_t.
        const std::string field = line.substr(kDuration.size(), 10);
        const int32_t seconds =
            ReadPair(field, 0) * 3600 + ReadPair(field, 3) * 60 + ReadPair(field, 6);
        // The length test guards the two index reads after it. Further digits are dropped, not
        // rounded.
        const bool tenth =
            field.size() == 10 && field[8] == '.' && field[9] >= '0' && field[9] <= '9';
        return seconds * 10 + (tenth ? field[9] - '0' : 0);
    }
    return std::nullopt;
}

bool SizeInProbeText(const std::string& reportLines, int32_t width, int32_t height) {
    const std::string size = SizeText(width, height);
    const std::string transposed = SizeText(height, width);
    const std::vector<std::string> lines = Lines(reportLines);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsVideoStreamLine(lines[i])) continue;
        if (HoldsSize(lines[i], size)) return true;
        // The transposed size alone proves nothing: a 1080x1920 preview matches a 1920x1080 stream
        // only if a line further in below that stream states a quarter turn. Otherwise the next
        // stream is tried.
        if (!HoldsSize(lines[i], transposed)) continue;
        // The stream's rotation stands in its own lines below it.
        for (size_t j = i + 1; j < lines.size() && Indent(lines[j]) > kOwnIndent; ++j) {
            if (StatesQuarterTurn(lines[j])) return true;
        }
    }
    return false;
}

ProbeResult EvaluateProbe(const std::string& collectedText, const std::string& previewPath,
                          const std::string& inputArg) {
    ProbeResult result;
    // The refusal is looked for in the whole text and goes first, so it is reported even when
    // there is an input report as well.
    if (ConverterRefusedInput(collectedText)) {
        result.m_failure = ProbeFailure::InvalidData;
        return result;
    }
    const std::optional<ConverterInputReport> report = FindInputReport(collectedText, inputArg);
    if (report && IsListOrTextFormat(report->m_strFormat)) {
        result.m_failure = ProbeFailure::NotAVideo;
        return result;
    }
    const std::optional<int32_t> tenths =
        report ? ParseProbeDurationTenths(report->m_strLines) : std::nullopt;
    const std::optional<int32_t> seconds =
        tenths ? std::optional<int32_t>(*tenths / 10) : std::nullopt;
    if (!seconds) {
        result.m_failure = ProbeFailure::NoDuration;
        return result;
    }
    // Judged on whole seconds: 9 tenths become 0 and are refused, 10 tenths pass.
    if (*seconds <= 0) {
        result.m_failure = ProbeFailure::ZeroDuration;
        return result;
    }
    // The limit is 86399 whole seconds, so 23:59:59.9 still passes and 24:00:00 does not.
    if (*seconds > kMaxSourceSeconds) {
        result.m_failure = ProbeFailure::TooLong;
        return result;
    }
    std::unique_ptr<CISIO> source = is5_OpenFileSource(previewPath);
    if (!source) {
        result.m_failure = ProbeFailure::NoPreview;
        return result;
    }
    int32_t width = 0;
    int32_t height = 0;
    // Only the size is wanted; the pixels go when the block leaves this scope.
    const bool decoded = !is5_ReadImage(source.get(), &width, &height, 0, 0).empty();
    // Runs whether or not the picture was decoded, and after the read, because the move gives the
    // source away. A close that does not return 1 counts as a bad preview too.
    const bool closed = is5_CloseSource(std::move(source)) == 1;
    if (!decoded || !closed) {
        result.m_failure = ProbeFailure::BadPreview;
        return result;
    }
    // `report` holds a value here: without one there are no tenths, and the function has already
    // returned NoDuration.
    if (!SizeInProbeText(report->m_strLines, width, height)) {
        result.m_failure = ProbeFailure::SizeNotInText;
        return result;
    }
    // Filled in only after the last check, so a refused result keeps its empty format and zeros.
    result.m_strFormat = report->m_strFormat;
    result.m_nTenths = *tenths;
    result.m_nWidth = width;
    result.m_nHeight = height;
    return result;
}

std::string DurationLabel(int32_t seconds) {
    char text[64];
    // 3725 seconds give "01:02:05". The two digits are a minimum width, so 100 hours or more would
    // print longer.
    std::snprintf(text, sizeof text, "Duration: %02d:%02d:%02d", seconds / 3600,
                  seconds % 3600 / 60, seconds % 60);
    return text;
}

std::string ImageSizeLabel(int32_t width, int32_t height) {
    return "Image Size: " + SizeText(width, height);
}
