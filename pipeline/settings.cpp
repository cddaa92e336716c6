/*
 * Turns typed text into sizes, times and numbers and back, checks the settings of a conversion,
 * keeps the options in the settings file and works out output sizes and rates. No state is held
 * between calls. ValidateSettings only builds a list of messages, and ConfirmSettings then shows
 * them through the caller's function. LoadOptions and SaveOptions mirror each other over small
 * read and write helpers, so a key added to one belongs in the other too. Output sizes go from
 * ScaledSize through ProportionalSide to the rounding in NearestEven.
 */
#include "pipeline/settings.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/profile.h"

namespace {

constexpr const char* kWarning = "Warning";

// Spelled out rather than left to isspace, whose answer depends on the locale and which is
// undefined for a negative char, such as a byte of UTF-8 text.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

ValidationStep Refusal(std::string text) {
    return {ValidationStep::Kind::Refusal, {std::move(text), kWarning}};
}

ValidationStep Question(std::string text) {
    return {ValidationStep::Kind::Question, {std::move(text), kWarning}};
}

// The 1 is the default for a key that is not there, so a switch nobody has saved yet reads as on.
bool ReadSwitch(const std::string& path, const char* key) {
    return GetPrivateProfileInt(kOptionSection, key, 1, path) != 0;
}

[[nodiscard]] bool WriteSwitch(const std::string& path, const char* key, bool on) {
    return WritePrivateProfileString(kOptionSection, key, on ? "1" : "0", path);
}

// A value outside low to high is replaced by the default, not clamped: a LargestSide of 70000
// reads as 0, not as 65535. The default itself is returned unchecked, so it must be a value the
// caller can use.
int32_t ReadNumber(const std::string& path, const char* key, int32_t low, int32_t high,
                   int32_t defaultValue) {
    const int32_t value = GetPrivateProfileInt(kOptionSection, key, defaultValue, path);
    return value >= low && value <= high ? value : defaultValue;
}

[[nodiscard]] bool WriteNumber(const std::string& path, const char* key, int32_t value) {
    return WritePrivateProfileString(kOptionSection, key, std::to_string(value), path);
}

// The denominator must be above 0, which ProportionalSide sees to. Adding it is adding half of the
// divisor, so the division rounds to nearest and an odd whole result goes up: 360000 / 1280 is
// 281.25, halves is 361280 / 2560 = 141, and the side 282.
int32_t NearestEven(int64_t numerator, int64_t denominator) {
    // Rounded to the nearest multiple of 2: (n / d) / 2 rounded, times 2.
    const int64_t halves = (numerator + denominator) / (2 * denominator);
    // At least one half, so that a very flat or narrow picture gets a side of 2 and not 0.
    return static_cast<int32_t>(std::max<int64_t>(1, halves) * 2);
}

}  // namespace

std::string FileSizeText(int64_t bytes) {
    char text[32];
    if (bytes >= kBytesPerMegabyte) {
        std::snprintf(text, sizeof text, "%.1f MB",
                      static_cast<double>(bytes) / static_cast<double>(kBytesPerMegabyte));
    } else {
        // Rounded to the nearest kilobyte, with 1 as the floor so that a tiny file never reads "0
        // kB": 345499 gives 345, and 300 gives 1. The cast matches %lld, as int64_t is a plain
        // long on some platforms.
        std::snprintf(text, sizeof text, "%lld kB",
                      static_cast<long long>(std::max<int64_t>(1, (bytes + 500) / 1000)));
    }
    return text;
}

namespace {

// A decimal number ("2.5", "2,5", ".75", "10.") times `unit`, with at most `wholeDigits` digits
// before the point and `decimals` after it; 0 for anything else.
int64_t ParseDecimal(const std::string& text, int64_t unit, size_t wholeDigits, size_t decimals) {
    // Only the first point or comma splits the number. A second one stays in the fraction, where
    // digitsOnly turns it down, so "1.2.3" gives 0.
    const size_t point = text.find_first_of(".,");
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The length limits come before std::stoll, which throws on a number too long for it; they
    // also keep the product with the unit within 64 bits. A lone "." has neither part and is
    // refused here.
    if ((whole.empty() && fraction.empty()) || whole.size() > wholeDigits ||
        fraction.size() > decimals || !digitsOnly(whole) || !digitsOnly(fraction)) {
        return 0;
    }
    // Whole-number arithmetic, so no decimal is lost to floating point. Each further digit is
    // worth a tenth of the one before: "2.5" megabytes is 2 * 1000000 + 5 * 100000 = 2500000. The
    // caller must not allow more decimals than the unit has zeros, or the last ones would count
    // for nothing.
    int64_t amount = whole.empty() ? 0 : std::stoll(whole) * unit;
    for (const char digit : fraction) {
        unit /= 10;
        amount += (digit - '0') * unit;
    }
    return amount;
}

}  // namespace

int64_t ParseMegabytes(const std::string& text) {
    // Up to a million megabytes (a terabyte): far beyond any GIF, and no overflow.
    return ParseDecimal(text, kBytesPerMegabyte, 7, 3);
}

int64_t ParseByteSize(const std::string& text) {
    // Everything from the first character that cannot belong to a number is the unit, compared
    // exactly: "5m" and "5 MB" (its unit starts with the space) both give 0.
    const size_t digits = text.find_first_not_of("0123456789.,");
    const std::string unit = digits == std::string::npos ? "" : text.substr(digits);
    const std::string number = text.substr(0, digits);
    if (unit == "M" || unit == "MB") return ParseMegabytes(number);
    if (unit == "K" || unit == "KB") return ParseDecimal(number, 1000, 10, 3);
    // Plain bytes take no decimals, since there is nothing smaller than a byte.
    return unit.empty() ? ParseDecimal(number, 1, 13, 0) : 0;
}

std::string MegabytesText(int64_t bytes) {
    if (bytes <= 0) return std::string();
    // Bytes short of a whole kilobyte are dropped here, so three decimals can hold all that
    // remains.
    const int64_t kilobytes = bytes / 1000;
    std::string text = std::to_string(kilobytes / 1000);
    if (const int64_t rest = kilobytes % 1000) {
        char decimals[8];
        // Padded to three digits, because the zeros in front carry the place: 50000 bytes leave a
        // rest of 50, giving ".050" and then "0.05". The zeros taken off at the end cannot reach
        // the point, as the rest is not 0.
        std::snprintf(decimals, sizeof decimals, ".%03lld", static_cast<long long>(rest));
        text += decimals;
        while (text.back() == '0') text.pop_back();
    }
    return text;
}

int32_t ParseInt(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && IsWhiteSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Accumulated as a 64-bit magnitude and clamped as soon as it leaves the 32-bit range.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    // Kept at or below the limit before each step, so ten times it plus a digit fits easily in 64
    // bits. The negative limit is one larger than the positive, which lets INT32_MIN be reached,
    // and the sign is put on before narrowing.
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit) {
            magnitude = limit;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string TrimWhiteSpace(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsWhiteSpace(text[first])) {
        ++first;
    }
    while (last > first && IsWhiteSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// Gives nothing rather than 0 for text that is no time, since 0 is a valid start. "1:02:03.25"
// becomes 3723 seconds, then 37230 tenths, plus 2 for the first decimal and 1 for the rounding:
// 37233.
std::optional<int32_t> ParseTypedTime(const std::string& typed) {
    const std::string text = TrimWhiteSpace(typed);
    const size_t point = text.find_first_of(".,");
    const std::string clock = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A point must have digits after it, so "5." is refused; ".5" fails later, on its empty
    // seconds field.
    if (!digits(fraction) || (point != std::string::npos && fraction.empty())) return std::nullopt;
    // The fields between the colons: the last is seconds, then minutes, then hours.
    std::vector<std::string> fields;
    // Runs once more than there are colons. An empty clock still gives one empty field, which the
    // loop below refuses.
    for (size_t at = 0;;) {
        const size_t colon = clock.find(':', at);
        fields.push_back(clock.substr(at, colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (fields.size() > 3) return std::nullopt;
    int64_t seconds = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        // The first field may be long ("90" seconds, "75:00" minutes); the others are below 60.
        if (field.empty() || !digits(field) || field.size() > (i == 0 ? 6 : 2)) return std::nullopt;
        const int64_t value = std::stoll(field);
        if (i > 0 && value >= 60) return std::nullopt;
        // Working from the left, each further field moves the earlier ones up by a factor of 60,
        // so the same line serves one, two or three fields. Six digits in the first field keep the
        // total far inside 64 bits.
        seconds = seconds * 60 + value;
    }
    int64_t tenths = seconds * 10;
    if (!fraction.empty()) {
        // The first decimal is the tenth; the next one rounds it.
        tenths += fraction[0] - '0';
        if (fraction.size() > 1 && fraction[1] >= '5') ++tenths;
    }
    // Tested after the rounding, which can itself reach the full day: "23:59:59.95" comes to
    // 864000 tenths and is refused.
    if (tenths >= int64_t{24} * 3600 * 10) return std::nullopt;
    return static_cast<int32_t>(tenths);
}

std::vector<ValidationStep> ValidateSettings(const std::string& trimmedSourcePath,
                                             int32_t outputWidth, int32_t outputHeight,
                                             int32_t startTenths, int32_t endTenths) {
    std::vector<ValidationStep> steps;
    if (trimmedSourcePath.empty()) {
        steps.push_back(Refusal("Please select a source video first!"));
        return steps;
    }
    if (outputWidth == 0 || outputHeight == 0) {
        steps.push_back(Refusal("Width and Height should not be 0!"));
        return steps;
    }
    // Before the even check, so that a huge typed number (saturated, hence odd) is told what
    // is really wrong with it.
    if (outputWidth > kMaxGifSide || outputHeight > kMaxGifSide) {
        steps.push_back(Refusal("Width and Height should not be larger than 65535!"));
        return steps;
    }
    if (outputWidth % 2 != 0 || outputHeight % 2 != 0) {
        steps.push_back(Refusal("Width and Height should be multiple of 2!"));
        return steps;
    }
    // The definite errors come before the questions, so nobody answers a question about a
    // conversion that cannot run; each kind keeps its order.
    const int64_t outputTenths = int64_t{endTenths} - startTenths;
    // The difference was taken in 64 bits, so times far apart cannot overflow. An equal start and
    // end is refused too.
    if (outputTenths <= 0) {
        steps.push_back(Refusal("Start Time must be earlier than End Time!"));
        return steps;
    }
    char text[200];
    if (outputWidth > 1000 || outputHeight > 1000) {
        std::snprintf(text, sizeof text,
                      "The output image size is %dx%d. It is a large image size and not common "
                      "for animated GIF.\n\nAre you sure to continue?",
                      outputWidth, outputHeight);
        // Question takes the text as its own std::string, so the same buffer can be filled again
        // for the duration.
        steps.push_back(Question(text));
    }
    // Beyond 120 seconds: exactly 1200 tenths asks nothing, and 1205 asks about "120.5 seconds".
    if (outputTenths > 1200) {
        const long long whole = outputTenths / 10;
        const int tenth = static_cast<int>(outputTenths % 10);
        // For a whole number of seconds the second format has no place for the tenth; printf
        // functions ignore surplus arguments, so one argument list serves both.
        std::snprintf(text, sizeof text,
                      tenth ? "The output duration is %lld.%d seconds. It may result in a GIF file "
                              "with large file size.\n\nAre you sure to continue?"
                            : "The output duration is %lld seconds. It may result in a GIF file "
                              "with large file size.\n\nAre you sure to continue?",
                      whole, tenth);
        steps.push_back(Question(text));
    }
    return steps;
}

// No steps means yes. A refusal is still shown, but whatever `present` returns for it is ignored,
// so a caller's message box with only an OK button cannot let the conversion through.
bool ConfirmSettings(const std::vector<ValidationStep>& steps,
                     const std::function<bool(const ValidationStep&)>& present) {
    for (const ValidationStep& step : steps) {
        const bool yes = present(step);
        if (step.m_kind == ValidationStep::Kind::Refusal || !yes) {
            return false;
        }
    }
    return true;
}

OptionSettings LoadOptions(const std::string& path) {
    OptionSettings options;
    options.m_bHighQualityColorMatching = ReadSwitch(path, kKeyColorMatching);
    options.m_bHighQualityDetail = ReadSwitch(path, kKeyDetail);
    options.m_bLoop = ReadSwitch(path, kKeyLoop);
    options.m_bSelectFrames = ReadSwitch(path, kKeySelectFrames);
    options.m_nGrabFps = ReadNumber(path, kKeyGrabFps, 1, 20, options.m_nGrabFps);
    options.m_nPlayFps = ReadNumber(path, kKeyPlayFps, 0, 20, options.m_nPlayFps);
    options.m_nLargestSide = ReadNumber(path, kKeyLargestSide, 0, kMaxGifSide, 0);
    options.m_strOpenFolder = GetPrivateProfileString(kOptionSection, kKeyOpenFolder, "", path);
    options.m_strSaveFolder = GetPrivateProfileString(kOptionSection, kKeySaveFolder, "", path);
    // The range check comes before the cast, so a number edited into the file by hand cannot
    // become a level outside Off to Lossy.
    options.m_smaller = static_cast<SmallerLevel>(
        ReadNumber(path, kKeySmallerFile, static_cast<int32_t>(SmallerLevel::Off),
                   static_cast<int32_t>(SmallerLevel::Lossy), 0));
    // The file holds kilobytes and the program bytes. The product is made in 64 bits, as the
    // largest number readable here times 1000 is far beyond 32.
    options.m_nMaxBytes =
        int64_t{ReadNumber(path, kKeyMaxSize, 0, std::numeric_limits<int32_t>::max(), 0)} * 1000;
    return options;
}

bool SaveOptions(const std::string& path, const OptionSettings& options) {
    // Every key is attempted even when an earlier one failed.
    bool ok = WriteSwitch(path, kKeyColorMatching, options.m_bHighQualityColorMatching);
    // The write stands before `&& ok`, since the other way round a first failure would
    // short-circuit the writes after it. One failed key therefore makes the result false but does
    // not stop the rest.
    ok = WriteSwitch(path, kKeyDetail, options.m_bHighQualityDetail) && ok;
    ok = WriteSwitch(path, kKeyLoop, options.m_bLoop) && ok;
    ok = WriteSwitch(path, kKeySelectFrames, options.m_bSelectFrames) && ok;
    ok = WriteNumber(path, kKeyGrabFps, options.m_nGrabFps) && ok;
    ok = WriteNumber(path, kKeyPlayFps, options.m_nPlayFps) && ok;
    ok = WriteNumber(path, kKeyLargestSide, options.m_nLargestSide) && ok;
    ok = WritePrivateProfileString(kOptionSection, kKeyOpenFolder, options.m_strOpenFolder, path) &&
         ok;
    ok = WritePrivateProfileString(kOptionSection, kKeySaveFolder, options.m_strSaveFolder, path) &&
         ok;
    ok = WriteNumber(path, kKeySmallerFile, static_cast<int32_t>(options.m_smaller)) && ok;
    // Back to whole kilobytes, dropping the remainder (2500999 bytes are kept as 2500), and capped
    // at the largest number that LoadOptions can read back.
    ok = WriteNumber(path, kKeyMaxSize,
                     static_cast<int32_t>(std::min<int64_t>(
                         options.m_nMaxBytes / 1000, std::numeric_limits<int32_t>::max()))) &&
         ok;
    return ok;
}

bool LoopGifNeedsQuestion(bool nowChecked) { return !nowChecked; }

UserMessage LoopGifQuestion() {
    return {"Normally we create loop GIF. Are you sure to uncheck this?", "Confirm"};
}

// Only an absent play rate falls back to the grab rate. A 0 put in the optional counts as a rate
// and is returned, so a caller whose 0 stands for "same" has to leave it empty.
int32_t PlayRate(const ConversionSettings& settings) {
    return settings.m_nPlayFps.value_or(settings.m_nGrabFps);
}

void ScaledSize(int32_t sourceWidth, int32_t sourceHeight, int32_t largestSide, int32_t& width,
                int32_t& height) {
    width = sourceWidth;
    height = sourceHeight;
    // The picture is never enlarged. On this path the source's size is passed on untouched, so odd
    // sides stay odd and may still be refused by ValidateSettings.
    if (largestSide <= 0 || largestSide >= std::max(sourceWidth, sourceHeight)) return;
    // Clears the lowest bit, rounding an odd side down so it stays within the limit: 501 becomes
    // 500. A side of 1 becomes 0, which the max below lifts to 2.
    const int32_t even = largestSide & ~1;
    if (sourceWidth >= sourceHeight) {
        width = std::max(2, even);
        // Worked out from the side already made even, not from the one asked for, so the
        // proportions match the real output: 1280x720 at 501 gives 500x282.
        height = ProportionalSide(width, sourceWidth, sourceHeight);
    } else {
        height = std::max(2, even);
        width = ProportionalSide(height, sourceHeight, sourceWidth);
    }
}

int32_t ProportionalSide(int32_t side, int32_t sourceSide, int32_t sourceOtherSide) {
    if (sourceSide <= 0 || sourceOtherSide <= 0) return 0;
    // Multiplied in 64 bits before dividing, as two large sides can exceed 32 bits together.
    return NearestEven(int64_t{side} * sourceOtherSide, sourceSide);
}

// In hundredths of a second, the unit GIF stores delays in. The division drops the remainder, so a
// rate of 15 gives 6 and plays slightly faster than asked; a rate below 1 gives 0 instead of
// dividing by zero.
int32_t FrameDelay(int32_t playRate) { return playRate >= 1 ? 100 / playRate : 0; }
